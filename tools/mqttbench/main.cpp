// Times the MQTT road of a switch command on loopback: from publishing
// "<prefix>/power1/set" to the simulator switching Power1 (its "Power1=<0|1>"
// line), and to the new state arriving on "<prefix>/power1". It starts its
// own Mosquitto, simulator and quorvel --headless, and prints the median of
// the runs (100 unless given). The commands go out more than a
// remote-control tick apart: an output switched from another machine
// switches again only at the next tick, and this times one command, not
// that limit. Run it inside a private network namespace (scripts/bench-mqtt.sh
// does).
//   quorvel-bench-mqtt QUORVEL QUORVEL_SIM [RUNS]
#include "tools/BenchSupport.h"

#include <mosquitto.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// The broker's listener, the program's settings and this client all take the port from here, so
// they can't drift apart.
constexpr int kPort = 18850;
constexpr char kPrefix[] = "bench/q";

// Shared by two threads: the Mosquitto thread writes payload and at under the mutex, and main
// waits on changed until the payload is the one it wants.
struct StateWatch {
    std::mutex mutex;
    std::condition_variable changed;
    std::string payload;
    Clock::time_point at;
};

bool Write(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// Reads the process's output until a line starting with text comes.
bool WaitForLine(QProcess& process, const QByteArray& text, int timeoutMs, Clock::time_point* at)
{
    // Lines already buffered are used up before waiting for more, and those that don't match are
    // dropped, so a later call can't find them. The 50 ms waits let the deadline be checked while
    // the process is silent. The time is taken when the line is read, and at is left alone on a
    // timeout.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        while (process.canReadLine()) {
            const QByteArray line = process.readLine();
            if (line.startsWith(text)) {
                *at = Clock::now();
                return true;
            }
        }
        process.waitForReadyRead(50);
    }
    return false;
}

// Needs at least one value, as the smallest and largest are dereferenced. main returns before this
// when no run completed, and both of its lists grow together.
void Report(const char* what, const std::vector<double>& ms)
{
    std::printf("%-34s median %7.2f ms   min %7.2f   max %7.2f   (%zu runs)\n", what, quorvel::bench::Median(ms),
                *std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end()),
                ms.size());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s QUORVEL QUORVEL_SIM [RUNS]\n", argv[0]);
        return 2;
    }
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 100;
    QTemporaryDir dir;
    const QString work = dir.path();

    Write(work + "/broker.conf", QStringLiteral("user root\npersistence false\nlog_dest none\n"
                                                "allow_anonymous true\nlistener %1 127.0.0.1\n")
                                     .arg(kPort)
                                     .toUtf8());
    QProcess broker;
    broker.setProcessChannelMode(QProcess::ForwardedChannels);
    broker.start(QStringLiteral("mosquitto"), {"-c", work + "/broker.conf"});

    QProcess sim;
    // With both channels merged, WaitForLine finds the Power1 lines whichever one the simulator
    // writes them to.
    sim.setProcessChannelMode(QProcess::MergedChannels);
    sim.start(QString::fromLocal8Bit(argv[2]), {"--dir", work + "/nodes", "--port", "COM3"});
    // Gives the board node up to 5 s to appear before the program that is pointed at its folder
    // starts.
    for (int i = 0; i < 50 && !QFile::exists(work + "/nodes/COM3"); ++i)
        QThread::msleep(100);

    Write(work + "/quorvel.ini", QStringLiteral("[Board]\nDeviceDir=%1/nodes\n[MQTT]\nenabled=1\n"
                                                "port=%2\nprefix=%3\ndiscovery=\n")
                                     .arg(work)
                                     .arg(kPort)
                                     .arg(QLatin1String(kPrefix))
                                     .toUtf8());
    QProcess quorvel;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Home and configuration folders inside the temporary one keep the user's own settings out of
    // the run and untouched by it.
    env.insert("HOME", work + "/home");
    env.insert("XDG_CONFIG_HOME", work + "/home/.config");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    quorvel.setProcessEnvironment(env);
    // WaitForLine reads the current read channel, and the connection message is looked for on
    // standard error.
    quorvel.setReadChannel(QProcess::StandardError);
    quorvel.start(QString::fromLocal8Bit(argv[1]),
                  {"--headless", "--config", work + "/quorvel.ini", "--data-dir", work + "/data"});
    Clock::time_point at;
    // The commands are published without the retain flag, so one sent before the program is
    // connected and subscribed would be lost.
    if (!WaitForLine(quorvel, "<6>MQTT connected", 10000, &at)) {
        std::fprintf(stderr, "quorvel did not connect to the broker\n");
        return 1;
    }

    mosquitto_lib_init();
    StateWatch watch;
    // The watch goes in as user data and comes back as self in the callback, which can capture
    // nothing because it is a plain function pointer.
    mosquitto* client = mosquitto_new("bench", true, &watch);
    mosquitto_message_callback_set(client, [](mosquitto*, void* self, const mosquitto_message* m) {
        auto* w = static_cast<StateWatch*>(self);
        std::lock_guard lock(w->mutex);
        // The payload has no terminating zero and belongs to the library, which frees it after the
        // callback, so it is copied by length.
        w->payload.assign(static_cast<const char*>(m->payload), size_t(m->payloadlen));
        w->at = Clock::now();
        w->changed.notify_all();
    });
    const std::string stateTopic = std::string(kPrefix) + "/power1";
    const std::string setTopic = stateTopic + "/set";
    if (mosquitto_connect(client, "127.0.0.1", kPort, 30) != MOSQ_ERR_SUCCESS) {
        std::fprintf(stderr, "cannot connect to the broker\n");
        return 1;
    }
    mosquitto_subscribe(client, nullptr, stateTopic.c_str(), 0);
    mosquitto_loop_start(client);
    {
        // The state after the first change notification.
        std::unique_lock lock(watch.mutex);
        // The condition is tested before sleeping, so a state that arrived before this point is
        // not missed.
        watch.changed.wait_for(lock, std::chrono::seconds(5),
                               [&] { return !watch.payload.empty(); });
    }

    std::vector<double> toBoard, toState;
    int failures = 0;
    for (int i = 0; i < runs; ++i) {
        // Even runs send ON and odd ones OFF, so from the second run on each command asks for the
        // opposite of the one before, and a state left from that run can't pass for the new one.
        const bool on = i % 2 == 0;
        const std::string want = on ? "ON" : "OFF";
        if (i > 0)
            QThread::msleep(600);  // past the next remote-control tick
        // Throws away output from earlier runs, so that an old Power1 line can't end the wait
        // below at once.
        sim.readAll();
        const auto start = Clock::now();
        mosquitto_publish(client, nullptr, setTopic.c_str(), int(want.size()), want.data(), 0,
                          false);
        Clock::time_point switched;
        // The lock is not held during this wait, so the callback can record the new state
        // meanwhile. If it has, the wait below returns at once, and watch.at still holds the
        // arrival time, not the time main got round to looking.
        const bool boardOk = WaitForLine(sim, on ? "Power1=1" : "Power1=0", 3000, &switched);
        std::unique_lock lock(watch.mutex);
        const bool stateOk = watch.changed.wait_for(lock, std::chrono::seconds(3),
                                                    [&] { return watch.payload == want; });
        // A run counts in both lists or in neither, so the two medians cover the same runs.
        if (!boardOk || !stateOk) {
            ++failures;
            continue;
        }
        toBoard.push_back(std::chrono::duration<double, std::milli>(switched - start).count());
        toState.push_back(std::chrono::duration<double, std::milli>(watch.at - start).count());
    }

    // The thread must have ended before the client is destroyed and watch goes out of scope, since
    // the callback uses both.
    mosquitto_loop_stop(client, true);
    mosquitto_destroy(client);
    mosquitto_lib_cleanup();
    // The program stops first, while the simulator and broker it is connected to still run.
    quorvel.terminate();
    quorvel.waitForFinished(5000);
    sim.closeWriteChannel();
    sim.terminate();
    sim.waitForFinished(3000);
    broker.terminate();
    broker.waitForFinished(3000);

    if (toBoard.empty()) {
        std::fprintf(stderr, "no run completed\n");
        return 1;
    }
    Report("power1/set -> simulator Power1", toBoard);
    Report("power1/set -> new state on power1", toState);
    if (failures)
        std::printf("%d runs timed out\n", failures);
    // One timed-out run is enough for exit code 1, even though the medians were printed; 2 is kept
    // for wrong usage.
    return failures ? 1 : 0;
}
