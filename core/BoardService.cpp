/*
 * Maps each switching source to a fixed lower-case word.
 */
#include "core/BoardService.h"

namespace quorvel {

const char* SourceName(SwitchSource source)
{
    switch (source) {
    case SwitchSource::Window:
        return "window";
    case SwitchSource::Cycle:
        return "cycle";
    case SwitchSource::Schedule:
        return "schedule";
    case SwitchSource::Lan:
        return "lan";
    case SwitchSource::Mqtt:
        return "mqtt";
    case SwitchSource::Http:
        return "http";
    case SwitchSource::PowerOn:
        return "power-on";
    case SwitchSource::Input:
        return "input";
    }
    // Reached only by a value outside the enumerators; without a default case the compiler can
    // warn of a source left unnamed.
    return "";
}

} // namespace quorvel
