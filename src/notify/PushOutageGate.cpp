/*
 * Offer holds a power failure until Due finds it old enough, and lets the return of power through
 * only if that failure was released. Both rest on held_ and outagePushed_, so Due has to be called
 * repeatedly while a notice is held.
 */
#include "PushOutageGate.h"

namespace zorvanta::notify {

std::optional<PushNotice> PushOutageGate::Offer(PushNotice notice) {
    if (notice.Event == kPowerFailEvent) {
        // A second failure report while one is held or pushed adds nothing.
        if (held_ || outagePushed_) {
            return std::nullopt;
        }
        held_ = std::move(notice);
        return Due(held_->Time);
    }
    if (notice.Event == kPowerOkEvent) {
        const bool startPushed = outagePushed_;
        held_.reset();
        outagePushed_ = false;
        if (!startPushed) {
            return std::nullopt;
        }
    }
    return notice;
}

std::optional<PushNotice> PushOutageGate::Due(const QDateTime& now) {
    if (!held_ || held_->Time.secsTo(now) < minimum_.count()) {
        return std::nullopt;
    }
    outagePushed_ = true;
    // Moving alone would leave the optional engaged, and the same failure would go out again.
    return std::exchange(held_, std::nullopt);
}

void PushOutageGate::Reset() {
    held_.reset();
    outagePushed_ = false;
}

} // namespace zorvanta::notify
