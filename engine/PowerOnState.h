#pragma once

#include "core/BoardService.h"
#include "settings/OutputRules.h"

namespace quorvel {

class CLastOutputs;

// What a board just opened is given: the outputs to switch (an output set to
// keep, or set to last with nothing recorded, is only read back).
struct PowerOnPlan {
    SwitchRequest request;
    bool readOnly[2] = {false, false};
};

PowerOnPlan PlanPowerOn(const OutputRules& rules, const CLastOutputs& last);

} // namespace quorvel
