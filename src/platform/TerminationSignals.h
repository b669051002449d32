#pragma once

#include <QObject>
#include <memory>

class QSocketNotifier;

namespace zorvanta::platform {

// Turns SIGTERM, SIGINT and SIGHUP into a signal on the main thread, so that they close the
// program the same clean way as its Exit command.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

signals:
    void terminationRequested(int signalNumber);

private:
    void readPending();

    QSocketNotifier* notifier_ = nullptr;
};

} // namespace zorvanta::platform
