#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace zorvanta::testing {

// Debian's upsmon (nut-client) as a secondary of the UPS at 127.0.0.1:port, in the foreground
// with a private configuration: it polls every second and its shut-down command only creates
// a marker file. Stopped when it goes out of scope.
class UpsmonProcess {
public:
    UpsmonProcess(const QString& upsName, quint16 port, const QString& user,
                  const QString& password);
    ~UpsmonProcess();
    UpsmonProcess(const UpsmonProcess&) = delete;
    UpsmonProcess& operator=(const UpsmonProcess&) = delete;

    bool Started() const { return started_; }
    bool Running() const { return process_.state() != QProcess::NotRunning; }
    bool ShutdownCommandRan() const;
    // What it has printed so far.
    QString Output();

private:
    QTemporaryDir directory_;
    QProcess process_;
    qint64 pid_ = 0;
    bool started_ = false;
    QString output_;
};

} // namespace zorvanta::testing
