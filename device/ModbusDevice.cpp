/*
 * Drives a relay module through libmodbus, over TCP or a serial line. OpenModbusDevice parses the
 * text, takes the lock, then creates, sets up and connects the context; a step that fails returns
 * nothing, and the smart pointers undo the steps before it. From then on CModbusDevice carries out
 * the operations CRelayModule asks for, each through Call, which turns errno into an outcome and
 * keeps the error text and the flags that later requests depend on. The two transport records at
 * the end share their functions apart from the prefix tests.
 */
#include "device/ModbusDevice.h"

#include "device/BoardLock.h"
#include "device/BoardTransport.h"
#include "device/RelayModule.h"
#include "device/ModbusAddress.h"

#include <modbus.h>

#include <cerrno>

namespace quorvel {
namespace {

struct ContextDeleter {
    void operator()(modbus_t* context) const
    {
        // modbus_free releases only the memory, so the socket or serial port has to be closed
        // first. unique_ptr skips the deleter for a null context.
        modbus_close(context);
        modbus_free(context);
    }
};
using Context = std::unique_ptr<modbus_t, ContextDeleter>;

// libmodbus reports a module's exception replies as errno values above MODBUS_ENOBASE. Its own
// errors, such as a bad checksum, come after EMBXGTAR and so are not exceptions here.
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
    // Subtracting the base gives back the code sent on the wire: EMBXILADD is shown as "Modbus
    // exception 2".
    if (IsException(error))
        return "Modbus exception " + std::to_string(error - MODBUS_ENOBASE) + ", " +
               modbus_strerror(error);
    if (error == ETIMEDOUT)
        return "no answer within " + std::to_string(kSimulatorReplyTimeoutMs) + " ms";
    return modbus_strerror(error);
}

// Names the addresses for a message: first 4 with count 2 gives "4-5", with count 1 just "4".
std::string Range(const char* what, int first, int count)
{
    return std::string(what) + " " + std::to_string(first) +
           (count > 1 ? "-" + std::to_string(first + count - 1) : std::string());
}

// The relays are coils coil and coil+1, the inputs discrete inputs input
// and input+1; the module proves itself by answering a read of both coils.
class CModbusDevice final : public CRelayModule {
public:
    CModbusDevice(const ModbusAddress& address, Context context, std::unique_ptr<CBoardLock> lock)
        : m_address(address), m_lock(std::move(lock)), m_context(std::move(context))
    {
    }

    std::string LastError() const override { return m_error; }

private:
    // Clears the text even for requests that do not reach Call, such as the enable requests, so
    // LastError does not repeat an earlier failure.
    void RequestStarts() override { m_error.clear(); }

    void Unsupported(uint32_t code) override
    {
        m_error = "request " + std::to_string(code) + " has no Modbus counterpart";
    }

    RequestOutcome SetOutput(int output, bool on) override
    {
        const int coil = m_address.coil + output;
        return Call(Range("writing coil", coil, 1),
                    [&] { return modbus_write_bit(m_context.get(), coil, on ? 1 : 0); });
    }

    RequestOutcome GetOutput(int output, bool* on) override
    {
        const int coil = m_address.coil + output;
        // Stays 0 when the read fails, so *on then says off; CRelayModule looks at it only after
        // Ok.
        uint8_t bit = 0;
        const RequestOutcome outcome = Call(Range("reading coil", coil, 1), [&] {
            return modbus_read_bits(m_context.get(), coil, 1, &bit);
        });
        *on = bit != 0;
        return outcome;
    }

    RequestOutcome ReadInputs(bool on[2]) override
    {
        uint8_t bits[2] = {};
        const RequestOutcome outcome = Call(Range("reading discrete inputs", m_address.input, 2), [&] {
            return modbus_read_input_bits(m_context.get(), m_address.input, 2, bits);
        });
        on[0] = bits[0] != 0;
        on[1] = bits[1] != 0;
        return outcome;
    }

    RequestOutcome Probe() override
    {
        // The bits are read and dropped, as only the outcome counts. An exception fails the probe
        // too, for instance from a module that has no coil+1.
        uint8_t bits[2] = {};
        return Call(Range("reading coils", m_address.coil, 2), [&] {
            return modbus_read_bits(m_context.get(), m_address.coil, 2, bits);
        });
    }

    template <typename Transfer>
    RequestOutcome Call(const std::string& doing, Transfer transfer)
    {
        // Once set, m_gone stays set: this return comes before the only line that assigns it. The
        // module has to be opened anew.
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
        // Copied at once, because the calls that build the message may change errno.
        const int error = errno;
        const RequestOutcome outcome = ModbusOutcome(error);
        m_gone = outcome == RequestOutcome::Gone;
        // After a timeout or a garbled reply, bytes may still arrive, so the next request flushes
        // first. An exception is a complete answer and leaves nothing behind.
        m_flushFirst = !m_gone && !IsException(error);
        m_error = doing + ": " + ErrorText(error) + " (" + DescribeModbusAddress(m_address) + ")";
        return outcome;
    }

    ModbusAddress m_address;
    // Released after the connection is closed, so nobody opens the module
    // while this one still talks to it.
    std::unique_ptr<CBoardLock> m_lock;
    // Must stay declared after m_lock: members are destroyed in reverse order, which closes the
    // connection before the lock goes.
    Context m_context;
    bool m_gone = false;
    bool m_flushFirst = false;
    std::string m_error;
};

// Only allocates; the connection is made by modbus_connect. The _pi variant takes IPv6 addresses
// as well as IPv4, and the port as text.
Context NewContext(const ModbusAddress& address)
{
    if (address.kind == ModbusAddress::Kind::Tcp)
        return Context(modbus_new_tcp_pi(address.host.c_str(), std::to_string(address.port).c_str()));
    return Context(modbus_new_rtu(address.device.c_str(), address.baud, address.parity,
                                  address.dataBits, address.stopBits));
}

std::unique_ptr<CBoardLock> TakeLock(const ModbusAddress& address, LockRefusal* refusal)
{
    return address.kind == ModbusAddress::Kind::Rtu
               ? CBoardLock::Take(address.device, refusal)
               : CBoardLock::TakeNamed(ModbusLockKey(address), refusal);
}

} // namespace

std::unique_ptr<IBoardDevice> OpenModbusDevice(const std::string& text)
{
    const ParsedModbusAddress parsed = ParseModbusAddress(text);
    if (!parsed.ok())
        return nullptr;
    // Taken before anything is sent, so a module another program holds is not disturbed by a
    // connection attempt.
    std::unique_ptr<CBoardLock> lock = TakeLock(parsed.address, nullptr);
    if (!lock)
        return nullptr;
    Context context = NewContext(parsed.address);
    if (!context)
        return nullptr;
    // The whole reply within the bound: no separate wait between its bytes.
    // The TCP connection is bounded by the same time.
    const uint32_t microseconds = uint32_t(kSimulatorReplyTimeoutMs) * 1000;
    // The timeout is split into whole seconds and the remaining microseconds: 1500 ms would become
    // 1 and 500000. modbus_connect has to stay last in the chain, since the timeout set before it
    // bounds the connection.
    if (modbus_set_slave(context.get(), parsed.address.unit) != 0 ||
        modbus_set_response_timeout(context.get(), microseconds / 1000000, microseconds % 1000000) != 0 ||
        modbus_set_byte_timeout(context.get(), 0, 0) != 0 || modbus_connect(context.get()) != 0)
        return nullptr;
    return std::make_unique<CModbusDevice>(parsed.address, std::move(context), std::move(lock));
}

LockRefusal ModbusDeviceRefusal(const std::string& text)
{
    const ParsedModbusAddress parsed = ParseModbusAddress(text);
    LockRefusal refusal;
    // The lock returned here is dropped at the end of the statement, so Kind::None says only that
    // it could be taken at that moment. Malformed text gives None as well; Validate reports that.
    if (parsed.ok())
        TakeLock(parsed.address, &refusal);
    return refusal;
}

namespace {

bool ServesTcp(const std::string& target)
{
    return std::string_view(target).starts_with(kModbusTcpPrefix);
}

bool ServesRtu(const std::string& target)
{
    return std::string_view(target).starts_with(kModbusRtuPrefix);
}

std::string Validate(const std::string& target)
{
    return ParseModbusAddress(target).error;
}

} // namespace

// A const at namespace scope is visible only in its own source file unless it is declared extern.
extern const BoardTransport kModbusTcpTransport{
    "Modbus TCP", kModbusTcpPrefix, ServesTcp, Validate, OpenModbusDevice, ModbusDeviceRefusal};
extern const BoardTransport kModbusRtuTransport{
    "Modbus RTU", kModbusRtuPrefix, ServesRtu, Validate, OpenModbusDevice, ModbusDeviceRefusal};

} // namespace quorvel
