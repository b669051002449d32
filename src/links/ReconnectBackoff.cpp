#include "ReconnectBackoff.h"

#include <algorithm>

namespace zorvanta::links {

bool ReconnectBackoff::MayTry(const QDateTime& now) const {
    // A clock set back since the failure must not hold the tries off for longer than the wait.
    return !nextTry_.isValid() || now >= nextTry_ || now < nextTry_.addMSecs(-wait_.count());
}

void ReconnectBackoff::Failed(const QDateTime& now) {
    wait_ = wait_.count() == 0 ? kFirstWait : std::min(wait_ * 2, kLongestWait);
    nextTry_ = now.addMSecs(wait_.count());
}

void ReconnectBackoff::Succeeded() {
    wait_ = std::chrono::milliseconds{0};
    nextTry_ = QDateTime();
}

} // namespace zorvanta::links
