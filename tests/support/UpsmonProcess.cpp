#include "UpsmonProcess.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace zorvanta::testing {
namespace {

const QString kMarker = QStringLiteral("shutdown-ran");
// upsmon keeps its PID file here whatever its configuration says.
const QString kRunDirectory = QStringLiteral("/run/nut");
const QString kPidFile = QStringLiteral("/run/nut/upsmon.pid");
const QString kUpsmon = QStringLiteral("/lib/nut/upsmon");
// Mounts an empty /run/nut in the new mount namespace, then becomes the program in $0.
const QString kPrivateRunScript =
    QStringLiteral("mount -t tmpfs -o mode=0770 zorvanta-test-nut /run/nut && exec \"$0\" \"$@\"");

// The unshare arguments that give a command a mount namespace of its own: as root a plain
// one, otherwise one in a user namespace where this user is root.
QStringList namespaceArguments() {
    QStringList arguments;
    if (::geteuid() != 0) {
        arguments << QStringLiteral("--user") << QStringLiteral("--map-root-user");
    }
    arguments << QStringLiteral("--mount") << QStringLiteral("--propagation")
              << QStringLiteral("private") << QStringLiteral("/bin/sh") << QStringLiteral("-c")
              << kPrivateRunScript;
    return arguments;
}

// Empty when a private /run/nut can be had here, else what stood in the way.
QString privateRunDirectoryProblem() {
    QProcess probe;
    probe.setProcessChannelMode(QProcess::MergedChannels);
    probe.start(QStringLiteral("unshare"), namespaceArguments() << QStringLiteral("/bin/true"));
    if (!probe.waitForFinished(5000)) {
        probe.kill();
        probe.waitForFinished(1000);
        return QStringLiteral("unshare could not be run: ") + probe.errorString();
    }
    if (probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
        return QString::fromLocal8Bit(probe.readAll()).trimmed();
    }
    return {};
}

// Whether a live process holds upsmon's PID file.
bool upsmonAlreadyRuns() {
    QFile pidFile(kPidFile);
    if (!pidFile.open(QIODevice::ReadOnly)) {
        return false;
    }
    const pid_t pid = static_cast<pid_t>(pidFile.readAll().trimmed().toLongLong());
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

} // namespace

UpsmonProcess::UpsmonProcess(const QString& upsName, quint16 port, const QString& user,
                             const QString& password) {
    QFile conf(directory_.filePath(QStringLiteral("upsmon.conf")));
    if (!directory_.isValid() || !conf.open(QIODevice::WriteOnly)) {
        return;
    }
    conf.write(QStringLiteral("MONITOR %1@127.0.0.1:%2 1 %3 %4 secondary\n"
                              "MINSUPPLIES 1\n"
                              "SHUTDOWNCMD \"/usr/bin/touch %5\"\n"
                              "POLLFREQ 1\nPOLLFREQALERT 1\nFINALDELAY 0\n"
                              "POWERDOWNFLAG %6\n")
                   .arg(upsName)
                   .arg(port)
                   .arg(user, password, directory_.filePath(kMarker),
                        directory_.filePath(QStringLiteral("killpower")))
                   .toUtf8());
    conf.close();
    // upsmon refuses a configuration that others can read.
    QFile::setPermissions(conf.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NUT_CONFPATH"), directory_.path());
    environment.insert(QStringLiteral("NUT_STATEPATH"), directory_.path());
    environment.insert(QStringLiteral("NUT_ALTPIDPATH"), directory_.path());
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    // -F: in the foreground; -p: one process, no privilege split (the tests may run as root).
    const QStringList upsmonArguments{QStringLiteral("-F"), QStringLiteral("-p")};
    // Without /run/nut no upsmon can hold a PID file there, and none can collide.
    if (QDir(kRunDirectory).exists()) {
        const QString problem = privateRunDirectoryProblem();
        privateRunDirectory_ = problem.isEmpty();
        if (!privateRunDirectory_ && upsmonAlreadyRuns()) {
            skipReason_ = QStringLiteral("an upsmon already runs on this machine (%1) and no "
                                         "private mount namespace can be had for another: %2")
                              .arg(kPidFile, problem);
            return;
        }
    }
    if (privateRunDirectory_) {
        // unshare and the shell each become the next program: the process is upsmon itself.
        process_.start(QStringLiteral("unshare"), namespaceArguments()
                                                      << kUpsmon << upsmonArguments);
    } else {
        process_.start(kUpsmon, upsmonArguments);
    }
    started_ = process_.waitForStarted(5000);
    pid_ = process_.processId();
}

UpsmonProcess::~UpsmonProcess() {
    if (Running()) {
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(2000);
        }
    }
    // A private /run/nut goes with its namespace.
    QFile pidFile(kPidFile);
    if (pid_ != 0 && !privateRunDirectory_ && pidFile.open(QIODevice::ReadOnly) &&
        pidFile.readAll().trimmed().toLongLong() == pid_) {
        pidFile.remove();
    }
}

bool UpsmonProcess::ShutdownCommandRan() const {
    return QFile::exists(directory_.filePath(kMarker));
}

QString UpsmonProcess::Output() {
    // readAll() empties QProcess's buffer, so the text is collected here and each call returns
    // everything since the start.
    output_ += QString::fromLocal8Bit(process_.readAll());
    return output_;
}

} // namespace zorvanta::testing
