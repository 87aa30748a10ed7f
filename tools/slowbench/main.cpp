// quorvel-bench-slow-module: runs the controller without a window, as
// --headless does, on real window timers and the real clock, over a Modbus
// TCP module of its own that holds every answer back 300-450 ms (always
// within the program's 500 ms limit, so the board is never lost). Meanwhile:
//   - a LAN peer on its own thread sends GETPOWER every 300 ms and times the
//     status record that comes back;
//   - 20 one-shot schedule records fall due in 20 consecutive seconds;
//   - the power buttons are clicked every 3.7 s from the event loop, each click
//     timed from its moment to the coil write at the module;
//   - a 10 ms timer on the UI thread measures how late it fires.
// It prints each figure beside its target. Run it inside a private network
// namespace (scripts/bench-slow-module.sh): the program broadcasts.
//
//   quorvel-bench-slow-module [SECONDS]     (default and least 30)

#include "core/Clock.h"
#include "core/ControlIds.h"
#include "engine/Controller.h"
#include "engine/MemoryControls.h"
#include "engine/WindowTimers.h"
#include "schedule/ScheduleStore.h"
#include "settings/Settings.h"
#include "tools/BenchSupport.h"
#include "tests/ModbusPeer.h"
#include "tools/slowbench/DiscoveryProbe.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

using namespace quorvel;
using namespace quorvel::bench;
using quorvel::test::ModbusPeer;
using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int kAnswerMinMs = 300, kAnswerMaxMs = 450;
constexpr int kRecords = 20;
constexpr int kFirstDueSeconds = 5; // after the controller has started
constexpr auto kDiscoveryPeriod = 300ms;
// Outputs take turns, so each waits 7.4 s, past its 5 s guard. Not a
// multiple of a second: the clicks fall at ever other moments of the
// program's periodic ticks.
constexpr int kClickPeriodMs = 3700;
constexpr int kLatenessTimerMs = 10;

// The targets: a LAN answer and a click need not wait for the slow module
// (which answers within 500 ms), the schedule keeps its seconds, and the UI
// thread never blocks long enough to be seen.
constexpr double kDiscoveryP95TargetMs = 1000;
constexpr double kClickMaxTargetMs = 1000;
constexpr double kScheduleDelayTargetMs = 2000;
constexpr double kLatenessMaxTargetMs = 50;

double Ms(SteadyClock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Switching {
    int output;
    bool on;
    SwitchSource source;
    SteadyClock::time_point at; // when the service said so
};

struct Click {
    int output;
    SteadyClock::time_point at;
    bool refused; // a box answered it
};

struct DueRecord {
    int output;
    bool on;
    SteadyClock::time_point due;
    int carriedOut = 0;
    std::optional<double> firstDelayMs;
};

// The last write of that coil and value the module received before at: the
// one a switching announced at `at` was made of.
std::optional<SteadyClock::time_point> WriteBefore(const std::vector<ModbusPeer::CoilWrite>& writes,
                                                   int output, bool on, SteadyClock::time_point at)
{
    std::optional<SteadyClock::time_point> found;
    for (const auto& w : writes) {
        if (w.coil == output - 1 && w.on == on && w.at <= at)
            found = w.at;
    }
    return found;
}

// The record a schedule switching carried out: the latest due one of its
// output and state (the pairs repeat every 4 s, so later ones are mistaken).
DueRecord* RecordOf(std::vector<DueRecord>& records, int output, bool on,
                    SteadyClock::time_point wrote)
{
    DueRecord* found = nullptr;
    for (DueRecord& r : records) {
        if (r.output == output && r.on == on && r.due <= wrote + 500ms)
            found = &r;
    }
    return found;
}

void Row(const char* figure, const QString& value, const char* target, bool met)
{
    std::printf("%-26s %-66s %-20s %s\n", figure, qPrintable(value), target, met ? "met" : "not met");
}

int Fail(const char* what)
{
    std::fprintf(stderr, "quorvel-bench-slow-module: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(30, atoi(argv[1])) : 30;

    const std::unique_ptr<ModbusPeer> module =
        ModbusPeer::Tcp(2, 2, ModbusPeer::Mode::Answer, {kAnswerMinMs, kAnswerMaxMs});
    QTemporaryDir dir(QDir::tempPath() + "/qvsm-XXXXXX");
    const QString nodes = dir.filePath("nodes"); // empty: the mapping is the only board
    QDir().mkpath(nodes);
    QFile ini(dir.filePath("MV4613.ini"));
    const QByteArray settingsText =
        "[Board]\nDeviceDir=" + nodes.toUtf8() +
        "\nCOM3=modbus-tcp://127.0.0.1:" + QByteArray::number(module->Port()) + "?unit=1\n";
    if (!ini.open(QIODevice::WriteOnly) || ini.write(settingsText) != settingsText.size())
        return Fail("settings file not written");
    ini.close();

    CScheduleStore store;
    if (!store.OpenDatabase(dir.filePath("SCHEDULE.mdb")).ok())
        return Fail("schedule store did not open");
    CSettings settings(CPasswordProtector(dir.filePath("key")));
    CSystemClock clock;
    CMemoryControls controls;
    CountedMessages messages;
    CountedBoxes boxes;
    CNoClockDisplay date, time;
    std::unique_ptr<CController> controller;
    CWindowTimers timers([&controller](int id) { controller->OnTimer(id); });
    controller = std::make_unique<CController>(
        CController::Window{controls, messages, boxes, timers, date, time}, settings, store, clock);

    // As --headless starts.
    controller->RunBoardOnThread();
    controls.SetText(IDC_TIMER, QStringLiteral("Timer Start"));
    settings.SetFilePath(ini.fileName());
    controller->Start();
    if (!controller->Connection().Board())
        return Fail("the slow module was not opened as a board");
    if (!store.IsTableOpen())
        return Fail("schedule table not open");

    const QDateTime wallStart = QDateTime::currentDateTime();
    const SteadyClock::time_point start = SteadyClock::now();
    if (wallStart.addSecs(seconds + 10).date() != wallStart.date()) {
        std::printf("skipped: the run would cross midnight; start it again after 00:00\n");
        controller->Release();
        return 0;
    }

    // Power1 ON, Power2 ON, Power1 OFF, Power2 OFF, ...: each record turns
    // its output the other way from its last record, so each is a coil write
    // that changes the module (clicks between may already have turned it).
    std::vector<DueRecord> records;
    const QDateTime firstDue = wallStart.addSecs(kFirstDueSeconds).addMSecs(-wallStart.time().msec());
    for (int i = 0; i < kRecords; ++i) {
        const QDateTime due = firstDue.addSecs(i);
        const int output = i % 2 + 1;
        const bool on = (i / 2) % 2 == 0;
        const QString day = due.date().toString(QStringLiteral("yyyy/MM/dd"));
        const ScheduleEntry entry{QStringLiteral("Power%1").arg(output), day, day,
                                  due.time().toString(QStringLiteral("HH:mm:ss")),
                                  on ? QStringLiteral("ON") : QStringLiteral("OFF")};
        if (!store.AppendRecord(entry).ok())
            return Fail("schedule record not appended");
        records.push_back(
            {output, on, start + std::chrono::milliseconds(wallStart.msecsTo(due)), 0, {}});
    }

    std::vector<Switching> switchings;
    QObject::connect(&controller->Service(), &CBoardService::switched, &app,
                     [&switchings](int output, bool on, SwitchSource source) {
                         switchings.push_back({output, on, source, SteadyClock::now()});
                     });

    std::vector<double> latenessMs;
    QTimer lateness;
    lateness.setTimerType(Qt::PreciseTimer);
    SteadyClock::time_point lastFired = SteadyClock::now();
    QObject::connect(&lateness, &QTimer::timeout, [&] {
        const auto now = SteadyClock::now();
        latenessMs.push_back(std::max(0.0, Ms(now - lastFired) - kLatenessTimerMs));
        lastFired = now;
    });
    lateness.start(kLatenessTimerMs);

    // A click is timed from the moment the user made it: it waits in the
    // event queue while the UI thread is busy, so the clicker looks every
    // 20 ms for the clicks whose moment has come and makes them all.
    std::vector<Click> clicks;
    QTimer clicker;
    SteadyClock::time_point nextClick = start + std::chrono::milliseconds(kClickPeriodMs / 2);
    const SteadyClock::time_point end = start + std::chrono::seconds(seconds);
    QObject::connect(&clicker, &QTimer::timeout, [&] {
        while (nextClick <= SteadyClock::now() && nextClick < end) {
            const int output = int(clicks.size()) % 2 + 1;
            // The guard counts from the output's last read-back, the
            // schedule's too, which switches it every 2 s here; the clicks
            // stand for a user who has waited the guard out, so its flag is
            // cleared.
            controller->Outputs().switched = 0;
            const int boxesBefore = boxes.shown;
            controller->Manual().OnPowerButton(output);
            clicks.push_back({output, nextClick, boxes.shown != boxesBefore});
            nextClick += std::chrono::milliseconds(kClickPeriodMs);
        }
    });
    clicker.start(20);

    DiscoveryProbe probe(kDiscoveryPeriod);
    if (!probe.Start())
        return Fail("cannot bind the status port 15002");

    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    QCoreApplication::exec();

    // Let the answers under way come in.
    clicker.stop();
    lateness.stop();
    probe.StopSending();
    const auto drainEnd = SteadyClock::now() + DiscoveryProbe::kGiveUp + 500ms;
    while (!probe.Done() && SteadyClock::now() < drainEnd)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    probe.Join();
    controller->Release();
    controller.reset();
    const std::vector<ModbusPeer::CoilWrite> writes = module->CoilWrites();

    // 1. GETPOWER
    const std::vector<double>& answers = probe.AnswerMs();
    const double p95 = answers.empty() ? 0 : Percentile(answers, 0.95);
    const double answerMax = answers.empty() ? 0 : *std::max_element(answers.begin(), answers.end());
    const double answerMedian = answers.empty() ? 0 : Median(answers);

    // 2. Schedule
    int strayScheduleSwitchings = 0;
    // 3. Clicks
    std::vector<double> clickMs;
    std::vector<bool> clickDone(clicks.size(), false);
    for (const Switching& s : switchings) {
        const auto wrote = WriteBefore(writes, s.output, s.on, s.at);
        if (!wrote)
            continue;
        if (s.source == SwitchSource::Schedule) {
            DueRecord* r = RecordOf(records, s.output, s.on, *wrote);
            if (!r) {
                ++strayScheduleSwitchings;
                continue;
            }
            if (r->carriedOut++ == 0)
                r->firstDelayMs = std::max(0.0, Ms(*wrote - r->due));
        } else if (s.source == SwitchSource::Window) {
            // The latest click on that output before the write.
            for (size_t i = clicks.size(); i-- > 0;) {
                if (clicks[i].output == s.output && !clicks[i].refused && clicks[i].at <= *wrote) {
                    if (!clickDone[i])
                        clickMs.push_back(Ms(*wrote - clicks[i].at));
                    clickDone[i] = true;
                    break;
                }
            }
        }
    }
    int exactlyOnce = 0, never = 0;
    double worstDelayMs = 0;
    for (const DueRecord& r : records) {
        exactlyOnce += r.carriedOut == 1;
        never += r.carriedOut == 0;
        worstDelayMs = std::max(worstDelayMs, r.firstDelayMs.value_or(0));
    }
    const int clicksWithoutEffect = int(std::count(clickDone.begin(), clickDone.end(), false));
    const int refused =
        int(std::count_if(clicks.begin(), clicks.end(), [](const Click& c) { return c.refused; }));

    // 4. UI thread
    const double latenessMax =
        latenessMs.empty() ? 0 : *std::max_element(latenessMs.begin(), latenessMs.end());
    const double lateness99 = latenessMs.empty() ? 0 : Percentile(latenessMs, 0.99);

    std::printf(
        "run %d s; module answers after %d-%d ms; %zu coil writes; %d message lines, %d boxes\n",
        seconds, kAnswerMinMs, kAnswerMaxMs, writes.size(), messages.lines, boxes.shown);
    std::printf("%-26s %-66s %-20s %s\n", "figure", "measured", "target", "");
    Row("GETPOWER answer, p95",
        QString::asprintf("%.0f ms (median %.0f, max %.0f; %d of %d = %.0f%% unanswered in 3 s)",
                          p95, answerMedian, answerMax, probe.Unanswered(), probe.Sent(),
                          probe.Sent() ? 100.0 * probe.Unanswered() / probe.Sent() : 0.0),
        "p95 <= 1 s, all",
        !answers.empty() && p95 <= kDiscoveryP95TargetMs && probe.Unanswered() == 0);
    Row("schedule records",
        QString::asprintf("%d of %d exactly once (%d never), worst delay %.0f ms%s", exactlyOnce,
                          kRecords, never, worstDelayMs,
                          strayScheduleSwitchings ? " (stray switchings)" : ""),
        "all 20, within 2 s", exactlyOnce == kRecords && worstDelayMs <= kScheduleDelayTargetMs);
    Row("click takes effect",
        QString::asprintf("median %.0f ms, max %.0f ms; %d of %zu without effect (%d refused)",
                          clickMs.empty() ? 0 : Median(clickMs),
                          clickMs.empty() ? 0 : *std::max_element(clickMs.begin(), clickMs.end()),
                          clicksWithoutEffect, clicks.size(), refused),
        "all, max <= 1 s",
        !clicks.empty() && clicksWithoutEffect == 0 &&
            *std::max_element(clickMs.begin(), clickMs.end()) <= kClickMaxTargetMs);
    Row("UI thread lateness, max",
        QString::asprintf("%.0f ms (p99 %.0f ms, %zu ticks)", latenessMax, lateness99,
                          latenessMs.size()),
        "max < 50 ms", latenessMax < kLatenessMaxTargetMs);
    return 0;
}
