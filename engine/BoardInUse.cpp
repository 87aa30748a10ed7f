/*
 * Looks through COM1 to COM15 for a port whose board lock is refused, passing over ports without a
 * path, and puts the refusal into words.
 */
#include "engine/BoardInUse.h"

#include "device/BoardDevice.h"
#include "settings/BoardPorts.h"

namespace quorvel {

PortRefusal RefusedPort(const CSettings& settings)
{
    // A board another program holds comes first: it decides whether the
    // program waits for it or ends.
    PortRefusal first;
    for (int n = 1; n <= 15; ++n) {
        const QString port = QStringLiteral("COM%1").arg(n);
        const std::string path = PortTarget(settings, port).path;
        if (path.empty())
            continue;
        LockRefusal refusal = BoardLockRefusal(path);
        if (refusal.Held())
            return {port, std::move(refusal)};
        // Remembered only in case no held port turns up: with COM2 refused for another reason and
        // COM5 held, the answer is COM5; without a held port it is COM2.
        if (refusal.Refused() && first.port.isEmpty())
            first = {port, std::move(refusal)};
    }
    return first;
}

QString BoardInUseText(const PortRefusal& refused)
{
    const QString reason = QString::fromStdString(refused.refusal.reason);
    if (refused.refusal.Held())
        return QStringLiteral("Board on %1 is in use by another Quorvel program !! (%2)")
            .arg(refused.port, reason);
    return QStringLiteral("Board on %1 cannot be locked: %2").arg(refused.port, reason);
}

} // namespace quorvel
