#include "DeviceLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace zorvanta::platform {

namespace {

class FlockDeviceLock final : public DeviceLock {
public:
    explicit FlockDeviceLock(int fd) : fd_(fd) {}
    ~FlockDeviceLock() override { ::close(fd_); }
    FlockDeviceLock(const FlockDeviceLock&) = delete;
    FlockDeviceLock& operator=(const FlockDeviceLock&) = delete;

private:
    const int fd_;
};

class FlockDeviceLocks final : public DeviceLocks {
public:
    DeviceLockResult tryLock(const std::string& path) override {
        // Read-only and without creating anything: a device node that is gone stays gone, and
        // a user who may read the device may lock it.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) {
            return {nullptr, DeviceLockStatus::Failed, std::strerror(errno)};
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK) {
                return {nullptr, DeviceLockStatus::InUse, {}};
            }
            return {nullptr, DeviceLockStatus::Failed, std::strerror(error)};
        }
        return {std::make_unique<FlockDeviceLock>(fd), DeviceLockStatus::Taken, {}};
    }
};

} // namespace

std::unique_ptr<DeviceLocks> createSystemDeviceLocks() {
    return std::make_unique<FlockDeviceLocks>();
}

} // namespace zorvanta::platform
