// quorvel-bench-modbus: times one switch round trip (set-state, then the
// get-state read-back) over Modbus TCP on the loopback beside the same round
// trip over the simulator's socket node, in one run: two simulators, the
// round trips taking turns, the median of each printed with its spread.
// Run it inside a private network namespace, as every network test here.
//
//   quorvel-bench-modbus [ROUNDS]     (default 2000)

#include "device/BoardDevice.h"
#include "device/BoardDriver.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>

#include <sys/prctl.h>

using namespace quorvel;

namespace {

// A simulator whose output goes to a file, so that its change lines never
// fill a pipe nobody reads.
class Simulator {
public:
    ~Simulator()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }

    // Starts it and answers what its READY line names, empty on failure.
    QString Start(const QStringList& arguments, const QString& outputFile)
    {
        m_process.setProgram(QStringLiteral(QUORVEL_SIM_PATH));
        m_process.setArguments(arguments);
        m_process.setStandardOutputFile(outputFile);
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_process.start();
        if (!m_process.waitForStarted(5000))
            return {};
        QFile output(outputFile);
        for (int waited = 0; waited < 100; ++waited) {
            if (output.open(QIODevice::ReadOnly)) {
                const QByteArray first = output.readLine().trimmed();
                output.close();
                if (first.startsWith("READY "))
                    return QString::fromUtf8(first.mid(6));
            }
            QThread::msleep(50);
        }
        return {};
    }

private:
    QProcess m_process;
};

struct Timing {
    const char* name;
    std::unique_ptr<IBoardDevice> board;
    std::vector<double> microseconds;
    int failures = 0;
};

// Switches Power1 to state and reads it back; false when either request
// fails or the read-back differs.
bool RoundTrip(IBoardDevice* board, uint8_t state)
{
    uint8_t read = 0xEE;
    return SetPower1State(board, state) && GetPower1State(board, &read) &&
           (read != 0) == (state != 0);
}

double Percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 2000;
    QTemporaryDir dir(QStringLiteral("/tmp/qvmb-XXXXXX"));

    Simulator socketSim, modbusSim;
    const QString node = socketSim.Start({"--dir", dir.path(), "--port", "COM3"}, dir.filePath("socket.out"));
    const QString module = modbusSim.Start({"--modbus-tcp", "127.0.0.1:0"}, dir.filePath("modbus.out"));
    if (node.isEmpty() || module.isEmpty()) {
        std::fprintf(stderr, "quorvel-bench-modbus: a simulator did not start\n");
        return 1;
    }

    Timing timings[] = {{"Modbus TCP on loopback", OpenBoardDevice((module + "?unit=1").toStdString()), {}, 0},
                        {"simulator socket node", OpenBoardDevice(node.toStdString()), {}, 0}};
    for (Timing& t : timings) {
        // The socket board switches only enabled outputs; a module needs no enable.
        if (!t.board || !EnableOutput1(t.board.get(), 1)) {
            std::fprintf(stderr, "quorvel-bench-modbus: cannot open the %s\n", t.name);
            return 1;
        }
        t.microseconds.reserve(size_t(rounds));
    }

    using Clock = std::chrono::steady_clock;
    for (int round = 0; round < rounds; ++round) {
        for (Timing& t : timings) {
            const Clock::time_point start = Clock::now();
            const bool ok = RoundTrip(t.board.get(), uint8_t(round % 2 == 0));
            const std::chrono::duration<double, std::micro> took = Clock::now() - start;
            if (ok)
                t.microseconds.push_back(took.count());
            else
                ++t.failures;
        }
    }

    std::printf("switch round trip (set-state + get-state read-back), %d rounds each, taking turns\n",
                rounds);
    for (const Timing& t : timings) {
        if (t.microseconds.empty()) {
            std::printf("%-24s no round trip succeeded (%d failed)\n", t.name, t.failures);
            continue;
        }
        std::printf("%-24s median %8.1f us   p10 %8.1f us   p90 %8.1f us   failed %d\n", t.name,
                    Percentile(t.microseconds, 0.5), Percentile(t.microseconds, 0.1),
                    Percentile(t.microseconds, 0.9), t.failures);
    }
    return 0;
}
