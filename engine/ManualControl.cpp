#include "engine/ManualControl.h"

#include "device/BoardDriver.h"
#include "core/ControlIds.h"
#include "core/Controls.h"
#include "core/DecimalText.h"
#include "core/MessageList.h"
#include "cycle/OutputsState.h"
#include "cycle/ReadBack.h"

#include <limits>

namespace quorvel {
namespace {

QDateTime LocalMoment(const CurrentTimeFields& f)
{
    return QDateTime(QDate(f.year, f.month, f.day), QTime(f.hour, f.minute, f.second));
}

bool SetState(int output, IBoardDevice* board, uint8_t state)
{
    return output == 1 ? SetPower1State(board, state) : SetPower2State(board, state);
}

} // namespace

CManualControl::CManualControl(OutputsState& outputs, const CurrentTimeFields& now,
                               IControls& controls, IMessageList& messages, IMessageBoxes& boxes,
                               CReadBack& readBack, BoardAccess board,
                               std::function<void()> checkBoard)
    : m_outputs(outputs), m_now(now), m_controls(controls), m_messages(messages), m_boxes(boxes),
      m_readBack(readBack), m_board(std::move(board)), m_checkBoard(std::move(checkBoard))
{
}

long long CManualControl::ElapsedSeconds(const CurrentTimeFields& from, const CurrentTimeFields& to)
{
    const QDateTime start = LocalMoment(from);
    const QDateTime end = LocalMoment(to);
    if (!start.isValid() || !end.isValid())
        return std::numeric_limits<long long>::max();
    return start.secsTo(end);
}

void CManualControl::OnPowerButton(int output)
{
    OutputState& state = m_outputs.Of(output);
    if (state.nextCycleState == -1) {
        m_checkBoard();
        return;
    }
    if (m_outputs.cycleRunning == 1) {
        m_boxes.Show(QStringLiteral("Timer Stop First !!"));
        return;
    }
    const long long elapsed = ElapsedSeconds(state.lastReadBack, m_now);
    if (m_outputs.switched == 1 && elapsed < kGuardSeconds) {
        m_boxes.Show(QString::asprintf(" Power%d Wait  %lld Sec.  ", output, kGuardSeconds - elapsed));
        return;
    }
    SetState(output, m_board(), static_cast<uint8_t>(state.nextCycleState));
    m_readBack.ReadBackOutput(output);
    m_outputs.switched = 1;
}

void CManualControl::OnHiddenSet(int output)
{
    const QString text = m_controls.Text(output == 1 ? IDC_SET_VALUE1 : IDC_SET_VALUE2);
    if (text.isEmpty()) {
        m_messages.Append(QStringLiteral("Please fill in 1 or 0."));
        return;
    }
    const bool sent = SetState(output, m_board(), static_cast<uint8_t>(ReadDecimal(text)));
    m_messages.Append(QStringLiteral("SET Power%1 value %2").arg(output).arg(sent ? "Successfully!" : "FAILED."));
}

} // namespace quorvel
