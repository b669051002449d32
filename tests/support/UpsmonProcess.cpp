/*
 * Runs a real upsmon against a local server so that a test can see whether it would shut the
 * machine down. The constructor writes a configuration into a temporary folder, points upsmon's
 * environment at that folder and starts it. The shut-down command touches a marker file there, and
 * a test polls for that file. The destructor stops the process, then clears the PID file it may
 * have left outside the folder.
 */
#include "UpsmonProcess.h"

#include <QFile>
#include <QProcessEnvironment>

namespace zorvanta::testing {
namespace {

const QString kMarker = QStringLiteral("shutdown-ran");
// upsmon keeps its PID file here whatever its configuration says.
const QString kPidFile = QStringLiteral("/run/nut/upsmon.pid");

} // namespace

UpsmonProcess::UpsmonProcess(const QString& upsName, quint16 port, const QString& user,
                             const QString& password) {
    QFile conf(directory_.filePath(QStringLiteral("upsmon.conf")));
    // Leaving here keeps started_ false and pid_ 0, so the destructor finds nothing to stop or
    // remove.
    if (!directory_.isValid() || !conf.open(QIODevice::WriteOnly)) {
        return;
    }
    // The first two arg() calls fill %1 and %2; the last one fills %3 to %6 in a single pass, so a
    // "%5" inside a password would stay as it is.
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
    process_.start(QStringLiteral("/lib/nut/upsmon"), {QStringLiteral("-F"), QStringLiteral("-p")});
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
    QFile pidFile(kPidFile);
    // The path is shared by the whole machine, so the file goes only if it holds this process's
    // number. pid_ was saved at the start because QProcess reports 0 once the process has ended.
    if (pid_ != 0 && pidFile.open(QIODevice::ReadOnly) &&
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
