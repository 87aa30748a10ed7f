#include "device/DeviceDirectory.h"

#include <cstdlib>

#include <unistd.h>

namespace quorvel {

std::string DefaultDeviceDirectory()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/')
        return std::string(runtime) + "/quorvel";
    return "/tmp/quorvel-" + std::to_string(::getuid());
}

std::string PortPath(const std::string& directory, const std::string& portName)
{
    for (int n = 1; n <= 15; ++n) {
        if (portName == "COM" + std::to_string(n))
            return directory + "/" + portName;
    }
    return {};
}

} // namespace quorvel
