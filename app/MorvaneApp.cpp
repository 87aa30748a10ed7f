#include "app/MorvaneApp.h"

#include "app/InstanceGuard.h"
#include "ui/MessageBox.h"
#include "ui/MorvaneDlg.h"
#include "net/UdpEndpoint.h"

#include <QDir>
#include <QFileInfo>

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

    if (!PrepareFolders()) {
        ShowMessageBox(QStringLiteral("Connect SCHEDULE.mdb Fail !!"));
        return 1;
    }
    const QString database = m_locations.dataFolder.isEmpty()
                                 ? QString::fromLatin1(CScheduleStore::kFileName)
                                 : QDir(m_locations.dataFolder).filePath(CScheduleStore::kFileName);
    if (!m_store.OpenDatabase(database).ok()) {
        ShowMessageBox(QStringLiteral("Connect SCHEDULE.mdb Fail !!"));
        return 1;
    }

    m_settings.SetFilePath(m_locations.settingsFile);
    CMorvaneDlg dialog(m_settings, m_store, m_clock);
    dialog.OnInitDialog();
    m_runWindow(dialog);
    return 0;
}

// The folders of an installed copy (or of the options) are made private to
// the user when missing. Both reasons go to standard error, since the window
// that would show them needs the database first. Without its folder the
// settings file is read as empty, as a missing file is; without the data
// folder there is no database.
bool CMorvaneApp::PrepareFolders()
{
    QString why;
    if (!m_locations.settingsFile.isEmpty() &&
        !MakePrivateFolder(QFileInfo(m_locations.settingsFile).absolutePath(), &why))
        std::fprintf(stderr, "quorvel: %s\n", qPrintable(why));
    if (!m_locations.dataFolder.isEmpty() && !MakePrivateFolder(m_locations.dataFolder, &why)) {
        std::fprintf(stderr, "quorvel: %s\n", qPrintable(why));
        return false;
    }
    return true;
}

} // namespace quorvel
