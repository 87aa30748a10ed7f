/*
 * Carries out the window's two ways of switching by hand. A power button press passes three gates
 * in order: a known output state, no running cycle, and the rest time since the last read-back.
 * Only then does the state stored in nextCycleState go to the board service. The typed state of
 * the hidden controls goes straight to SendState, past these gates.
 */
#include "engine/ManualControl.h"

#include "core/BoardService.h"
#include "core/ControlIds.h"
#include "core/Controls.h"
#include "core/DecimalText.h"
#include "core/MessageList.h"
#include "cycle/OutputsState.h"

#include <limits>

namespace quorvel {
namespace {

QDateTime LocalMoment(const CurrentTimeFields& f)
{
    return QDateTime(QDate(f.year, f.month, f.day), QTime(f.hour, f.minute, f.second));
}

} // namespace

CManualControl::CManualControl(OutputsState& outputs, const CurrentTimeFields& now,
                               IControls& controls, IMessageList& messages, IMessageBoxes& boxes,
                               IBoardService& board, std::function<void()> checkBoard)
    : m_outputs(outputs), m_now(now), m_controls(controls), m_messages(messages), m_boxes(boxes),
      m_board(board), m_checkBoard(std::move(checkBoard))
{
}

long long CManualControl::ElapsedSeconds(const CurrentTimeFields& from, const CurrentTimeFields& to)
{
    const QDateTime start = LocalMoment(from);
    const QDateTime end = LocalMoment(to);
    // The largest value makes the rest test in OnPowerButton pass, so unusable fields cannot block
    // a button.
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
    // The switched flag is shared by both outputs, while the time is each output's own. With a
    // read-back 2 seconds old, 2 < 5 holds and the box asks for 3 more seconds.
    if (m_outputs.switched == 1 && elapsed < kGuardSeconds) {
        m_boxes.Show(QString::asprintf(" Power%d Wait  %lld Sec.  ", output, kGuardSeconds - elapsed));
        return;
    }
    m_board.Switch(SwitchRequest::One(output, state.nextCycleState != 0), SwitchSource::Window);
    m_outputs.switched = 1;
}

void CManualControl::OnHiddenSet(int output)
{
    const QString text = m_controls.Text(output == 1 ? IDC_SET_VALUE1 : IDC_SET_VALUE2);
    if (text.isEmpty()) {
        m_messages.Append(QStringLiteral("Please fill in 1 or 0."));
        return;
    }
    // The callback captures this, so the object must still exist when the answer comes.
    m_board.SendState(output, static_cast<uint8_t>(ReadDecimal(text)), [this, output](bool sent) {
        m_messages.Append(
            QStringLiteral("SET Power%1 value %2").arg(output).arg(sent ? "Successfully!" : "FAILED."));
    });
}

} // namespace quorvel
