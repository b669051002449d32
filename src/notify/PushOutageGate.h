#pragma once

#include "PushNotice.h"

#include <QDateTime>
#include <chrono>
#include <optional>

namespace zorvanta::notify {

// Keeps the short blips of the mains off the phone: a power failure is pushed only once it
// has lasted the minimum outage, and its end only when its start was pushed. Every other
// notice goes at once. It performs nothing itself: the times come with the calls.
class PushOutageGate {
public:
    explicit PushOutageGate(std::chrono::seconds minimumOutage = std::chrono::seconds(10))
        : minimum_(minimumOutage) {}

    void SetMinimumOutage(std::chrono::seconds minimumOutage) { minimum_ = minimumOutage; }

    // A notice as the evaluation raises it, at the time its Time holds: the notice to push now,
    // if any. A power failure is held (or goes at once when the minimum is 0).
    std::optional<PushNotice> Offer(PushNotice notice);
    // The held power failure once it has lasted the minimum by now; it goes once.
    std::optional<PushNotice> Due(const QDateTime& now);
    bool Holding() const { return held_.has_value(); }
    // Forgets a held power failure and whether one was pushed (pushing was switched off).
    void Reset();

private:
    std::chrono::seconds minimum_;
    std::optional<PushNotice> held_;
    bool outagePushed_ = false;
};

} // namespace zorvanta::notify
