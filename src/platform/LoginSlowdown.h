#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace zorvanta::platform {

// How failed logins slow the answers to the address they come from.
struct LoginSlowdownLimits {
    // Failed logins within Window that are answered at once.
    int FreeFailures = 5;
    std::chrono::milliseconds Window{std::chrono::minutes(1)};
    // The wait of the first slowed answer; each further one waits twice as long, up to
    // MaxDelay.
    std::chrono::milliseconds FirstDelay{std::chrono::seconds(1)};
    std::chrono::milliseconds MaxDelay{std::chrono::seconds(10)};
    // Addresses kept at once; beyond this, the one whose last failure is oldest is forgotten.
    std::size_t MaxAddresses = 4096;
};

// The failed logins of each client address, and how long the next answer to it waits: after
// FreeFailures failures within Window, each further answer waits longer, doubling up to
// MaxDelay, until Window has passed without a failure. Every other address goes on at full
// speed. Plain bookkeeping: the caller gives the time and does the waiting, without holding a
// thread. Not thread-safe.
class LoginSlowdown {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit LoginSlowdown(LoginSlowdownLimits limits = {});

    // How long the answer to a request from `address` that checks a login waits, from now; zero
    // while the address is not slowed. Each slowed answer makes the next one wait longer.
    std::chrono::milliseconds NextAnswerDelay(const std::string& address, TimePoint now);
    void Failed(const std::string& address, TimePoint now);

    // A burst of failed logins that was slowed, and has ended (Window without a failure).
    struct Burst {
        std::string Address;
        int Failures = 0;
        bool operator==(const Burst&) const = default;
    };
    // The slowed bursts that have ended by now, each once; their addresses start afresh.
    std::vector<Burst> EndedBursts(TimePoint now);
    // When EndedBursts may next have something to say; TimePoint::max() when nothing is kept.
    TimePoint NextBurstEnd() const;

private:
    struct Record {
        std::vector<TimePoint> recentFailures; // the last FreeFailures, oldest first
        TimePoint lastFailure{};
        int burstFailures = 0;
        int slowedAnswers = 0;
        bool slowed = false;
    };

    struct EndedBurst {
        Burst burst;
        TimePoint end;
    };

    // Forgets the address's record when its Window has passed, keeping a slowed burst for
    // EndedBursts; true when it was forgotten.
    bool forgetIfEnded(std::map<std::string, Record>::iterator record, TimePoint now);

    LoginSlowdownLimits limits_;
    std::map<std::string, Record> records_;
    // Slowed bursts that ended while their address was asked about again, before EndedBursts.
    std::vector<EndedBurst> ended_;
};

} // namespace zorvanta::platform
