/*
 * Resolves a port name to the path to open: its node in the device directory, unless the settings
 * file's "Board" section maps the name elsewhere.
 */
#include "settings/BoardPorts.h"

#include "device/DeviceDirectory.h"
#include "device/BoardTransport.h"
#include "settings/ProfileFile.h"
#include "settings/Settings.h"

namespace quorvel {
namespace {

// Longest mapping taken from the file.
constexpr int kMappingChars = 1024;

} // namespace

QString MappedPort(const QString& settingsFile, const QString& portName)
{
    // Trimming makes a value of blanks only count as no mapping, so PortTarget falls back to the
    // node.
    return CProfileFile(settingsFile)
        .ReadString(QStringLiteral("Board"), portName, {}, kMappingChars)
        .trimmed();
}

BoardPortTarget PortTarget(const CSettings& settings, const QString& portName)
{
    const std::string node =
        PortPath(settings.DeviceDirectory().toStdString(), portName.toStdString());
    if (node.empty())
        return {};  // not a port of the list
    BoardPortTarget target;
    target.mapping = MappedPort(settings.FilePath(), portName);
    if (target.mapping.isEmpty()) {
        target.path = node;
        return target;
    }
    const std::string mapping = target.mapping.toStdString();
    // A rejected mapping leaves path empty instead of falling back to the node; problem then says
    // why.
    if (const std::string problem = ValidateBoardMapping(mapping); problem.empty())
        target.path = mapping;
    else
        target.problem = QString::fromStdString(problem);
    return target;
}

} // namespace quorvel
