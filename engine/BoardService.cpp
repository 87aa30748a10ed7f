#include "engine/BoardService.h"

#include "cycle/ReadBack.h"
#include "device/BoardDriver.h"
#include "device/DriverCodes.h"

namespace quorvel {
namespace {

constexpr uint8_t kInputsOff = kInput1Bit | kInput2Bit;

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

CBoardService::CBoardService(BoardAccess board, CReadBack& readBack)
    : m_board(std::move(board)), m_readBack(readBack)
{
    m_readBack.SetObserver([this](int output, std::optional<bool> on) {
        SetOutput(output, on ? LevelOf(*on) : Level::Unknown);
    });
}

void CBoardService::Switch(const SwitchRequest& request, SwitchSource source)
{
    const Change change(*this);
    bool sent[2] = {false, false};
    for (int i = 0; i < 2; ++i) {
        if (const std::optional<bool> to = request.to[i])
            sent[i] = SendState(i + 1, *to ? 1 : 0);
    }
    std::optional<bool> read[2];
    for (int i = 0; i < 2; ++i) {
        if (request.to[i] || request.readBothBack)
            read[i] = ReadBack(i + 1);
    }
    for (int i = 0; i < 2; ++i) {
        if (request.to[i] && sent[i] && read[i] == request.to[i])
            emit switched(i + 1, *request.to[i], source);
    }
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

std::optional<bool> CBoardService::ReadBack(int output)
{
    const Change change(*this);
    return m_readBack.ReadBackOutput(output);
}

std::optional<uint8_t> CBoardService::ReadOutput(int output)
{
    uint8_t value = 0;
    IBoardDevice* board = m_board();
    const bool read = output == 1 ? GetPower1State(board, &value) : GetPower2State(board, &value);
    SetOutput(output, read ? LevelOf(value != 0) : Level::Unknown);
    return read ? std::optional<uint8_t>(value) : std::nullopt;
}

std::optional<uint8_t> CBoardService::ReadInputBits()
{
    const Change change(*this);
    IBoardDevice* board = m_board();
    if (!board) {
        m_inputBits = kInputsOff;
        m_snapshot.inputs[0] = m_snapshot.inputs[1] = Level::Unknown;
        return std::nullopt;
    }
    ReadInputs(board, &m_inputBits);
    SetInputs(m_inputBits);
    return m_inputBits;
}

bool CBoardService::SendState(int output, uint8_t value)
{
    IBoardDevice* board = m_board();
    return output == 1 ? SetPower1State(board, value) : SetPower2State(board, value);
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
