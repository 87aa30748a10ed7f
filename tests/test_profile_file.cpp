#include "settings/ProfileFile.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using quorvel::CProfileFile;
using quorvel::test::ReadFile;
using quorvel::test::WriteFile;

class TestProfileFile : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString Path() const { return m_dir.filePath(QStringLiteral("MV4613.ini")); }

private slots:
    void init() { QFile::remove(Path()); }

    void read_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expected");
        const QByteArray junk("\x00\xff\xfe\x01garbage\x7f\n", 13);
        QTest::newRow("plain") << QByteArray("[GAE]\nUsername=bob\n") << "bob";
        QTest::newRow("crlf") << QByteArray("[GAE]\r\nUsername=bob\r\n") << "bob";
        QTest::newRow("any case") << QByteArray("[gae]\nUSERNAME=bob\n") << "bob";
        QTest::newRow("blanks around") << QByteArray(" [ GAE ] \n  Username =  bob  \n") << "bob";
        QTest::newRow("first duplicate wins") << QByteArray("[GAE]\nUsername=a\nUsername=b\n") << "a";
        QTest::newRow("first section wins") << QByteArray("[GAE]\nUsername=a\n[GAE]\nUsername=b\n") << "a";
        QTest::newRow("lines without =") << QByteArray("[GAE]\nnonsense\nUsername\nUsername=bob\n") << "bob";
        QTest::newRow("comment") << QByteArray("[GAE]\n;Username=x\nUsername=bob\n") << "bob";
        QTest::newRow("other section") << QByteArray("[Syslog]\nUsername=x\n[GAE]\nUsername=bob\n") << "bob";
        QTest::newRow("binary junk") << junk + "[GAE]\nUsername=bob\n" + junk << "bob";
        QTest::newRow("punctuation kept") << QByteArray("[GAE]\nUsername=a,b; c=d\n") << "a,b; c=d";
        QTest::newRow("quotes stripped") << QByteArray("[GAE]\nUsername=\" bob \"\n") << " bob ";
        QTest::newRow("cut at limit") << QByteArray("[GAE]\nUsername=") + QByteArray(500, 'x') + "\n"
                                      << QString(49, 'x');
        QTest::newRow("empty value") << QByteArray("[GAE]\nUsername=\n") << "";
        QTest::newRow("missing key") << QByteArray("[GAE]\nPassword=x\n") << "fallback";
        QTest::newRow("empty file") << QByteArray() << "fallback";
        QTest::newRow("no line end") << QByteArray("[GAE]\nUsername=bob") << "bob";
    }

    void read()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        QVERIFY(WriteFile(Path(), content));
        QCOMPARE(CProfileFile(Path()).ReadString("GAE", "Username", "fallback", 49), expected);
    }

    void missingFileReadsFallback()
    {
        QCOMPARE(CProfileFile(Path()).ReadString("GAE", "Username", "d", 49), QString("d"));
    }

    void valuesRoundTrip_data()
    {
        QTest::addColumn<QString>("value");
        for (const char* v : {"plain", "a,b", "x;y", "\"quoted\"", "'single'", "\"half", " lead",
                              "trail ", "two words", "", "=eq=", "[S]", "ünïcødé", "a\"b'c"})
            QTest::newRow(v) << QString::fromUtf8(v);
    }

    void valuesRoundTrip()
    {
        QFETCH(QString, value);
        const CProfileFile file(Path());
        QVERIFY(file.WriteString("GAE", "Username", value));
        QCOMPARE(file.ReadString("GAE", "Username", "fallback", 49), value);
    }

    void writeKeepsEverythingElse()
    {
        const QByteArray junk("\x00\xff\x01 binary", 10);
        const QByteArray before = "; comment\r\n[Syslog]\r\nsyslog_flag=1\r\nno equals sign\r\n"
                                  "syslog_Port=514\r\n\r\n[GAE]\r\nUsername=bob\r\nUsername=dup\r\n" +
                                  junk + "\r\n[Other]\r\nkey=a,b;c \"q\"\r\n";
        QVERIFY(WriteFile(Path(), before));
        const CProfileFile file(Path());

        QVERIFY(file.WriteString("gae", "USERNAME", "alice"));  // replaces the first
        QVERIFY(file.WriteString("Syslog", "syslog_IP", "10.0.0.1"));  // new key in a section
        QVERIFY(file.WriteString("New", "k", "v"));  // new section

        QByteArray expected = before;
        expected.replace("Username=bob", "USERNAME=alice");
        expected.replace("syslog_Port=514\r\n", "syslog_Port=514\r\nsyslog_IP=10.0.0.1\r\n");
        expected += "[New]\r\nk=v\r\n";
        QCOMPARE(ReadFile(Path()), expected);
        QCOMPARE(file.ReadString("Other", "key", {}, 49), QString("a,b;c \"q\""));
    }

    void lineBreakCannotAddKeys()
    {
        const CProfileFile file(Path());
        QVERIFY(file.WriteString("GAE", "Username", "bob\r\nPassword=evil\n[X]"));
        QCOMPARE(file.ReadString("GAE", "Username", {}, 49), QString("bob"));
        QCOMPARE(file.ReadString("GAE", "Password", "none", 49), QString("none"));
        QCOMPARE(ReadFile(Path()), QByteArray("[GAE]\nUsername=bob\n"));
    }

    void unwritablePlaceFailsQuietly()
    {
        const CProfileFile file(m_dir.filePath("missing/folder/MV4613.ini"));
        QVERIFY(!file.WriteString("GAE", "Username", "bob"));
        QCOMPARE(file.ReadString("GAE", "Username", "d", 49), QString("d"));
    }

    void writeLeavesNoTemporaryFiles()
    {
        const CProfileFile file(Path());
        for (int i = 0; i < 3; ++i)
            QVERIFY(file.WriteString("GAE", "Username", QString::number(i)));
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"MV4613.ini"});
    }
};

QTEST_APPLESS_MAIN(TestProfileFile)
#include "test_profile_file.moc"
