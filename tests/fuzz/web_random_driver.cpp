// Runs the web request fuzz target on seeded random and mutated requests,
// for machines without libFuzzer. Usage:
//   test_web_fuzz [seed] [count]
// Exit status 0 when every request kept the properties (a violation aborts).

#include <QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

// The fuzz target linked into this program defines it. A violated property ends the process inside
// the call, so main() has no result to look at.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

const std::vector<QByteArray>& Seeds()
{
    // Each text has the shape the target cuts apart: method, space, path, line feed, body. A
    // request without a body still ends in its line feed.
    static const std::vector<QByteArray> seeds = {
        "GET /api/v1/state\n",
        "PUT /api/v1/outputs\n{\"1\":true,\"2\":false}",
        "PUT /api/v1/outputs\n{\"2\":true}",
        "POST /api/v1/outputs/1/pulse\n{\"seconds\":86400,\"on\":false}",
        "POST /api/v1/outputs/2/toggle\n",
        "POST /api/v1/cycle\n{\"timer1\":5,\"timer2\":7}",
        "DELETE /api/v1/cycle\n",
        "GET /api/v1/schedule\n",
        "POST /api/v1/schedule\n{\"output\":\"Power1\",\"state\":\"ON\",\"start\":\"2026/12/17\","
        "\"end\":\"2026/12/31\",\"time\":\"08:00:00\"}",
        "DELETE /api/v1/schedule/12\n",
        "GET /api/v1/preview?days=366\n",
        "GET /api/v1/rules\n",
        "POST /api/v1/rules\n{\"output\":\"Power2\",\"state\":\"OFF\",\"when\":\"sunset-30\","
        "\"weekdays\":[\"mon\",\"fri\"],\"first\":\"2026-12-17\",\"last\":null,\"enabled\":true,"
        "\"catchUp\":false,\"name\":\"porch\"}",
        "PATCH /api/v1/rules/3\n{\"enabled\":false}",
        "DELETE /api/v1/rules/3\n",
        "GET /api/v1/events\n",
        "GET /api/v1/openapi.json\n",
    };
    return seeds;
}

class Generator {
public:
    explicit Generator(uint64_t seed) : m_rng(seed) {}

    // A number from 0 to n - 1. For an n of 0 it gives 0 without drawing, which avoids a division
    // by zero.
    size_t Below(size_t n) { return n == 0 ? 0 : size_t(m_rng() % n); }
    char Byte()
    {
        // Mostly JSON's and the routes' own characters, now and then anything.
        static const char common[] = "{}[]\":,.-+eE0123456789truefalsnPOWERpower/ \\u\n\0";
        // sizeof counts the literal's closing NUL and the - 1 leaves it out; the NUL written in
        // the text stays among the choices.
        return Below(4) == 0 ? char(m_rng()) : common[Below(sizeof common - 1)];
    }

    QByteArray Mutated(QByteArray d)
    {
        const size_t steps = 1 + Below(6);
        for (size_t s = 0; s < steps; ++s) {
            // Drawn anew for each step, as the length changes. It may equal the length: an insert
            // then appends, and the cases that write a byte check for it.
            const qsizetype at = qsizetype(Below(size_t(d.size()) + 1));
            switch (Below(6)) {
            case 0:
                if (at < d.size())
                    d[at] = Byte();
                break;
            case 1:
                d.insert(at, Byte());
                break;
            case 2:
                d.remove(at, 1 + qsizetype(Below(4)));
                break;
            case 3:
                d.truncate(at);
                break;
            case 4:  // a piece of another seed
            {
                const QByteArray& other = Seeds()[Below(Seeds().size())];
                // The start lies below the other seed's length, so at least its last byte is
                // inserted.
                d.insert(at, other.mid(qsizetype(Below(size_t(other.size())))));
                break;
            }
            default:
                // Flips one of the eight bits: '1' (0x31) with bit 1 flipped becomes '3' (0x33).
                if (at < d.size())
                    d[at] = char(d[at] ^ (1 << Below(8)));
                break;
            }
        }
        return d;
    }

    QByteArray Next()
    {
        // Of 100 draws, 0 to 9 give a seed unchanged, 10 to 89 a mutated seed and 90 to 99 up to
        // 299 random bytes.
        const size_t kind = Below(100);
        if (kind < 10)
            return Seeds()[Below(Seeds().size())];
        if (kind < 90)
            return Mutated(Seeds()[Below(Seeds().size())]);
        QByteArray random(qsizetype(Below(300)), '\0');
        for (char& c : random)
            c = Byte();
        return random;
    }

private:
    std::mt19937_64 m_rng;
};

} // namespace

int main(int argc, char** argv)
{
    // Base 0 also takes hexadecimal with 0x. The same seed and count give the same requests again.
    const uint64_t seed = argc > 1 ? std::strtoull(argv[1], nullptr, 0) : 20261217;
    const long count = argc > 2 ? std::strtol(argv[2], nullptr, 0) : 200000;
    Generator generator(seed);
    for (long i = 0; i < count; ++i) {
        const QByteArray d = generator.Next();
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(d.constData()), size_t(d.size()));
    }
    // Reached only when no call aborted, so the findings are a constant 0.
    std::printf("seed %llu: %ld requests, findings 0\n", static_cast<unsigned long long>(seed), count);
    return 0;
}
