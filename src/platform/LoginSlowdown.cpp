#include "LoginSlowdown.h"

#include <algorithm>

namespace zorvanta::platform {

LoginSlowdown::LoginSlowdown(LoginSlowdownLimits limits) : limits_(limits) {}

bool LoginSlowdown::slowedNow(const Record& record, TimePoint now) const {
    return record.slowed && now - record.lastFailure < limits_.Window;
}

std::chrono::milliseconds LoginSlowdown::NextAnswerDelay(const std::string& address,
                                                         TimePoint now) {
    const auto found = records_.find(address);
    if (found == records_.end() || !slowedNow(found->second, now)) {
        return std::chrono::milliseconds::zero();
    }
    Record& record = found->second;
    std::chrono::milliseconds delay = limits_.FirstDelay;
    for (int doubling = 0; doubling < record.slowedAnswers && delay < limits_.MaxDelay;
         ++doubling) {
        delay *= 2;
    }
    ++record.slowedAnswers;
    return std::min(delay, limits_.MaxDelay);
}

void LoginSlowdown::Failed(const std::string& address, TimePoint now) {
    auto found = records_.find(address);
    if (found == records_.end()) {
        if (records_.size() >= limits_.MaxAddresses) {
            const auto oldest = std::min_element(
                records_.begin(), records_.end(), [](const auto& a, const auto& b) {
                    return a.second.lastFailure < b.second.lastFailure;
                });
            records_.erase(oldest);
        }
        found = records_.emplace(address, Record{}).first;
    }
    Record& record = found->second;
    record.recentFailures.push_back(now);
    if (record.recentFailures.size() > static_cast<std::size_t>(limits_.FreeFailures)) {
        record.recentFailures.erase(record.recentFailures.begin());
    }
    record.lastFailure = now;
    ++record.burstFailures;
    if (record.recentFailures.size() >= static_cast<std::size_t>(limits_.FreeFailures) &&
        now - record.recentFailures.front() < limits_.Window) {
        record.slowed = true;
    }
}

std::vector<LoginSlowdown::Burst> LoginSlowdown::EndedBursts(TimePoint now) {
    std::vector<Burst> ended;
    for (auto entry = records_.begin(); entry != records_.end();) {
        if (now - entry->second.lastFailure < limits_.Window) {
            ++entry;
            continue;
        }
        if (entry->second.slowed) {
            ended.push_back(Burst{entry->first, entry->second.burstFailures});
        }
        entry = records_.erase(entry);
    }
    return ended;
}

LoginSlowdown::TimePoint LoginSlowdown::NextBurstEnd() const {
    TimePoint next = TimePoint::max();
    for (const auto& [address, record] : records_) {
        next = std::min(next, record.lastFailure + limits_.Window);
    }
    return next;
}

} // namespace zorvanta::platform
