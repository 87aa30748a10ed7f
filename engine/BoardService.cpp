#include "engine/BoardService.h"

#include "cycle/ReadBack.h"
#include "device/BoardDriver.h"
#include "device/DriverCodes.h"

namespace quorvel {
namespace {

constexpr uint8_t kInputsOff = kInput1Bit | kInput2Bit;

} // namespace

CBoardService::CBoardService(BoardAccess board, CReadBack& readBack)
    : m_board(std::move(board)), m_readBack(readBack)
{
    m_readBack.SetObserver([this](int output, std::optional<bool> on) {
        SetOutput(output, on ? LevelOf(*on) : Level::Unknown);
    });
}

void CBoardService::Switch(const SwitchRequest& request, SwitchSource source)
{
    for (int output = 1; output <= 2; ++output) {
        if (const std::optional<bool> to = request.to[output - 1])
            SendState(output, *to ? 1 : 0);
    }
    for (int output = 1; output <= 2; ++output) {
        if (request.to[output - 1] || request.readBothBack)
            ReadBack(output);
    }
    for (int output = 1; output <= 2; ++output) {
        if (const std::optional<bool> to = request.to[output - 1])
            emit switched(output, *to, source);
    }
}

std::optional<bool> CBoardService::ReadBack(int output)
{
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
    IBoardDevice* board = m_board();
    if (!board) {
        const BoardSnapshot before = m_snapshot;
        m_inputBits = kInputsOff;
        m_snapshot.inputs[0] = m_snapshot.inputs[1] = Level::Unknown;
        Update(before);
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
    const BoardSnapshot before = m_snapshot;
    m_snapshot.cycle = cycle;
    Update(before);
}

void CBoardService::NoteBoard(const BoardStatus& board)
{
    const BoardSnapshot before = m_snapshot;
    m_snapshot.board = board;
    if (!board.open) {
        m_inputBits = kInputsOff;
        for (Level& level : m_snapshot.outputs)
            level = Level::Unknown;
        for (Level& level : m_snapshot.inputs)
            level = Level::Unknown;
    }
    Update(before);
}

void CBoardService::SetOutput(int output, Level level)
{
    const BoardSnapshot before = m_snapshot;
    m_snapshot.outputs[output - 1] = level;
    Update(before);
}

void CBoardService::SetInputs(uint8_t bits)
{
    const BoardSnapshot before = m_snapshot;
    m_snapshot.inputs[0] = LevelOf(!(bits & kInput1Bit));
    m_snapshot.inputs[1] = LevelOf(!(bits & kInput2Bit));
    Update(before);
}

void CBoardService::Update(const BoardSnapshot& before)
{
    if (m_snapshot != before)
        emit changed(m_snapshot);
}

} // namespace quorvel
