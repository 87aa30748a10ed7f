/*
 * Looks the flag up at each call, with blanks trimmed; a missing file or empty value means on.
 */
#include "settings/RemoteSetting.h"

#include "settings/ProfileFile.h"

namespace quorvel {

bool RemoteControlEnabled(const QString& filePath)
{
    const CProfileFile file(filePath);
    constexpr int kFlagChars = 9;
    return file.ReadString(QStringLiteral("Remote"), QStringLiteral("enabled"), {}, kFlagChars).trimmed() !=
           QLatin1String("0");
}

} // namespace quorvel
