/*
 * Runs the UPS simulator as a child process and gives tests the means to talk to it. The
 * simulator's stdout is a pipe whose read end goes to a LineReader; the constructor reads it up to
 * READY, and later calls take lines from the same buffer. The end of that pipe also tells the
 * destructor that the simulator is exiting. Apart from this, helpers connect to its UNIX sockets,
 * send control commands and convert bytes to hex and back.
 */
#include "UpsSimulatorProcess.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace zorvanta::testing {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Never below 0: poll() takes a negative timeout as no limit, while 0 makes it look once and
// return.
int millisecondsLeft(SteadyClock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

} // namespace

TempDirectory::TempDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zorvanta-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so it needs a string it may change. On failure
    // path_ stays empty, which isValid() reports and the destructor takes as nothing to remove.
    if (::mkdtemp(pattern.data()) != nullptr) {
        path_ = pattern;
    }
}

TempDirectory::~TempDirectory() {
    if (!path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}

std::string TempDirectory::file(std::string_view name) const {
    return (path_ / name).string();
}

LineReader::~LineReader() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::optional<std::string> LineReader::next(std::chrono::milliseconds timeout) {
    const auto deadline = SteadyClock::now() + timeout;
    for (;;) {
        // The buffer comes before the descriptor because one read can bring several lines: after
        // "PTY /dev/pts/3\nREADY\n" the second call returns READY without polling. A buffered line
        // is returned even with a timeout of 0.
        if (const std::size_t end = buffer_.find('\n'); end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return line;
        }
        pollfd entry{.fd = fd_, .events = POLLIN, .revents = 0};
        if (fd_ < 0 || ::poll(&entry, 1, millisecondsLeft(deadline)) <= 0) {
            return std::nullopt;
        }
        char chunk[1024];
        const ssize_t count = ::read(fd_, chunk, sizeof chunk);
        // End of input or an error; an unfinished last line stays in the buffer and is not
        // returned.
        if (count <= 0) {
            return std::nullopt;
        }
        buffer_.append(chunk, static_cast<std::size_t>(count));
    }
}

std::optional<std::string> LineReader::waitFor(std::string_view prefix,
                                               std::chrono::milliseconds timeout) {
    // One deadline covers the skipped lines too; a fresh timeout for each would let a chatty
    // simulator prolong the wait without end.
    const auto deadline = SteadyClock::now() + timeout;
    while (const auto line = next(std::chrono::milliseconds(millisecondsLeft(deadline)))) {
        if (line->starts_with(prefix)) {
            return line;
        }
    }
    return std::nullopt;
}

bool LineReader::waitForEnd(std::chrono::milliseconds timeout) {
    const auto deadline = SteadyClock::now() + timeout;
    buffer_.clear();
    for (;;) {
        pollfd entry{.fd = fd_, .events = POLLIN, .revents = 0};
        if (fd_ < 0 || ::poll(&entry, 1, millisecondsLeft(deadline)) <= 0) {
            return false;
        }
        // The output is read and thrown away, so that a writer blocked on a full pipe can go on to
        // its exit.
        char chunk[1024];
        if (::read(fd_, chunk, sizeof chunk) <= 0) {
            return true;
        }
    }
}

UpsSimulatorProcess::Child UpsSimulatorProcess::spawn(std::vector<std::string> arguments) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return {-1, -1};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::string program = ZORVANTA_UPSSIM;
    std::vector<char*> argv{program.data()};
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, ZORVANTA_UPSSIM, &actions, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The parent's write end is closed by now; if it stayed open, the pipe would never report its
    // end and waitForEnd() would always run to its deadline. After a failed spawn the read end is
    // still handed over, for LineReader to close.
    return {pid, out[0]};
}

UpsSimulatorProcess::UpsSimulatorProcess(std::vector<std::string> arguments)
    : UpsSimulatorProcess(spawn(std::move(arguments))) {}

UpsSimulatorProcess::UpsSimulatorProcess(Child child) : pid_(child.pid), output_(child.stdoutFd) {
    if (pid_ <= 0) {
        return;
    }
    // kWait applies to each line, not to the whole start. Silence for that long or the end of
    // output leaves ready_ false.
    while (const auto line = output_.next(kWait)) {
        if (line->starts_with("PTY ")) {
            ptyPath_ = line->substr(4);
        } else if (*line == "READY") {
            ready_ = true;
            break;
        }
    }
}

UpsSimulatorProcess::~UpsSimulatorProcess() {
    // kill() with a pid of -1 would signal every process this user may signal.
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, SIGTERM);
    // The simulator's stdout closes as it exits; a simulator that hangs is killed.
    if (!output_.waitForEnd(kWait)) {
        ::kill(pid_, SIGKILL);
    }
    ::waitpid(pid_, nullptr, 0);
}

std::string HexOf(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (const std::uint8_t byte : bytes) {
        // The high half comes first: 0x4B gives '4', then 'B'.
        hex.push_back(kDigits[byte >> 4U]);
        hex.push_back(kDigits[byte & 0xFU]);
    }
    return hex;
}

std::string HexOf(std::string_view bytes) {
    return HexOf(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::vector<std::uint8_t> BytesOfHex(std::string_view hex) {
    std::vector<std::uint8_t> bytes;
    // Takes whole pairs only, so "4B0" gives the single byte 0x4B. A pair without hex digits, such
    // as "zz", makes std::stoi throw.
    for (std::size_t at = 0; at + 1 < hex.size(); at += 2) {
        bytes.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(at, 2)), nullptr, 16)));
    }
    return bytes;
}

int ConnectUnixSocket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Leaves at least the last byte of sun_path zero, as the initializer set it, so the path stays
    // terminated.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string SendControlCommand(const std::string& socketPath, const std::string& command) {
    const int fd = ConnectUnixSocket(socketPath);
    if (fd < 0) {
        return "no control socket";
    }
    const std::string line = command + '\n';
    [[maybe_unused]] const auto sent = ::write(fd, line.data(), line.size());
    std::string answer;
    char c = 0;
    // Blocks until the LF or the end of the connection, with no deadline; if the connection ends
    // early, what came so far is the answer.
    while (::read(fd, &c, 1) == 1 && c != '\n') {
        answer.push_back(c);
    }
    ::close(fd);
    return answer;
}

} // namespace zorvanta::testing
