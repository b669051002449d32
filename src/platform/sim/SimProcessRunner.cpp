/*
 * Keeps the end callbacks of pretended programs in one list, which EndRunning empties.
 */
#include "SimProcessRunner.h"

#include <QTimer>
#include <utility>

namespace zorvanta::platform {

bool SimProcessRunner::Start(const QString& path, std::function<void()> ended, QString& error) {
    if (path.isEmpty() || missing.contains(path)) {
        error = QStringLiteral("No such file or directory");
        return false;
    }
    started << path;
    running_.push_back(std::move(ended));
    if (!keepRunning) {
        QTimer::singleShot(0, &context_, [this] { EndRunning(); });
    }
    return true;
}

void SimProcessRunner::EndRunning() {
    // The list is emptied before the callbacks run, so one that calls Start adds to a fresh list,
    // left for later.
    for (const auto& ended : std::exchange(running_, {})) {
        if (ended) {
            ended();
        }
    }
}

} // namespace zorvanta::platform
