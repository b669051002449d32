/*
 * Runs a D-Bus daemon in the role of the system bus and a dbusmock logind on it, which a test can
 * steer and question. ChildProcess owns one forked process and its output, either a pipe read line
 * by line or a log file. The PrivateSystemBus constructor obtains the address and the Qt
 * connection that startLogind needs. Replacing methods, sending signals and listing inhibitors
 * then go over that connection, while the questions about past calls are answered from a log file
 * the mock writes.
 */
#include "PrivateSystemBus.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <string_view>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace zorvanta::testing {

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

const QString kLogindService = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kManagerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString kMockInterface = QStringLiteral("org.freedesktop.DBus.Mock");

// Stops at 0 because poll takes a negative timeout as "wait for ever": a deadline 5 ms in the past
// gives 0, and poll returns at once.
int remainingMs(SteadyClock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// The result points into the strings passed in, so these must stay alive and unchanged until
// execve has used the pointers.
std::vector<char*> nullTerminated(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& text : strings) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Connecting under a name already in use would hand back the existing Qt connection instead of
// opening one to the new bus.
QString uniqueConnectionName() {
    static int counter = 0;
    return QStringLiteral("zorvanta-system-bus-test-%1").arg(counter++);
}

::testing::AssertionResult replyOf(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage) {
        // This also covers a call that got no answer: Qt then returns an error message of its own.
        return ::testing::AssertionFailure() << reply.errorMessage().toStdString();
    }
    return ::testing::AssertionSuccess();
}

} // namespace

// The inherited entries are removed before the new ones are added, so each variable occurs once
// and the child cannot pick up the real bus address.
std::vector<std::string> EnvironmentWithSystemBus(const std::string& systemBusAddress) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        if (!variable.starts_with("DBUS_SYSTEM_BUS_ADDRESS=") &&
            !variable.starts_with("DBUS_SESSION_BUS_ADDRESS=")) {
            environment.emplace_back(variable);
        }
    }
    environment.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + systemBusAddress);
    // Set to a path without a socket rather than just left out, since client libraries may fall
    // back to a default session bus when the variable is missing.
    environment.emplace_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent");
    return environment;
}

ChildProcess::ChildProcess(std::vector<std::string> arguments, std::vector<std::string> environment,
                           const std::filesystem::path& outputFile) {
    // With an output file there is no pipe and both descriptors stay -1. readLine then finds
    // nothing and waits until its deadline, because poll ignores negative descriptors.
    int pipeFds[2] = {-1, -1};
    if (outputFile.empty() && ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return;
    }
    // Everything that allocates memory is done before the fork; in the child, the allocator's lock
    // might be held by a thread that does not exist there.
    const std::string outputPath = outputFile.string();
    std::vector<char*> argv = nullTerminated(arguments);
    std::vector<char*> envp = nullTerminated(environment);
    // Lets the child notice a parent that died before prctl was in force, in which case no death
    // signal would ever arrive.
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
        // Error output joins the log so that startLogind can show why the mock failed. In the pipe
        // case it stays with the test's own error output.
        if (!outputPath.empty()) {
            ::dup2(output, STDERR_FILENO);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    // While the parent kept this end open, readLine would not see the end of the output when the
    // child exits.
    if (pipeFds[1] >= 0) {
        ::close(pipeFds[1]);
    }
    outputFd_ = pipeFds[0];
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        // On success waitForExit has already reaped the child and set pid_ to -1, so the blocking
        // waitpid is needed only after SIGKILL.
        if (!waitForExit(2s)) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    if (outputFd_ >= 0) {
        ::close(outputFd_);
    }
}

// Bytes after the newline wait in buffer_ for the next call: a chunk "a\nb" returns "a" and keeps
// "b". The newline itself is dropped, and an unfinished last line is not returned when the output
// ends.
std::optional<std::string> ChildProcess::readLine(SteadyClock::time_point deadline) {
    while (true) {
        if (const std::size_t end = buffer_.find('\n'); end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return line;
        }
        pollfd pfd{.fd = outputFd_, .events = POLLIN, .revents = 0};
        // A passed deadline and a failed poll look the same to the caller.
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

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = SteadyClock::now() + timeout;
    while (true) {
        int status = 0;
        // Checked before the deadline, so even a timeout of 0 looks once. The status is the raw
        // value from waitpid, not the exit code: on Linux an exit code of 1 arrives as 256, to be
        // taken apart with WIFEXITED and WEXITSTATUS.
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

void ChildProcess::signal(int number) {
    // The check matters because kill with -1 signals every process the user may signal, not none.
    if (pid_ > 0) {
        ::kill(pid_, number);
    }
}

PrivateSystemBus::PrivateSystemBus() : connectionName_(uniqueConnectionName()) {
    // mkdtemp replaces the six X characters in place, so it needs a writable string, which
    // afterwards holds the real name. If it fails, dir_ stays empty and the destructor removes
    // nothing.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "zorvanta-system-bus-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return;
    }
    dir_ = pattern;
    const std::filesystem::path config = dir_ / "bus.conf";
    // The policy lets any client own any name, which allows the mock to claim logind's. The
    // temporary stream closes with this statement, so the daemon finds a complete file.
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
           "1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:path="
        << (dir_ / "system_bus_socket").string()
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
                    EnvironmentWithSystemBus("unix:path=/nonexistent"));
    // With --print-address the daemon writes its address as a line on the pipe; if none comes in
    // time, no connection is made.
    if (const auto address = daemon_->readLine(SteadyClock::now() + kStartTimeout)) {
        address_ = *address;
        connection_ =
            QDBusConnection::connectToBus(QString::fromStdString(address_), connectionName_);
    }
}

PrivateSystemBus::~PrivateSystemBus() {
    // The clients go before the daemon, and both processes are gone before the directory with the
    // socket and the logs is deleted.
    QDBusConnection::disconnectFromBus(connectionName_);
    logind_.reset();
    daemon_.reset();
    if (!dir_.empty()) {
        // Passing an error code keeps remove_all from throwing on a file system error, which in a
        // destructor would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

::testing::AssertionResult PrivateSystemBus::startLogind(const std::string& parametersJson) {
    const std::filesystem::path log = dir_ / "logind-mock.log";
    // A repeated call first destroys the earlier ChildProcess, which ends the mock it owned.
    logind_.emplace(std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--system", "-t",
                                             "logind", "-p", parametersJson, "-l",
                                             (dir_ / "logind-calls.log").string()},
                    EnvironmentWithSystemBus(address_), log);
    const auto deadline = SteadyClock::now() + kStartTimeout;
    while (!connection_.interface()->isServiceRegistered(kLogindService)) {
        // Serves as the pause between checks, up to 50 ms, and notices a mock that has exited, so
        // a failed start is reported without waiting for the full timeout.
        if (logind_->waitForExit(50ms) || SteadyClock::now() >= deadline) {
            std::ifstream output(log);
            return ::testing::AssertionFailure() << "the logind mock did not come up; its output:\n"
                                                 << output.rdbuf();
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult PrivateSystemBus::replaceLogindMethod(const QString& method,
                                                                 const QString& code,
                                                                 const QString& inSignature,
                                                                 const QString& outSignature) {
    QDBusMessage call = QDBusMessage::createMethodCall(kLogindService, kLogindPath, kMockInterface,
                                                       QStringLiteral("AddMethod"));
    // The mock takes the code last, after both signatures, unlike the parameter order of this
    // method.
    call << kManagerInterface << method << inSignature << outSignature << code;
    return replyOf(connection_.call(call));
}

QStringList PrivateSystemBus::logindCallLog() const {
    // The file is read afresh on each call, so the result covers what the mock has written up to
    // now. A log that cannot be opened counts as one without calls.
    QFile file(QString::fromStdString((dir_ / "logind-calls.log").string()));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    // A replaced method that raises an error adds a line "Method raised: the error" after
    // the line of its call.
    lines.removeIf([](const QString& line) { return line.section(u' ', 2, 2) == u"raised:"; });
    return lines;
}

QStringList PrivateSystemBus::logindCalls() const {
    QStringList calls;
    // Each line: the time, one space, the method and its arguments.
    for (const QString& line : logindCallLog()) {
        // Takes everything from the second field on: "12.500 Suspend True" becomes "Suspend True".
        calls << line.section(u' ', 1);
    }
    return calls;
}

namespace {

// The added space keeps longer names apart: "Suspend" matches "Suspend" and "Suspend True", but
// not "SuspendThenHibernate True".
bool isCallOf(const QString& call, const QString& method) {
    return call == method || call.startsWith(method + u' ');
}

} // namespace

int PrivateSystemBus::logindCallCount(const QString& method) const {
    const QStringList calls = logindCalls();
    return static_cast<int>(std::count_if(
        calls.cbegin(), calls.cend(), [&](const QString& call) { return isCallOf(call, method); }));
}

std::vector<qint64> PrivateSystemBus::logindCallTimes(const QString& method) const {
    std::vector<qint64> times;
    for (const QString& line : logindCallLog()) {
        // The time is in seconds with three decimals.
        if (isCallOf(line.section(u' ', 1), method)) {
            // "12.345" becomes 12345 ms. It is rounded, as the product may fall just below the
            // whole number in binary floating point and plain truncation would lose a millisecond.
            times.push_back(qRound64(line.section(u' ', 0, 0).toDouble() * 1000));
        }
    }
    return times;
}

::testing::AssertionResult PrivateSystemBus::emitPrepareForSleep(bool suspending) {
    QDBusMessage call = QDBusMessage::createMethodCall(kLogindService, kLogindPath, kMockInterface,
                                                       QStringLiteral("EmitSignal"));
    // The mock expects the signal's signature and then its arguments as one list, so the single
    // boolean is wrapped; "b" is the D-Bus type code for it.
    call << kManagerInterface << QStringLiteral("PrepareForSleep") << QStringLiteral("b")
         << QVariant::fromValue(QVariantList{QVariant(suspending)});
    // Success means that the mock accepted the request, not that a listener has already handled
    // the signal.
    return replyOf(connection_.call(call));
}

QStringList PrivateSystemBus::inhibitors() {
    const QDBusMessage reply = connection_.call(QDBusMessage::createMethodCall(
        kLogindService, kLogindPath, kManagerInterface, QStringLiteral("ListInhibitors")));
    QStringList list;
    // An error reply gives an empty list too, so the caller cannot tell it from having no
    // inhibitors.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return list;
    }
    const auto argument = reply.arguments().at(0).value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        QString what, who, why, mode;
        uint uid = 0, pid = 0;
        argument.beginStructure();
        // The fields must be read in the order of the structure, so the two numbers are taken out
        // although the result leaves them out.
        argument >> what >> who >> why >> mode >> uid >> pid;
        argument.endStructure();
        // The texts are joined by spaces and may contain spaces themselves: "sleep", "app", "low
        // battery" and "delay" give "sleep app low battery delay", which suits a comparison but
        // cannot be split back reliably.
        list << QStringList{what, who, why, mode}.join(u' ');
    }
    argument.endArray();
    return list;
}

} // namespace zorvanta::testing
