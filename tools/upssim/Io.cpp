/*
 * Wraps the sockets, line buffers and pseudo-terminal that the simulator polls. Descriptors are
 * held by owning objects, and those made here are non-blocking, so a read or write that cannot
 * proceed returns to the event loop instead of stalling it. Setup functions build in local
 * variables and move the result into members only after the last step succeeds, so an early return
 * closes what was opened and leaves the object as it was.
 */
#include "Io.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

namespace zorvanta::upssim {

namespace {

// Reads errno, so it has to run before any cleanup call that could change it.
std::string systemError(std::string_view what) {
    return std::string(what) + ": " + std::strerror(errno);
}

bool makeRaw(int fd) {
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) {
        return false;
    }
    cfmakeraw(&settings);
    return tcsetattr(fd, TCSANOW, &settings) == 0;
}

} // namespace

// An unfinished last line stays in the buffer: "a\r\nb" yields "a" and leaves "b" for later data.
void takeLines(std::string& buffer, std::vector<std::string>& lines) {
    std::size_t end = 0;
    while ((end = buffer.find('\n')) != std::string::npos) {
        std::string line = buffer.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(std::move(line));
        buffer.erase(0, end + 1);
    }
}

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

UnixListener::~UnixListener() {
    // A moved-from listener has no descriptor, so it does not delete the path now served by its
    // successor.
    if (fd_ && !path_.empty()) {
        ::unlink(path_.c_str());
    }
}

bool UnixListener::listen(const std::string& path, std::string& error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The strict limit leaves room for a terminating zero, which the zeroed address supplies since
    // copy() adds none.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        error = "socket path is empty or too long: " + path;
        return false;
    }
    path.copy(address.sun_path, path.size());

    struct stat existing {};
    // lstat does not follow symbolic links, so a link at the path is itself seen as no socket and
    // kept.
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            error = "not a socket, left alone: " + path;
            return false;
        }
        ::unlink(path.c_str());
    }

    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) {
        error = systemError("socket");
        return false;
    }
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = systemError("bind " + path);
        return false;
    }
    if (::listen(fd.get(), 4) != 0) {
        // The bind has already created the file, and path_ is not set yet, so the destructor would
        // not remove it.
        error = systemError("listen " + path);
        ::unlink(path.c_str());
        return false;
    }
    fd_ = std::move(fd);
    path_ = path;
    return true;
}

UniqueFd UnixListener::accept() const {
    return UniqueFd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
}

LineChannel::LineChannel(UniqueFd fd) : fd_(std::move(fd)) {
    const int flags = ::fcntl(fd_.get(), F_GETFL);
    ::fcntl(fd_.get(), F_SETFL, flags | O_NONBLOCK);
}

bool LineChannel::receive(std::vector<std::string>& lines) {
    std::array<char, 4096> buffer{};
    const ssize_t count = ::read(fd_.get(), buffer.data(), buffer.size());
    if (count == 0) {
        return false;
    }
    if (count < 0) {
        // Having no data yet, or being interrupted by a signal, does not mean that the peer has
        // gone.
        return errno == EAGAIN || errno == EINTR;
    }
    input_.append(buffer.data(), static_cast<std::size_t>(count));
    takeLines(input_, lines);
    // Only an unfinished line can remain here; when it passes the limit, all of it is discarded.
    if (input_.size() > kMaxBuffered) {
        input_.clear();
    }
    return true;
}

void LineChannel::send(std::string_view line) {
    // A line is queued whole or not at all, so overflow never leaves a cut line in the stream.
    if (output_.size() + line.size() + 1 > kMaxBuffered) {
        return;
    }
    output_.append(line);
    output_.push_back('\n');
    flush();
}

bool LineChannel::flush() {
    while (!output_.empty()) {
        // Without MSG_NOSIGNAL, writing to a closed peer would raise SIGPIPE, which ends the
        // process by default.
        const ssize_t count = ::send(fd_.get(), output_.data(), output_.size(), MSG_NOSIGNAL);
        if (count < 0) {
            return errno == EAGAIN || errno == EINTR;
        }
        output_.erase(0, static_cast<std::size_t>(count));
    }
    return true;
}

bool Pty::open(std::string& error) {
    UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!master) {
        error = systemError("posix_openpt");
        return false;
    }
    if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) {
        error = systemError("grantpt/unlockpt");
        return false;
    }
    const char* name = ::ptsname(master.get());
    if (name == nullptr) {
        error = systemError("ptsname");
        return false;
    }
    // ptsname returns a static buffer that a later call may overwrite, hence the copy.
    std::string path(name);
    UniqueFd slave(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    // Without raw mode on the slave the line discipline turns CR into LF.
    if (!slave || !makeRaw(master.get()) || !makeRaw(slave.get())) {
        error = systemError("raw mode on " + path);
        return false;
    }
    master_ = std::move(master);
    slave_ = std::move(slave);
    slavePath_ = std::move(path);
    return true;
}

void Pty::close() {
    master_.reset();
    slave_.reset();
    slavePath_.clear();
}

std::string Pty::read() {
    std::array<char, 512> buffer{};
    const ssize_t count = ::read(master_.get(), buffer.data(), buffer.size());
    return count > 0 ? std::string(buffer.data(), static_cast<std::size_t>(count)) : std::string();
}

void Pty::write(std::string_view bytes) {
    if (master_ && !bytes.empty()) {
        // A short or failed write loses bytes, as a line with nobody listening would.
        [[maybe_unused]] const ssize_t written = ::write(master_.get(), bytes.data(), bytes.size());
    }
}

} // namespace zorvanta::upssim
