#include "app/MorvaneApp.h"

#include "engine/MessageFeed.h"

#include "app/InstanceGuard.h"
#include "app/ScheduleDatabase.h"
#include "app/SignalWatcher.h"
#include "engine/BoardInUse.h"
#include "net/UdpEndpoint.h"
#include "ui/MessageBox.h"
#include "ui/MorvaneDlg.h"

#include <QPointer>
#include <QScopeGuard>

#include <cstdio>

namespace quorvel {

CMorvaneApp::CMorvaneApp()
    : m_runWindow([](CMorvaneDlg& dialog) { dialog.exec(); }),
      // "Taskadi" is the title of another program the first guard kept
      // out; looking for it costs one read of the window list.
      m_guard([this] { return ActivateWindowTitled("Taskadi") || CallRunningWindow(); })
{
    CUdpEndpoint::SetBindFailureHandler(
        [](const char* text) { ShowMessageBox(QString::fromLatin1(text)); });
}

bool CMorvaneApp::CallRunningWindow()
{
    // One window per user, whatever its --config and --data-dir: a second
    // window would only find the board held by the first.
    QString problem;
    const QString socket = WindowSocketPath(&problem);
    const CWindowGuard::Claim claim =
        socket.isEmpty() ? CWindowGuard::Claim::Unguarded : m_windowGuard.ClaimSocket(socket);
    const long long other = m_windowGuard.RunningWindowProcess();
    switch (claim) {
    case CWindowGuard::Claim::First:
        return false;
    case CWindowGuard::Claim::BroughtToFront:
        std::printf("quorvel: the running window (process %lld) was brought to the front\n", other);
        std::fflush(stdout);
        m_guardExit = 0;
        return true;
    case CWindowGuard::Claim::NoAnswer:
        std::fprintf(stderr,
                     "quorvel: a window runs (process %lld) but did not come to the front\n", other);
        m_guardExit = 1;
        return true;
    case CWindowGuard::Claim::Unguarded:
        break;
    }
    // The window runs all the same; a later start will not find it.
    std::fprintf(stderr, "quorvel: a second start cannot find this window: %s\n",
                 qPrintable(socket.isEmpty() ? problem : m_windowGuard.Problem()));
    return false;
}

int CMorvaneApp::InitInstance()
{
    if (m_guard())
        return m_guardExit;
    // The socket goes with the run, before the application object does.
    const auto stopServing = qScopeGuard([this] { m_windowGuard.Close(); });

    // A signal closes every box, those of the start included, and ends the
    // run as the close box does. Boxes run event loops of their own, so the
    // signal is seen under a box as well as in the window's loop.
    bool signalled = false;
    QPointer<CMorvaneDlg> window;
    CSignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &CSignalWatcher::received, [&signalled, &window] {
        signalled = true;
        CloseMessageBoxesForExit();
        if (window)
            window->done(0);
    });

    // The window that would show why a folder is missing needs the database
    // first: the reasons go to standard error. A settings file that is not a
    // regular file would block the start, and ends it.
    const QString settingsFile =
        SettingsFilePath(m_locations);
    if (const QString refused = CannotUseFile(settingsFile); !refused.isEmpty()) {
        std::fprintf(stderr, "quorvel: %s\n", qPrintable(refused));
        return 1;
    }
    QString settingsProblem = PrepareSettingsFolder(m_locations);
    QString dataProblem;
    const bool connected = ConnectScheduleDatabase(m_store, m_locations, &dataProblem);
    for (const QString& why : {settingsProblem, dataProblem}) {
        if (!why.isEmpty())
            std::fprintf(stderr, "quorvel: %s\n", qPrintable(why));
    }
    if (!connected) {
        ShowMessageBox(QStringLiteral("Connect SCHEDULE.mdb Fail !!"));
        return 1;
    }

    m_settings.SetFilePath(settingsFile);
    CMorvaneDlg dialog(m_settings, m_store, m_clock);
    window = &dialog;
    m_windowGuard.SetWindow(&dialog);
    dialog.Controller().SetDataFolder(m_locations.dataFolder);
    // The page's address (a setup link on a first run) goes to the terminal
    // too: whoever started the window from one can open it from there.
    QObject::connect(&dialog.Controller().Messages(), &CMessageFeed::appended, [](const QString& line) {
        if (line.startsWith(QLatin1String("Web page: "))) {
            std::printf("%s\n", qPrintable(line));
            std::fflush(stdout);
        }
    });
    dialog.OnInitDialog();
    // A signal under a box of the start: the window is not run, and goes as
    // a closed one does.
    if (signalled)
        return 0;
    if (!dialog.Connection().Board()) {
        // A board another program holds ends the start; a lock refused for
        // another reason is a line of the message list.
        if (const PortRefusal refused = RefusedPort(m_settings); refused.refusal.Held()) {
            ShowMessageBox(BoardInUseText(refused));
            return signalled ? 0 : 1;
        } else if (!refused.port.isEmpty()) {
            dialog.Messages().Append(BoardInUseText(refused));
        }
    }
    m_runWindow(dialog);
    return 0;
}

} // namespace quorvel
