// quorvel-screenshot: runs the main window over the simulator, switches
// Power1 on by its button, and saves a picture of the window; with a second
// file name, also one of the schedule editor holding one record.
//
//   quorvel-screenshot OUT.png [EDITOR.png]

#include "core/ControlIds.h"
#include "ui/MorvaneDlg.h"
#include "ui/ScheduleEditor.h"
#include "tools/harness/WindowHarness.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTimeEdit>
#include <QTimer>

#include <cstdio>

using namespace quorvel;

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: quorvel-screenshot OUT.png [EDITOR.png]\n");
        return 2;
    }
    CWindowHarness harness;
    QString error;
    if (!harness.Start(&error)) {
        std::fprintf(stderr, "quorvel-screenshot: %s\n", qPrintable(error));
        return 1;
    }
    CMorvaneDlg& window = harness.Window();
    window.show();
    static_cast<QAbstractButton*>(window.GetDlgItem(IDC_POWER1))->click();
    if (argc == 3) {
        static_cast<QAbstractButton*>(window.GetDlgItem(IDC_SCHEDULE))->click();
        if (CSchedule* editor = window.Editor()) {
            // One minute ahead, so the entry passes its checks.
            if (auto* time = editor->findChild<QTimeEdit*>())
                time->setTime(time->time().addSecs(60));
            editor->OnNew();
        }
    }

    // Let the clock tick a few times before the picture is taken.
    int rc = 1;
    QTimer::singleShot(2500, &app, [&] {
        rc = window.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
        if (argc == 3 && window.Editor())
            rc |= window.Editor()->grab().save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
        app.quit();
    });
    app.exec();
    return rc;
}
