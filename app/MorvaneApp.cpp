#include "app/MorvaneApp.h"

#include "app/InstanceGuard.h"
#include "app/ScheduleDatabase.h"
#include "app/SignalWatcher.h"
#include "engine/BoardInUse.h"
#include "net/UdpEndpoint.h"
#include "ui/MessageBox.h"
#include "ui/MorvaneDlg.h"

#include <cstdio>

namespace quorvel {

CMorvaneApp::CMorvaneApp()
    : m_runWindow([](CMorvaneDlg& dialog) { dialog.exec(); }),
      m_guard([] { return ActivateWindowTitled("Taskadi"); })
{
    CUdpEndpoint::SetBindFailureHandler(
        [](const char* text) { ShowMessageBox(QString::fromLatin1(text)); });
}

int CMorvaneApp::InitInstance()
{
    if (m_guard())
        return 0;

    // The window that would show why a folder is missing needs the database
    // first: the reasons go to standard error.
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

    m_settings.SetFilePath(m_locations.settingsFile);
    CMorvaneDlg dialog(m_settings, m_store, m_clock);
    // A signal closes the window as the close box does.
    CSignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &CSignalWatcher::received, &dialog, [&dialog] { dialog.done(0); });
    dialog.OnInitDialog();
    if (!dialog.Connection().Board()) {
        if (const QString port = PortHeldByAnotherProgram(m_settings); !port.isEmpty()) {
            ShowMessageBox(BoardInUseText(port));
            return 1;
        }
    }
    m_runWindow(dialog);
    return 0;
}

} // namespace quorvel
