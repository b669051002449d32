// The fault soak: the real program, offscreen, against the UPS simulator while a seeded random
// schedule pulls and plugs the UPS back in at awkward moments, garbles, halves and stalls its
// replies, and ends with SIGTERM. The program must keep running, take up polling again after
// each fault without any click, and end with status 0.
//
// What the program shows is read through its NUT server: after each fault the UPS reports an
// input voltage the program has not seen yet, and the fault counts as recovered once the
// program serves that value, i.e. once a poll has been read and evaluated again.
//
// ZORVANTA_SOAK_SEED replays a schedule; ZORVANTA_SOAK_SECONDS runs each phase for longer.
#include "ProgramLaunch.h"
#include "UpsSimulatorProcess.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using zorvanta::testing::SendControlCommand;
using zorvanta::testing::TempDirectory;
using zorvanta::testing::UpsSimulatorProcess;

namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

// A TCP port on the loopback that nothing listens on at the moment.
int freeLoopbackPort() {
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

std::string fileText(const std::filesystem::path& path) {
    std::ostringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
}

// The real program as a child process with its own runtime, configuration and home folders,
// its stderr (where the sanitizers report) kept in a file.
class ProgramProcess {
public:
    ProgramProcess(const std::string& folder, std::vector<std::string> arguments)
        : folder_(folder) {
        zorvanta::testing::ProgramLaunch launch;
        launch.folder = folder;
        launch.arguments = std::move(arguments);
        launch.stderrPath = stderrPath();
        pid_ = zorvanta::testing::SpawnProgram(ZORVANTA_PROGRAM, launch);
    }

    ~ProgramProcess() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    pid_t pid() const { return pid_; }

    // The status once the program has ended, or nothing while it runs after `limit`.
    std::optional<int> waitForExit(Milliseconds limit) {
        if (!status_ && pid_ > 0) {
            status_ = zorvanta::testing::WaitForExit(pid_, limit);
        }
        return status_;
    }
    bool running() { return pid_ > 0 && !waitForExit(0ms).has_value(); }

    // What the program wrote on stderr, its end only: a sanitizer's report comes last.
    std::string stderrTail() const {
        const std::string text = fileText(stderrPath());
        constexpr std::size_t kShown = 6000;
        return text.size() <= kShown ? text : text.substr(text.size() - kShown);
    }

private:
    std::string stderrPath() const { return folder_ + "/stderr.log"; }

    std::string folder_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// The value of one NUT variable as the program's NUT server gives it to upsc; empty when the
// server does not answer or has no value.
std::string upscValue(int port, const std::string& variable) {
    const std::string command =
        "upsc zorvanta@127.0.0.1:" + std::to_string(port) + ' ' + variable + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {};
    }
    std::string value;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        value += buffer;
    }
    ::pclose(pipe);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) {
        value.pop_back();
    }
    return value;
}

std::uint32_t soakSeed() {
    if (const char* seed = std::getenv("ZORVANTA_SOAK_SEED")) {
        return static_cast<std::uint32_t>(std::strtoul(seed, nullptr, 10));
    }
    return 20261215U;
}

Milliseconds phaseLength(Milliseconds standard) {
    if (const char* seconds = std::getenv("ZORVANTA_SOAK_SECONDS")) {
        return std::chrono::seconds(std::strtol(seconds, nullptr, 10));
    }
    return standard;
}

enum class Fault {
    UnplugDuringPoll,
    UnplugDuringDetection,
    VanishMidReply,
    FailedRead,
    Garbage,
    HalfReplies,
    Stall,
    Stream,
};

const char* nameOf(Fault fault) {
    switch (fault) {
    case Fault::UnplugDuringPoll:
        return "unplug during a poll";
    case Fault::UnplugDuringDetection:
        return "unplug during detection";
    case Fault::VanishMidReply:
        return "gone in the middle of a reply";
    case Fault::FailedRead:
        return "failed read";
    case Fault::Garbage:
        return "garbage replies";
    case Fault::HalfReplies:
        return "half replies";
    case Fault::Stall:
        return "no answer (a stall, a pulled cable)";
    case Fault::Stream:
        return "unasked stream";
    }
    return "?";
}

constexpr const char* kQ1Received = "RECV 51310D";
constexpr const char* kRatingReceived = "RECV 460D";
// How long the program may take to poll again after a fault, on a loaded machine under the
// sanitizers; passing it is a failure to recover, not slowness.
constexpr Milliseconds kRecoveryLimit{20000};
constexpr Milliseconds kExitLimit{8000};

class FaultSoakTest : public ::testing::Test {
protected:
    FaultSoakTest() : seed_(soakSeed()), random_(seed_) {
        std::printf("fault soak seed %u (ZORVANTA_SOAK_SEED=%u replays it)\n", seed_, seed_);
        std::fflush(stdout);
    }

    // Writes the program's settings: a quick refresh, the NUT server on a free loopback port,
    // and the given extra lines (a COM port, its device path).
    void writeSettings(const std::string& general, const std::string& more = {}) {
        nutPort_ = freeLoopbackPort();
        const std::filesystem::path folder = directory_.file("config/Tallorick");
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "Zorvanta.conf")
            << "[General]\nRefresh%20Interval=1\nNUT%20Server=1\nNUT%20Port=" << nutPort_ << '\n'
            << general << more;
    }

    void startProgram(std::vector<std::string> arguments = {}) {
        program_.emplace(directory_.file(""), std::move(arguments));
        ASSERT_GT(program_->pid(), 0);
    }

    Milliseconds randomTime(Milliseconds least, Milliseconds most) {
        return Milliseconds(
            std::uniform_int_distribution<Milliseconds::rep>(least.count(), most.count())(random_));
    }
    template <std::size_t N> Fault pick(const Fault (&faults)[N]) {
        return faults[std::uniform_int_distribution<std::size_t>(0, N - 1)(random_)];
    }

    // A control command that the simulator must accept.
    void control(const std::string& command) {
        ASSERT_EQ(SendControlCommand(controlSocket_, command), "OK") << command;
    }

    // Drops the simulator's lines printed so far, so that a wait sees only what comes next.
    void drain() {
        while (simulator_->nextLine(0ms)) {
        }
    }
    // The next status query the program sends from now on.
    void waitForQuery(const char* what = kQ1Received, Milliseconds limit = 15000ms) {
        drain();
        ASSERT_TRUE(simulator_->waitFor(what, limit)) << "no " << what << " from the program\n"
                                                      << failureContext();
    }

    // The UPS reports an input voltage the program has not shown yet; it is served once a poll
    // after the fault has been read and evaluated.
    void setFreshInput() {
        freshInput_ = 200 + (freshInput_ - 199) % 40;
        control("set input " + std::to_string(freshInput_));
    }
    // Waits for the program to serve the fresh input voltage and notes the time it took from
    // `faultEnded`.
    void waitForRecovery(Clock::time_point faultEnded, const char* fault) {
        const auto deadline = faultEnded + kRecoveryLimit;
        for (;;) {
            // The simulator's output is read as it comes so that its pipe never fills.
            drain();
            const std::string served = upscValue(nutPort_, "input.voltage");
            if (!served.empty() && std::strtod(served.c_str(), nullptr) == freshInput_) {
                recoveries_.push_back(
                    std::chrono::duration_cast<Milliseconds>(Clock::now() - faultEnded));
                return;
            }
            ASSERT_TRUE(program_->running()) << "the program ended during the soak, cycle "
                                             << recoveries_.size() + 1 << " (" << fault << ")\n"
                                             << failureContext();
            ASSERT_TRUE(Clock::now() < deadline)
                << "no readings " << kRecoveryLimit.count() << " ms after the end of fault "
                << recoveries_.size() + 1 << " (" << fault << "); the program served \"" << served
                << "\"\n"
                << failureContext();
            std::this_thread::sleep_for(150ms);
        }
    }

    // Runs one fault and waits for the program to poll again.
    void runFault(Fault fault) {
        std::printf("cycle %zu: %s\n", recoveries_.size() + 1, nameOf(fault));
        std::fflush(stdout);
        Clock::time_point ended;
        switch (fault) {
        case Fault::UnplugDuringPoll:
            // Pulled while the query is out or its reply is on the way.
            ASSERT_NO_FATAL_FAILURE(waitForQuery());
            std::this_thread::sleep_for(randomTime(0ms, 700ms));
            ASSERT_NO_FATAL_FAILURE(control("hid unplug"));
            std::this_thread::sleep_for(randomTime(200ms, 1500ms));
            ASSERT_NO_FATAL_FAILURE(setFreshInput());
            ASSERT_NO_FATAL_FAILURE(control("hid plug"));
            ended = Clock::now();
            break;
        case Fault::UnplugDuringDetection:
            // Plugged in, and pulled again somewhere in the probes of the start it causes.
            ASSERT_NO_FATAL_FAILURE(control("hid unplug"));
            std::this_thread::sleep_for(randomTime(200ms, 800ms));
            drain();
            ASSERT_NO_FATAL_FAILURE(control("hid plug"));
            ASSERT_TRUE(simulator_->waitFor("RECV ", 15000ms)) << "no detection after a plug\n"
                                                               << failureContext();
            std::this_thread::sleep_for(randomTime(0ms, 2000ms));
            ASSERT_NO_FATAL_FAILURE(control("hid unplug"));
            std::this_thread::sleep_for(randomTime(200ms, 1000ms));
            ASSERT_NO_FATAL_FAILURE(setFreshInput());
            ASSERT_NO_FATAL_FAILURE(control("hid plug"));
            ended = Clock::now();
            break;
        case Fault::VanishMidReply:
            // Half of the next reply, then the device is gone.
            ASSERT_NO_FATAL_FAILURE(control("mode vanish"));
            ASSERT_NO_FATAL_FAILURE(waitForUnplugged());
            std::this_thread::sleep_for(randomTime(200ms, 1500ms));
            ASSERT_NO_FATAL_FAILURE(setFreshInput());
            ASSERT_NO_FATAL_FAILURE(control("hid plug"));
            ended = Clock::now();
            break;
        case Fault::FailedRead:
            // The driver reports an I/O error while the reply is awaited.
            ASSERT_NO_FATAL_FAILURE(waitForQuery());
            std::this_thread::sleep_for(randomTime(0ms, 600ms));
            ASSERT_NO_FATAL_FAILURE(setFreshInput());
            ASSERT_NO_FATAL_FAILURE(control("hid fail"));
            ended = Clock::now();
            break;
        case Fault::Garbage:
        case Fault::HalfReplies:
        case Fault::Stall:
        case Fault::Stream: {
            const char* mode = fault == Fault::Garbage       ? "mode garbage"
                               : fault == Fault::HalfReplies ? "mode half"
                               : fault == Fault::Stall       ? "mode silent"
                                                             : "mode stream";
            ASSERT_NO_FATAL_FAILURE(control(mode));
            std::this_thread::sleep_for(randomTime(500ms, 4000ms));
            ASSERT_NO_FATAL_FAILURE(setFreshInput());
            ASSERT_NO_FATAL_FAILURE(control("mode normal"));
            ended = Clock::now();
            break;
        }
        }
        ASSERT_NO_FATAL_FAILURE(waitForRecovery(ended, nameOf(fault)));
        std::printf("  polling again after %lld ms\n",
                    static_cast<long long>(recoveries_.back().count()));
        std::fflush(stdout);
    }

    void waitForUnplugged() {
        const auto deadline = Clock::now() + 15000ms;
        while (SendControlCommand(controlSocket_, "status").find(" ups=unplugged") ==
               std::string::npos) {
            ASSERT_TRUE(Clock::now() < deadline) << "the UPS never vanished\n" << failureContext();
            drain();
            std::this_thread::sleep_for(50ms);
        }
    }

    // Faults chosen at random until the phase's time is up.
    template <std::size_t N> void soak(const Fault (&faults)[N], Milliseconds length) {
        // Monitoring has started: the program serves readings.
        ASSERT_NO_FATAL_FAILURE(setFreshInput());
        ASSERT_NO_FATAL_FAILURE(waitForRecovery(Clock::now(), "the start of monitoring"));
        recoveries_.clear();
        const auto end = Clock::now() + length;
        while (Clock::now() < end) {
            ASSERT_NO_FATAL_FAILURE(runFault(pick(faults)));
        }
    }

    // SIGTERM, and the program ends at once with status 0.
    void terminate() {
        ASSERT_EQ(::kill(program_->pid(), SIGTERM), 0);
        const auto sent = Clock::now();
        const std::optional<int> status = program_->waitForExit(kExitLimit);
        ASSERT_TRUE(status.has_value()) << "the program hangs after SIGTERM\n" << failureContext();
        EXPECT_EQ(*status, 0) << failureContext();
        std::printf("SIGTERM: status %d after %lld ms\n", *status,
                    static_cast<long long>(
                        std::chrono::duration_cast<Milliseconds>(Clock::now() - sent).count()));
    }

    void report(const char* phase) const {
        std::vector<Milliseconds> sorted = recoveries_;
        std::sort(sorted.begin(), sorted.end());
        const long long worst = sorted.empty() ? 0 : sorted.back().count();
        const long long median = sorted.empty() ? 0 : sorted[sorted.size() / 2].count();
        std::printf("fault soak %s: seed %u, %zu cycles survived, recovery median %lld ms, worst "
                    "%lld ms\n",
                    phase, seed_, recoveries_.size(), median, worst);
        std::fflush(stdout);
    }

    std::string failureContext() {
        std::ostringstream text;
        text << "seed " << seed_
             << "; simulator status: " << SendControlCommand(controlSocket_, "status")
             << "\nprogram stderr:\n"
             << (program_ ? program_->stderrTail() : std::string());
        return text.str();
    }

    TempDirectory directory_;
    std::string controlSocket_ = directory_.file("control.sock");
    std::optional<UpsSimulatorProcess> simulator_;
    std::optional<ProgramProcess> program_;
    int nutPort_ = 0;
    int freshInput_ = 199;
    std::uint32_t seed_;
    std::mt19937 random_;
    std::vector<Milliseconds> recoveries_;
};

// Over the simulated HID bus: the UPS is pulled and plugged back in during polls and during
// the probes of a start, vanishes in the middle of a reply, fails a read, and garbles, halves,
// floods or stalls its replies. At the end it is pulled and plugged back while the battery
// voltage dialog of a start is open, and SIGTERM ends the program in that dialog.
TEST_F(FaultSoakTest, OnTheSimulatedHidBus) {
    const std::string bus = directory_.file("hid.sock");
    simulator_.emplace(std::vector<std::string>{"--hid-bus", bus, "--control", controlSocket_});
    ASSERT_TRUE(simulator_->isReady());
    writeSettings("");
    ASSERT_NO_FATAL_FAILURE(startProgram({"--hid-sim", bus}));

    const Fault faults[] = {Fault::UnplugDuringPoll,
                            Fault::UnplugDuringDetection,
                            Fault::VanishMidReply,
                            Fault::FailedRead,
                            Fault::Garbage,
                            Fault::HalfReplies,
                            Fault::Stall,
                            Fault::Stream};
    ASSERT_NO_FATAL_FAILURE(soak(faults, phaseLength(35s)));
    report("on the HID bus");

    // A UPS without a rating: the start asks for the battery voltage and waits for an answer
    // that never comes; the UPS is pulled and plugged back meanwhile.
    ASSERT_NO_FATAL_FAILURE(control("reject F"));
    ASSERT_NO_FATAL_FAILURE(control("hid unplug"));
    std::this_thread::sleep_for(randomTime(200ms, 800ms));
    drain();
    ASSERT_NO_FATAL_FAILURE(control("hid plug"));
    ASSERT_TRUE(simulator_->waitFor(kRatingReceived, 15000ms)) << failureContext();
    // The echo is read well within this time, and the dialog opens: nothing is sent meanwhile.
    // (A UPS pulled out while the rating query is still under way is not asked about.)
    std::this_thread::sleep_for(3000ms);
    EXPECT_FALSE(simulator_->waitFor("RECV ", 0ms).has_value())
        << "the dialog holds the start: nothing is sent meanwhile";
    ASSERT_NO_FATAL_FAILURE(control("hid unplug"));
    std::this_thread::sleep_for(randomTime(200ms, 1000ms));
    ASSERT_NO_FATAL_FAILURE(control("hid plug"));
    std::this_thread::sleep_for(randomTime(200ms, 1000ms));
    EXPECT_FALSE(simulator_->waitFor("RECV ", 0ms).has_value())
        << "the dialog holds the start: the UPS plugged back in is not probed meanwhile";
    ASSERT_TRUE(program_->running()) << failureContext();
    drain();
    ASSERT_NO_FATAL_FAILURE(terminate());
    // The plug came during the start: a closing program applies it without a new start.
    EXPECT_FALSE(simulator_->waitFor("RECV ", 300ms).has_value())
        << "the program probed the UPS again while it was closing";
}

// Over a pseudo-terminal standing for COM3: the start's probes get half replies, then the
// line carries garbage, half replies, a flood of unasked replies, or nothing at all (a pulled
// cable) for a while. SIGTERM comes while a read waits on a silent line.
TEST_F(FaultSoakTest, OnAPseudoTerminal) {
    simulator_.emplace(
        std::vector<std::string>{"--pty", "--control", controlSocket_, "--mode", "half"});
    ASSERT_TRUE(simulator_->isReady());
    writeSettings("COM%20Port=3\n", "[Ports]\nCOM3=" + simulator_->ptyPath() + '\n');
    ASSERT_NO_FATAL_FAILURE(startProgram());
    // The probes repeat over a serial line: a few half replies, then the UPS answers.
    ASSERT_TRUE(simulator_->waitFor(kQ1Received, 15000ms)) << failureContext();
    const int halfProbes = std::uniform_int_distribution<int>(0, 2)(random_);
    for (int probe = 0; probe < halfProbes; ++probe) {
        ASSERT_TRUE(simulator_->waitFor(kQ1Received, 15000ms)) << failureContext();
    }
    ASSERT_NO_FATAL_FAILURE(control("mode normal"));

    const Fault faults[] = {Fault::Garbage, Fault::HalfReplies, Fault::Stall, Fault::Stream};
    ASSERT_NO_FATAL_FAILURE(soak(faults, phaseLength(30s)));
    report("on a pseudo-terminal");

    ASSERT_NO_FATAL_FAILURE(control("mode silent"));
    ASSERT_NO_FATAL_FAILURE(waitForQuery());
    std::this_thread::sleep_for(randomTime(0ms, 1500ms));
    ASSERT_NO_FATAL_FAILURE(terminate());
}

} // namespace
