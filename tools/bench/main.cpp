// quorvel-bench: runs the main window over the simulator with all six timers
// going (the cycle timers at 5 s) and reports the CPU time and peak memory
// the program used.
//
//   quorvel-bench [SECONDS]     (default 60)

#include "core/ControlIds.h"
#include "ui/MorvaneDlg.h"
#include "tools/harness/WindowHarness.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>

#include <cstdio>

#include <sys/resource.h>

using namespace quorvel;

namespace {

// Adds user and system time, whole seconds and microseconds apart: 1 s and 0 s with 300000 and
// 200000 us give 1.5.
double CpuSeconds(const rusage& usage)
{
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // Text that is no number becomes 0 in atoi and is raised to 1, which also keeps the division
    // by seconds below valid.
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 60;

    CWindowHarness harness;
    QString error;
    if (!harness.Start(&error)) {
        std::fprintf(stderr, "quorvel-bench: %s\n", qPrintable(error));
        return 1;
    }
    CMorvaneDlg& window = harness.Window();
    window.show();
    static_cast<QAbstractButton*>(window.GetDlgItem(IDC_TIMER))->click();  // targets 5 and 5
    // Relies on the timer ids being consecutive. A run with an idle timer would report too little
    // CPU time, so it ends here.
    for (int id = kClockTimer; id <= kHousekeepingTimer; ++id) {
        if (!window.Timers().IsRunning(id)) {
            std::fprintf(stderr, "quorvel-bench: timer %d is not running\n", id);
            return 1;
        }
    }

    // Read after start-up, so that the difference leaves out the cost of opening the window.
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    app.exec();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    const double simulator = harness.StopSimulator();

    const double cpu = CpuSeconds(after) - CpuSeconds(before);
    std::printf("run: %d s with timers 1-6, cycle targets 5 s\n", seconds);
    std::printf("program CPU: %.3f s (%.2f%% of one core)\n", cpu, 100.0 * cpu / seconds);
    // Linux gives ru_maxrss in kilobytes. It is the peak since the process began, so start-up is
    // included here, unlike in the CPU time.
    std::printf("program peak resident memory: %.1f MB\n", after.ru_maxrss / 1024.0);
    std::printf("simulator CPU: %.3f s\n", simulator);
    std::printf("message list lines at the end: %d\n", window.Messages().Count());
    return 0;
}
