#include "device/BoardDevice.h"

#include "device/BoardLock.h"
#include "device/ModbusAddress.h"
#include "device/ModbusDevice.h"
#include "device/SimFraming.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quorvel {
namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() { if (m_fd >= 0) ::close(m_fd); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// What an ioctl's error says of the board: unplugged (the driver's device
// went away or stopped working), no answer in time, or a request it refused.
RequestOutcome IoctlOutcome(int error)
{
    switch (error) {
    case ENODEV:
    case ENXIO:
    case EIO:
    case ENOENT:
    case ESHUTDOWN:
    case EBADF:
        return RequestOutcome::Gone;
    case ETIMEDOUT:
        return RequestOutcome::TimedOut;
    default:
        return RequestOutcome::Failed;
    }
}

// A kernel driver: the request code is the ioctl number and the argument a
// buffer that carries the input in and the output back.
class CharacterDevice final : public IBoardDevice {
public:
    explicit CharacterDevice(int fd) : m_fd(fd) {}

    bool Request(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out) override
    {
        std::vector<uint8_t> buffer(std::max(in.size(), out.size()));
        std::copy(in.begin(), in.end(), buffer.begin());
        int rc;
        do {
            rc = ::ioctl(m_fd.get(), static_cast<unsigned long>(code), buffer.data());
        } while (rc < 0 && errno == EINTR);
        if (rc < 0) {
            m_outcome = IoctlOutcome(errno);
            return false;
        }
        std::copy_n(buffer.begin(), out.size(), out.begin());
        m_outcome = RequestOutcome::Ok;
        return true;
    }

    std::optional<RequestOutcome> LastOutcome() const override { return m_outcome; }

private:
    FileDescriptor m_fd;
    RequestOutcome m_outcome = RequestOutcome::Ok;
};

// The board simulator: one message out, its reply back within the time
// bound. The socket never blocks: a simulator that has stopped reading makes
// requests fail, not hang.
class SimulatorSocket final : public IBoardDevice {
public:
    explicit SimulatorSocket(int fd) : m_fd(fd) {}

    bool Request(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out) override
    {
        m_outcome = Exchange(code, in, out);
        return m_outcome == RequestOutcome::Ok;
    }

    std::optional<RequestOutcome> LastOutcome() const override { return m_outcome; }

private:
    RequestOutcome Exchange(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out)
    {
        if (m_broken)
            return RequestOutcome::Gone;
        const uint32_t sequence = ++m_sequence;
        const std::vector<uint8_t> message =
            sim::EncodeRequest(code, sequence, in, static_cast<uint16_t>(out.size()));
        const ssize_t sent = ::send(m_fd.get(), message.data(), message.size(), MSG_NOSIGNAL);
        if (sent != static_cast<ssize_t>(message.size())) {
            if (sent < 0 && errno == EAGAIN)
                return RequestOutcome::TimedOut;  // the simulator has stopped reading
            m_broken = sent < 0 && errno != EINTR;
            return m_broken ? RequestOutcome::Gone : RequestOutcome::Failed;
        }

        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline =
            Clock::now() + std::chrono::milliseconds(kSimulatorReplyTimeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - Clock::now());
            if (left.count() <= 0)
                return RequestOutcome::TimedOut;
            pollfd pfd{m_fd.get(), POLLIN, 0};
            const int ready = ::poll(&pfd, 1, int(left.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready == 0)
                return RequestOutcome::TimedOut;
            if (ready < 0)
                return RequestOutcome::Failed;
            uint8_t buffer[sim::kReplyHeader + sim::kMaxPayload];
            const ssize_t n = ::recv(m_fd.get(), buffer, sizeof buffer, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                m_broken = true;  // the simulator went away
                return RequestOutcome::Gone;
            }
            if (n < 0)
                continue;
            const std::optional<sim::Reply> reply =
                sim::DecodeReply(std::span<const uint8_t>(buffer, size_t(n)));
            if (reply && reply->sequence != sequence)
                continue;  // the late reply to an earlier request
            if (!reply || !reply->ok || reply->output.size() != out.size())
                return RequestOutcome::Failed;
            std::copy(reply->output.begin(), reply->output.end(), out.begin());
            return RequestOutcome::Ok;
        }
    }

    FileDescriptor m_fd;
    uint32_t m_sequence = 0;
    bool m_broken = false;
    RequestOutcome m_outcome = RequestOutcome::Ok;
};

std::unique_ptr<IBoardDevice> OpenCharacterDevice(const std::string& path)
{
    FileDescriptor fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0)
        return nullptr;
    return std::make_unique<CharacterDevice>(fd.release());
}

std::unique_ptr<IBoardDevice> OpenSimulatorSocket(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return nullptr;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    FileDescriptor fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0 ||
        ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return nullptr;
    return std::make_unique<SimulatorSocket>(fd.release());
}

// A board with the lock of its node, held while it is open.
class LockedDevice final : public IBoardDevice {
public:
    LockedDevice(std::unique_ptr<CBoardLock> lock, std::unique_ptr<IBoardDevice> device)
        : m_lock(std::move(lock)), m_device(std::move(device))
    {
    }

    bool Request(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out) override
    {
        return m_device->Request(code, in, out);
    }

    std::optional<RequestOutcome> LastOutcome() const override { return m_device->LastOutcome(); }
    std::string LastError() const override { return m_device->LastError(); }

private:
    std::unique_ptr<CBoardLock> m_lock;
    std::unique_ptr<IBoardDevice> m_device;
};

} // namespace

RequestOutcome OutcomeOf(const IBoardDevice& device, bool result)
{
    if (result)
        return RequestOutcome::Ok;
    const std::optional<RequestOutcome> told = device.LastOutcome();
    return told && *told != RequestOutcome::Ok ? *told : RequestOutcome::Failed;
}

std::unique_ptr<IBoardDevice> OpenBoardDevice(const std::string& path)
{
    if (IsModbusTarget(path))
        return OpenModbusDevice(path);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode)))
        return nullptr;
    std::unique_ptr<CBoardLock> lock = CBoardLock::Take(path);
    if (!lock)
        return nullptr;
    std::unique_ptr<IBoardDevice> device =
        S_ISCHR(st.st_mode) ? OpenCharacterDevice(path) : OpenSimulatorSocket(path);
    if (!device)
        return nullptr;
    return std::make_unique<LockedDevice>(std::move(lock), std::move(device));
}

bool BoardHeldByOther(const std::string& path)
{
    return IsModbusTarget(path) ? ModbusDeviceHeld(path) : BoardNodeHeld(path);
}

} // namespace quorvel
