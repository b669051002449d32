#pragma once

#include <QObject>
#include <QString>
#include <chrono>

class QLocalServer;

namespace zorvanta::app {

// Where the running copy of a user listens for a second start: "ZRVTWindow" in the user's
// runtime directory (the temporary directory when there is none), beside the instance lock.
QString RunningCopySocketPath();

// Lets a second start of the program bring the running copy's window to the front in place of
// ending silently. The copy that holds the instance lock listens; a second copy asks it to show
// its window and ends.
class RunningCopy : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kAskTimeLimit{1000};

    explicit RunningCopy(QString socketPath, QObject* parent = nullptr);
    ~RunningCopy() override;

    // The copy that holds the lock: listens from now on (a socket left by a dead copy is
    // replaced). False when it cannot.
    bool Listen();

    // A second copy: asks the running one to show its window. False when none listens.
    static bool AskToShow(const QString& socketPath,
                          std::chrono::milliseconds limit = kAskTimeLimit);

signals:
    // A second copy was started.
    void ShowRequested();

private:
    QString socketPath_;
    QLocalServer* server_ = nullptr;
};

} // namespace zorvanta::app
