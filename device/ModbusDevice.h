#pragma once

#include "device/BoardDevice.h"

#include <memory>
#include <string>

namespace quorvel {

// Opens the Modbus relay module at address (a text of device/ModbusAddress.h)
// and takes its lock. Over TCP the connection is made here, within
// kSimulatorReplyTimeoutMs. Nothing when the text is malformed, the module
// cannot be reached, or another program holds it.
//
// The module is a relay module (device/RelayModule.h): set-state writes coil
// coil or coil+1, get-state reads it, read-inputs reads discrete inputs input
// and input+1, and the check value written is handed back only when the
// module answers a read of both coils. Every request waits
// kSimulatorReplyTimeoutMs at most for the whole reply.
std::unique_ptr<IBoardDevice> OpenModbusDevice(const std::string& address);

// What keeps the module at address from this program (its lock file).
LockRefusal ModbusDeviceRefusal(const std::string& address);

} // namespace quorvel
