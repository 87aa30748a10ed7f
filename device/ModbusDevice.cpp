#include "device/ModbusDevice.h"

#include "device/BoardLock.h"
#include "device/DriverCodes.h"
#include "device/ModbusAddress.h"

#include <modbus.h>

#include <algorithm>
#include <cerrno>

namespace quorvel {
namespace {

struct ContextDeleter {
    void operator()(modbus_t* context) const
    {
        modbus_close(context);
        modbus_free(context);
    }
};
using Context = std::unique_ptr<modbus_t, ContextDeleter>;

bool IsException(int error)
{
    return error >= EMBXILFUN && error <= EMBXGTAR;
}

// What a failed libmodbus call says of the module: it answered with an
// exception or garbled (Failed), did not answer in time (TimedOut), or its
// connection or serial device went away (Gone).
RequestOutcome ModbusOutcome(int error)
{
    if (IsException(error))
        return RequestOutcome::Failed;
    switch (error) {
    case ETIMEDOUT:
        return RequestOutcome::TimedOut;
    case ECONNRESET:
    case ECONNREFUSED:
    case ECONNABORTED:
    case EPIPE:
    case ENOTCONN:
    case EBADF:
    case EIO:
    case ENXIO:
    case ENODEV:
    case ENOENT:
        return RequestOutcome::Gone;
    default:
        return RequestOutcome::Failed;
    }
}

std::string ErrorText(int error)
{
    if (IsException(error))
        return "Modbus exception " + std::to_string(error - MODBUS_ENOBASE) + ", " +
               modbus_strerror(error);
    if (error == ETIMEDOUT)
        return "no answer within " + std::to_string(kSimulatorReplyTimeoutMs) + " ms";
    return modbus_strerror(error);
}

std::string Range(const char* what, int first, int count)
{
    return std::string(what) + " " + std::to_string(first) +
           (count > 1 ? "-" + std::to_string(first + count - 1) : std::string());
}

class CModbusDevice final : public IBoardDevice {
public:
    CModbusDevice(const ModbusAddress& address, Context context, std::unique_ptr<CBoardLock> lock)
        : m_address(address), m_lock(std::move(lock)), m_context(std::move(context))
    {
    }

    bool Request(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out) override
    {
        m_error.clear();
        m_outcome = Exchange(code, in, out);
        return m_outcome == RequestOutcome::Ok;
    }

    std::optional<RequestOutcome> LastOutcome() const override { return m_outcome; }
    std::string LastError() const override { return m_error; }

private:
    RequestOutcome Exchange(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out)
    {
        switch (code) {
        case kEnableOutput1:
        case kEnableOutput2:
            return RequestOutcome::Ok;  // a module's coils need no enabling
        case kSetPower1State:
        case kSetPower2State: {
            if (in.empty())
                return RequestOutcome::Failed;
            const int coil = m_address.coil + (code == kSetPower2State);
            return Call(Range("writing coil", coil, 1),
                        [&] { return modbus_write_bit(m_context.get(), coil, in[0] ? 1 : 0); });
        }
        case kGetPower1State:
        case kGetPower2State: {
            if (out.empty())
                return RequestOutcome::Failed;
            const int coil = m_address.coil + (code == kGetPower2State);
            uint8_t bit = 0;
            const RequestOutcome outcome = Call(
                Range("reading coil", coil, 1), [&] { return modbus_read_bits(m_context.get(), coil, 1, &bit); });
            if (outcome == RequestOutcome::Ok)
                out[0] = bit;
            return outcome;
        }
        case kWriteCheckValue:
            if (in.size() < 2)
                return RequestOutcome::Failed;
            m_checkValue = uint16_t(in[0] | (in[1] << 8));
            return RequestOutcome::Ok;
        case kReadCheckValue: {
            if (out.size() < 2)
                return RequestOutcome::Failed;
            // The module proves itself by answering for both coils.
            uint8_t bits[2] = {};
            const RequestOutcome outcome = Call(Range("reading coils", m_address.coil, 2), [&] {
                return modbus_read_bits(m_context.get(), m_address.coil, 2, bits);
            });
            if (outcome == RequestOutcome::Ok) {
                out[0] = uint8_t(m_checkValue);
                out[1] = uint8_t(m_checkValue >> 8);
            }
            return outcome;
        }
        case kReadInputs: {
            if (out.empty())
                return RequestOutcome::Failed;
            uint8_t bits[2] = {};
            const RequestOutcome outcome =
                Call(Range("reading discrete inputs", m_address.input, 2), [&] {
                    return modbus_read_input_bits(m_context.get(), m_address.input, 2, bits);
                });
            if (outcome != RequestOutcome::Ok)
                return outcome;
            // The reply is the request's buffer with the input bits in front.
            std::fill(out.begin(), out.end(), 0);
            std::copy_n(in.begin(), std::min(in.size(), out.size()), out.begin());
            out[0] = uint8_t((bits[0] ? 0 : kInput1Bit) | (bits[1] ? 0 : kInput2Bit));
            return RequestOutcome::Ok;
        }
        default:
            m_error = "request " + std::to_string(code) + " has no Modbus counterpart";
            return RequestOutcome::Failed;
        }
    }

    template <typename Transfer>
    RequestOutcome Call(const std::string& doing, Transfer transfer)
    {
        if (m_gone) {
            m_error = doing + ": the module went away (" + DescribeModbusAddress(m_address) + ")";
            return RequestOutcome::Gone;
        }
        // A reply that came after its request timed out would be read as the
        // answer to this one.
        if (m_flushFirst)
            modbus_flush(m_context.get());
        m_flushFirst = false;
        if (transfer() >= 0)
            return RequestOutcome::Ok;
        const int error = errno;
        const RequestOutcome outcome = ModbusOutcome(error);
        m_gone = outcome == RequestOutcome::Gone;
        m_flushFirst = !m_gone && !IsException(error);
        m_error = doing + ": " + ErrorText(error) + " (" + DescribeModbusAddress(m_address) + ")";
        return outcome;
    }

    ModbusAddress m_address;
    // Released after the connection is closed, so nobody opens the module
    // while this one still talks to it.
    std::unique_ptr<CBoardLock> m_lock;
    Context m_context;
    uint16_t m_checkValue = 0;
    bool m_gone = false;
    bool m_flushFirst = false;
    RequestOutcome m_outcome = RequestOutcome::Ok;
    std::string m_error;
};

Context NewContext(const ModbusAddress& address)
{
    if (address.kind == ModbusAddress::Kind::Tcp)
        return Context(modbus_new_tcp_pi(address.host.c_str(), std::to_string(address.port).c_str()));
    return Context(modbus_new_rtu(address.device.c_str(), address.baud, address.parity,
                                  address.dataBits, address.stopBits));
}

std::unique_ptr<CBoardLock> TakeLock(const ModbusAddress& address, bool* heldByOther)
{
    return address.kind == ModbusAddress::Kind::Rtu
               ? CBoardLock::Take(address.device, heldByOther)
               : CBoardLock::TakeNamed(ModbusLockKey(address), heldByOther);
}

} // namespace

std::unique_ptr<IBoardDevice> OpenModbusDevice(const std::string& text)
{
    const ParsedModbusAddress parsed = ParseModbusAddress(text);
    if (!parsed.ok())
        return nullptr;
    std::unique_ptr<CBoardLock> lock = TakeLock(parsed.address, nullptr);
    if (!lock)
        return nullptr;
    Context context = NewContext(parsed.address);
    if (!context)
        return nullptr;
    // The whole reply within the bound: no separate wait between its bytes.
    // The TCP connection is bounded by the same time.
    const uint32_t microseconds = uint32_t(kSimulatorReplyTimeoutMs) * 1000;
    if (modbus_set_slave(context.get(), parsed.address.unit) != 0 ||
        modbus_set_response_timeout(context.get(), microseconds / 1000000, microseconds % 1000000) != 0 ||
        modbus_set_byte_timeout(context.get(), 0, 0) != 0 || modbus_connect(context.get()) != 0)
        return nullptr;
    return std::make_unique<CModbusDevice>(parsed.address, std::move(context), std::move(lock));
}

bool ModbusDeviceHeld(const std::string& text)
{
    const ParsedModbusAddress parsed = ParseModbusAddress(text);
    bool held = false;
    if (parsed.ok())
        TakeLock(parsed.address, &held);
    return held;
}

} // namespace quorvel
