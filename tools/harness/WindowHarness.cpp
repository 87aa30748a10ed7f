/*
 * Sets up a temporary folder, a simulator process and the real main window in that order, each
 * step needing the one before. Start stops at the first failure and puts the reason in error, and
 * the window exists only after it has returned true.
 */
#include "tools/harness/WindowHarness.h"

#include "ui/MessageBox.h"
#include "ui/MorvaneDlg.h"

#include <QDir>
#include <QFileInfo>

#include <csignal>

#include <sys/prctl.h>
#include <sys/resource.h>

namespace quorvel {

CWindowHarness::CWindowHarness() = default;

CWindowHarness::~CWindowHarness()
{
    // The window was built on the store, settings and clock, and goes first while these and the
    // simulator are still there.
    m_window.reset();
    StopSimulator();
}

bool CWindowHarness::Start(QString* error)
{
    if (!m_dir.isValid()) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    // Set before the simulator starts and the settings and store are created, so that the child
    // inherits the values and later lookups find them.
    qputenv("XDG_RUNTIME_DIR", m_dir.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", m_dir.filePath("config").toUtf8());
    QDir::setCurrent(m_dir.path());

    m_simulator.setProgram(QStringLiteral(QUORVEL_SIM_PATH));
    m_simulator.setArguments({"--dir", m_dir.filePath("quorvel"), "--port", "COM3"});
    // The simulator ends with its parent, even one that dies without cleaning up.
    m_simulator.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_simulator.start();
    const QString node = m_dir.filePath("quorvel/COM3");
    // Waits about 5 s at most (50 times 100 ms); output from the simulator ends a single wait
    // early.
    for (int i = 0; i < 50 && !QFileInfo(node).exists(); ++i)
        m_simulator.waitForReadyRead(100);
    if (!QFileInfo(node).exists()) {
        *error = QStringLiteral("the simulator did not start");
        return false;
    }

    // Nobody is there to answer a box.
    SetMessageBoxHandler([](const MessageBoxCall& call) {
        qWarning("message box: %s", qPrintable(call.text));
        return true;
    });
    m_settings = std::make_unique<CSettings>();
    m_store = std::make_unique<CScheduleStore>();
    if (!m_store->OpenDatabase().ok()) {
        *error = QStringLiteral("the schedule database did not open");
        return false;
    }
    m_window = std::make_unique<CMorvaneDlg>(*m_settings, *m_store, m_clock);
    m_window->OnInitDialog();
    return true;
}

void CWindowHarness::Simulator(const QByteArray& command)
{
    m_simulator.write(command + '\n');
    m_simulator.waitForBytesWritten(1000);
}

double CWindowHarness::StopSimulator()
{
    // Makes a second call harmless, such as the destructor's after a tool has already stopped the
    // simulator.
    if (m_simulator.state() != QProcess::NotRunning) {
        m_simulator.terminate();
        m_simulator.waitForFinished(5000);
    }
    // RUSAGE_CHILDREN counts only children that have ended and been waited for, so this must
    // follow waitForFinished.
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace quorvel
