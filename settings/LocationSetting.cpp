#include "settings/LocationSetting.h"

#include "settings/ProfileFile.h"

#include <cmath>

namespace quorvel {
namespace {

constexpr int kReadChars = 64;

} // namespace

std::optional<LocationSetting> ReadLocationSetting(const QString& filePath, QString* problem)
{
    const CProfileFile file(filePath);
    const QString section = QStringLiteral("Location");
    QStringList problems;
    // A key that is missing, empty or out of range leaves the place unset:
    // sun events for a guessed place would switch at the wrong time.
    auto read = [&](const char* key, double limit, double* value) {
        const QString text = file.ReadString(section, QLatin1String(key), {}, kReadChars).trimmed();
        if (text.isEmpty())
            return false;
        bool ok = false;
        const double read = text.toDouble(&ok);
        if (!ok || !std::isfinite(read) || read < -limit || read > limit) {
            problems << QStringLiteral("[Location] %1 \"%2\" is not a number from %3 to %4")
                            .arg(QLatin1String(key), text)
                            .arg(-limit)
                            .arg(limit);
            return false;
        }
        *value = read;
        return true;
    };
    LocationSetting place;
    const bool latitude = read("latitude", 90, &place.latitude);
    const bool longitude = read("longitude", 180, &place.longitude);
    if (problem)
        *problem = problems.join(QStringLiteral("; "));
    if (!latitude || !longitude)
        return std::nullopt;
    return place;
}

} // namespace quorvel
