/*
 * Checks the MAC-style text that is kept in a file for machines where no interface supplies one.
 * Each case starts without the file: a first call creates it and a second call must return the
 * same text, which stands for two runs of the program. Damaged content must be reported once and
 * replaced.
 */
#include "net/MacAddress.h"
#include "tests/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace quorvel;

// The MAC text kept when no interface gives one: the same from run to run, a
// damaged file replaced, and kept private. The tests' namespace has only the
// loopback, so BuildMacText takes the kept node too.
class TestMacFallback : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    QString KeptFile() const { return m_dir.filePath(kFallbackNodeFile); }

private slots:
    // Runs before each data row as well, so no row reads a node that another left.
    void init() { QFile::remove(KeptFile()); }

    void keptFromRunToRun()
    {
        const MacTextResult first = KeptFallbackMacText(KeptFile());
        QVERIFY2(first.problem.isEmpty(), qPrintable(first.problem));
        QVERIFY(QRegularExpression("^([0-9A-F]{2}-){5}[0-9A-F]{2}$").match(first.macText).hasMatch());
        const MacTextResult second = KeptFallbackMacText(KeptFile());
        QCOMPARE(second.macText, first.macText);
        QVERIFY(second.problem.isEmpty());
        // Qt reports a file of the current user under both Owner and User. The mask also covers
        // group and others, so the expected value amounts to mode 0600.
        QCOMPARE(QFileInfo(KeptFile()).permissions() & 0x7777,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                     QFileDevice::WriteUser);
        QVERIFY(!QFile::exists(KeptFile() + ".new"));
    }

    void buildUsesTheKeptNode()
    {
        const MacTextResult first = BuildMacText(KeptFile());
        const MacTextResult second = BuildMacText(KeptFile());
        QCOMPARE(second.macText, first.macText);
        // No file means that an interface supplied the text and the kept node was not needed.
        if (!QFile::exists(KeptFile()))
            QSKIP("this machine has an interface with a hardware address");
    }

    void damagedFileReplaced_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("too short") << QByteArray("0123456789\n");
        QTest::newRow("not hex") << QByteArray("01234567890Z\n");
        // The lowest bit of the first byte marks a multicast address. It is clear in 00 and set in
        // 01, which goodFileRead() accepts.
        QTest::newRow("no multicast bit") << QByteArray("001a2b3c4d5e\n");
        QTest::newRow("binary") << QByteArray("\x01\x02\x03\x04\x05\x06", 6);
    }

    void damagedFileReplaced()
    {
        QFETCH(QByteArray, content);
        test::WriteFile(KeptFile(), content);
        const MacTextResult replaced = KeptFallbackMacText(KeptFile());
        QVERIFY(replaced.problem.contains("damaged"));
        QVERIFY(replaced.problem.contains(KeptFile()));
        const MacTextResult again = KeptFallbackMacText(KeptFile());
        QCOMPARE(again.macText, replaced.macText);
        QVERIFY(again.problem.isEmpty());
    }

    void goodFileRead()
    {
        test::WriteFile(KeptFile(), "011a2b3c4d5e\n");
        const MacTextResult kept = KeptFallbackMacText(KeptFile());
        QVERIFY(kept.problem.isEmpty());
        QCOMPARE(kept.macText, QString("01-1A-2B-3C-4D-5E"));
    }

    void unwritableFolderSaid()
    {
        // A missing folder, unlike a read-only one, also stops root from writing.
        const MacTextResult result = KeptFallbackMacText(m_dir.filePath("missing/node-address"));
        QVERIFY(!result.macText.isEmpty());
        QVERIFY(result.problem.contains("cannot be kept"));
    }
};

QTEST_APPLESS_MAIN(TestMacFallback)
#include "test_mac_fallback.moc"
