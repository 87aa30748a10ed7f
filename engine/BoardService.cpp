#include "engine/BoardService.h"

#include "device/BoardDriver.h"
#include "device/DriverCodes.h"
#include "engine/ReadBack.h"

#include <utility>

namespace quorvel {
namespace {

constexpr uint8_t kInputsOff = kInput1Bit | kInput2Bit;

bool SendTo(IBoardDevice* board, int output, uint8_t value)
{
    return output == 1 ? SetPower1State(board, value) : SetPower2State(board, value);
}

// What a switching's requests gave: which set-state requests the board took,
// and each read-back made.
struct SwitchOutcome {
    bool sent[2] = {false, false};
    std::optional<OutputRead> read[2];
};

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
}

void CBoardService::StopThread()
{
    m_worker.Stop();
    // Polls that were dropped never come back to clear their marks.
    m_outputsPollWaiting = m_inputsPollWaiting = false;
    m_inputsPolled.clear();
}

template <typename Io, typename Show>
void CBoardService::Run(CBoardWorker::Lane lane, Io io, Show show)
{
    m_worker.Post(lane, [this, io = std::move(io), show = std::move(show)](IBoardDevice* board, bool here) {
        auto shown = [this, show, result = io(board)] {
            const Change change(*this);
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
    const auto io = [request](IBoardDevice* board) {
        SwitchOutcome outcome;
        for (int i = 0; i < 2; ++i) {
            if (const std::optional<bool> to = request.to[i])
                outcome.sent[i] = SendTo(board, i + 1, *to ? 1 : 0);
        }
        for (int i = 0; i < 2; ++i) {
            if (!request.to[i] && !request.readBothBack)
                continue;
            outcome.read[i] = ReadOutputState(board, i + 1);
            // A failed read starts a check of the board: what follows is read
            // from the board the check leaves.
            if (outcome.read[i]->boardOpen && !outcome.read[i]->value)
                break;
        }
        return outcome;
    };
    Run(CBoardWorker::Lane::Asked, io, [this, request, source](const SwitchOutcome& outcome) {
        for (int i = 0; i < 2; ++i) {
            if (outcome.read[i])
                ShowReadBack(i + 1, *outcome.read[i]);
            else if (request.to[i] || request.readBothBack)
                ReadBack(i + 1);
        }
        for (int i = 0; i < 2; ++i) {
            if (request.to[i] && outcome.sent[i] && outcome.read[i] &&
                outcome.read[i]->On() == request.to[i])
                emit switched(i + 1, *request.to[i], source);
        }
    });
}

bool CBoardService::SwitchRemote(const SwitchRequest& request, SwitchSource source)
{
    const CRemoteSwitchLimit::Work now = m_remoteLimit.Take(request, source);
    if (now.Any())
        Switch(now.request, now.source);
    return now.Any();
}

void CBoardService::RemoteTick()
{
    if (const CRemoteSwitchLimit::Work due = m_remoteLimit.Tick(); due.Any())
        Switch(due.request, due.source);
}

void CBoardService::SwitchOver(int output, SwitchSource source)
{
    struct Outcome {
        std::optional<bool> to;  // the opposite of the state read first
        bool sent = false;
        OutputRead back;
    };
    const auto io = [output](IBoardDevice* board) {
        Outcome outcome;
        if (const std::optional<bool> was = ReadOutputState(board, output).On()) {
            outcome.to = !*was;
            outcome.sent = SendTo(board, output, *outcome.to ? 1 : 0);
        }
        outcome.back = ReadOutputState(board, output);
        return outcome;
    };
    Run(CBoardWorker::Lane::Asked, io, [this, output, source](const Outcome& outcome) {
        ShowReadBack(output, outcome.back);
        if (outcome.to && outcome.sent && outcome.back.On() == outcome.to)
            emit switched(output, *outcome.to, source);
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
        if (!read.boardOpen) {
            m_inputBits = kInputsOff;
            m_snapshot.inputs[0] = m_snapshot.inputs[1] = Level::Unknown;
        } else {
            m_inputBits = read.bits.value_or(m_inputBits);
            SetInputs(m_inputBits);
        }
        for (const std::function<void()>& done : std::exchange(m_inputsPolled, {}))
            done();
    });
}

void CBoardService::SendState(int output, uint8_t value, std::function<void(bool sent)> done)
{
    Run(CBoardWorker::Lane::Asked,
        [output, value](IBoardDevice* board) { return SendTo(board, output, value); },
        [done](bool sent) {
            if (done)
                done(sent);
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
    m_snapshot.board = board;
    if (!board.open) {
        m_remoteLimit.Drop();
        m_inputBits = kInputsOff;
        for (Level& level : m_snapshot.outputs)
            level = Level::Unknown;
        for (Level& level : m_snapshot.inputs)
            level = Level::Unknown;
    }
}

void CBoardService::SetOutput(int output, Level level)
{
    const Change change(*this);
    m_snapshot.outputs[output - 1] = level;
}

void CBoardService::SetInputs(uint8_t bits)
{
    const Change change(*this);
    m_snapshot.inputs[0] = LevelOf(!(bits & kInput1Bit));
    m_snapshot.inputs[1] = LevelOf(!(bits & kInput2Bit));
}

} // namespace quorvel
