// The power queries against a real D-Bus peer: a private dbus-daemon stands in for the system
// bus, and python-dbusmock's logind template answers on it as org.freedesktop.login1.
//
// Run with --print-system-bus-answers, this binary prints what createLogindPowerManagement()
// answers and exits: the system bus connection is made once per process, so each system bus
// the tests want to try needs a fresh process.

#include "PowerManagement.h"
#include "linux/LogindPowerManagement.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QString>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using zorvanta::platform::LogindPowerManagement;
using zorvanta::platform::PowerManagement;

constexpr std::string_view kProbeFlag = "--print-system-bus-answers";
constexpr auto kStartTimeout = 10s;

const QString kLogindService = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kManagerInterface = QStringLiteral("org.freedesktop.login1.Manager");

std::string answersLine(PowerManagement& power) {
    const auto flag = [](bool value) {
        return value ? "1" : "0";
    };
    return std::string("available=") + flag(power.isAvailable()) +
           " suspend=" + flag(power.IsPwrSuspendAllowed()) +
           " hibernate=" + flag(power.IsPwrHibernateAllowed()) +
           " shutdown=" + flag(power.IsPwrShutdownAllowed());
}

int printSystemBusAnswers(int argc, char** argv) {
    const QCoreApplication application(argc, argv);
    const auto power = zorvanta::platform::createLogindPowerManagement();
    std::printf("%s\n", answersLine(*power).c_str());
    return 0;
}

int remainingMs(SteadyClock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

class TempDir {
public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zorvanta-logind-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~TempDir() {
        if (!path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::filesystem::path path() const { return path_; }

private:
    std::filesystem::path path_;
};

// This process's environment with the bus addresses replaced: the session bus is pointed at
// nothing so that no child starts one that outlives the test.
std::vector<std::string> environmentWithSystemBus(const std::string& systemBusAddress) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        if (!variable.starts_with("DBUS_SYSTEM_BUS_ADDRESS=") &&
            !variable.starts_with("DBUS_SESSION_BUS_ADDRESS=")) {
            environment.emplace_back(variable);
        }
    }
    environment.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + systemBusAddress);
    environment.emplace_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent");
    return environment;
}

std::vector<char*> nullTerminated(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& text : strings) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// A child process whose standard output is read line by line, or written to a file together
// with its standard error. It is killed when this object goes away, and by the kernel if the
// test process dies first.
class ChildProcess {
public:
    ChildProcess(std::vector<std::string> arguments, std::vector<std::string> environment,
                 const std::filesystem::path& outputFile = {}) {
        int pipeFds[2] = {-1, -1};
        if (outputFile.empty() && ::pipe2(pipeFds, O_CLOEXEC) != 0) {
            return;
        }
        const std::string outputPath = outputFile.string();
        std::vector<char*> argv = nullTerminated(arguments);
        std::vector<char*> envp = nullTerminated(environment);
        const pid_t parent = ::getpid();

        pid_ = ::fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls between fork and exec: the parent has threads.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) {
                ::_exit(126);
            }
            const int devNull = ::open("/dev/null", O_RDONLY);
            ::dup2(devNull, STDIN_FILENO);
            const int output = outputPath.empty()
                                   ? pipeFds[1]
                                   : ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(output, STDOUT_FILENO);
            if (!outputPath.empty()) {
                ::dup2(output, STDERR_FILENO);
            }
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        if (pipeFds[1] >= 0) {
            ::close(pipeFds[1]);
        }
        outputFd_ = pipeFds[0];
    }

    ~ChildProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            if (!waitForExit(2s)) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
        }
        if (outputFd_ >= 0) {
            ::close(outputFd_);
        }
    }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line of output, or nothing when none came before the deadline.
    std::optional<std::string> readLine(SteadyClock::time_point deadline) {
        while (true) {
            if (const std::size_t end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            pollfd pfd{.fd = outputFd_, .events = POLLIN, .revents = 0};
            if (::poll(&pfd, 1, remainingMs(deadline)) <= 0) {
                return std::nullopt;
            }
            char chunk[512];
            const ssize_t count = ::read(outputFd_, chunk, sizeof chunk);
            if (count <= 0) {
                return std::nullopt;
            }
            buffer_.append(chunk, static_cast<std::size_t>(count));
        }
    }

    // The exit status, once the process has ended within the timeout.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout) {
        const auto deadline = SteadyClock::now() + timeout;
        while (true) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
            if (SteadyClock::now() >= deadline) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(10ms);
        }
    }

private:
    pid_t pid_ = -1;
    int outputFd_ = -1;
    std::string buffer_;
};

// A dbus-daemon of its own on a UNIX socket in a temporary directory, playing the system bus,
// and the logind mock on it once startLogind() is called. Tests talk to it through
// connection(), a Qt connection of their own (the process-wide system bus is left alone).
class PrivateSystemBus {
public:
    PrivateSystemBus() {
        const std::filesystem::path config = dir_.path() / "bus.conf";
        std::ofstream(config)
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
               "1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <type>session</type>\n"
               "  <listen>unix:path="
            << (dir_.path() / "system_bus_socket").string()
            << "</listen>\n"
               "  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n"
               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n"
               "    <allow own=\"*\"/>\n"
               "  </policy>\n"
               "</busconfig>\n";
        daemon_.emplace(std::vector<std::string>{"/usr/bin/dbus-daemon",
                                                 "--config-file=" + config.string(), "--nofork",
                                                 "--print-address"},
                        environmentWithSystemBus("unix:path=/nonexistent"));
        if (const auto address = daemon_->readLine(SteadyClock::now() + kStartTimeout)) {
            address_ = *address;
            connection_ =
                QDBusConnection::connectToBus(QString::fromStdString(address_), connectionName_);
        }
    }

    ~PrivateSystemBus() {
        QDBusConnection::disconnectFromBus(connectionName_);
        logind_.reset();
        daemon_.reset();
    }

    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

    bool isUp() const { return connection_.isConnected(); }
    const std::string& address() const { return address_; }
    QDBusConnection connection() const { return connection_; }

    // Starts the logind template with a JSON object of parameters (such as
    // {"CanPowerOff": "no"}) and waits until it owns its name.
    ::testing::AssertionResult startLogind(const std::string& parametersJson) {
        const std::filesystem::path log = dir_.path() / "logind-mock.log";
        logind_.emplace(std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--system",
                                                 "-t", "logind", "-p", parametersJson},
                        environmentWithSystemBus(address_), log);
        const auto deadline = SteadyClock::now() + kStartTimeout;
        while (!connection_.interface()->isServiceRegistered(kLogindService)) {
            if (logind_->waitForExit(50ms) || SteadyClock::now() >= deadline) {
                std::ifstream output(log);
                return ::testing::AssertionFailure()
                       << "the logind mock did not come up; its output:\n"
                       << output.rdbuf();
            }
        }
        return ::testing::AssertionSuccess();
    }

    // Replaces a logind method with Python code run by the mock for each call.
    ::testing::AssertionResult replaceLogindMethod(const QString& method, const QString& code) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            kLogindService, kLogindPath, QStringLiteral("org.freedesktop.DBus.Mock"),
            QStringLiteral("AddMethod"));
        call << kManagerInterface << method << QString() << QStringLiteral("s") << code;
        const QDBusMessage reply = connection_.call(call);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            return ::testing::AssertionFailure() << reply.errorMessage().toStdString();
        }
        return ::testing::AssertionSuccess();
    }

private:
    static QString uniqueConnectionName() {
        static int counter = 0;
        return QStringLiteral("zorvanta-logind-test-%1").arg(counter++);
    }

    TempDir dir_;
    std::optional<ChildProcess> daemon_;
    std::optional<ChildProcess> logind_;
    std::string address_;
    QString connectionName_ = uniqueConnectionName();
    QDBusConnection connection_{QString()};
};

// Runs this binary in probe mode against the given system bus address and returns its line.
std::optional<std::string> probeSystemBus(const std::string& systemBusAddress) {
    ChildProcess probe({"/proc/self/exe", std::string(kProbeFlag)},
                       environmentWithSystemBus(systemBusAddress));
    auto line = probe.readLine(SteadyClock::now() + kStartTimeout);
    const auto status = probe.waitForExit(kStartTimeout);
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        return std::nullopt;
    }
    return line;
}

struct LogindAnswers {
    const char* name;
    const char* canSuspend;
    const char* canHibernate;
    const char* canPowerOff;
    bool suspendAllowed;
    bool hibernateAllowed;
    bool shutdownAllowed;
};

void PrintTo(const LogindAnswers& row, std::ostream* out) {
    *out << row.name;
}

class LogindAnswersTest : public ::testing::TestWithParam<LogindAnswers> {};

// Only "yes" allows an action. Each row gives the three methods different answers, so that a
// query asking the wrong method shows up.
TEST_P(LogindAnswersTest, OnlyYesAllowsTheAction) {
    const LogindAnswers& row = GetParam();
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.isUp());
    ASSERT_TRUE(bus.startLogind(std::string("{\"CanSuspend\": \"") + row.canSuspend +
                                "\", \"CanHibernate\": \"" + row.canHibernate +
                                "\", \"CanPowerOff\": \"" + row.canPowerOff + "\"}"));

    LogindPowerManagement power(bus.connection());
    EXPECT_TRUE(power.isAvailable());
    EXPECT_EQ(power.IsPwrSuspendAllowed(), row.suspendAllowed);
    EXPECT_EQ(power.IsPwrHibernateAllowed(), row.hibernateAllowed);
    EXPECT_EQ(power.IsPwrShutdownAllowed(), row.shutdownAllowed);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, LogindAnswersTest,
    ::testing::Values(LogindAnswers{"AllYes", "yes", "yes", "yes", true, true, true},
                      LogindAnswers{"ShutdownOnly", "challenge", "no", "yes", false, false, true},
                      LogindAnswers{"HibernateOnly", "no", "yes", "challenge", false, true, false},
                      LogindAnswers{"SuspendOnly", "yes", "na", "no", true, false, false}),
    [](const ::testing::TestParamInfo<LogindAnswers>& row) { return row.param.name; });

TEST(LogindPowerManagementTest, ErrorReplyMeansNotAllowed) {
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.isUp());
    ASSERT_TRUE(bus.startLogind("{}"));
    ASSERT_TRUE(
        bus.replaceLogindMethod(QStringLiteral("CanHibernate"),
                                QStringLiteral("raise dbus.exceptions.DBusException('not for you', "
                                               "name='org.freedesktop.DBus.Error.AccessDenied')")));

    LogindPowerManagement power(bus.connection());
    EXPECT_TRUE(power.isAvailable());
    EXPECT_FALSE(power.IsPwrHibernateAllowed());
    EXPECT_TRUE(power.IsPwrSuspendAllowed());
    EXPECT_TRUE(power.IsPwrShutdownAllowed());
}

TEST(LogindPowerManagementTest, NoReplyInTimeMeansNotAllowed) {
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.isUp());
    ASSERT_TRUE(bus.startLogind("{}"));
    ASSERT_TRUE(bus.replaceLogindMethod(QStringLiteral("CanPowerOff"),
                                        QStringLiteral("time.sleep(3); ret = 'yes'")));

    LogindPowerManagement power(bus.connection(), 300ms);
    const auto start = SteadyClock::now();
    EXPECT_FALSE(power.IsPwrShutdownAllowed());
    EXPECT_LT(SteadyClock::now() - start, 2s);
}

TEST(LogindPowerManagementTest, BusWithoutLogindAnswersFalse) {
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.isUp());

    LogindPowerManagement power(bus.connection());
    EXPECT_FALSE(power.isAvailable());
    EXPECT_FALSE(power.IsPwrSuspendAllowed());
    EXPECT_FALSE(power.IsPwrHibernateAllowed());
    EXPECT_FALSE(power.IsPwrShutdownAllowed());
}

TEST(LogindSystemBusTest, FactoryAsksLogindOnTheSystemBus) {
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.isUp());
    ASSERT_TRUE(bus.startLogind(
        R"({"CanSuspend": "no", "CanHibernate": "challenge", "CanPowerOff": "yes"})"));

    EXPECT_EQ(probeSystemBus(bus.address()), "available=1 suspend=0 hibernate=0 shutdown=1");
}

TEST(LogindSystemBusTest, NoSystemBusAnswersFalseQuickly) {
    const TempDir dir;
    const auto start = SteadyClock::now();
    EXPECT_EQ(probeSystemBus("unix:path=" + (dir.path() / "no_such_socket").string()),
              "available=0 suspend=0 hibernate=0 shutdown=0");
    EXPECT_LT(SteadyClock::now() - start, 3s);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && argv[1] == kProbeFlag) {
        return printSystemBusAnswers(argc, argv);
    }
    ::testing::InitGoogleTest(&argc, argv);
    const QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
