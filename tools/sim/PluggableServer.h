#pragma once

#include <string>

namespace quorvel::sim {

// A way of serving the simulated board that the console can pull out and put
// back: the socket node, or the Modbus TCP listener.
class PluggableServer {
public:
    virtual ~PluggableServer() = default;
    // Serves again; false with a reason when it cannot.
    virtual bool Plug(std::string* error) = 0;
    // Stops serving and closes every connection.
    virtual void Unplug() = 0;
};

} // namespace quorvel::sim
