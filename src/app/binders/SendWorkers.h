#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QThread;

namespace zorvanta::app {

// The worker threads of the slow work of one page (report sends, a server test). Each send
// runs on a thread of its own and hands its status text back to the main thread. When the owner
// goes away, the sends still running are told to give up and are waited for, so that none outlives
// the window it would report to.
class SendWorkers : public QObject {
    Q_OBJECT

public:
    // Runs on the worker; returns the status text. abandon turns true at close.
    using Work = std::function<QString(const std::atomic<bool>& abandon)>;
    // Runs on the main thread with the status text, unless the owner went away first.
    using Done = std::function<void(const QString& statusText)>;

    // unfinished runs at destruction once for each send whose Done never ran, so that what
    // the start of a send took (the busy mouse pointer) is given back.
    explicit SendWorkers(std::function<void()> unfinished, QObject* parent = nullptr);
    ~SendWorkers() override;

    void Start(Work work, Done done);
    // Sends whose thread has not yet finished.
    int Running() const;

private:
    void forgetFinished();

    std::function<void()> unfinished_;
    int undelivered_ = 0;
    std::shared_ptr<std::atomic<bool>> abandon_;
    std::vector<std::unique_ptr<QThread>> threads_;
};

} // namespace zorvanta::app
