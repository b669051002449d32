#pragma once

#include <QDBusConnection>
#include <QString>
#include <QStringList>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zorvanta::testing {

// This process's environment with the bus addresses replaced: the session bus is pointed at
// nothing so that no child starts one that outlives the test.
std::vector<std::string> EnvironmentWithSystemBus(const std::string& systemBusAddress);

// A child process whose standard output is read line by line, or written to a file together
// with its standard error. It is killed when this object goes away, and by the kernel if the
// test process dies first.
class ChildProcess {
public:
    ChildProcess(std::vector<std::string> arguments, std::vector<std::string> environment,
                 const std::filesystem::path& outputFile = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line of output, or nothing when none came before the deadline.
    std::optional<std::string> readLine(std::chrono::steady_clock::time_point deadline);
    // The exit status, once the process has ended within the timeout.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    // Sends a signal to the process while it runs.
    void signal(int number);

private:
    pid_t pid_ = -1;
    int outputFd_ = -1;
    std::string buffer_;
};

// A dbus-daemon of its own on a UNIX socket in a temporary directory, playing the system bus,
// and python-dbusmock's logind template on it once startLogind() is called. Tests talk to it
// through connection(), a Qt connection of their own (the process-wide system bus is left
// alone); a program under test is pointed at address() with DBUS_SYSTEM_BUS_ADDRESS.
class PrivateSystemBus {
public:
    static constexpr std::chrono::seconds kStartTimeout{10};

    PrivateSystemBus();
    ~PrivateSystemBus();
    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

    bool isUp() const { return connection_.isConnected(); }
    const std::string& address() const { return address_; }
    QDBusConnection connection() const { return connection_; }
    std::filesystem::path directory() const { return dir_; }

    // Starts the logind template with a JSON object of parameters (such as
    // {"CanPowerOff": "no"}) and waits until it owns its name. It logs every call it gets.
    ::testing::AssertionResult startLogind(const std::string& parametersJson);

    // Replaces a logind method with Python code run by the mock for each call, taking and
    // returning the D-Bus types of the signatures (logind's PowerOff takes "b" and returns
    // nothing).
    ::testing::AssertionResult
    replaceLogindMethod(const QString& method, const QString& code,
                        const QString& inSignature = QString(),
                        const QString& outSignature = QStringLiteral("s"));

    // The calls the mock got so far, each as "Method arguments" ("PowerOff False").
    QStringList logindCalls() const;
    // How many calls of method (with any arguments) it got.
    int logindCallCount(const QString& method) const;
    // When the mock got each call of method, in milliseconds since the epoch (the system's
    // wall clock, as QDateTime::currentMSecsSinceEpoch() reads it).
    std::vector<qint64> logindCallTimes(const QString& method) const;

    // Emits logind's PrepareForSleep signal as the real service does around a suspend.
    ::testing::AssertionResult emitPrepareForSleep(bool suspending);

    // The inhibitors logind holds now, each as "what who why mode".
    QStringList inhibitors();

private:
    // The mock's log lines of calls: the time, one space, the method and its arguments.
    QStringList logindCallLog() const;

    std::filesystem::path dir_;
    std::optional<ChildProcess> daemon_;
    std::optional<ChildProcess> logind_;
    std::string address_;
    QString connectionName_;
    QDBusConnection connection_{QString()};
};

} // namespace zorvanta::testing
