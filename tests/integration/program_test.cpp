// The program as a user starts it: one copy per user, and a clean end on a termination signal.
#include "HeldLoopbackPort.h"
#include "ProgramLaunch.h"
#include "UpsSimulatorProcess.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <optional>
#include <sqlite3.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

namespace {

class ProgramTest : public ::testing::Test {
protected:
    ProgramTest() {
        char pattern[] = "/tmp/zorvanta-program-XXXXXX";
        runtimeDir_ = ::mkdtemp(pattern);
    }
    ~ProgramTest() override {
        for (const pid_t pid : started_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        std::system(("rm -rf " + runtimeDir_).c_str());
    }

    pid_t start(std::vector<std::string> arguments = {}, std::string platform = "offscreen",
                int stdoutFd = -1, std::string stderrPath = {}) {
        zorvanta::testing::ProgramLaunch launch;
        launch.folder = runtimeDir_;
        launch.arguments = std::move(arguments);
        launch.platform = std::move(platform);
        launch.stdoutFd = stdoutFd;
        launch.stderrPath = std::move(stderrPath);
        const pid_t pid = zorvanta::testing::SpawnProgram(ZORVANTA_PROGRAM, launch);
        EXPECT_GT(pid, 0);
        started_.push_back(pid);
        return pid;
    }

    // Runs the program to its end with no display to open; returns its status and what it
    // printed.
    std::pair<std::optional<int>, std::string> runWithoutDisplay(std::vector<std::string> arguments,
                                                                 std::string stderrPath = {}) {
        int output[2];
        EXPECT_EQ(::pipe2(output, O_CLOEXEC), 0);
        // xcb with no DISPLAY: a program that opened the display would abort.
        const pid_t pid = start(std::move(arguments), "xcb", output[1], std::move(stderrPath));
        ::close(output[1]);
        std::string printed;
        char buffer[4096];
        ssize_t count = 0;
        while ((count = ::read(output[0], buffer, sizeof buffer)) > 0) {
            printed.append(buffer, static_cast<std::size_t>(count));
        }
        ::close(output[0]);
        return {waitForExit(pid, 5s), printed};
    }

    // The exit status, or std::nullopt when the process is still running after `limit`.
    std::optional<int> waitForExit(pid_t pid, std::chrono::milliseconds limit) {
        const std::optional<int> status = zorvanta::testing::WaitForExit(pid, limit);
        if (status) {
            std::erase(started_, pid);
        }
        return status;
    }

    // Waits until the copy holds the instance lock (its process id is in the lock file); it
    // handles termination signals from then on. False when it ended or never got there.
    bool waitUntilRunning(pid_t pid) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream lockFile(runtimeDir_ + "/ZRVTMutex.lock");
            pid_t owner = 0;
            if (lockFile >> owner && owner == pid) {
                return true;
            }
            if (waitForExit(pid, 20ms).has_value()) {
                return false;
            }
        }
        return false;
    }

    std::string runtimeDir_;
    std::vector<pid_t> started_;
};

TEST_F(ProgramTest, ASecondCopyEndsAtOnceAndTheFirstRunsOn) {
    const pid_t first = start();
    ASSERT_TRUE(waitUntilRunning(first));
    const pid_t second = start();
    EXPECT_EQ(waitForExit(second, 10s), 0);
    EXPECT_FALSE(waitForExit(first, 200ms).has_value()) << "the first copy must keep running";
}

TEST_F(ProgramTest, HelpAndVersionPrintWithoutDisplayOrLock) {
    // A running copy holds the lock; a second copy would otherwise end silently.
    const pid_t first = start();
    ASSERT_TRUE(waitUntilRunning(first));
    const auto [versionStatus, version] = runWithoutDisplay({"--version"});
    EXPECT_EQ(versionStatus, 0);
    EXPECT_EQ(version, "zorvanta " ZORVANTA_VERSION "\n");
    for (const char* helpOption : {"--help", "-h"}) {
        const auto [helpStatus, help] = runWithoutDisplay({"/A", helpOption});
        EXPECT_EQ(helpStatus, 0) << helpOption;
        EXPECT_TRUE(help.starts_with("Usage: zorvanta")) << help;
    }
    EXPECT_FALSE(waitForExit(first, 200ms).has_value()) << "the first copy must keep running";
}

// An option the program does not know ends it with status 2 and a word on standard error,
// before any display is opened; nothing goes to standard output.
TEST_F(ProgramTest, AnUnknownOptionIsAnErrorOnStandardError) {
    const std::string errors = runtimeDir_ + "/stderr.txt";
    const auto [status, printed] = runWithoutDisplay({"--headles"}, errors);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(printed, "");
    std::ifstream file(errors);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), "zorvanta: unknown option --headles\n"
                          "Try 'zorvanta --help' for the options.\n");
}

TEST_F(ProgramTest, TerminationSignalsCloseTheProgramCleanly) {
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        const pid_t pid = start();
        ASSERT_TRUE(waitUntilRunning(pid));
        ASSERT_EQ(::kill(pid, signalNumber), 0);
        EXPECT_EQ(waitForExit(pid, 10s), 0);
    }
    // The lock went with the last copy: a new one starts and stays.
    const pid_t again = start();
    EXPECT_TRUE(waitUntilRunning(again));
}

TEST_F(ProgramTest, SigtermWhileMonitoringEndsPromptly) {
    zorvanta::testing::TempDirectory directory;
    const std::string bus = directory.file("hid.sock");
    zorvanta::testing::UpsSimulatorProcess simulator({"--hid-bus", bus});
    ASSERT_TRUE(simulator.isReady());
    const pid_t pid = start({"--hid-sim", bus});
    // Monitoring runs once the polls come in; stop in the middle of one.
    ASSERT_TRUE(simulator.waitFor("RECV 51310D"));
    ASSERT_TRUE(simulator.waitFor("RECV 51310D", 10s));
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(waitForExit(pid, 5s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 3500ms)
        << "one poll, its evaluation and one pause step at the most";
}

// The first value of a query on the file, read as a user's SQLite tool reads it; empty when the
// file cannot be read (yet).
std::string firstValue(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    std::string value;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* query = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &query, nullptr) == SQLITE_OK &&
            sqlite3_step(query) == SQLITE_ROW && sqlite3_column_text(query, 0) != nullptr) {
            value = reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
        }
        sqlite3_finalize(query);
    }
    sqlite3_close_v2(db);
    return value;
}

TEST_F(ProgramTest, AKillDuringAnOutageLeavesASoundHistoryThatHasTheOutage) {
    zorvanta::testing::TempDirectory directory;
    const std::string bus = directory.file("hid.sock");
    const std::string control = directory.file("ups.ctl");
    zorvanta::testing::UpsSimulatorProcess simulator({"--hid-bus", bus, "--control", control});
    ASSERT_TRUE(simulator.isReady());
    const pid_t pid = start({"--hid-sim", bus});
    ASSERT_TRUE(simulator.waitFor("RECV 51310D", 15s));
    ASSERT_EQ(zorvanta::testing::SendControlCommand(control, "set mains off"), "OK");

    // The outage is on the disk as soon as a poll has shown it, not at the end of the minute.
    const std::string history = runtimeDir_ + "/data/Tallorick/Zorvanta/history.sqlite3";
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (firstValue(history, "SELECT count(*) FROM outages WHERE ended IS NULL") != "1" &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(firstValue(history, "SELECT count(*) FROM outages WHERE ended IS NULL"), "1");
    // Polls of the outage go on; the kill falls among them.
    ASSERT_TRUE(simulator.waitFor("RECV 51310D", 10s));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_EQ(waitForExit(pid, 5s), 128 + SIGKILL);

    EXPECT_EQ(firstValue(history, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(firstValue(history, "SELECT count(*) FROM outages WHERE ended IS NULL"), "1");
    EXPECT_NE(firstValue(history, "SELECT count(*) FROM readings"), "0")
        << "the polls before the outage went to the disk with it";
}

TEST_F(ProgramTest, TheStoredComPortIsOpenedAtStartWithoutAsking) {
    zorvanta::testing::UpsSimulatorProcess simulator({"--pty"});
    ASSERT_TRUE(simulator.isReady());
    const std::filesystem::path folder = runtimeDir_ + "/config/Tallorick";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "Zorvanta.conf") << "[General]\nCOM%20Port=3\n"
                                            << "[Ports]\nCOM3=" << simulator.ptyPath() << "\n";
    // The COM Port dialog would hold the start; polls show that it never came.
    const pid_t pid = start();
    EXPECT_TRUE(simulator.waitFor("RECV 51310D", 15s));
    EXPECT_TRUE(simulator.waitFor("RECV 51310D", 10s));
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(waitForExit(pid, 5s), 0);
}

TEST_F(ProgramTest, ATakenStatusPagePortDoesNotHoldUpMonitoring) {
    // Another program listens on the port stored for the status page.
    const zorvanta::testing::HeldLoopbackPort held;
    const std::uint16_t port = held.port();
    ASSERT_NE(port, 0);
    {
        // The program's way of listening (every address, IPv4 too) finds the port taken.
        const int probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        const int off = 0;
        ::setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ::setsockopt(probe, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        sockaddr_in6 every{};
        every.sin6_family = AF_INET6;
        every.sin6_addr = in6addr_any;
        every.sin6_port = htons(port);
        EXPECT_NE(::bind(probe, reinterpret_cast<const sockaddr*>(&every), sizeof every), 0);
        EXPECT_EQ(errno, EADDRINUSE);
        ::close(probe);
    }
    const std::filesystem::path folder = runtimeDir_ + "/config/Tallorick";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "Zorvanta.conf")
        << "[General]\nHTTP%20Port=" << port << "\nHTTP%20Server=1\n";
    zorvanta::testing::TempDirectory directory;
    const std::string bus = directory.file("hid.sock");
    zorvanta::testing::UpsSimulatorProcess simulator({"--hid-bus", bus});
    ASSERT_TRUE(simulator.isReady());

    // Nobody answers the error box: the polls come all the same.
    const pid_t pid = start({"--hid-sim", bus});
    EXPECT_TRUE(simulator.waitFor("RECV 51310D", 15s));
    EXPECT_TRUE(simulator.waitFor("RECV 51310D", 10s));
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(waitForExit(pid, 5s), 0);
}

TEST_F(ProgramTest, DamagedOrUnwritableSettingsStillLetTheProgramRun) {
    const std::filesystem::path folder = runtimeDir_ + "/config/Tallorick";
    const std::filesystem::path file = folder / "Zorvanta.conf";
    struct Case {
        const char* what;
        std::string content; // written to the settings file, or to a file in the folder's place
        bool folderBlocked;
    };
    const std::vector<Case> cases = {
        {"garbage and a cut",
         std::string("[General]\n\0\xff\xfe[[\nDelay=ten\nSMTP%20Host=mail.ex", 45), false},
        {"a file where the folder belongs", "not a folder", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(runtimeDir_ + "/config");
        std::filesystem::create_directories(c.folderBlocked ? folder.parent_path() : folder);
        std::ofstream(c.folderBlocked ? folder : file, std::ios::binary) << c.content;
        const pid_t pid = start();
        ASSERT_TRUE(waitUntilRunning(pid));
        ASSERT_FALSE(waitForExit(pid, 200ms).has_value()) << "the program must keep running";
        ASSERT_EQ(::kill(pid, SIGTERM), 0);
        EXPECT_EQ(waitForExit(pid, 5s), 0);
        if (!c.folderBlocked) {
            // The save at exit wrote a whole file: what could be read, and the defaults.
            std::ostringstream saved;
            saved << std::ifstream(file).rdbuf();
            const std::string text = saved.str();
            EXPECT_NE(text.find("SMTP%20Host=mail.ex\n"), std::string::npos) << text;
            EXPECT_NE(text.find("LAN%20Delay=20\n"), std::string::npos) << text;
            EXPECT_EQ(text.find('\xff'), std::string::npos) << text;
        }
    }
}

TEST_F(ProgramTest, AnUnreachableSimulatedBusIsAClearError) {
    const pid_t pid = start({"--hid-sim", runtimeDir_ + "/no-such.sock"});
    EXPECT_EQ(waitForExit(pid, 5s), 1);
}

} // namespace
