/*
 * Runs the program's start-up inside the test process, with the instance check, the window and the
 * message boxes replaced by functions of the test, so nothing waits for a user. Start() gives back
 * the exit code, while the handlers record the boxes shown and the windows run. Tests compare
 * these and the files left in the working directory, which init() makes new for each test because
 * the program uses relative file names.
 */
#include "ui/MessageBox.h"
#include "app/MorvaneApp.h"
#include "device/BoardLock.h"
#include "tests/SimProcess.h"
#include "ui/MorvaneDlg.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using namespace quorvel;

class TestStartup : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QStringList m_boxes;
    int m_windowsRun = 0;

    // A start in a fresh working directory, with the window closed at once.
    int Start(bool otherInstance)
    {
        CMorvaneApp app;
        // The guard answers whether another instance is running; true has to end the start early.
        app.SetInstanceGuard([otherInstance] { return otherInstance; });
        // Returning at once stands for the user closing the window. A failed comparison in here
        // leaves only this function, but is still recorded as a failure of the test.
        app.SetWindowRunner([this](CMorvaneDlg& dialog) {
            ++m_windowsRun;
            QCOMPARE(dialog.windowTitle(), QString("Quorvel"));
        });
        return app.InitInstance();
    }

private slots:
    void initTestCase()
    {
        // Set before the first CMorvaneApp exists, so that settings already on the machine cannot
        // influence the tests.
        qputenv("XDG_CONFIG_HOME", m_dir.filePath("config").toUtf8());
        qputenv("XDG_RUNTIME_DIR", m_dir.filePath("run").toUtf8());  // no board here
        SetMessageBoxHandler([this](const MessageBoxCall& call) {
            m_boxes << call.text;
            return true;
        });
    }

    void init()
    {
        m_boxes.clear();
        m_windowsRun = 0;
        const QString work = m_dir.filePath(QTest::currentTestFunction());
        QVERIFY(QDir().mkpath(work));
        QVERIFY(QDir::setCurrent(work));
    }

    void runsTheWindowOverANewDatabase()
    {
        // The start goes on without a board: one box is shown, then the window runs and the result
        // is 0.
        QCOMPARE(Start(false), 0);
        QCOMPARE(m_windowsRun, 1);
        QCOMPARE(m_boxes, QStringList{"Check Quorvel !!"});
        QVERIFY(QFile::exists("SCHEDULE.mdb"));
        QVERIFY(QFile::exists("MV4613.ini"));  // the port shown was saved
    }

    void anotherInstanceStopsTheStart()
    {
        QCOMPARE(Start(true), 0);
        QCOMPARE(m_windowsRun, 0);
        QVERIFY(m_boxes.isEmpty());
        // The other instance has to be noticed before the database is created, so no file may be
        // left behind.
        QVERIFY(!QFile::exists("SCHEDULE.mdb"));
    }

    void boardHeldByAnotherProgramIsTheOnlyBox()
    {
        const QString nodes = QDir::current().filePath("nodes");
        QVERIFY(QDir().mkpath(nodes));
        {
            // The inner block closes the file, so its text is on disk before the program reads it.
            QFile settings("MV4613.ini");
            QVERIFY(settings.open(QIODevice::WriteOnly));
            settings.write("[Board]\nDeviceDir=" + QFile::encodeName(nodes) + "\n");
        }
        test::SimProcess sim;
        QVERIFY(sim.Start(nodes, "COM3"));
        // The board answers, and another program holds it (here this one).
        const auto held = CBoardLock::Take(QFile::encodeName(nodes + "/COM3").toStdString());
        // The lock lasts as long as this variable, so it has to stay in scope until Start() has
        // returned.
        QVERIFY(held);

        QCOMPARE(Start(false), 1);
        QCOMPARE(m_windowsRun, 0);
        QCOMPARE(m_boxes, QStringList{QString("Board on COM3 is in use by another Quorvel program "
                                              "!! (held by process %1)")
                                          .arg(::getpid())});
    }

    void foreignDatabaseFileEndsTheProgram()
    {
        // Not an SQLite header, so the program has to refuse the file.
        const QByteArray access = QByteArray(4, '\0') + "Standard Jet DB" + QByteArray(200, '\x55');
        {
            QFile file("SCHEDULE.mdb");
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(access);
        }
        QCOMPARE_NE(Start(false), 0);
        QCOMPARE(m_windowsRun, 0);
        QCOMPARE(m_boxes, QStringList{"Connect SCHEDULE.mdb Fail !!"});
        QFile file("SCHEDULE.mdb");
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Refusing is not enough: the foreign file must keep its content byte for byte.
        QCOMPARE(file.readAll(), access);
    }

    void messageBoxTitleIsTheProgramName()
    {
        // This program does not run under the name quorvel.
        QCOMPARE(ApplicationTitle(), QString("test_startup"));
    }
};

// The dialog is a widget, so this test needs the full application object and not the guiless main
// used by the simulator tests.
QTEST_MAIN(TestStartup)
#include "test_startup.moc"
