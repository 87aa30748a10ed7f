#include "MorvaneApp.h"

#include "InstanceGuard.h"
#include "MessageBox.h"
#include "MorvaneDlg.h"
#include "UdpEndpoint.h"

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

    if (!m_store.OpenDatabase().ok()) {
        ShowMessageBox(QStringLiteral("Connect SCHEDULE.mdb Fail !!"));
        return 1;
    }

    CMorvaneDlg dialog(m_settings, m_store, m_clock);
    dialog.OnInitDialog();
    m_runWindow(dialog);
    return 0;
}

} // namespace quorvel
