#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace zorvanta::testing {

// Debian's upsmon (nut-client) as a secondary of the UPS at 127.0.0.1:port, in the foreground
// with a private configuration: it polls every second and its shut-down command only creates
// a marker file. Stopped when it goes out of scope.
//
// upsmon keeps its PID file in /run/nut whatever its configuration says, and refuses to start
// beside another upsmon that has one there (the machine's own, or another test's). So each one
// runs in a mount namespace of its own with an empty /run/nut (unshare: as root, else in a user
// namespace). Where no such namespace can be had and an upsmon already runs, it is not started
// and SkipReason() says why; a test then skips.
class UpsmonProcess {
public:
    UpsmonProcess(const QString& upsName, quint16 port, const QString& user,
                  const QString& password);
    ~UpsmonProcess();
    UpsmonProcess(const UpsmonProcess&) = delete;
    UpsmonProcess& operator=(const UpsmonProcess&) = delete;

    bool Started() const { return started_; }
    // Why upsmon was not started on this machine; empty when it was tried.
    const QString& SkipReason() const { return skipReason_; }
    bool Running() const { return process_.state() != QProcess::NotRunning; }
    bool ShutdownCommandRan() const;
    // What it has printed so far.
    QString Output();

private:
    QTemporaryDir directory_;
    QProcess process_;
    qint64 pid_ = 0;
    bool started_ = false;
    // Whether it runs with a /run/nut of its own.
    bool privateRunDirectory_ = false;
    QString skipReason_;
    QString output_;
};

} // namespace zorvanta::testing
