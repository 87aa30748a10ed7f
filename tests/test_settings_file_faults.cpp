// The settings file on a disk that fills up or turns read-only. As root the
// test runs itself again in a mount namespace of its own (unshare -m) and
// puts the file on a small tmpfs there; other users get the read-only case
// through the file's mode, and the rest is skipped.

#include "core/Clock.h"
#include "core/ControlIds.h"
#include "settings/PasswordProtector.h"
#include "settings/Settings.h"
#include "schedule/ScheduleStore.h"
#include "tests/OwnMounts.h"
#include "tests/TestSupport.h"
#include "ui/MessageBox.h"
#include "ui/MorvaneDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>
#include "tests/OwnMounts.h"

#include <QtTest>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <sys/mount.h>
#include <unistd.h>

using namespace quorvel;
using quorvel::test::OwnMounts;
using quorvel::test::ReadFile;
using quorvel::test::RecordedMessages;
using quorvel::test::WriteFile;

namespace {


// Writes until the file system is full; answers whether it got there.
bool Fill(const QString& path)
{
    QFile filler(path);
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size()) {
    }
    return filler.error() != QFileDevice::NoError;
}

} // namespace

class TestSettingsFileFaults : public QObject {
    Q_OBJECT
    QTemporaryDir m_work;   // key, schedule, board folder: never full
    QTemporaryDir m_mount;  // the small tmpfs, when mounted
    bool m_mounted = false;
    QString m_sealed;

    QString Ini() const { return m_mount.filePath(QString::fromLatin1(kSettingsFileName)); }
    CPasswordProtector Protector() const { return CPasswordProtector(m_work.filePath("key")); }

    // Every key the program knows, the password sealed, in CRLF lines.
    QByteArray AllKeys(const QByteArray& port = "1514") const
    {
        return "[Syslog]\r\nsyslog_flag=0\r\nsyslog_IP=10.0.0.9\r\nsyslog_Port=" + port +
               "\r\n[Board]\r\nDeviceDir=" + m_work.filePath("nodes").toUtf8() +
               "\r\n[GAE]\r\nUsername=bob\r\nPassword=" + m_sealed.toUtf8() + "\r\n";
    }

    void MountTmpfs(const char* options)
    {
        QVERIFY(::mount("tmpfs", QFile::encodeName(m_mount.path()).constData(), "tmpfs", 0,
                        options) == 0);
        m_mounted = true;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_work.isValid() && m_mount.isValid());
        QVERIFY(QDir().mkpath(m_work.filePath("nodes")));
        m_sealed = *Protector().Protect("s3cret");
        SetMessageBoxHandler([](const MessageBoxCall&) { return true; });
    }

    void cleanup()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_mount.path()).constData(), MNT_DETACH);
        m_mounted = false;
        QFile::remove(Ini());
    }

    // The start writes syslog_Port and a click writes syslog_flag: on a full
    // disk both fail and the file stays as it was, byte for byte. With space
    // again the next write changes its key only.
    void fullDiskLeavesTheFileAsItWas()
    {
        if (!OwnMounts())
            QSKIP("needs root: the file goes on a tmpfs in a mount namespace of the test's own");
        MountTmpfs("size=64k,mode=0755");
        const QByteArray before = AllKeys();
        QVERIFY(WriteFile(Ini(), before));
        QVERIFY(Fill(m_mount.filePath("filler")));

        QVERIFY(QDir::setCurrent(m_mount.path()));  // the settings file of a test program
        CSettings settings(Protector());
        CScheduleStore store;
        QVERIFY(store.OpenDatabase(m_work.filePath("SCHEDULE.mdb")).ok());
        CSystemClock clock;
        {
            CMorvaneDlg dialog(settings, store, clock);
            dialog.OnInitDialog();
            qobject_cast<QCheckBox*>(dialog.GetDlgItem(IDC_SYSLOG_ON))->click();
            QCOMPARE(ReadFile(Ini()), before);
            // No temporary file is left behind to hold the space.
            QCOMPARE(QDir(m_mount.path()).entryList(QDir::Files | QDir::Hidden, QDir::Size),
                     (QStringList{"filler", QString::fromLatin1(kSettingsFileName)}));

            QVERIFY(QFile::remove(m_mount.filePath("filler")));
            qobject_cast<QLineEdit*>(dialog.GetDlgItem(IDC_SYSLOG_PORT))->setText("1515");
            QCOMPARE(ReadFile(Ini()), AllKeys("1515"));
        }
        QVERIFY(QDir::setCurrent(m_work.path()));
    }

    // A plain password that cannot be sealed in place is named once in the
    // message list, with the reason; the file keeps it as it was.
    void readOnlyFileSaysThePasswordStaysPlain()
    {
        const QByteArray before = "[GAE]\nUsername=bob\nPassword=plain-pw\n";
        if (OwnMounts()) {
            MountTmpfs("size=64k,mode=0755");
            QVERIFY(WriteFile(Ini(), before));
            QVERIFY(::mount(nullptr, QFile::encodeName(m_mount.path()).constData(), nullptr,
                            MS_REMOUNT | MS_RDONLY, nullptr) == 0);
        } else if (::geteuid() != 0) {
            QVERIFY(WriteFile(Ini(), before));
            QVERIFY(QFile::setPermissions(Ini(), QFile::ReadOwner));
        } else {
            QSKIP("root writes any file whose file system is writable");
        }

        CSettings settings(Protector());
        settings.SetFilePath(Ini());
        RecordedMessages messages;
        for (int open = 0; open < 2; ++open) {
            QString name, password;
            QVERIFY(settings.SyncLoginSettings(&name, &password, messages).isEmpty());
            QCOMPARE(password, QString("plain-pw"));
        }
        const QStringList told = messages.lines.filter("unprotected");
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.front().contains(QLatin1String(kSettingsFileName)), qPrintable(told.front()));
        QVERIFY2(told.front().contains("not writable"), qPrintable(told.front()));
        QCOMPARE(ReadFile(Ini()), before);
        if (!OwnMounts())
            QFile::setPermissions(Ini(), QFile::ReadOwner | QFile::WriteOwner);
    }
};

int main(int argc, char* argv[])
{
    // root: run again in a mount namespace of this test's own, so that its
    // tmpfs is seen by nothing else and goes with it.
    if (const int failed = quorvel::test::RunInOwnMounts(argc, argv))
        return failed;
    QApplication app(argc, argv);
    TestSettingsFileFaults test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_settings_file_faults.moc"
