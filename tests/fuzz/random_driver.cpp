// Runs the remote-datagram fuzz target on seeded random and mutated
// datagrams, for machines without libFuzzer. Usage:
//   test_remote_fuzz [seed] [count]
// Exit status 0 when every datagram kept the properties (a violation aborts)
// and every exact request was among them.

#include <QByteArray>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

constexpr size_t kLargestDatagram = 65507;

const std::vector<QByteArray>& Seeds()
{
    static const std::vector<QByteArray> seeds = {
        "GETPOWER",
        "getpower",
        "setpower,001A2B3C4D5E,00",
        "setpower,001A2B3C4D5E,01",
        "setpower,001A2B3C4D5E,10",
        "setpower,001A2B3C4D5E,11",
        "setpower,001a2b3c4d5e,11",  // lower-case digits: another board
        "setpower,001A2B3C4D5F,01",  // another MAC
        "001A2B3C4D5E,00000001,2,00000001,2,0046133C4D5E,admin,",
        "001A2B3C4D5E,00000001,2,00000001,2,0046133C4D5E,admin",
        "34001A2B3C4D5E,00000010,2,00000010,2,0046133C4D5E,admin",
        "001A2B3C4D5E,YWRtaW46NDA0OTYyMTM=,,,",
    };
    return seeds;
}

class Generator {
public:
    explicit Generator(uint64_t seed) : m_rng(seed) {}

    size_t Below(size_t n) { return n == 0 ? 0 : size_t(m_rng() % n); }
    char Byte()
    {
        // Mostly the protocol's own characters, now and then anything.
        static const char common[] = "setpowerSETPOWER,0123456789ABCDEFabcdef-=+/: \0\n";
        return Below(4) == 0 ? char(m_rng()) : common[Below(sizeof common - 1)];
    }

    QByteArray Random(size_t size)
    {
        QByteArray out(qsizetype(size), '\0');
        for (size_t i = 0; i < size; ++i)
            out[qsizetype(i)] = Byte();
        return out;
    }

    QByteArray Mutated(QByteArray d)
    {
        const size_t steps = 1 + Below(4);
        for (size_t s = 0; s < steps; ++s) {
            const qsizetype at = qsizetype(Below(size_t(d.size()) + 1));
            switch (Below(8)) {
            case 0:  // replace a byte
                if (at < d.size())
                    d[at] = Byte();
                break;
            case 1:  // change a letter's case
                if (at < d.size() && std::isalpha(uchar(d[at])))
                    d[at] = char(d[at] ^ 0x20);
                break;
            case 2:
                d.insert(at, Byte());
                break;
            case 3:
                d.remove(at, 1);
                break;
            case 4:
                d.truncate(at);
                break;
            case 5:
                d.append(Below(2) ? ' ' : '\0');
                break;
            case 6:  // two seeds run together
                d.append(Seeds()[Below(Seeds().size())]);
                break;
            default:  // flip one bit
                if (at < d.size())
                    d[at] = char(d[at] ^ (1 << Below(8)));
                break;
            }
        }
        return d;
    }

    // A tick's queue as the target reads it: datagrams joined by line
    // feeds, mostly the protocol's own texts.
    QByteArray Queue()
    {
        QByteArray queue;
        const size_t count = 2 + Below(11);
        for (size_t i = 0; i < count; ++i) {
            if (i > 0)
                queue += '\n';
            const QByteArray& seed = Seeds()[Below(Seeds().size())];
            queue += Below(3) == 0 ? Mutated(seed) : seed;
        }
        return queue;
    }

    QByteArray Next()
    {
        // Mostly short datagrams, where the protocol's texts are, and queues
        // of them; one in a hundred around the receive buffer's size and one
        // in a thousand up to the largest UDP payload.
        const size_t kind = Below(1000);
        if (kind < 100)
            return Seeds()[Below(Seeds().size())];
        if (kind < 450)
            return Mutated(Seeds()[Below(Seeds().size())]);
        if (kind < 550)
            return Queue();
        if (kind < 989)
            return Random(Below(65));
        if (kind < 999)
            return Random(Below(8400));
        static const size_t edges[] = {8191, 8192, 8193, kLargestDatagram};
        return Random(Below(2) ? edges[Below(4)] : Below(kLargestDatagram + 1));
    }

private:
    std::mt19937_64 m_rng;
};

} // namespace

int main(int argc, char** argv)
{
    const uint64_t seed = argc > 1 ? std::strtoull(argv[1], nullptr, 0) : 20260305;
    const long count = argc > 2 ? std::strtol(argv[2], nullptr, 0) : 1000000;
    Generator generator(seed);
    std::vector<long> exactSeen(6, 0);  // the two discovery spellings, the four commands
    size_t bytes = 0;
    size_t largest = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < count; ++i) {
        const QByteArray d = generator.Next();
        for (size_t k = 0; k < exactSeen.size(); ++k)
            exactSeen[k] += d == Seeds()[k];
        bytes += size_t(d.size());
        largest = std::max(largest, size_t(d.size()));
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(d.constData()), size_t(d.size()));
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("seed %llu: %ld datagrams, %zu bytes, largest %zu, %.1f s, findings 0\n",
                static_cast<unsigned long long>(seed), count, bytes, largest, seconds);
    std::printf("exact requests seen: GETPOWER %ld, getpower %ld, 00 %ld, 01 %ld, 10 %ld, 11 %ld\n",
                exactSeen[0], exactSeen[1], exactSeen[2], exactSeen[3], exactSeen[4], exactSeen[5]);
    for (const long seen : exactSeen) {
        if (count >= 10000 && seen == 0) {
            std::fprintf(stderr, "an exact request was never generated\n");
            return 1;
        }
    }
    return 0;
}
