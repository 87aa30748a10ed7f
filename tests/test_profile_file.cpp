/*
 * Checks CProfileFile against real files: how ReadString picks a value out of intact and damaged
 * text, and what WriteString changes and leaves alone. Tests put bytes on disk with WriteFile, go
 * through a CProfileFile on that path, then compare the value read or the bytes left behind. They
 * share one temporary folder and one path, which init() clears before each test function and data
 * row; the test of changes between reads uses a folder of its own. File modes, timestamps and
 * renames are set through POSIX calls.
 */
#include "settings/ProfileFile.h"

#include "core/AtomicFile.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>

using quorvel::CProfileFile;
using quorvel::test::ReadFile;
using quorvel::test::WriteFile;

// The temporary folder lives as long as the test object, so what one test leaves in it is still
// there for the next one, apart from the file that init() removes.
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
        // The length is given because the first byte is a NUL, where a conversion from a plain C
        // string would stop. The newline at the end lets the section header that follows start on
        // a line of its own.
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
        // Only the quotes and the blanks outside them go; the blanks between the quotes belong to
        // the value.
        QTest::newRow("quotes stripped") << QByteArray("[GAE]\nUsername=\" bob \"\n") << " bob ";
        // The limit is the 49 that read() passes to ReadString: of 500 characters the first 49
        // come back, and the rest is dropped without falling back.
        QTest::newRow("cut at limit") << QByteArray("[GAE]\nUsername=") + QByteArray(500, 'x') + "\n"
                                      << QString(49, 'x');
        // A key that is present with nothing after "=" gives an empty string; the fallback is for
        // a key that is absent, as in the next row.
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
        // Reading strips outer quotes and outer blanks, so values such as " lead" or "\"quoted\""
        // come back whole only if the writer protects them. The others hold characters with a
        // meaning in the file: ";", "=", brackets and a lone quote.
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
        // Ten bytes with a NUL in front, again with an explicit length. A rewrite that handled the
        // file as C strings or decoded text would lose or alter them.
        const QByteArray junk("\x00\xff\x01 binary", 10);
        const QByteArray before = "; comment\r\n[Syslog]\r\nsyslog_flag=1\r\nno equals sign\r\n"
                                  "syslog_Port=514\r\n\r\n[GAE]\r\nUsername=bob\r\nUsername=dup\r\n" +
                                  junk + "\r\n[Other]\r\nkey=a,b;c \"q\"\r\n";
        QVERIFY(WriteFile(Path(), before));
        const CProfileFile file(Path());

        // Section and key are matched in any case. The line takes the caller's spelling of the
        // key, while the header stays "[GAE]" and the second Username line is not touched.
        QVERIFY(file.WriteString("gae", "USERNAME", "alice"));  // replaces the first
        QVERIFY(file.WriteString("Syslog", "syslog_IP", "10.0.0.1"));  // new key in a section
        QVERIFY(file.WriteString("New", "k", "v"));  // new section

        QByteArray expected = before;
        // The expected bytes are derived from the original, so whatever is not replaced here must
        // survive unchanged. The new key goes after the last entry of its section, before the
        // blank line, and the new section goes to the end with the file's CRLF line ends.
        expected.replace("Username=bob", "USERNAME=alice");
        expected.replace("syslog_Port=514\r\n", "syslog_Port=514\r\nsyslog_IP=10.0.0.1\r\n");
        expected += "[New]\r\nk=v\r\n";
        QCOMPARE(ReadFile(Path()), expected);
        QCOMPARE(file.ReadString("Other", "key", {}, 49), QString("a,b;c \"q\""));
    }

    void lineBreakCannotAddKeys()
    {
        const CProfileFile file(Path());
        // The value ends at its first line break. Written out in full, it would add a Password key
        // and a section header to the file.
        QVERIFY(file.WriteString("GAE", "Username", "bob\r\nPassword=evil\n[X]"));
        QCOMPARE(file.ReadString("GAE", "Username", {}, 49), QString("bob"));
        QCOMPARE(file.ReadString("GAE", "Password", "none", 49), QString("none"));
        // With no earlier file whose line ends could be followed, lines end in a plain LF.
        QCOMPARE(ReadFile(Path()), QByteArray("[GAE]\nUsername=bob\n"));
    }

    // The settings file holds password and token hashes: a new one is the
    // owner's alone, and a rewrite keeps the mode it had. So do the files
    // written whole (the kept states, the fallback MAC).
    void modeOfTheFile_data()
    {
        QTest::addColumn<bool>("whole");
        QTest::addColumn<int>("before");  // -1: no file yet
        QTest::addColumn<int>("after");
        for (const bool whole : {false, true}) {
            const char* writer = whole ? "written whole" : "settings";
            QTest::addRow("%s, new", writer) << whole << -1 << 0600;
            QTest::addRow("%s, 0640", writer) << whole << 0640 << 0640;
            QTest::addRow("%s, 0600", writer) << whole << 0600 << 0600;
            QTest::addRow("%s, 0604", writer) << whole << 0604 << 0604;
        }
    }

    void modeOfTheFile()
    {
        QFETCH(bool, whole);
        QFETCH(int, before);
        // With a umask of 022 an ordinary new file would get 0644, so finding 0600 shows that the
        // mode was chosen by the writer. The local variable hides the function of the same name,
        // hence the "::" in the call that puts the old mask back.
        const mode_t umask = ::umask(022);
        if (before >= 0) {
            QVERIFY(WriteFile(Path(), "[GAE]\nUsername=bob\n"));
            QCOMPARE(::chmod(QFile::encodeName(Path()).constData(), mode_t(before)), 0);
        }
        // WriteFileAtomically returns an empty text on success, WriteString returns true. The
        // result is checked only after the umask is back, because a failing QVERIFY leaves the
        // function at once.
        const bool written = whole ? quorvel::WriteFileAtomically(Path(), "[GAE]\nUsername=alice\n").isEmpty()
                                   : CProfileFile(Path()).WriteString("GAE", "Username", "alice");
        ::umask(umask);
        QVERIFY(written);
        QCOMPARE(CProfileFile(Path()).ReadString("GAE", "Username", {}, 49), QString("alice"));
        struct stat info{};
        QCOMPARE(::stat(QFile::encodeName(Path()).constData(), &info), 0);
        // st_mode also holds the file type; the mask keeps the permission, set-id and sticky bits,
        // so a regular file of 0100600 compares as 0600.
        QTEST(int(info.st_mode & 07777), "after");
    }

    void unwritablePlaceFailsQuietly()
    {
        const CProfileFile file(m_dir.filePath("missing/folder/MV4613.ini"));
        QVERIFY(!file.WriteString("GAE", "Username", "bob"));
        QCOMPARE(file.ReadString("GAE", "Username", "d", 49), QString("d"));
    }

    // The file as another program leaves it between two reads. Each row
    // keeps all but one of inode, size and modification time; the last
    // keeps all three, and the read is served from the copy parsed before.
    void changeBetweenReads_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<long>("mtimeShift");
        QTest::addColumn<QString>("expected");
        // "eve" is as long as "bob" and is written into the same inode, so one nanosecond is the
        // only difference. Comparing whole seconds would miss it.
        QTest::newRow("same size, 1 ns later") << "in place" << QByteArray("eve") << 1L << "eve";
        QTest::newRow("longer, same time") << "in place" << QByteArray("carol") << 0L << "carol";
        QTest::newRow("renamed over, same size and time") << "rename" << QByteArray("eve") << 0L << "eve";
        QTest::newRow("removed") << "remove" << QByteArray() << 0L << "none";
        QTest::newRow("same inode, size and time") << "in place" << QByteArray("eve") << 0L << "bob";
    }

    void changeBetweenReads()
    {
        QFETCH(QString, change);
        QFETCH(QByteArray, after);
        QFETCH(long, mtimeShift);
        QFETCH(QString, expected);
        // A path of its own: a removed file's inode may come back in the next row.
        QTemporaryDir dir;
        const QString path = dir.filePath("MV4613.ini");
        // Long past, so that no timestamp tick is shared with the reads.
        const timespec when{1577934245, 123456789};
        // The times are set after the write, since writing itself moves the modification time.
        // Only the second entry, the modification time, takes the shift.
        const auto put = [&when](const QString& at, const QByteArray& name, long shift) {
            const timespec times[2] = {when, {when.tv_sec, when.tv_nsec + shift}};
            return WriteFile(at, "[GAE]\nUsername=" + name + "\n") &&
                   ::utimensat(AT_FDCWD, QFile::encodeName(at).constData(), times, 0) == 0;
        };
        QVERIFY(put(path, "bob", 0));
        const CProfileFile file(path);
        // This read makes the parsed copy that the read at the end must either discard or reuse.
        QCOMPARE(file.ReadString("GAE", "Username", "none", 49), QString("bob"));

        if (change == "in place") {
            QVERIFY(put(path, after, mtimeShift));
        } else if (change == "rename") {
            // Both files exist at the same moment, so they have different inodes, and the rename
            // brings the new one to the old path.
            QVERIFY(put(path + ".new", after, mtimeShift));
            QVERIFY(::rename(QFile::encodeName(path + ".new").constData(),
                             QFile::encodeName(path).constData()) == 0);
        } else {
            QVERIFY(QFile::remove(path));
        }
        QCOMPARE(file.ReadString("GAE", "Username", "none", 49), expected);
    }

    // Up to the limit a file is used; one byte more and it is neither read
    // nor written.
    void sizeLimit_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("used");
        QTest::newRow("at the limit") << CProfileFile::kMaxBytes << true;
        QTest::newRow("one byte over") << CProfileFile::kMaxBytes + 1 << false;
    }

    void sizeLimit()
    {
        QFETCH(qint64, size);
        QFETCH(bool, used);
        QByteArray content = "[GAE]\r\nUsername=bob\r\n;";
        // The filler is a comment line, so it does not affect the keys. The start is 22 bytes long
        // and the line end takes 2, so size - 24 filler bytes give exactly the wanted size.
        content += QByteArray(size - content.size() - 2, 'x') + "\r\n";
        QVERIFY(WriteFile(Path(), content));
        const CProfileFile file(Path());
        QCOMPARE(file.ReadString("GAE", "Username", "none", 49), QString(used ? "bob" : "none"));
        QCOMPARE(file.Refusal().isEmpty(), used);

        QString why;
        QCOMPARE(file.WriteString("GAE", "Username", "eve", &why), used);
        if (used) {
            // "eve" is as long as "bob", so the rewritten file is again exactly at the limit and
            // still readable.
            QCOMPARE(file.ReadString("GAE", "Username", "none", 49), QString("eve"));
            return;
        }
        // A refused write leaves the file as it was, and reports the same reason as Refusal(),
        // naming the path and the actual size.
        QCOMPARE(ReadFile(Path()), content);
        QCOMPARE(why, file.Refusal());
        QVERIFY2(why.contains(Path()) && why.contains(QString::number(size)), qPrintable(why));
    }

    void writeLeavesNoTemporaryFiles()
    {
        const CProfileFile file(Path());
        for (int i = 0; i < 3; ++i)
            QVERIFY(file.WriteString("GAE", "Username", QString::number(i)));
        // Hidden files are listed too, since a temporary name may begin with a dot. The folder is
        // shared, so a file left over from an earlier test would also show up here.
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"MV4613.ini"});
    }
};

QTEST_APPLESS_MAIN(TestProfileFile)
#include "test_profile_file.moc"
