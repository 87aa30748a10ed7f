/*
 * Checks that a password sealed under a key file opens again with that key and with no other, and
 * that the key file and its folder are kept private to their owner. The tests work in folders of
 * their own below one temporary directory. Protect makes the key in its folder when there is none,
 * so a second protector on the same folder opens what the first one sealed. A failure shows as an
 * empty optional with a reason from Protect, and as ok false with a reason from Open.
 */
#include "settings/PasswordProtector.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using quorvel::CPasswordProtector;

namespace {

// The mask keeps the set-id and sticky bits too, so a stray one fails a comparison with 0700 or
// 0600. A path that cannot be read gives 0, which matches none of the expected modes.
mode_t ModeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

} // namespace

class TestPasswordProtector : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Only builds the path and creates nothing. The directory is shared by all tests of the run,
    // so a name used twice would bring in the key of an earlier test.
    QString Folder(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }

private slots:
    void sealsAndOpens()
    {
        // Neither level of this path exists yet, so Protect has to create both.
        const CPasswordProtector protector(Folder("roundtrip/quorvel"));
        for (const QString& plain : {QString("40496213"), QString("pa ss,;\"'"), QString("ünï"),
                                    QString(49, 'x')}) {
            const std::optional<QString> sealed = protector.Protect(plain);
            QVERIFY(sealed);
            QVERIFY(CPasswordProtector::IsProtected(*sealed));
            QVERIFY(!sealed->contains(plain));
            const CPasswordProtector::Opened opened = protector.Open(*sealed);
            QVERIFY(opened.ok);
            QCOMPARE(opened.plain, plain);
        }
    }

    void sameTextSealsDifferently()
    {
        const CPasswordProtector protector(Folder("twice"));
        QCOMPARE_NE(*protector.Protect("secret"), *protector.Protect("secret"));
    }

    void plainValueReadsAsItself()
    {
        // No key is ever made in this folder: a value that was not sealed must open without one.
        const CPasswordProtector protector(Folder("plain"));
        const CPasswordProtector::Opened opened = protector.Open("40496213");
        QVERIFY(opened.ok);
        QCOMPARE(opened.plain, QString("40496213"));
    }

    void damagedTextFailsCleanly_data()
    {
        QTest::addColumn<int>("position");  // -1: cut the text short
        QTest::newRow("prefix end") << 6;
        QTest::newRow("nonce") << 12;
        QTest::newRow("ciphertext") << 50;
        QTest::newRow("last") << 1000;
        QTest::newRow("cut short") << -1;
    }

    void damagedTextFailsCleanly()
    {
        QFETCH(int, position);
        const CPasswordProtector protector(Folder("damaged"));
        QString sealed = *protector.Protect("secret");
        if (position < 0) {
            sealed.truncate(20);
        } else {
            // Row "last" asks for 1000, beyond the end of the text, and is brought back to the
            // last character.
            const qsizetype at = std::min<qsizetype>(position, sealed.size() - 1);
            // An A becomes B and anything else becomes A, so the character is sure to change.
            sealed[at] = sealed[at] == u'A' ? u'B' : u'A';
        }
        const CPasswordProtector::Opened opened = protector.Open(sealed);
        QVERIFY(!opened.ok);
        QVERIFY(opened.plain.isEmpty());
        QVERIFY(!opened.why.isEmpty());
    }

    void anotherUsersKeyCannotOpen()
    {
        const QString sealed = *CPasswordProtector(Folder("alice")).Protect("secret");
        // Gives bob a key, so that the next line fails on a wrong key and not on a missing one.
        QVERIFY(CPasswordProtector(Folder("bob")).Protect("other"));
        QVERIFY(!CPasswordProtector(Folder("bob")).Open(sealed).ok);
        QVERIFY(!CPasswordProtector(Folder("nobody")).Open(sealed).ok);  // no key at all
    }

    void keyFileIsPrivate()
    {
        const mode_t oldMask = ::umask(0);  // modes must not depend on the caller's umask
        const CPasswordProtector protector(Folder("private/deeper/quorvel"));
        QVERIFY(protector.Protect("secret"));
        ::umask(oldMask);

        QCOMPARE(ModeOf(Folder("private/deeper/quorvel")), mode_t(0700));
        QCOMPARE(ModeOf(protector.KeyFilePath()), mode_t(0600));
        QCOMPARE(QFile(protector.KeyFilePath()).size(), 32);

        // Used again, the key stays the same and no mode is widened.
        const QString sealed = *protector.Protect("again");
        // A new protector has only the key file to go by, so this fails if the second Protect
        // replaced the key.
        QCOMPARE(CPasswordProtector(Folder("private/deeper/quorvel")).Open(sealed).plain,
                 QString("again"));
        QCOMPARE(ModeOf(protector.KeyFilePath()), mode_t(0600));
        // Hidden files are listed as well, so a temporary file left beside the key would be
        // noticed.
        QCOMPARE(QDir(Folder("private/deeper/quorvel")).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"password.key"});
    }

    // The user's own open folder and key are made private and used; a key
    // that another user could have put in place is refused as a damaged one.
    void keyModes_data()
    {
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<int>("keyMode");
        QTest::addColumn<bool>("otherFolder");  // owned by another user
        QTest::addColumn<bool>("otherKey");
        QTest::addColumn<bool>("used");
        QTest::addColumn<int>("folderAfter");
        QTest::addColumn<int>("keyAfter");
        QTest::newRow("private") << 0700 << 0600 << false << false << true << 0700 << 0600;
        QTest::newRow("open folder") << 0777 << 0600 << false << false << true << 0700 << 0600;
        QTest::newRow("open key") << 0700 << 0666 << false << false << true << 0700 << 0600;
        QTest::newRow("both open") << 0777 << 0644 << false << false << true << 0700 << 0600;
        QTest::newRow("another user's key") << 0700 << 0600 << false << true << false << 0700 << 0600;
        // A refused folder is left as it was: it stays 0777, although root could have changed it.
        QTest::newRow("another user's folder") << 0777 << 0600 << true << false << false << 0777 << 0600;
    }

    void keyModes()
    {
        QFETCH(int, folderMode);
        QFETCH(int, keyMode);
        QFETCH(bool, otherFolder);
        QFETCH(bool, otherKey);
        QFETCH(bool, used);
        QFETCH(int, folderAfter);
        QFETCH(int, keyAfter);
        if ((otherFolder || otherKey) && ::geteuid() != 0)
            QSKIP("needs root to give a file to another user");
        // The row's name is the folder's name, which gives each row a fresh key.
        const QString folder = Folder(QTest::currentDataTag());
        const QString sealed = *CPasswordProtector(folder).Protect("secret");
        const CPasswordProtector protector(folder);
        const QByteArray key = QFile::encodeName(protector.KeyFilePath());
        QCOMPARE(::chmod(key.constData(), keyMode), 0);
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), folderMode), 0);
        // Any id but the running user's would do; chown by root does not need the account to
        // exist.
        const uid_t nobody = 65534;
        if (otherKey)
            QCOMPARE(::chown(key.constData(), nobody, nobody), 0);
        if (otherFolder)
            QCOMPARE(::chown(QFile::encodeName(folder).constData(), nobody, nobody), 0);

        const CPasswordProtector::Opened opened = protector.Open(sealed);
        QString why;
        // Sealing needs the key as much as opening does, so both must accept it or refuse it with
        // the same words.
        const std::optional<QString> again = protector.Protect("again", &why);
        QCOMPARE(opened.ok, used);
        QCOMPARE(bool(again), used);
        if (!used) {
            const QString refused = protector.KeyFilePath() + " is not a key file";
            QCOMPARE(opened.why, refused);
            QCOMPARE(why, refused);
        }
        QCOMPARE(ModeOf(folder), mode_t(folderAfter));
        QCOMPARE(ModeOf(protector.KeyFilePath()), mode_t(keyAfter));
    }

    void damagedKeyFileIsNotUsed()
    {
        const CPasswordProtector protector(Folder("shortkey"));
        // Opening a file for writing does not create its folder, so that has to be there first.
        QVERIFY(QDir().mkpath(Folder("shortkey")));
        QFile key(protector.KeyFilePath());
        QVERIFY(key.open(QIODevice::WriteOnly));
        key.write("short");
        key.close();
        QString why;
        QVERIFY(!protector.Protect("secret", &why));
        QVERIFY(why.contains("password.key"));
    }

    void noPlaceForAKey()
    {
        // A regular file stands where the parent folder should be. This stops root as well, which
        // a folder without write permission would not.
        QFile blocker(Folder("file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        QString why;
        QVERIFY(!CPasswordProtector(Folder("file/quorvel")).Protect("secret", &why));
        QVERIFY(!why.isEmpty());
    }
};

// Runs without an application object, so the protector has to work without one.
QTEST_APPLESS_MAIN(TestPasswordProtector)
#include "test_password_protector.moc"
