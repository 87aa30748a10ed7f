#pragma once

#include <QString>

#include <optional>

namespace quorvel {

// Section [Location] of the settings file: where the sun events of the
// repeating rules are reckoned for, in decimal degrees; north and east are
// positive.
struct LocationSetting {
    double latitude = 0;   // -90 to 90
    double longitude = 0;  // -180 to 180
};

// The place, when both keys hold a number in range. problem receives why a
// key that is there cannot be used ("[Location] latitude \"95\" is not a
// number from -90 to 90"), or an empty text when both are fine or missing.
std::optional<LocationSetting> ReadLocationSetting(const QString& filePath, QString* problem = nullptr);

} // namespace quorvel
