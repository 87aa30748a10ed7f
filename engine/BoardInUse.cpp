#include "engine/BoardInUse.h"

#include "device/BoardLock.h"
#include "device/DeviceDirectory.h"
#include "settings/Settings.h"

namespace quorvel {

QString PortHeldByAnotherProgram(const CSettings& settings)
{
    const std::string folder = settings.DeviceDirectory().toStdString();
    for (int n = 1; n <= 15; ++n) {
        const std::string port = "COM" + std::to_string(n);
        if (BoardNodeHeld(PortPath(folder, port)))
            return QString::fromStdString(port);
    }
    return {};
}

QString BoardInUseText(const QString& port)
{
    return QStringLiteral("Board on %1 is in use by another Quorvel program !!").arg(port);
}

} // namespace quorvel
