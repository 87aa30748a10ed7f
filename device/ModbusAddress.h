#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// Where a Modbus relay module answers, as a port of the settings file maps it:
//   modbus-tcp://HOST[:PORT][?unit=U&coil=C&input=I]
//   modbus-rtu:/dev/DEVICE[?baud=B&parity=N|E|O&data=D&stop=S&unit=U&coil=C&input=I]
// Power1 and Power2 are coils coil and coil+1, Input1 and Input2 discrete
// inputs input and input+1, all numbered from 0 as on the wire.
struct ModbusAddress {
    enum class Kind { Tcp, Rtu };
    Kind kind = Kind::Tcp;
    std::string host;  // TCP: name or numeric address, without brackets
    int port = 502;
    std::string device;  // RTU: the serial device's path
    int baud = 9600;
    char parity = 'N';
    int dataBits = 8;
    int stopBits = 1;
    int unit = 1;
    int coil = 0;
    int input = 0;
};

// An address, or the words that say what is wrong with the text.
struct ParsedModbusAddress {
    ModbusAddress address;
    std::string error;  // empty when the text is an address
    bool ok() const { return error.empty(); }
};

inline constexpr std::string_view kModbusTcpPrefix = "modbus-tcp://";
inline constexpr std::string_view kModbusRtuPrefix = "modbus-rtu:";

// Whether text names a Modbus module rather than a board node (by its prefix).
bool IsModbusTarget(std::string_view text);

ParsedModbusAddress ParseModbusAddress(std::string_view text);

// What one program holds while it drives the module: the RTU device's path,
// or "host:port" over TCP.
std::string ModbusLockKey(const ModbusAddress& address);

// The module in words, for messages: "unit 1 at 192.0.2.10:502".
std::string DescribeModbusAddress(const ModbusAddress& address);

} // namespace quorvel
