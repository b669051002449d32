#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace zorvanta::testing {

// A directory made with mkdtemp for the sockets of one test, removed with its contents.
class TempDirectory {
public:
    TempDirectory();
    ~TempDirectory();
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    bool isValid() const { return !path_.empty(); }
    std::string file(std::string_view name) const;

private:
    std::filesystem::path path_;
};

// Lines read from a descriptor, each with a deadline; the descriptor is closed at the end.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line without its LF; nothing at the deadline or at the end of input.
    std::optional<std::string> next(std::chrono::milliseconds timeout);
    // The first line that starts with prefix; the lines before it are skipped.
    std::optional<std::string> waitFor(std::string_view prefix, std::chrono::milliseconds timeout);
    // Whether the writing end was closed before the deadline; lines still unread are dropped.
    bool waitForEnd(std::chrono::milliseconds timeout);

private:
    int fd_;
    std::string buffer_;
};

// zorvanta-upssim running as a child process with stdin at /dev/null and its stdout read line
// by line. The constructor waits for READY; the destructor stops the process with SIGTERM
// (SIGKILL when it does not end in time) and reaps it.
class UpsSimulatorProcess {
public:
    // How long a test waits for the simulator on a loaded machine.
    static constexpr std::chrono::milliseconds kWait{5000};

    explicit UpsSimulatorProcess(std::vector<std::string> arguments);
    ~UpsSimulatorProcess();
    UpsSimulatorProcess(const UpsSimulatorProcess&) = delete;
    UpsSimulatorProcess& operator=(const UpsSimulatorProcess&) = delete;

    // Whether READY was printed.
    bool isReady() const { return ready_; }
    // The slave path printed as PTY at start; empty without --pty.
    const std::string& ptyPath() const { return ptyPath_; }

    // The simulator's printed lines after READY (RECV, SEND, PTY-CLOSED ...).
    std::optional<std::string> nextLine(std::chrono::milliseconds timeout = kWait) {
        return output_.next(timeout);
    }
    std::optional<std::string> waitFor(std::string_view prefix,
                                       std::chrono::milliseconds timeout = kWait) {
        return output_.waitFor(prefix, timeout);
    }

private:
    struct Child {
        pid_t pid;
        int stdoutFd;
    };
    static Child spawn(std::vector<std::string> arguments);
    explicit UpsSimulatorProcess(Child child);

    pid_t pid_;
    LineReader output_;
    bool ready_ = false;
    std::string ptyPath_;
};

// A connection to the UNIX stream socket at path (the simulator's bus or control socket);
// -1 when nobody listens there.
int ConnectUnixSocket(const std::string& path);

// One command line sent to the simulator's control socket, and its one-line answer ("OK" or
// an error text); "no control socket" when nobody listens at socketPath.
std::string SendControlCommand(const std::string& socketPath, const std::string& command);

// Upper-case hex of bytes, as the simulator prints them, and back.
std::string HexOf(std::span<const std::uint8_t> bytes);
std::string HexOf(std::string_view bytes);
std::vector<std::uint8_t> BytesOfHex(std::string_view hex);

} // namespace zorvanta::testing
