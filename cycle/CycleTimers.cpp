#include "cycle/CycleTimers.h"

#include "device/BoardDriver.h"
#include "core/ControlIds.h"
#include "core/Controls.h"
#include "core/DecimalText.h"
#include "cycle/OutputsState.h"
#include "cycle/ReadBack.h"

namespace quorvel {
namespace {

const QString kStartCaption = QStringLiteral("Timer Start");
const QString kStopCaption = QStringLiteral("Timer Stop");
constexpr int kTargetBox[2] = {IDC_CYCLE_SECONDS1, IDC_CYCLE_SECONDS2};
constexpr int kCountdown[2] = {IDC_COUNTDOWN1, IDC_COUNTDOWN2};

} // namespace

std::optional<uint8_t> CCycleTimers::SwitchTo(int output, IBoardDevice* board) const
{
    const int next = m_outputs.Of(output).nextCycleState;
    if (next != -1)
        return uint8_t(next);
    // Unknown after a failed read: the output is read now and switched to the
    // opposite; sending the -1 as a byte would switch it on whatever it is.
    uint8_t value = 0;
    if (!(output == 1 ? GetPower1State(board, &value) : GetPower2State(board, &value)))
        return std::nullopt;
    return uint8_t(value != 0 ? 0 : 1);
}

CCycleTimers::CCycleTimers(OutputsState& outputs, IControls& controls, IMessageBoxes& boxes,
                           ITimers& timers, CReadBack& readBack)
    : m_outputs(outputs), m_controls(controls), m_boxes(boxes), m_timers(timers),
      m_readBack(readBack)
{
}

void CCycleTimers::ToggleCycleTimers()
{
    for (CycleCounter& cycle : m_outputs.cycle)
        cycle.counter = 0;
    const QString caption = m_controls.Text(IDC_TIMER);
    for (int i = 0; i < 2; ++i) {
        CycleCounter& cycle = m_outputs.cycle[i];
        cycle.targetText = m_controls.Text(kTargetBox[i]);
        cycle.target = ReadDecimal(cycle.targetText);
    }

    if (m_outputs.cycle[0].target < kShortestTarget || m_outputs.cycle[1].target < kShortestTarget) {
        m_controls.SetText(IDC_CYCLE_SECONDS1, QStringLiteral("5"));
        m_controls.SetText(IDC_CYCLE_SECONDS2, QStringLiteral("5"));
        m_boxes.Show(QStringLiteral(" Timer1 < 5 && Timer2 < 5 ?! "));
        return;
    }

    if (caption != kStartCaption) {
        m_controls.SetText(IDC_TIMER, kStartCaption);
        for (int i = 0; i < 2; ++i) {
            m_controls.SetEnabled(kTargetBox[i], true);
            m_controls.SetShown(kCountdown[i], false);
        }
        m_outputs.cycleRunning = 0;
        m_timers.Stop(kCycleTimer1);
        m_timers.Stop(kCycleTimer2);
        return;
    }

    m_controls.SetText(IDC_TIMER, kStopCaption);
    for (int i = 0; i < 2; ++i) {
        m_controls.SetEnabled(kTargetBox[i], false);
        m_controls.SetText(kCountdown[i], m_outputs.cycle[i].targetText);
        m_controls.SetShown(kCountdown[i], true);
    }
    m_outputs.cycleRunning = 1;
    m_timers.Start(kCycleTimer1);
    m_timers.Start(kCycleTimer2);
}

void CCycleTimers::Tick(int output, IBoardDevice* board)
{
    CycleCounter& cycle = m_outputs.CycleOf(output);
    if (cycle.counter == cycle.target) {
        cycle.counter = 0;
        if (const std::optional<uint8_t> state = SwitchTo(output, board))
            output == 1 ? SetPower1State(board, *state) : SetPower2State(board, *state);
        m_readBack.ReadBackOutput(output);
        return;
    }
    ++cycle.counter;
    m_controls.SetText(kCountdown[output - 1], QString::number(cycle.target - cycle.counter));
}

} // namespace quorvel
