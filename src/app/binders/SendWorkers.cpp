/*
 * Runs each piece of work on its own thread and returns the text through a queued call to the
 * owner's thread. The counter and the thread list are used on that thread alone and need no lock;
 * the abandon flag is atomic because the workers read it.
 */
#include "SendWorkers.h"

#include <QThread>
#include <algorithm>

namespace zorvanta::app {

SendWorkers::SendWorkers(std::function<void()> unfinished, QObject* parent)
    : QObject(parent), unfinished_(std::move(unfinished)),
      abandon_(std::make_shared<std::atomic<bool>>(false)) {}

SendWorkers::~SendWorkers() {
    *abandon_ = true;
    for (const auto& thread : threads_) {
        thread->wait();
    }
    // With the threads ended, what is still counted are results whose queued call will no longer
    // run.
    for (; undelivered_ > 0; --undelivered_) {
        unfinished_();
    }
}

void SendWorkers::Start(Work work, Done done) {
    forgetFinished();
    ++undelivered_;
    std::unique_ptr<QThread> thread(
        QThread::create([this, abandon = abandon_, work = std::move(work), done]() mutable {
            const QString statusText = work(*abandon);
            // The owner waits for this thread before it goes, so it is still there; a result
            // still queued when it goes is dropped with it.
            QMetaObject::invokeMethod(
                this,
                [this, done, statusText] {
                    --undelivered_;
                    done(statusText);
                },
                Qt::QueuedConnection);
        }));
    thread->start();
    threads_.push_back(std::move(thread));
}

int SendWorkers::Running() const {
    return static_cast<int>(std::count_if(threads_.begin(), threads_.end(), [](const auto& thread) {
        return !thread->isFinished();
    }));
}

// A finished thread can go before its result is delivered, since the queued call is bound to this
// object.
void SendWorkers::forgetFinished() {
    std::erase_if(threads_, [](const auto& thread) { return thread->isFinished(); });
}

} // namespace zorvanta::app
