#include "TermiosSerialPort.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace zorvanta::platform {

namespace {

using Clock = std::chrono::steady_clock;

std::string systemError(int error) {
    return std::strerror(error);
}

int millisecondsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<decltype(left)>(left, 0));
}

// Waits until fd is ready for `events` or the deadline passes. Returns the revents, 0 on
// time-out, -1 on error.
int waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, millisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        return ready <= 0 ? ready : entry.revents;
    }
}

// 2400 baud, 8 data bits, no parity, one stop bit, no flow control, no line editing.
bool configureForUps(int fd, std::string& error) {
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) {
        error = systemError(errno);
        return false;
    }
    ::cfmakeraw(&settings);
    settings.c_cflag &= ~static_cast<tcflag_t>(PARENB | CSTOPB | CSIZE | CRTSCTS);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (::cfsetispeed(&settings, B2400) != 0 || ::cfsetospeed(&settings, B2400) != 0 ||
        ::tcsetattr(fd, TCSANOW, &settings) != 0) {
        error = systemError(errno);
        return false;
    }
    return true;
}

} // namespace

SerialOpenResult openSerialPort(const std::string& devicePath) {
    SerialOpenResult result;
    const int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        result.error = systemError(errno);
        return result;
    }
    // The port is the program's alone while it is open, as another monitor would disturb
    // every exchange.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        result.inUse = errno == EWOULDBLOCK;
        result.error = systemError(errno);
        ::close(fd);
        return result;
    }
    ::ioctl(fd, TIOCEXCL);
    if (!configureForUps(fd, result.error)) {
        ::close(fd);
        return result;
    }
    result.port = std::make_unique<TermiosSerialPort>(fd);
    return result;
}

TermiosSerialPort::TermiosSerialPort(int fd) : fd_(fd) {}

TermiosSerialPort::~TermiosSerialPort() {
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
}

std::optional<std::size_t> TermiosSerialPort::write(std::span<const std::uint8_t> bytes,
                                                    std::chrono::milliseconds completionWait) {
    const auto deadline = Clock::now() + completionWait;
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd_, bytes.data() + written, bytes.size() - written);
        if (count > 0) {
            written += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 && errno != EAGAIN) {
            return std::nullopt;
        }
        const int events = waitFor(fd_, POLLOUT, deadline);
        if (events <= 0 || (events & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            // Not completed in time: what is still queued must not reach the UPS later.
            ::tcflush(fd_, TCOFLUSH);
            return std::nullopt;
        }
    }
    return written;
}

std::optional<std::size_t> TermiosSerialPort::read(std::span<std::uint8_t> buffer,
                                                   std::chrono::milliseconds completionWait) {
    const auto deadline = Clock::now() + std::min(completionWait, kReadTotalTimeout);
    std::size_t bytesRead = 0;
    const auto soFar = [&]() -> std::optional<std::size_t> {
        return bytesRead == 0 ? std::nullopt : std::optional(bytesRead);
    };
    while (bytesRead < buffer.size()) {
        // A raw tty reads 0 both when nothing is there and at a hang-up: ask poll() first.
        const int events = waitFor(fd_, POLLIN, deadline);
        if (events == 0) {
            break;
        }
        if (events < 0 || (events & POLLIN) == 0) {
            // Hang-up or error with nothing left to read.
            return soFar();
        }
        const ssize_t count = ::read(fd_, buffer.data() + bytesRead, buffer.size() - bytesRead);
        if (count > 0) {
            bytesRead += static_cast<std::size_t>(count);
        } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
            // The device went away (a pty whose other end closed reads EIO).
            return soFar();
        }
    }
    return bytesRead;
}

bool TermiosSerialPort::setModemLine(int line, bool raised) {
    return ::ioctl(fd_, raised ? TIOCMBIS : TIOCMBIC, &line) == 0;
}

bool TermiosSerialPort::setDtr(bool raised) {
    return setModemLine(TIOCM_DTR, raised);
}

bool TermiosSerialPort::setRts(bool raised) {
    return setModemLine(TIOCM_RTS, raised);
}

bool TermiosSerialPort::purge() {
    return ::tcflush(fd_, TCIOFLUSH) == 0;
}

bool serialPortPresent(const std::string& devicePath) {
    struct stat node {};
    if (::stat(devicePath.c_str(), &node) != 0 || !S_ISCHR(node.st_mode)) {
        return false;
    }
    // The kernel's record of the device; pseudo-terminals have none.
    const std::filesystem::path record = "/sys/dev/char/" + std::to_string(major(node.st_rdev)) +
                                         ':' + std::to_string(minor(node.st_rdev));
    std::error_code error;
    if (!std::filesystem::exists(record, error)) {
        return true;
    }
    if (std::filesystem::read_symlink(record / "subsystem", error).filename() != "tty") {
        return false;
    }
    // A UART port reports its chip; 0 means the kernel found none behind the node.
    std::ifstream type(record / "type");
    int chip = 0;
    return !(type >> chip) || chip != 0;
}

} // namespace zorvanta::platform
