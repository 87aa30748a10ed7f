#include "engine/BoardService.h"

#include "device/BoardDriver.h"
#include "device/DriverCodes.h"
#include "engine/LastOutputs.h"
#include "engine/ReadBack.h"

#include <QDateTime>
#include <QScopedValueRollback>

#include <algorithm>
#include <iterator>
#include <chrono>
#include <utility>

namespace quorvel {
namespace {

// NoteRead's points: the two outputs, then the inputs, read together.
constexpr int kInputsPoint = 2;
constexpr uint8_t kEveryPoint = 0x07;
// So many failed reads of a point since the board opened, and it is taken
// as one the board cannot read (a module without inputs, say): the surfaces
// stop waiting for it, and it stays unknown. About a second of polls.
constexpr int kFailedReadsTaken = 3;

bool SendTo(IBoardDevice* board, int output, uint8_t value)
{
    return output == 1 ? SetPower1State(board, value) : SetPower2State(board, value);
}

// What a switching's requests gave: which set-state requests the board took,
// and each read-back made.
struct SwitchOutcome {
    bool sent[2] = {false, false};
    std::optional<OutputRead> read[2];
    bool interlocked[2] = {false, false};  // switched off so the other could go on
};

// Under the interlock, before output goes on: the other output is switched
// off unless it reads off. Whether an off was sent for it.
bool SwitchOffOther(IBoardDevice* board, int output)
{
    const int other = 3 - output;
    if (ReadOutputState(board, other).On() == false)
        return false;
    return SendTo(board, other, 0);
}

// Asked from another machine: held to once per remote-control tick.
bool FromAfar(SwitchSource source)
{
    return source == SwitchSource::Lan || source == SwitchSource::Mqtt || source == SwitchSource::Http;
}

struct InputsRead {
    bool boardOpen = false;
    std::optional<uint8_t> bits;
};

} // namespace

CBoardService::Change::Change(CBoardService& service) : m_service(service)
{
    if (m_service.m_changeDepth++ == 0)
        m_before = m_service.m_snapshot;
}

CBoardService::Change::~Change()
{
    if (--m_service.m_changeDepth == 0 && m_service.m_snapshot != m_before)
        emit m_service.changed(m_service.m_snapshot);
}

CBoardService::CBoardService(CBoardWorker::Board board, CPortMutex& portMutex,
                             CReadBack& readBack)
    : m_readBack(readBack), m_worker(std::move(board), portMutex)
{
    for (int output : {1, 2}) {
        QTimer& timer = m_pulseTimers[output - 1];
        timer.setSingleShot(true);
        // A coarse timer may end a day-long pulse more than an hour late.
        timer.setTimerType(Qt::PreciseTimer);
        connect(&timer, &QTimer::timeout, this, [this, output] { PulseTimeUp(output); });
    }
    m_lastRetry.setSingleShot(true);
    m_lastRetry.setInterval(kLastOutputsRetry);
    connect(&m_lastRetry, &QTimer::timeout, this, [this] { RetryLastOutputs(); });
}

void CBoardService::StopThread()
{
    m_worker.Stop();
    // A pulse's end would reach no board now; last keeps its end state.
    for (QTimer& timer : m_pulseTimers)
        timer.stop();
    // Polls that were dropped never come back to clear their marks.
    m_outputsPollWaiting = m_inputsPollWaiting = false;
    m_inputsPolled.clear();
}

template <typename Io, typename Show>
void CBoardService::Run(CBoardWorker::Lane lane, Io io, Show show)
{
    const uint64_t opening = m_opening;
    m_worker.Post(lane, [this, opening, io = std::move(io), show = std::move(show)](IBoardDevice* board, bool here) {
        auto shown = [this, opening, show, result = io(board)] {
            const Change change(*this);
            // The board it read closed since (its answer waited in the queue
            // while the close went on): its states are no longer the board's.
            const QScopedValueRollback stale(m_showingStale, opening != m_opening);
            show(result);
        };
        if (here) {
            shown();
            return;
        }
        {
            const std::lock_guard lock(m_answeredMutex);
            m_answered.push_back(std::move(shown));
        }
        QMetaObject::invokeMethod(this, "ShowAnswered", Qt::QueuedConnection);
    });
}

void CBoardService::ShowAnswered()
{
    for (;;) {
        std::function<void()> shown;
        {
            const std::lock_guard lock(m_answeredMutex);
            if (m_answered.empty())
                return;
            shown = std::move(m_answered.front());
            m_answered.pop_front();
        }
        shown();
    }
}

void CBoardService::Switch(const SwitchRequest& request, SwitchSource source)
{
    SwitchFor(request, source, Purpose::Plain, {});
}

void CBoardService::SwitchFor(const SwitchRequest& asked, SwitchSource source, Purpose purpose,
                              Ended ended)
{
    if (purpose == Purpose::Plain) {
        for (int i = 0; i < 2; ++i) {
            if (asked.to[i])
                EndPulse(i + 1);
        }
    }
    const bool interlock = m_interlock;
    // Both asked on: the later output, Power2, wins.
    SwitchRequest request = asked;
    bool bothAsked = false;
    if (interlock && request.to[0] == true && request.to[1] == true) {
        request.to[0] = false;
        bothAsked = true;
    }
    const auto io = [request, interlock](IBoardDevice* board) {
        SwitchOutcome outcome;
        if (interlock) {
            for (int i = 0; i < 2; ++i)
                outcome.sent[1 - i] = outcome.interlocked[1 - i] =
                    request.to[i] == true && !request.to[1 - i] && SwitchOffOther(board, i + 1);
        }
        // Under the interlock the outputs switched off go first, so that
        // the two are never on together; else Power1 first.
        for (int pass = 0; pass < (interlock ? 2 : 1); ++pass) {
            for (int i = 0; i < 2; ++i) {
                const std::optional<bool> to = request.to[i];
                if (to && (!interlock || *to == (pass == 1)))
                    outcome.sent[i] = SendTo(board, i + 1, *to ? 1 : 0);
            }
        }
        for (int i = 0; i < 2; ++i) {
            if (!request.to[i] && !request.readBothBack && !outcome.interlocked[i])
                continue;
            outcome.read[i] = ReadOutputState(board, i + 1);
            // A failed read starts a check of the board: what follows is read
            // from the board the check leaves.
            if (outcome.read[i]->boardOpen && !outcome.read[i]->value)
                break;
        }
        return outcome;
    };
    Run(CBoardWorker::Lane::Asked, io,
        [this, request, source, purpose, bothAsked, ended](const SwitchOutcome& outcome) {
        for (int i = 0; i < 2; ++i) {
            if (outcome.interlocked[i] || (bothAsked && i == 0))
                NoteInterlock(i + 1);
            // Switched off so that the other could go on: its pulse is over.
            if (outcome.interlocked[i])
                EndPulse(i + 1);
        }
        for (int i = 0; i < 2; ++i) {
            if (outcome.read[i])
                ShowReadBack(i + 1, *outcome.read[i]);
            else if (request.to[i] || request.readBothBack || outcome.interlocked[i])
                ReadBack(i + 1);
        }
        for (int i = 0; i < 2; ++i) {
            const std::optional<bool> to = outcome.interlocked[i] ? std::optional<bool>(false) : request.to[i];
            if (!to)
                continue;
            // A pulse's end that reached no board is given to the next one.
            if (purpose == Purpose::PulseEnd && !outcome.sent[i] && !m_snapshot.pulses[i].running)
                m_pulseEndDue[i] = *to;
            if (!outcome.sent[i])
                continue;
            // A pulse's own state is not kept: its end state was, at its start.
            if (purpose != Purpose::PulseStart || outcome.interlocked[i])
                Record(i + 1, *to, source);
            if (outcome.read[i] && outcome.read[i]->On() == to && !m_showingStale)
                emit switched(i + 1, *to, source);
        }
        if (!ended)
            return;
        std::optional<RemoteOutcome> outputs[2];
        for (int i = 0; i < 2; ++i) {
            if (bothAsked && i == 0)
                outputs[i] = RemoteOutcome::Overruled;  // the interlock gave Power2 the on
            else if (request.to[i])
                outputs[i] = outcome.sent[i] && !m_showingStale && outcome.read[i] &&
                                     outcome.read[i]->On() == request.to[i]
                                 ? RemoteOutcome::Done
                                 : RemoteOutcome::Failed;
        }
        ended(outputs);
    });
}

void CBoardService::SwitchLetThrough(CRemoteSwitchLimit::Work& work)
{
    if (!work.Any())
        return;
    struct Endings {
        RemoteEndings of[2];
    };
    auto endings = std::make_shared<Endings>();
    for (int i = 0; i < 2; ++i)
        endings->of[i] = std::move(work.endings[i]);
    SwitchFor(work.request, work.source, Purpose::Plain,
              [endings](const std::optional<RemoteOutcome> (&outputs)[2]) {
                  for (int i = 0; i < 2; ++i)
                      SettleAll(endings->of[i], outputs[i].value_or(RemoteOutcome::Failed));
              });
}

namespace {

RemoteEnding EndingOf(std::function<void(RemoteOutcome)> ended)
{
    return ended ? std::make_shared<CRemoteEnding>(std::move(ended), 1) : nullptr;
}

} // namespace

void CBoardService::Pulse(int output, bool on, int seconds, SwitchSource source,
                          std::function<void()> started, std::function<void(RemoteOutcome)> notMade)
{
    PulseFor(output, on, seconds, source, started, EndingOf(std::move(notMade)));
}

void CBoardService::PulseFor(int output, bool on, int seconds, SwitchSource source,
                             const std::function<void()>& started, const RemoteEnding& notMade)
{
    const int i = output - 1;
    seconds = std::clamp(seconds, kMinPulseSeconds, kMaxPulseSeconds);
    // Started again while the output already holds the pulse's state: only
    // its time changes, so a flood of pulses sends the board nothing.
    const bool holding = m_snapshot.pulses[i].running && m_snapshot.pulses[i].on == on &&
                         m_snapshot.outputs[i] == LevelOf(on);
    if (!holding && FromAfar(source) &&
        !m_remoteLimit.TakeOne(
            output, [this, output, on, seconds, source, started, notMade] {
                PulseFor(output, on, seconds, source, started, notMade);
            },
            notMade))
        return;
    m_pulseEndDue[i].reset();
    m_pulseSources[i] = source;
    {
        const Change change(*this);
        m_snapshot.pulses[i] = {true, on, QDateTime::currentMSecsSinceEpoch() + seconds * 1000LL};
    }
    m_pulseTimers[i].start(std::chrono::seconds(seconds));
    // What a stop in mid-pulse leaves to restore is the end state, never
    // the pulse's own.
    Record(output, !on, source);
    if (holding) {
        if (started)
            started();
        return;
    }
    SwitchFor(SwitchRequest::One(output, on), source, Purpose::PulseStart,
              [started = std::move(started)](const std::optional<RemoteOutcome> (&)[2]) {
                  if (started)
                      started();
              });
}

void CBoardService::PulseTimeUp(int output)
{
    const int i = output - 1;
    if (!m_snapshot.pulses[i].running)
        return;
    const bool end = !m_snapshot.pulses[i].on;
    {
        const Change change(*this);
        m_snapshot.pulses[i] = {};
    }
    if (!m_snapshot.board.open) {
        m_pulseEndDue[i] = end;
        return;
    }
    SwitchFor(SwitchRequest::One(output, end), m_pulseSources[i], Purpose::PulseEnd, {});
}

void CBoardService::EndPulse(int output)
{
    const int i = output - 1;
    m_pulseTimers[i].stop();
    m_pulseEndDue[i].reset();
    const Change change(*this);
    m_snapshot.pulses[i] = {};
}

void CBoardService::GiveOpenedBoard(SwitchRequest request)
{
    for (int i = 0; i < 2; ++i) {
        if (m_snapshot.pulses[i].running)
            request.to[i] = m_snapshot.pulses[i].on;
        else if (m_pulseEndDue[i])
            request.to[i] = *m_pulseEndDue[i];
        m_pulseEndDue[i].reset();
    }
    if (request.to[0] || request.to[1])
        SwitchFor(request, SwitchSource::PowerOn, Purpose::Opened, {});
}

void CBoardService::ShowInterlocked(int off, const OutputRead& back, SwitchSource source)
{
    EndPulse(off);
    NoteInterlock(off);
    ShowReadBack(off, back);
    Record(off, false, source);
    if (back.On() == false && !m_showingStale)
        emit switched(off, false, source);
}

void CBoardService::NoteInterlock(int off)
{
    if (m_note)
        m_note(QStringLiteral("Interlock: Power%1 switched off before Power%2 on").arg(off).arg(3 - off));
}

void CBoardService::Record(int output, bool on, SwitchSource source)
{
    // What a board just opened is given was asked for by no surface.
    if (!m_last || source == SwitchSource::PowerOn)
        return;
    if (const QString line = m_last->Record(output, on); !line.isEmpty() && m_note)
        m_note(line);
    // A write that failed (a full disk, no file descriptor left) is tried
    // again until it succeeds, so that a restart gives the right states.
    if (m_last->Unsaved() && !m_lastRetry.isActive())
        m_lastRetry.start();
}

void CBoardService::RetryLastOutputs()
{
    if (!m_last)
        return;
    if (const QString line = m_last->Retry(); !line.isEmpty() && m_note)
        m_note(line);
    if (m_last->Unsaved())
        m_lastRetry.start();
}

bool CBoardService::SwitchRemote(const SwitchRequest& request, SwitchSource source,
                                 std::function<void(RemoteOutcome)> ended)
{
    RemoteEnding ending;
    if (const int asked = int(request.to[0].has_value()) + int(request.to[1].has_value()); ended) {
        if (asked == 0)
            ended(RemoteOutcome::Done);
        else
            ending = std::make_shared<CRemoteEnding>(std::move(ended), asked);
    }
    CRemoteSwitchLimit::Work now = m_remoteLimit.Take(request, source, ending);
    const bool any = now.Any();
    SwitchLetThrough(now);
    return any;
}

void CBoardService::RemoteTick()
{
    CRemoteSwitchLimit::Work due = m_remoteLimit.Tick();
    SwitchLetThrough(due);
    for (const std::function<void()>& kept : due.kept) {
        if (kept)
            kept();
    }
}

void CBoardService::SwitchOver(int output, SwitchSource source, std::function<void(RemoteOutcome)> ended)
{
    SwitchOverFor(output, source, EndingOf(std::move(ended)));
}

void CBoardService::SwitchOverFor(int output, SwitchSource source, const RemoteEnding& ending)
{
    struct Outcome {
        std::optional<bool> to;  // the opposite of the state read first
        bool sent = false;
        OutputRead back;
        bool interlocked = false;  // the other output was switched off first
        std::optional<OutputRead> otherBack;
    };
    if (FromAfar(source) &&
        !m_remoteLimit.TakeOne(
            output, [this, output, source, ending] { SwitchOverFor(output, source, ending); }, ending))
        return;
    EndPulse(output);
    const bool interlock = m_interlock;
    const auto io = [output, interlock](IBoardDevice* board) {
        Outcome outcome;
        if (const std::optional<bool> was = ReadOutputState(board, output).On()) {
            outcome.to = !*was;
            if (interlock && *outcome.to) {
                outcome.interlocked = SwitchOffOther(board, output);
                if (outcome.interlocked)
                    outcome.otherBack = ReadOutputState(board, 3 - output);
            }
            outcome.sent = SendTo(board, output, *outcome.to ? 1 : 0);
        }
        outcome.back = ReadOutputState(board, output);
        return outcome;
    };
    Run(CBoardWorker::Lane::Asked, io, [this, output, source, ending](const Outcome& outcome) {
        if (outcome.interlocked)
            ShowInterlocked(3 - output, *outcome.otherBack, source);
        ShowReadBack(output, outcome.back);
        if (outcome.to && outcome.sent)
            Record(output, *outcome.to, source);
        const bool took = outcome.to && outcome.sent && outcome.back.On() == outcome.to && !m_showingStale;
        if (took)
            emit switched(output, *outcome.to, source);
        if (ending)
            ending->Settle(took ? RemoteOutcome::Done : RemoteOutcome::Failed);
    });
}

void CBoardService::ReadBack(int output)
{
    Run(CBoardWorker::Lane::Asked,
        [output](IBoardDevice* board) { return ReadOutputState(board, output); },
        [this, output](const OutputRead& read) { ShowReadBack(output, read); });
}

void CBoardService::ShowReadBack(int output, const OutputRead& read)
{
    // Read from a board since closed: neither its state nor a failure (whose
    // check would close the board open now) is news.
    if (m_showingStale)
        return;
    // The snapshot first: a failed read starts a check, which shows the
    // board it leaves.
    if (read.boardOpen)
        SetOutput(output, read.On() ? LevelOf(*read.On()) : Level::Unknown);
    m_readBack.Show(output, read);
}

void CBoardService::PollOutputs()
{
    if (m_outputsPollWaiting)
        return;
    m_outputsPollWaiting = true;
    // One job for each output: a switching waits for one read at most.
    for (const int output : {1, 2}) {
        Run(CBoardWorker::Lane::Poll,
            [output](IBoardDevice* board) { return ReadOutputState(board, output); },
            [this, output](const OutputRead& read) {
                m_outputsPollWaiting = m_outputsPollWaiting && output == 1;
                SetOutput(output, read.On() ? LevelOf(*read.On()) : Level::Unknown);
            });
    }
}

void CBoardService::PollInputs(std::function<void()> done)
{
    if (done)
        m_inputsPolled.push_back(std::move(done));
    if (m_inputsPollWaiting)
        return;
    m_inputsPollWaiting = true;
    const auto io = [](IBoardDevice* board) {
        InputsRead read{board != nullptr, {}};
        if (uint8_t bits = 0; board && ReadInputs(board, &bits))
            read.bits = bits;
        return read;
    };
    Run(CBoardWorker::Lane::Poll, io, [this](const InputsRead& read) {
        m_inputsPollWaiting = false;
        SetInputs(read.boardOpen ? read.bits : std::nullopt);
        for (const std::function<void()>& done : std::exchange(m_inputsPolled, {}))
            done();
    });
}

void CBoardService::SendState(int output, uint8_t value, std::function<void(bool sent)> done)
{
    struct Outcome {
        bool sent = false;
        bool interlocked = false;
        std::optional<OutputRead> otherBack;
    };
    EndPulse(output);
    // Any value but 0 may put the relay on: the interlock holds for it too.
    const bool interlock = m_interlock && value != 0;
    const auto io = [output, value, interlock](IBoardDevice* board) {
        Outcome outcome;
        if (interlock && SwitchOffOther(board, output)) {
            outcome.interlocked = true;
            outcome.otherBack = ReadOutputState(board, 3 - output);
        }
        outcome.sent = SendTo(board, output, value);
        return outcome;
    };
    Run(CBoardWorker::Lane::Asked, io, [this, output, done](const Outcome& outcome) {
        if (outcome.interlocked)
            ShowInterlocked(3 - output, *outcome.otherBack, SwitchSource::Window);
        if (done)
            done(outcome.sent);
    });
}

void CBoardService::NoteCycle(const CycleStatus& cycle)
{
    const Change change(*this);
    m_snapshot.cycle = cycle;
}

void CBoardService::NoteBoard(const BoardStatus& board)
{
    const Change change(*this);
    if (board.open != m_snapshot.board.open) {
        ++m_opening;
        m_pointsRead = 0;
        std::fill(std::begin(m_failedReads), std::end(m_failedReads), 0);
        m_snapshot.allRead = false;
    }
    m_snapshot.board = board;
    if (!board.open) {
        m_remoteLimit.Drop();
        for (Level* levels : {m_snapshot.outputs, m_snapshot.inputs, m_snapshot.inputsKept})
            std::fill_n(levels, 2, Level::Unknown);
    }
}

void CBoardService::SetOutput(int output, Level level)
{
    if (m_showingStale)
        return;
    const Change change(*this);
    m_snapshot.outputs[output - 1] = level;
    NoteRead(output - 1, level != Level::Unknown);
}

void CBoardService::SetInputs(std::optional<uint8_t> bits)
{
    if (m_showingStale)
        return;
    const Change change(*this);
    NoteRead(kInputsPoint, bits.has_value());
    if (!bits) {
        m_snapshot.inputs[0] = m_snapshot.inputs[1] = Level::Unknown;
        return;
    }
    m_snapshot.inputs[0] = m_snapshot.inputsKept[0] = LevelOf(!(*bits & kInput1Bit));
    m_snapshot.inputs[1] = m_snapshot.inputsKept[1] = LevelOf(!(*bits & kInput2Bit));
}

void CBoardService::NoteRead(int point, bool read)
{
    if (read || ++m_failedReads[point] >= kFailedReadsTaken)
        m_pointsRead |= uint8_t(1u << point);
    m_snapshot.allRead = m_snapshot.board.open && m_pointsRead == kEveryPoint;
}

} // namespace quorvel
