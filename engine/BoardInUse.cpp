#include "engine/BoardInUse.h"

#include "device/BoardDevice.h"
#include "settings/BoardPorts.h"

namespace quorvel {

QString PortHeldByAnotherProgram(const CSettings& settings)
{
    for (int n = 1; n <= 15; ++n) {
        const QString port = QStringLiteral("COM%1").arg(n);
        const std::string path = PortTarget(settings, port).path;
        if (!path.empty() && BoardHeldByOther(path))
            return port;
    }
    return {};
}

QString BoardInUseText(const QString& port)
{
    return QStringLiteral("Board on %1 is in use by another Quorvel program !!").arg(port);
}

} // namespace quorvel
