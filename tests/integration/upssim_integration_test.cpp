// The simulator executable as the monitor meets it: over its pseudo-terminal, over the
// simulated HID bus, and scripted through its control socket.

#include "ProgramLaunch.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

// POSIX leaves it to the program to declare this; it is handed to posix_spawn so that the
// simulator inherits the test's environment.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// 47 characters with the opening parenthesis and the CR. The tests derive report counts and
// cut-off points from this length.
constexpr std::string_view kDefaultStatus = "(228.0 228.0 228.0 011 50.0 13.5 25.0 00001001\r";
constexpr auto kWait = 3s;

// Clamped at 0 because poll takes a negative timeout as "wait without limit", which would hang a
// test whose deadline has just passed.
int remainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// Lines from a descriptor, each read with a deadline.
class LineReader {
public:
    // Takes ownership of the descriptor, which the destructor closes; copying is deleted so that
    // it is not closed twice. A -1 from connectUnix is accepted, and the tests check fd() where it
    // matters.
    explicit LineReader(int fd) : fd_(fd) {}
    ~LineReader() { ::close(fd_); }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    int fd() const { return fd_; }

    // Returns a line without its newline. Timeout, end of file and read errors all give nullopt.
    // The deadline is fixed once, so input trickling in without a newline does not extend the
    // wait.
    std::optional<std::string> next(std::chrono::milliseconds timeout = kWait) {
        const auto deadline = Clock::now() + timeout;
        while (true) {
            // The buffer is searched before polling because one read can bring several lines; the
            // later ones would otherwise wait for new input that may not come.
            if (const std::size_t end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            pollfd pfd{.fd = fd_, .events = POLLIN, .revents = 0};
            if (::poll(&pfd, 1, remainingMs(deadline)) <= 0) {
                return std::nullopt;
            }
            char chunk[1024];
            const ssize_t count = ::read(fd_, chunk, sizeof chunk);
            if (count <= 0) {
                return std::nullopt;
            }
            buffer_.append(chunk, static_cast<std::size_t>(count));
        }
    }

    // The first line starting with prefix; the lines before it are skipped.
    std::optional<std::string> waitFor(std::string_view prefix,
                                       std::chrono::milliseconds timeout = kWait) {
        // One deadline covers the whole search, however many lines are skipped. Skipped lines are
        // gone for later calls, so tests must ask for lines in the order the simulator prints
        // them.
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            const auto line = next(std::chrono::milliseconds(remainingMs(deadline)));
            if (!line) {
                return std::nullopt;
            }
            if (line->starts_with(prefix)) {
                return line;
            }
        }
        return std::nullopt;
    }

    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the test program. It works on sockets only, so this is not for the stdout pipe. A failed
    // ASSERT leaves just this function; the calling test goes on.
    void send(std::string_view line) {
        const std::string text = std::string(line) + '\n';
        ASSERT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(text.size()));
    }

private:
    int fd_;
    std::string buffer_;
};

int connectUnix(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zeroed and the last byte is left alone, so the path stays NUL-terminated; a
    // longer path is cut.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The simulator running as a child process, its stdout read line by line, stdin at EOF or
// closed.
class SimulatorProcess {
public:
    // AtEnd gives the child /dev/null, where the first read reports end of file. Closed leaves
    // descriptor 0 free, so the next file the child opens can receive that number.
    enum class Stdin { AtEnd, Closed };

    explicit SimulatorProcess(std::vector<std::string> arguments, Stdin input = Stdin::AtEnd) {
        int out[2];
        // Close-on-exec keeps both original pipe ends out of the simulator. The dup2 copy on its
        // stdout does not carry the flag and stays open. The parent closes its own write end after
        // the spawn, otherwise reading would not reach end of file when the child exits.
        if (::pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (input == Stdin::AtEnd) {
            posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        } else {
            posix_spawn_file_actions_addclose(&actions, STDIN_FILENO);
        }
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        // The program path becomes argv[0]. It must be inserted before the pointers are collected,
        // since inserting moves the strings and would leave earlier pointers dangling.
        arguments.insert(arguments.begin(), ZORVANTA_UPSSIM);
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, ZORVANTA_UPSSIM, &actions, nullptr, argv.data(), environ) != 0) {
            // The pid is unspecified after a failed spawn; -1 tells the destructor that there is
            // no child to end.
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        output_.emplace(out[0]);
    }

    ~SimulatorProcess() {
        // The check for a positive pid matters: kill with -1 would signal every process the user
        // may signal. The zero-timeout wait collects a child that has already ended; otherwise it
        // is killed and then waited for, so no zombie remains.
        if (pid_ > 0 && !waitForExit(0ms)) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    LineReader& output() { return *output_; }
    pid_t pid() const { return pid_; }

    // The exit status, as StatusOf gives it, once the process has ended within the timeout.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout) {
        const std::optional<int> status = zorvanta::testing::WaitForExit(pid_, timeout);
        if (status) {
            // Once the exit has been collected the system may give the pid to another process, so
            // the destructor must not signal it.
            pid_ = -1;
        }
        return status;
    }

private:
    pid_t pid_ = -1;
    std::optional<LineReader> output_;
};

// The terminal side of the simulator's pty, in raw mode as the monitor's serial link sets it.
class Terminal {
public:
    // O_NOCTTY keeps the pty from becoming the controlling terminal of the test program.
    explicit Terminal(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        // Without raw mode the line discipline would turn a received CR into a newline, echo the
        // simulator's bytes back to it and hold input until a line ends, so ask() would not see
        // its CR.
        termios settings{};
        if (fd_ >= 0 && ::tcgetattr(fd_, &settings) == 0) {
            ::cfmakeraw(&settings);
            ::tcsetattr(fd_, TCSANOW, &settings);
        }
    }
    ~Terminal() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool isOpen() const { return fd_ >= 0; }

    // Sends a command and collects what comes back until a CR or the timeout.
    std::string ask(std::string_view command, std::chrono::milliseconds timeout = 1s) {
        // The command must bring its own CR. Writing fails once the simulator has closed its side
        // of the pty, and the vanish test relies on this text to see that.
        if (::write(fd_, command.data(), command.size()) != static_cast<ssize_t>(command.size())) {
            return "write failed";
        }
        std::string reply;
        const auto deadline = Clock::now() + timeout;
        // A reply without a CR is returned as far as it came, which is how the tests observe half,
        // garbled and absent replies. Such a call lasts the full timeout unless the pty closes,
        // hence the shorter 300 ms there.
        while (reply.find('\r') == std::string::npos) {
            pollfd pfd{.fd = fd_, .events = POLLIN, .revents = 0};
            if (::poll(&pfd, 1, remainingMs(deadline)) <= 0) {
                break;
            }
            char chunk[256];
            const ssize_t count = ::read(fd_, chunk, sizeof chunk);
            if (count <= 0) {
                break;
            }
            reply.append(chunk, static_cast<std::size_t>(count));
        }
        return reply;
    }

private:
    int fd_;
};

std::string hexOf(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (const char c : bytes) {
        // Where char is signed, a byte from 0x80 up would be negative and index outside the
        // digits. 'Q' is 0x51 and gives "51", so "Q1\r" becomes "51310D".
        const auto value = static_cast<unsigned char>(c);
        hex.push_back(kDigits[value >> 4U]);
        hex.push_back(kDigits[value & 0xFU]);
    }
    return hex;
}

std::string bytesOf(std::string_view hex) {
    std::string bytes;
    // Takes two digits at a time, so "2832" gives "(2". An odd last digit is dropped, and stoi
    // throws if a pair does not begin with a hex digit.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

struct HidReply {
    std::string data;               // the data bytes of every IN report, joined
    std::vector<std::string> lines; // every line, the IN reports included
    // Measured from the arrival of the first IN report to that of the last; zero when there was
    // only one.
    Clock::duration firstToLast{};
};

// Collects the UPS's IN reports until one holds the CR, or another message or silence ends
// the reply.
HidReply collectHidReply(LineReader& bus, std::chrono::milliseconds silence = 500ms) {
    HidReply reply;
    std::optional<Clock::time_point> first;
    // The silence limit applies to each line afresh, not to the whole reply, so a slowly paced
    // reply is still collected in full.
    while (const auto line = bus.next(silence)) {
        // Stored before the check below, so the message that ended the reply, such as "REMOVE 1",
        // is kept as the last line for the caller.
        reply.lines.push_back(*line);
        if (!line->starts_with("IN 1 ")) {
            break;
        }
        const Clock::time_point now = Clock::now();
        first = first.value_or(now);
        reply.firstToLast = now - *first;
        // The five characters cut off are "IN 1 "; the rest is the report's bytes in hex.
        reply.data += bytesOf(line->substr(5));
        // The whole report is added before the CR is looked for, so the NUL padding behind the CR
        // stays in the data and the tests expect it.
        if (reply.data.find('\r') != std::string::npos) {
            break;
        }
    }
    return reply;
}

class UpssimProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name into this array, so it cannot be a string literal. Each
        // test gets a directory of its own, and the short path leaves room within the length limit
        // of a Unix socket address.
        char pattern[] = "/tmp/upssim-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        directory = pattern;
    }
    // Runs before the fixture's members are destroyed, so a simulator that is still running loses
    // its directory first and is ended afterwards.
    void TearDown() override { std::filesystem::remove_all(directory); }

    std::string path(const char* name) const { return (directory / name).string(); }

    // Starts the simulator and waits until it is ready; the PTY path when it has one.
    std::string start(std::vector<std::string> arguments,
                      SimulatorProcess::Stdin input = SimulatorProcess::Stdin::AtEnd) {
        process = std::make_unique<SimulatorProcess>(std::move(arguments), input);
        std::string ptyPath;
        // The loop also ends when the output stops or the simulator exits. ready then stays false,
        // which is why tests assert it before using the result. A PTY line is picked up only if it
        // comes before READY.
        while (const auto line = process->output().next()) {
            if (line->starts_with("PTY ")) {
                ptyPath = line->substr(4);
            }
            if (*line == "READY") {
                ready = true;
                break;
            }
        }
        return ptyPath;
    }

    std::filesystem::path directory;
    std::unique_ptr<SimulatorProcess> process;
    bool ready = false;
};

TEST_F(UpssimProcessTest, AnswersOverItsPseudoTerminal) {
    const std::string ptyPath = start({"--pty"});
    ASSERT_TRUE(ready);
    Terminal terminal(ptyPath);
    ASSERT_TRUE(terminal.isOpen());

    EXPECT_EQ(terminal.ask("Q1\r"), kDefaultStatus);
    // The simulator logs the bytes it received and sent in hex, so both directions are checked
    // apart from what the terminal saw.
    EXPECT_EQ(process->output().waitFor("RECV "), "RECV 51310D");
    EXPECT_EQ(process->output().waitFor("SEND "), "SEND " + hexOf(kDefaultStatus));

    EXPECT_EQ(terminal.ask("F\r"), "#220.0 003 12.00 50.0\r");
    EXPECT_EQ(terminal.ask("I\r"), "# UPSSIM POWER    SIM-650    VER 1.0   \r");
    // A command the simulator does not accept comes back unchanged, CR included.
    EXPECT_EQ(terminal.ask("ZZ\r"), "ZZ\r");
    // An accepted action has no reply; its effect shows in the next status.
    EXPECT_EQ(terminal.ask("TL\r", 300ms), "");
    // The sixth status digit is now set: 00001001 has become 00001101. QS is answered in the same
    // form as Q1.
    EXPECT_EQ(terminal.ask("QS\r"), "(228.0 228.0 228.0 011 50.0 13.5 25.0 00001101\r");
}

TEST_F(UpssimProcessTest, OptionsChooseWhatIsAnswered) {
    // The --run command is carried out at start, so mains is already off for the first status that
    // gets answered.
    const std::string ptyPath =
        start({"--pty", "--protocol=megatec", "--answer-after", "3", "--reject", "TL", "--no-info",
               "--rated-battery", "24", "--run", "set mains off"});
    ASSERT_TRUE(ready);
    Terminal terminal(ptyPath);
    EXPECT_EQ(terminal.ask("QS\r"), "QS\r");
    EXPECT_EQ(terminal.ask("Q1\r"), "Q1\r");
    EXPECT_EQ(terminal.ask("Q1\r"), "Q1\r");
    // Earlier status queries were only echoed. This one shows the options together: input 000.0
    // and a leading 1 for mains off, and 27.0 V, twice the default 13.5, for a rated battery of 24
    // instead of 12.
    EXPECT_EQ(terminal.ask("Q1\r"), "(000.0 228.0 228.0 011 50.0 27.0 25.0 10001001\r");
    EXPECT_EQ(terminal.ask("TL\r"), "TL\r");
    EXPECT_EQ(terminal.ask("I\r"), "I\r");
    EXPECT_EQ(terminal.ask("F\r"), "#220.0 003 24.00 50.0\r");
}

TEST_F(UpssimProcessTest, ServesTheUpsAndOtherDevicesOnTheHidBus) {
    start({"--hid-bus", path("hid"), "--extra-device", "046D:C52B:Mouse"});
    ASSERT_TRUE(ready);
    LineReader bus(connectUnix(path("hid")));
    ASSERT_GE(bus.fd(), 0);
    EXPECT_EQ(bus.next(), "ADD 1 0665 5161 " + hexOf("UPSSIM USB UPS"));
    // The last field is the product name in hex; 4D6F757365 spells "Mouse".
    EXPECT_EQ(bus.next(), "ADD 2 046D C52B 4D6F757365");

    // Nine bytes: the report number 0, as hidraw expects for unnumbered reports, then eight data
    // bytes holding "Q1", the CR and NUL padding.
    bus.send("OUT 1 0051310D0000000000");
    const HidReply reply = collectHidReply(bus);
    // 47 characters and one NUL of padding make 48 bytes, or six reports of eight. The gaps add up
    // to 175 ms; the limit of 140 ms below leaves slack for a first report that is read late.
    EXPECT_EQ(reply.lines.size(), 6U);
    EXPECT_EQ(reply.data, std::string(kDefaultStatus) + '\0');
    // Six reports paced like a 2400-baud line: five gaps of 35 ms.
    EXPECT_GE(reply.firstToLast, 140ms);

    // A command spread over two reports.
    bus.send("OUT 1 005330355230303031");
    bus.send("OUT 1 000D00000000000000");
    // The first report is filled by the eight characters of "S05R0001", so the CR arrives in the
    // second. The command is logged once, as a whole, without the report numbers or padding.
    EXPECT_EQ(process->output().waitFor("RECV 5330"), "RECV " + hexOf("S05R0001\r"));

    // The other device never answers.
    bus.send("OUT 2 0051310D0000000000");
    EXPECT_EQ(process->output().waitFor("HIDOUT "), "HIDOUT 2 0051310D0000000000");
    EXPECT_EQ(bus.next(300ms), std::nullopt);
}

// Two programs on the bus, as two readers of one hidraw node: each is told of the devices,
// every input report reaches both, and a command half-sent by one is not completed by the
// other's bytes.
TEST_F(UpssimProcessTest, SeveralProgramsShareTheHidBus) {
    start({"--hid-bus", path("hid")});
    ASSERT_TRUE(ready);
    LineReader first(connectUnix(path("hid")));
    LineReader second(connectUnix(path("hid")));
    ASSERT_GE(first.fd(), 0);
    ASSERT_GE(second.fd(), 0);
    const std::string added = "ADD 1 0665 5161 " + hexOf("UPSSIM USB UPS");
    EXPECT_EQ(first.next(), added);
    EXPECT_EQ(second.next(), added);

    second.send("OUT 1 005131000000000000"); // "Q1" without its CR
    first.send("OUT 1 0051310D0000000000");
    // Only the first program sent a complete command, yet both must receive the full reply.
    for (LineReader* reader : {&first, &second}) {
        const HidReply reply = collectHidReply(*reader);
        EXPECT_EQ(reply.data, std::string(kDefaultStatus) + '\0');
    }
    // Had the two inputs shared one buffer, the bytes would have run together and been logged as
    // 513151310D.
    EXPECT_EQ(process->output().waitFor("RECV "), "RECV 51310D");
    EXPECT_EQ(process->output().waitFor("RECV ", 300ms), std::nullopt)
        << "the half command of one program joined the other's";
}

TEST_F(UpssimProcessTest, ControlSocketScriptsTheUpsOnBothTransports) {
    // A report gap of 0 switches off the pacing, which this test does not measure.
    const std::string ptyPath = start(
        {"--pty", "--hid-bus", path("hid"), "--control", path("control"), "--report-gap", "0"});
    ASSERT_TRUE(ready);
    Terminal terminal(ptyPath);
    LineReader control(connectUnix(path("control")));
    LineReader bus(connectUnix(path("hid")));
    // Takes the greeting off the stream, so that the next line read from the bus is the REMOVE
    // caused by the unplug.
    ASSERT_TRUE(bus.next().has_value());

    control.send("set mains off");
    // Waiting for the answer before asking the UPS ensures that the setting has been handled by
    // then.
    EXPECT_EQ(control.next(), "OK");
    control.send("set fly high");
    EXPECT_EQ(control.next(), "ERR unknown setting: fly");
    // The rejected command changed nothing and the accepted one shows on the pty, though it was
    // given over the control socket.
    EXPECT_EQ(terminal.ask("Q1\r"), "(000.0 228.0 228.0 011 50.0 13.5 25.0 10001001\r");

    control.send("hid unplug");
    EXPECT_EQ(control.next(), "OK");
    EXPECT_EQ(bus.next(), "REMOVE 1");
    control.send("hid plug");
    EXPECT_EQ(control.next(), "OK");
    EXPECT_EQ(bus.next(), "ADD 1 0665 5161 " + hexOf("UPSSIM USB UPS"));

    control.send("mode half");
    EXPECT_EQ(control.next(), "OK");
    EXPECT_EQ(terminal.ask("Q1\r", 300ms), "(000.0 228.0 228.0 011 "); // 23 of 47 characters
    control.send("mode vanish");
    EXPECT_EQ(control.next(), "OK");
    bus.send("OUT 1 0051310D0000000000");
    const HidReply vanished = collectHidReply(bus);
    // Here the collecting ends with the REMOVE line and not with a CR: some data arrived, but the
    // reply was cut before its end.
    ASSERT_FALSE(vanished.lines.empty());
    EXPECT_EQ(vanished.lines.back(), "REMOVE 1");
    EXPECT_EQ(vanished.data.find('\r'), std::string::npos);
    EXPECT_FALSE(vanished.data.empty());

    // The simulator outlives a program that leaves, and greets the next one.
    control.send("hid plug");
    EXPECT_EQ(control.next(), "OK");
    EXPECT_EQ(bus.next(), "ADD 1 0665 5161 " + hexOf("UPSSIM USB UPS"));
    // The temporary reader is destroyed at the end of this statement, which closes the connection.
    LineReader(connectUnix(path("hid"))).next(); // a short visit by another program
    LineReader again(connectUnix(path("hid")));
    EXPECT_EQ(again.next(), "ADD 1 0665 5161 " + hexOf("UPSSIM USB UPS"));
    again.send("OUT 1 00460D000000000000");
    // 22 characters need three reports, 24 bytes, hence two NULs. They are added as single
    // characters because a NUL inside a literal would end the string there.
    EXPECT_EQ(collectHidReply(again).data, std::string("#220.0 003 12.00 50.0\r") + '\0' + '\0');
}

TEST_F(UpssimProcessTest, GarbageModeNeverEndsAReply) {
    const std::string ptyPath = start({"--pty", "--mode", "garbage"});
    ASSERT_TRUE(ready);
    Terminal terminal(ptyPath);
    const std::string reply = terminal.ask("Q1\r", 300ms);
    // The length is that of a normal reply, so the bytes are replaced and not dropped; without a
    // CR, ask() runs to its timeout.
    EXPECT_EQ(reply.size(), kDefaultStatus.size());
    EXPECT_EQ(reply.find('\r'), std::string::npos);
}

TEST_F(UpssimProcessTest, VanishClosesThePtyInTheMiddleOfAReply) {
    const std::string ptyPath = start({"--pty", "--mode", "vanish"});
    ASSERT_TRUE(ready);
    Terminal terminal(ptyPath);
    // Half of 47, rounded down, is 23 characters, the same cut as in half mode; here the pty is
    // closed as well.
    EXPECT_EQ(terminal.ask("Q1\r", 300ms), "(228.0 228.0 228.0 011 ");
    EXPECT_EQ(process->output().waitFor("PTY-CLOSED"), "PTY-CLOSED");
    EXPECT_EQ(terminal.ask("Q1\r", 300ms), "write failed");
}

TEST_F(UpssimProcessTest, StreamModeSendsReportsUnasked) {
    start({"--hid-bus", path("hid"), "--report-gap", "5", "--mode", "stream"});
    ASSERT_TRUE(ready);
    LineReader bus(connectUnix(path("hid")));
    ASSERT_TRUE(bus.next().has_value()); // ADD
    std::string data;
    // Nothing is sent to the bus in this test. Fourteen reports are 112 bytes, while one padded
    // reply takes 48, so a complete one is included even if reading starts in the middle of
    // another.
    for (int report = 0; report < 14; ++report) {
        const auto line = bus.next(200ms);
        ASSERT_TRUE(line.has_value()) << "report " << report;
        ASSERT_TRUE(line->starts_with("IN 1 ")) << *line;
        data += bytesOf(line->substr(5));
    }
    // Two whole status replies, one after the other, each ending in its padded report.
    EXPECT_NE(data.find(std::string(kDefaultStatus) + '\0'), std::string::npos);
}

TEST_F(UpssimProcessTest, StopsOnSigtermAndRemovesItsSockets) {
    // The only test that starts the simulator with stdin closed; it has to become ready and serve
    // its sockets all the same.
    start({"--hid-bus", path("hid"), "--control", path("control")},
          SimulatorProcess::Stdin::Closed);
    ASSERT_TRUE(ready);
    {
        LineReader control(connectUnix(path("control")));
        control.send("set load 42");
        EXPECT_EQ(control.next(), "OK");
    }
    // Checked while the simulator runs, so that the absence of both sockets at the end proves
    // their removal.
    ASSERT_TRUE(std::filesystem::exists(path("hid")));
    ASSERT_TRUE(std::filesystem::exists(path("control")));
    ::kill(process->pid(), SIGTERM);
    const auto status = process->waitForExit(3s);
    // Zero means the simulator handled SIGTERM and exited by itself rather than being ended by the
    // signal.
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(std::filesystem::exists(path("hid")));
    EXPECT_FALSE(std::filesystem::exists(path("control")));
}

TEST_F(UpssimProcessTest, RefusesToStartWithoutATransport) {
    // A control socket alone is no transport. start() is not used because it waits for READY,
    // while this test looks only at the exit status.
    process = std::make_unique<SimulatorProcess>(std::vector<std::string>{"--control", path("c")});
    const auto status = process->waitForExit(3s);
    EXPECT_EQ(status, 2);
}

} // namespace
