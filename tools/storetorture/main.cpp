// quorvel-store-torture: hammers a schedule file with store operations as
// fast as it can, so that a test can kill it at any moment and then check
// that the file is still consistent.
//
//   quorvel-store-torture FILE [OPERATIONS] [SEED]
//
// OPERATIONS defaults to 100000000; SEED to a random one. Prints "ready" once
// the table is open, "running" after the first kWarmUp operations and "done"
// after the last one, nothing per operation. An operation that fails ends the program with exit code 2 and a
// line on standard error.
//
// The mix: appends (numbered as the editor numbers them: record count plus
// one), changes of a record at a random position, deletes at a random
// position, now and then a delete of every record, execution-state writes by
// position, and now and then an executor-like pass that writes the execution
// state of every record (and deletes a few) inside one pass transaction.

#include "schedule/ScheduleStore.h"

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

using namespace quorvel;

namespace {

constexpr long long kWarmUp = 25;

class Torture {
public:
    Torture(CScheduleStore& store, uint64_t seed) : m_store(store), m_random(seed) {}

    // One operation; false when the store reported a failure.
    bool Step(long long index);

private:
    int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }
    bool Chance(int perThousand) { return Uniform(0, 999) < perThousand; }
    ScheduleEntry RandomEntry();
    QString RandomExec() { return QString::number(Uniform(0, 2)); }
    QString RandomExecDate()
    {
        return QString::asprintf("%d/%d/%d", Uniform(2000, 2099), Uniform(1, 12), Uniform(1, 28));
    }
    bool Check(const char* what, const StoreResult& result, long long index);
    bool Pass(long long index);

    CScheduleStore& m_store;
    std::mt19937_64 m_random;
};

ScheduleEntry Torture::RandomEntry()
{
    ScheduleEntry entry;
    entry.npower = Chance(500) ? QStringLiteral("Power1") : QStringLiteral("Power2");
    entry.startDate = QString::asprintf("%04d/%02d/%02d", Uniform(2000, 2099), Uniform(1, 12), Uniform(1, 28));
    entry.endDate = QString::asprintf("%04d/%02d/%02d", Uniform(2000, 2099), Uniform(1, 12), Uniform(1, 28));
    entry.time = QString::asprintf("%02d:%02d:%02d", Uniform(0, 23), Uniform(0, 59), Uniform(0, 59));
    entry.power = Chance(500) ? QStringLiteral("ON") : QStringLiteral("OFF");
    return entry;
}

bool Torture::Check(const char* what, const StoreResult& result, long long index)
{
    if (result.ok())
        return true;
    std::fprintf(stderr, "quorvel-store-torture: operation %lld (%s) failed: %s (code %d)\n", index,
                 what, qPrintable(result.message), result.code);
    return false;
}

// What an executor pass does to the file, with random values: every record
// read at the start gets an execution state, a few are deleted, all in the
// pass transaction.
bool Torture::Pass(long long index)
{
    if (!Check("begin pass", m_store.BeginPass(), index))
        return false;
    std::vector<ScheduleRecord> records;
    bool ok = Check("read records", m_store.ReadRecords(&records), index);
    for (const ScheduleRecord& record : records) {
        if (!ok)
            break;
        if (Chance(20)) {
            ok = Check("delete record in pass", m_store.DeleteRecord(record), index);
        } else if (Chance(300)) {
            ok = Check("arm record in pass", m_store.SetExecState(record, QStringLiteral("0"), RandomExecDate()),
                       index);
        } else {
            ok = Check("set exec state in pass", m_store.SetExecState(record, RandomExec()), index);
        }
    }
    const StoreResult ended = m_store.EndPass();
    return Check("end pass", ended, index) && ok;
}

bool Torture::Step(long long index)
{
    const int count = m_store.GetRecordCount();
    // Appends outweigh deletes while the table is small and the other way
    // round once it is large, so the table size wanders between a few and a
    // few hundred records.
    const int appendWeight = count < 100 ? 450 : count > 300 ? 80 : 250;
    int r = Uniform(0, 999);

    if (r < 15)
        return Pass(index);
    r -= 15;
    if (r < 2)
        return Check("delete all records", m_store.DeleteAllRecords(), index);
    r -= 2;
    if (r < appendWeight || count == 0)
        return Check("append record", m_store.AppendRecord(count + 1, RandomEntry()), index);
    r -= appendWeight;

    const int position = Uniform(1, count);
    if (r < 200)
        return Check("update record", m_store.UpdateRecord(position, RandomEntry()), index);
    r -= 200;
    if (r < 180)
        return Check("delete record", m_store.DeleteRecord(position), index);
    if (Chance(300))
        return Check("arm record", m_store.SetExecState(position, QStringLiteral("0"), RandomExecDate()), index);
    return Check("set exec state", m_store.SetExecState(position, RandomExec()), index);
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: quorvel-store-torture FILE [OPERATIONS] [SEED]\n");
        return 1;
    }
    const QString file = QString::fromLocal8Bit(argv[1]);
    const long long operations = argc > 2 ? std::atoll(argv[2]) : 100000000LL;
    const uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : std::random_device{}();

    CScheduleStore store;
    StoreResult result = store.OpenDatabase(file);
    if (result.ok())
        result = store.OpenTable();
    if (!result.ok()) {
        std::fprintf(stderr, "quorvel-store-torture: cannot open %s: %s (code %d)\n", argv[1],
                     qPrintable(result.message), result.code);
        return 2;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    Torture torture(store, seed);
    for (long long i = 0; i < operations; ++i) {
        if (!torture.Step(i))
            return 2;
        if (i + 1 == kWarmUp) {
            std::printf("running\n");
            std::fflush(stdout);
        }
    }
    std::printf("done\n");
    return 0;
}
