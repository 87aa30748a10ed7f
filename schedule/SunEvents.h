#pragma once

#include "schedule/RepeatRule.h"

#include <QDate>
#include <QString>

#include <cstdint>
#include <optional>

namespace quorvel {

// The sun events a rule can follow. Sunrise and sunset: the sun's upper edge
// on the horizon, refraction included (its centre at -0.833 degrees); civil
// dawn and dusk: its centre at -6 degrees.
enum class SunEvent { Sunrise, Sunset, CivilDawn, CivilDusk };

// The moment (seconds since the epoch) of the event on a local calendar day,
// in the system's time zone; nothing when the sun does not cross that
// altitude in the direction the event needs within that day (polar night,
// midnight sun, or a day when the crossing falls just outside it).
std::optional<int64_t> SunEventOn(SunEvent event, const QDate& day, const GeoLocation& where);

// The four events of a local day together.
struct SunDay {
    std::optional<int64_t> sunrise, sunset, civilDawn, civilDusk;
};
SunDay SunEventsOn(const QDate& day, const GeoLocation& where);

// The place of [Location] latitude and longitude in the settings file, when
// both are set and in range; problem as ReadLocationSetting gives it.
std::optional<GeoLocation> LocationFromSettings(const QString& settingsFile, QString* problem = nullptr);

} // namespace quorvel
