#include "device/BoardDevice.h"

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
        if (rc < 0)
            return false;
        std::copy_n(buffer.begin(), out.size(), out.begin());
        return true;
    }

private:
    FileDescriptor m_fd;
};

// The board simulator: one message out, its reply back within the time
// bound. The socket never blocks: a simulator that has stopped reading makes
// requests fail, not hang.
class SimulatorSocket final : public IBoardDevice {
public:
    explicit SimulatorSocket(int fd) : m_fd(fd) {}

    bool Request(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out) override
    {
        if (m_broken)
            return false;
        const uint32_t sequence = ++m_sequence;
        const std::vector<uint8_t> message =
            sim::EncodeRequest(code, sequence, in, static_cast<uint16_t>(out.size()));
        const ssize_t sent = ::send(m_fd.get(), message.data(), message.size(), MSG_NOSIGNAL);
        if (sent != static_cast<ssize_t>(message.size())) {
            m_broken = sent < 0 && errno != EAGAIN && errno != EINTR;
            return false;
        }

        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline =
            Clock::now() + std::chrono::milliseconds(kSimulatorReplyTimeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - Clock::now());
            pollfd pfd{m_fd.get(), POLLIN, 0};
            if (left.count() <= 0 || ::poll(&pfd, 1, int(left.count())) != 1)
                return false;
            uint8_t buffer[sim::kReplyHeader + sim::kMaxPayload];
            const ssize_t n = ::recv(m_fd.get(), buffer, sizeof buffer, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                m_broken = true;  // the simulator went away
                return false;
            }
            if (n < 0)
                continue;
            const std::optional<sim::Reply> reply =
                sim::DecodeReply(std::span<const uint8_t>(buffer, size_t(n)));
            if (reply && reply->sequence != sequence)
                continue;  // the late reply to an earlier request
            if (!reply || !reply->ok || reply->output.size() != out.size())
                return false;
            std::copy(reply->output.begin(), reply->output.end(), out.begin());
            return true;
        }
    }

private:
    FileDescriptor m_fd;
    uint32_t m_sequence = 0;
    bool m_broken = false;
};

std::unique_ptr<IBoardDevice> OpenCharacterDevice(const std::string& path)
{
    FileDescriptor fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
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

} // namespace

std::unique_ptr<IBoardDevice> OpenBoardDevice(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return nullptr;
    if (S_ISCHR(st.st_mode))
        return OpenCharacterDevice(path);
    if (S_ISSOCK(st.st_mode))
        return OpenSimulatorSocket(path);
    return nullptr;
}

} // namespace quorvel
