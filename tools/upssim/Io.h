#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvanta::upssim {

// Moves the complete lines (ending with LF, a CR before it dropped) from buffer to lines.
void takeLines(std::string& buffer, std::vector<std::string>& lines);

// Owns one file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// A UNIX stream socket listening at a path; the file goes away with the object.
class UnixListener {
public:
    UnixListener() = default;
    UnixListener(UnixListener&&) = default;
    UnixListener& operator=(UnixListener&&) = default;
    ~UnixListener();

    // Replaces a stale socket file at the path, but never any other kind of file.
    bool listen(const std::string& path, std::string& error);
    UniqueFd accept() const;
    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }

private:
    UniqueFd fd_;
    std::string path_;
};

// Text lines over a non-blocking descriptor: lines end with LF (a CR before it is dropped);
// what cannot be written at once waits for the next flush.
class LineChannel {
public:
    explicit LineChannel(UniqueFd fd);

    int fd() const { return fd_.get(); }
    // Reads what has arrived and appends the complete lines; false once the peer has gone.
    bool receive(std::vector<std::string>& lines);
    void send(std::string_view line);
    bool hasPendingOutput() const { return !output_.empty(); }
    // Writes what it can; false when the peer has gone.
    bool flush();

private:
    // A peer that reads nothing does not make the simulator grow without bound.
    static constexpr std::size_t kMaxBuffered = 1U << 20U;
    UniqueFd fd_;
    std::string input_;
    std::string output_;
};

// A pseudo-terminal with both ends in raw mode. The simulator keeps the slave open as well,
// so the line does not hang up while the program closes and reopens it.
class Pty {
public:
    bool open(std::string& error);
    void close();
    bool isOpen() const { return static_cast<bool>(master_); }
    int masterFd() const { return master_.get(); }
    const std::string& slavePath() const { return slavePath_; }

    // The bytes the program has written; empty when none.
    std::string read();
    // Drops what the line cannot take at once, as a line with nobody listening would.
    void write(std::string_view bytes);

private:
    UniqueFd master_;
    UniqueFd slave_;
    std::string slavePath_;
};

} // namespace zorvanta::upssim
