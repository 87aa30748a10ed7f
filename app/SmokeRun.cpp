/*
 * Runs the dialog modally with no user present while a timer checks it every 100 ms, and closes it
 * once a board is open or more than 30 seconds have passed.
 */
#include "app/SmokeRun.h"

#include "ui/MorvaneDlg.h"

#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

namespace quorvel {
namespace {

constexpr int kLongestWaitMs = 30000;
constexpr int kLookEveryMs = 100;

} // namespace

bool SmokeRunRequested()
{
    // A variable set to an empty value counts as not set.
    return !qEnvironmentVariableIsEmpty("QUORVEL_SMOKE_RUN");
}

int RunSmoke(CMorvaneDlg& dialog)
{
    // Failure is the starting value, so a dialog closed before the timer sees an open board also
    // answers 1.
    int result = 1;
    QElapsedTimer waited;
    waited.start();
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &dialog, [&] {
        if (dialog.isVisible() && dialog.Connection().Board()) {
            std::printf("smoke run: window shown, board open on %s\n",
                        qPrintable(dialog.Connection().PortName()));
            result = 0;
            dialog.done(0);
        } else if (waited.elapsed() > kLongestWaitMs) {
            std::printf("smoke run: %s within %d s\n",
                        dialog.isVisible() ? "no board opened" : "the window was not shown",
                        kLongestWaitMs / 1000);
            dialog.done(1);
        }
    });
    look.start(kLookEveryMs);
    dialog.exec();
    std::fflush(stdout);
    return result;
}

} // namespace quorvel
