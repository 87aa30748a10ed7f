#include "schedule/SunEvents.h"

#include "schedule/ScheduleExecutor.h"
#include "settings/LocationSetting.h"

#include <libnova/solar.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace quorvel {
namespace {

constexpr double kUnixEpochJd = 2440587.5;
constexpr int64_t kDay = 24 * 60 * 60;

double JulianDayOf(int64_t moment)
{
    return kUnixEpochJd + double(moment) / double(kDay);
}

int64_t MomentOf(double julianDay)
{
    return int64_t(std::llround((julianDay - kUnixEpochJd) * double(kDay)));
}

std::optional<int64_t> LocalMidnight(const QDate& day)
{
    return LocalMoment({day.year(), day.month(), day.day()}, {0, 0, 0});
}

} // namespace

std::optional<int64_t> SunEventOn(SunEvent event, const QDate& day, const GeoLocation& where)
{
    const std::optional<int64_t> start = LocalMidnight(day);
    const std::optional<int64_t> end = LocalMidnight(day.addDays(1));
    if (!start || !end || !day.isValid())
        return std::nullopt;
    const bool rising = event == SunEvent::Sunrise || event == SunEvent::CivilDawn;
    const double horizon = event == SunEvent::Sunrise || event == SunEvent::Sunset
                               ? LN_SOLAR_STANDART_HORIZON
                               : LN_SOLAR_CIVIL_HORIZON;
    // libnova reckons east longitudes positive, as GeoLocation does.
    ln_lnlat_posn observer{where.longitude, where.latitude};
    // Which day libnova answers for depends on the Julian day given and on
    // the longitude; asked around the local day every half day, it names the
    // crossings near it, and the one inside the local day is taken. A day on
    // which every answer says "circumpolar" has no crossing.
    std::optional<int64_t> found;
    for (int64_t at = *start - kDay; at <= *end + kDay; at += kDay / 2) {
        ln_rst_time rst{};
        if (ln_get_solar_rst_horizon(JulianDayOf(at), &observer, horizon, &rst) != 0)
            continue;
        const int64_t moment = MomentOf(rising ? rst.rise : rst.set);
        if (moment >= *start && moment < *end)
            found = std::min(found.value_or(moment), moment);
    }
    return found;
}

SunDay SunEventsOn(const QDate& day, const GeoLocation& where)
{
    return {SunEventOn(SunEvent::Sunrise, day, where), SunEventOn(SunEvent::Sunset, day, where),
            SunEventOn(SunEvent::CivilDawn, day, where), SunEventOn(SunEvent::CivilDusk, day, where)};
}

std::optional<GeoLocation> LocationFromSettings(const QString& settingsFile, QString* problem)
{
    const std::optional<LocationSetting> place = ReadLocationSetting(settingsFile, problem);
    if (!place)
        return std::nullopt;
    return GeoLocation{place->latitude, place->longitude};
}

} // namespace quorvel
