// A kernel driver's character device: the nine requests are ioctl calls.

#include "device/BoardLock.h"
#include "device/BoardTransport.h"
#include "device/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

namespace quorvel {
namespace {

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

// The request code is the ioctl number and the argument a buffer that
// carries the input in and the output back.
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

bool IsCharacterDevice(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// The node itself is locked: whoever can hold that lock can open the board
// anyway, unlike a lock file in a folder anyone may write.
std::unique_ptr<IBoardDevice> Open(const std::string& path)
{
    FileDescriptor fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0)
        return nullptr;
    std::unique_ptr<CBoardLock> lock = CBoardLock::TakeOpenNode(fd.get());
    if (!lock)
        return nullptr;
    return WithBoardLock(std::move(lock), std::make_unique<CharacterDevice>(fd.release()));
}

} // namespace

extern const BoardTransport kCharacterDeviceTransport{
    "character device", {}, IsCharacterDevice, nullptr, Open, BoardNodeRefusal};

} // namespace quorvel
