/*
 * Switches two outputs back and forth on their own periods, counting one-second ticks. Toggle
 * reads the periods from the window, starts or stops both timers together and tells the board
 * service; ToggleCycleTimers adds the message box. While the timers run, Tick counts in the shared
 * OutputsState and, at the target, asks the board for the state held in nextCycleState.
 */
#include "cycle/CycleTimers.h"

#include "core/BoardService.h"
#include "core/ControlIds.h"
#include "core/Controls.h"
#include "core/DecimalText.h"
#include "cycle/OutputsState.h"

namespace quorvel {
namespace {

const QString kStartCaption = QStringLiteral("Timer Start");
const QString kStopCaption = QStringLiteral("Timer Stop");
constexpr int kTargetBox[2] = {IDC_CYCLE_SECONDS1, IDC_CYCLE_SECONDS2};
constexpr int kCountdown[2] = {IDC_COUNTDOWN1, IDC_COUNTDOWN2};

} // namespace

CCycleTimers::CCycleTimers(OutputsState& outputs, IControls& controls, IMessageBoxes& boxes,
                           ITimers& timers, IBoardService& board)
    : m_outputs(outputs), m_controls(controls), m_boxes(boxes), m_timers(timers), m_board(board)
{
}

void CCycleTimers::ToggleCycleTimers()
{
    if (const QString refused = Toggle(); !refused.isEmpty())
        m_boxes.Show(refused);
}

QString CCycleTimers::Toggle()
{
    // Both counters go back to zero on every press, so a start gives each output its full period.
    for (CycleCounter& cycle : m_outputs.cycle)
        cycle.counter = 0;
    const QString caption = m_controls.Text(IDC_TIMER);
    for (int i = 0; i < 2; ++i) {
        CycleCounter& cycle = m_outputs.cycle[i];
        cycle.targetText = m_controls.Text(kTargetBox[i]);
        cycle.target = ReadDecimal(cycle.targetText);
    }

    // One short period refuses both: 4 and 60 reset both boxes to 5, and so does an empty box,
    // which reads as 0.
    if (m_outputs.cycle[0].target < kShortestTarget || m_outputs.cycle[1].target < kShortestTarget) {
        m_controls.SetText(IDC_CYCLE_SECONDS1, QStringLiteral("5"));
        m_controls.SetText(IDC_CYCLE_SECONDS2, QStringLiteral("5"));
        return QStringLiteral(" Timer1 < 5 && Timer2 < 5 ?! ");
    }

    // The caption read above decides the direction: anything but the start caption stops the
    // cycle.
    if (caption != kStartCaption) {
        m_controls.SetText(IDC_TIMER, kStartCaption);
        for (int i = 0; i < 2; ++i) {
            m_controls.SetEnabled(kTargetBox[i], true);
            m_controls.SetShown(kCountdown[i], false);
        }
        m_outputs.cycleRunning = 0;
        m_timers.Stop(kCycleTimer1);
        m_timers.Stop(kCycleTimer2);
        m_board.NoteCycle({false, {m_outputs.cycle[0].target, m_outputs.cycle[1].target}});
        return {};
    }

    m_controls.SetText(IDC_TIMER, kStopCaption);
    for (int i = 0; i < 2; ++i) {
        m_controls.SetEnabled(kTargetBox[i], false);
        // The text as typed stands until the first tick: 08 shows as 08, then 7.
        m_controls.SetText(kCountdown[i], m_outputs.cycle[i].targetText);
        m_controls.SetShown(kCountdown[i], true);
    }
    m_outputs.cycleRunning = 1;
    m_timers.Start(kCycleTimer1);
    m_timers.Start(kCycleTimer2);
    m_board.NoteCycle({true, {m_outputs.cycle[0].target, m_outputs.cycle[1].target}});
    return {};
}

void CCycleTimers::Tick(int output)
{
    CycleCounter& cycle = m_outputs.CycleOf(output);
    // Tested before counting: with target 5, five ticks show 4 down to 0 and the sixth switches.
    if (cycle.counter == cycle.target) {
        cycle.counter = 0;
        // Unknown after a failed read: the output is read now and switched to
        // the opposite; sending the -1 as a byte would switch it on whatever
        // it is.
        if (const int next = m_outputs.Of(output).nextCycleState; next != -1)
            m_board.Switch(SwitchRequest::One(output, next != 0), SwitchSource::Cycle);
        else
            m_board.SwitchOver(output, SwitchSource::Cycle);
        return;
    }
    ++cycle.counter;
    m_controls.SetText(kCountdown[output - 1], QString::number(cycle.target - cycle.counter));
}

} // namespace quorvel
