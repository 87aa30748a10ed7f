#pragma once

#include <QString>

#include <string>

namespace quorvel {

class CSettings;

// What the scan opens for a port of the port list.
struct BoardPortTarget {
    // The path handed to OpenBoardDevice; empty when the port is passed over.
    std::string path;
    // The value of the port's own key in section [Board] ("COM2=modbus-..."),
    // when it is set: it takes the place of the port's node
    // (device/BoardTransport.h).
    QString mapping;
    // What is wrong with a mapping that is malformed; empty otherwise.
    QString problem;
};

// The value of key portName in section [Board] of the settings file, or an
// empty text when it is not set.
QString MappedPort(const QString& settingsFile, const QString& portName);

// The target of a port: its mapping when one is set and well formed, else its
// node in the device folder. Only "COM1" ... "COM15" have a target.
BoardPortTarget PortTarget(const CSettings& settings, const QString& portName);

} // namespace quorvel
