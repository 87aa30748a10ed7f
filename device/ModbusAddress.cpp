/*
 * Turns the text of a Modbus target into a ModbusAddress, or into the words that say what is wrong
 * with it. ParseModbusAddress picks the kind by the prefix, reads the part before the first '?' as
 * host and port or as a device path, and only then passes the rest to ReadQuery, because
 * ReadSetting checks names and ranges against the kind already stored. Errors travel as strings,
 * empty for success, and the first one ends the parse. Fields written up to then stay in the
 * address, so it means something only when ok() is true.
 */
#include "device/ModbusAddress.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <optional>
#include <vector>

#include <arpa/inet.h>

namespace quorvel {
namespace {

// The rates a serial port of Linux can be set to that modules use.
constexpr std::array kBaudRates = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};

std::string Quoted(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

// A whole decimal number, digits only.
std::optional<long> Number(std::string_view text)
{
    // Nine digits at most: 999999999 fits even a 32-bit long, so from_chars cannot overflow and
    // its result needs no check. A sign, a space or a tenth digit, even a leading zero, makes the
    // text no number.
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    long value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Reads the number of a setting into value when it lies in [low, high];
// else the error says why.
std::string ReadInRange(std::string_view name, std::string_view text, long low, long high, int& value)
{
    const std::optional<long> number = Number(text);
    if (!number)
        return std::string(name) + " " + Quoted(text) + " is not a number";
    if (*number < low || *number > high)
        return std::string(name) + " " + std::string(text) + " is out of range " +
               std::to_string(low) + "-" + std::to_string(high);
    // Reached only within the bounds, so the cast to int loses nothing; on the two error returns
    // value keeps what it held.
    value = int(*number);
    return {};
}

std::string Lower(std::string_view text)
{
    std::string lower(text);
    // The lambda takes unsigned char because tolower is undefined for the negative values a plain
    // char can have.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return lower;
}

// Stores one setting. The name has to arrive in lower case, as ReadQuery passes it, and
// address.kind must be set. Unknown names are turned down before the kind is looked at, so over
// TCP "speed=1" is an unknown setting while "baud=9600" applies to modbus-rtu only.
std::string ReadSetting(std::string_view name, std::string_view value, ModbusAddress& address)
{
    const bool rtu = address.kind == ModbusAddress::Kind::Rtu;
    if (name == "unit") {
        // 0 is the broadcast address, which no module answers; 255 is the
        // "any unit" of a TCP module that is not a gateway.
        const std::string error = ReadInRange(name, value, 1, rtu ? 247 : 255, address.unit);
        // Closes the gap 248-254 that the range 1-255 leaves open over TCP. For 250, ReadInRange
        // has already stored the number, and the error returned here is what rejects it.
        if (error.empty() && !rtu && address.unit > 247 && address.unit != 255)
            return "unit " + std::string(value) + " is out of range 1-247 (or 255)";
        return error;
    }
    // The top is 65534 because the second relay is coil+1, and 65535 is the last address 16 bits
    // can hold. The same goes for input.
    if (name == "coil")
        return ReadInRange(name, value, 0, 65534, address.coil);
    if (name == "input")
        return ReadInRange(name, value, 0, 65534, address.input);
    if (name != "baud" && name != "parity" && name != "data" && name != "stop")
        return "unknown setting " + Quoted(name);
    if (!rtu)
        return std::string(name) + " applies to modbus-rtu only";
    if (name == "baud") {
        const std::optional<long> baud = Number(value);
        if (!baud)
            return "baud rate " + Quoted(value) + " is not a number";
        if (std::find(kBaudRates.begin(), kBaudRates.end(), *baud) == kBaudRates.end())
            return "baud rate " + std::string(value) + " is not one of 1200 to 230400";
        address.baud = int(*baud);
        return {};
    }
    if (name == "parity") {
        const std::string parity = Lower(value);
        if (parity != "n" && parity != "e" && parity != "o")
            return "parity " + Quoted(value) + " is not N, E or O";
        // Back to upper case, since the character goes unchanged to modbus_new_rtu, which expects
        // 'N', 'E' or 'O'.
        address.parity = char(std::toupper(static_cast<unsigned char>(parity[0])));
        return {};
    }
    if (name == "data")
        return ReadInRange("data bits", value, 5, 8, address.dataBits);
    return ReadInRange("stop bits", value, 1, 2, address.stopBits);
}

// "name=value&name=value", each name once at most.
std::string ReadQuery(std::string_view query, ModbusAddress& address)
{
    std::vector<std::string> seen;
    while (!query.empty()) {
        // For the last pair find gives npos, which min turns into the length; the second min keeps
        // remove_prefix from passing the end. "unit=3&coil=8" drops 7 characters, then the
        // remaining 6. A trailing '&' is accepted, but "&&" yields an empty pair, which has no
        // value.
        const size_t end = std::min(query.find('&'), query.size());
        const std::string_view pair = query.substr(0, end);
        query.remove_prefix(std::min(end + 1, query.size()));
        const size_t equals = pair.find('=');
        if (equals == std::string_view::npos)
            return "setting " + Quoted(pair) + " has no value";
        // Lower-cased before the lookup, so "Unit=1&unit=2" counts as given twice.
        const std::string name = Lower(pair.substr(0, equals));
        if (std::find(seen.begin(), seen.end(), name) != seen.end())
            return "setting " + Quoted(name) + " is given twice";
        seen.push_back(name);
        if (std::string error = ReadSetting(name, pair.substr(equals + 1), address); !error.empty())
            return error;
    }
    return {};
}

// "host", "host:port", "[v6]" or "[v6]:port".
std::string ReadHostAndPort(std::string_view authority, ModbusAddress& address)
{
    std::string_view host = authority;
    std::optional<std::string_view> port;
    if (authority.starts_with('[')) {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return "host " + Quoted(authority) + " lacks its closing ']'";
        // "[::1]:1502" has its bracket at index 4, giving host "::1" and rest ":1502".
        host = authority.substr(1, close - 1);
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':')
                return "unexpected " + Quoted(rest) + " after the host";
            port = rest.substr(1);
        }
    } else if (const size_t colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty())
        return "missing host";
    // A name would be looked up on the thread that opens the board, for as
    // long as the resolver takes: only numeric addresses are taken.
    const std::string numeric(host);
    // Sixteen bytes, enough for either family. The converted address is dropped; only whether the
    // text converts matters.
    in6_addr bytes{};
    if (::inet_pton(AF_INET, numeric.c_str(), &bytes) != 1 &&
        ::inet_pton(AF_INET6, numeric.c_str(), &bytes) != 1)
        return "host " + Quoted(host) + " is not a numeric IPv4 or IPv6 address";
    address.host = std::string(host);
    if (port)
        return ReadInRange("port", *port, 1, 65535, address.port);
    return {};
}

} // namespace

bool IsModbusTarget(std::string_view text)
{
    return text.starts_with(kModbusTcpPrefix) || text.starts_with(kModbusRtuPrefix);
}

ParsedModbusAddress ParseModbusAddress(std::string_view text)
{
    ParsedModbusAddress parsed;
    ModbusAddress& address = parsed.address;
    // Without a '?' question is the length of the text and the query comes out empty. Neither
    // prefix contains a '?', so after a prefix match question minus the prefix length cannot wrap
    // below zero.
    const size_t question = std::min(text.find('?'), text.size());
    const std::string_view query = text.substr(std::min(question + 1, text.size()));
    if (text.starts_with(kModbusTcpPrefix)) {
        address.kind = ModbusAddress::Kind::Tcp;
        const std::string_view authority =
            text.substr(kModbusTcpPrefix.size(), question - kModbusTcpPrefix.size());
        parsed.error = ReadHostAndPort(authority, address);
    } else if (text.starts_with(kModbusRtuPrefix)) {
        address.kind = ModbusAddress::Kind::Rtu;
        address.device = std::string(text.substr(kModbusRtuPrefix.size(), question - kModbusRtuPrefix.size()));
        if (address.device.empty())
            parsed.error = "missing device path";
        else if (address.device[0] != '/')
            parsed.error = "device path " + Quoted(address.device) + " is not absolute";
    } else {
        const size_t colon = text.find(':');
        parsed.error = colon == std::string_view::npos
                           ? "unknown scheme in " + Quoted(text)
                           : "unknown scheme " + Quoted(text.substr(0, colon));
        parsed.error += " (modbus-tcp:// or modbus-rtu: expected)";
    }
    if (parsed.error.empty())
        parsed.error = ReadQuery(query, address);
    return parsed;
}

// The unit is left out, so two targets that differ only in their unit share one key. A host that
// passed the parser is numeric, so a colon in it means IPv6, and the brackets set it apart from
// the port: "[::1]:502".
std::string ModbusLockKey(const ModbusAddress& address)
{
    if (address.kind == ModbusAddress::Kind::Rtu)
        return address.device;
    const bool v6 = address.host.find(':') != std::string::npos;
    return (v6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
}

std::string DescribeModbusAddress(const ModbusAddress& address)
{
    return "unit " + std::to_string(address.unit) + " at " + ModbusLockKey(address);
}

} // namespace quorvel
