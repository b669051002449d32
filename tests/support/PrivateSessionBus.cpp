/*
 * Starts a D-Bus daemon from a configuration written to a temporary directory, connects Qt to the
 * address the daemon prints, and can run a notification mock on that bus and read back the calls
 * it recorded. Both processes are started by spawn, which gives them a chosen session bus address,
 * and ended by stop. startNotificationDaemon relies on the address and connection made by the
 * constructor, and notifyCalls has something to report only once the mock runs.
 */
#include "PrivateSessionBus.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QThread>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zorvanta::testing {

namespace {

constexpr int kStartTimeoutMs = 10000;
const QString kNotificationsService = QStringLiteral("org.freedesktop.Notifications");

// Qt keeps its connections by name for the whole process, so two buses in one test program must
// not share one: the first gets the suffix 0, the next 1.
QString UniqueConnectionName() {
    static int counter = 0;
    return QStringLiteral("zorvanta-private-session-%1").arg(counter++);
}

} // namespace

PrivateSessionBus::PrivateSessionBus() : connectionName_(UniqueConnectionName()) {
    if (!directory_.isValid()) {
        return;
    }
    const std::string config = directory_.file("bus.conf");
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the daemon reads it.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                             "Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n"
                             "  <type>session</type>\n"
                             "  <listen>unix:path="
                          << directory_.file("session_bus_socket")
                          << "</listen>\n"
                             "  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n"
                             "    <allow own=\"*\"/>\n"
                             "  </policy>\n"
                             "</busconfig>\n";
    daemon_ =
        spawn({"/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork", "--print-address"},
              "unix:path=/nonexistent");
    // The reader takes over the descriptor. If the field kept its number, stop() would close it a
    // second time, when it may already belong to another open file.
    LineReader output(daemon_.outputFd);
    daemon_.outputFd = -1; // the reader closes it
    if (const auto address = output.next(std::chrono::milliseconds(kStartTimeoutMs))) {
        address_ = *address;
        connection_ =
            QDBusConnection::connectToBus(QString::fromStdString(address_), connectionName_);
    }
}

// The mock is stopped before the daemon, as it is a client of that bus.
PrivateSessionBus::~PrivateSessionBus() {
    QDBusConnection::disconnectFromBus(connectionName_);
    stop(notifications_);
    stop(daemon_);
}

bool PrivateSessionBus::startNotificationDaemon() {
    notifications_ = spawn(
        {"/usr/bin/python3", "-m", "dbusmock", "--session", "-t", "notification_daemon"}, address_);
    QElapsedTimer timer;
    timer.start();
    // A started process has not yet claimed its name, so the bus is asked every 20 ms until the
    // name appears or 10 s have passed.
    while (!connection_.interface()->isServiceRegistered(kNotificationsService)) {
        if (timer.elapsed() > kStartTimeoutMs) {
            return false;
        }
        QThread::msleep(20);
    }
    return true;
}

std::vector<QVariantList> PrivateSessionBus::notifyCalls() const {
    QDBusMessage call = QDBusMessage::createMethodCall(
        kNotificationsService, QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("GetMethodCalls"));
    call << QStringLiteral("Notify");
    const QDBusMessage reply = connection_.call(call);
    std::vector<QVariantList> calls;
    // A failed call gives the same empty list as a mock that received no notifications.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return calls;
    }
    // The reply is an array of structures, each a timestamp and an argument list. Values come out
    // in wire order, so the timestamp has to be read even though it is dropped.
    const auto records = reply.arguments().constFirst().value<QDBusArgument>();
    records.beginArray();
    while (!records.atEnd()) {
        qulonglong timestamp = 0;
        QVariantList arguments;
        records.beginStructure();
        records >> timestamp >> arguments;
        records.endStructure();
        calls.push_back(arguments);
    }
    records.endArray();
    return calls;
}

PrivateSessionBus::Child PrivateSessionBus::spawn(const std::vector<std::string>& arguments,
                                                  const std::string& busAddress) {
    std::vector<std::string> environment;
    // The inherited address is left out because with two entries for one variable it would be
    // unclear which one the child uses.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        if (!variable.starts_with("DBUS_SESSION_BUS_ADDRESS=")) {
            environment.emplace_back(variable);
        }
    }
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress);
    // exec wants writable strings, hence the copies. They and the pointer arrays are built before
    // the fork because allocating memory in the child could wait for ever on a lock another thread
    // held.
    std::vector<std::string> argumentCopies = arguments;
    std::vector<char*> argv;
    for (std::string& argument : argumentCopies) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& variable : environment) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return {};
    }
    // Remembered for the child: if the parent dies before prctl runs, no death signal will come,
    // but getppid then differs from this value.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec: the parent has threads.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) {
            ::_exit(126);
        }
        // Copies made by dup2 are not close-on-exec, so the standard streams survive execve while
        // the pipe's original ends are closed by it.
        const int devNull = ::open("/dev/null", O_RDWR);
        ::dup2(devNull, STDIN_FILENO);
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::dup2(devNull, STDERR_FILENO);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    // When fork failed, pid is -1 and the read end reports end of file at once; stop() then just
    // closes it.
    return {pid, pipeFds[0]};
}

void PrivateSessionBus::stop(Child& child) {
    if (child.pid > 0) {
        ::kill(child.pid, SIGTERM);
        // 200 tries with 10 ms between them give the child about 2 s to end before SIGKILL.
        for (int tries = 0; tries < 200; ++tries) {
            if (::waitpid(child.pid, nullptr, WNOHANG) == child.pid) {
                // Marks the child as reaped, so that the SIGKILL below cannot hit a process that
                // has since been given the same id.
                child.pid = -1;
                break;
            }
            ::usleep(10000);
        }
        if (child.pid > 0) {
            ::kill(child.pid, SIGKILL);
            ::waitpid(child.pid, nullptr, 0);
        }
    }
    if (child.outputFd >= 0) {
        ::close(child.outputFd);
    }
    child = {};
}

} // namespace zorvanta::testing
