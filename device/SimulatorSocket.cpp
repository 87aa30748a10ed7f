// The board simulator's Unix-domain socket: one message out, its reply back
// within the time bound.

#include "device/BoardLock.h"
#include "device/BoardTransport.h"
#include "device/FileDescriptor.h"
#include "device/SimFraming.h"

#include <chrono>
#include <cerrno>
#include <cstring>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace quorvel {
namespace {

// The socket never blocks: a simulator that has stopped reading makes
// requests fail, not hang.
class SimulatorSocket final : public IBoardDevice {
public:
    // Takes over fd, which must already be connected and non-blocking.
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
        // A broken connection is not made again here; the board has to be reopened.
        if (m_broken)
            return RequestOutcome::Gone;
        // Counted up before anything is sent, so a request that fails or times out has used its
        // number and the next one differs from it.
        const uint32_t sequence = ++m_sequence;
        const std::vector<uint8_t> message =
            sim::EncodeRequest(code, sequence, in, static_cast<uint16_t>(out.size()));
        // Without MSG_NOSIGNAL, writing to a simulator that has closed its end would raise
        // SIGPIPE, which by default ends the program; this way send fails with EPIPE.
        const ssize_t sent = ::send(m_fd.get(), message.data(), message.size(), MSG_NOSIGNAL);
        if (sent != static_cast<ssize_t>(message.size())) {
            if (sent < 0 && errno == EAGAIN)
                return RequestOutcome::TimedOut;  // the simulator has stopped reading
            // A short or interrupted send fails just this request. Other errors mark the
            // connection as broken for good.
            m_broken = sent < 0 && errno != EINTR;
            return m_broken ? RequestOutcome::Gone : RequestOutcome::Failed;
        }

        using Clock = std::chrono::steady_clock;
        // Set once, outside the loop, so signals and late replies cannot stretch the wait.
        const Clock::time_point deadline =
            Clock::now() + std::chrono::milliseconds(kSimulatorReplyTimeoutMs);
        for (;;) {
            // The cast cuts off fractions, so less than a millisecond left counts as none. The
            // test below also keeps a negative time from poll, which would take it as waiting
            // without limit.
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
            // 7 + 64 = 71 bytes, the largest reply DecodeReply accepts. One recv on this kind of
            // socket returns one message.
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
            // Comes before the look at ok, so a late failure does not fail this request. If
            // request 5 timed out, request 6 skips reply 5 and waits on for its own.
            if (reply && reply->sequence != sequence)
                continue;  // the late reply to an earlier request
            // The sizes must match exactly, since the copy below relies on it to stay within out.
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

bool IsSocket(const std::string& path)
{
    // stat follows symbolic links, so a link to a socket counts as one.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

std::unique_ptr<IBoardDevice> Open(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path has to hold the path and its ending NUL: of its 108 bytes on Linux, 107 are left
    // for the path.
    if (path.size() >= sizeof address.sun_path)
        return nullptr;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // The lock comes before the connection, so a board that is held is not connected to.
    std::unique_ptr<CBoardLock> lock = CBoardLock::Take(path);
    if (!lock)
        return nullptr;
    FileDescriptor fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0 ||
        ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return nullptr;
    // release() hands the descriptor over; otherwise fd would close it on return while the new
    // object still uses it.
    return WithBoardLock(std::move(lock), std::make_unique<SimulatorSocket>(fd.release()));
}

} // namespace

extern const BoardTransport kSimulatorSocketTransport{
    "simulator socket", {}, IsSocket, nullptr, Open, BoardNodeRefusal};

} // namespace quorvel
