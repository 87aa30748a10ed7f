/*
 * Turns each output's power-on rule into a state to switch to or, when the rule yields none, a
 * mere read-back.
 */
#include "engine/PowerOnState.h"

#include "engine/LastOutputs.h"

namespace quorvel {

PowerOnPlan PlanPowerOn(const OutputRules& rules, const CLastOutputs& last)
{
    PowerOnPlan plan;
    for (int i = 0; i < 2; ++i) {
        std::optional<bool> to;
        switch (rules.powerOn[i]) {
        case PowerOn::Keep:
            break;
        case PowerOn::Off:
            to = false;
            break;
        case PowerOn::On:
            to = true;
            break;
        case PowerOn::Last:
            to = last.Last(i + 1);
            break;
        }
        plan.request.to[i] = to;
        // This tests whether a state was chosen, not its value: for Off, to holds false and
        // readOnly stays false.
        plan.readOnly[i] = !to;
    }
    return plan;
}

} // namespace quorvel
