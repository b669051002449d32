/*
 * Keeps one record per client address and turns its failed logins into growing answer delays.
 * Failed feeds the records and marks a burst as slowed; NextAnswerDelay reads that mark and counts
 * the answers it slows. Both first drop a record whose Window has passed, through forgetIfEnded,
 * which parks slowed bursts in ended_ until EndedBursts hands them out.
 */
#include "LoginSlowdown.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace zorvanta::platform {

LoginSlowdown::LoginSlowdown(LoginSlowdownLimits limits) : limits_(limits) {}

// The burst is over at exactly lastFailure + Window. After true the iterator is invalid and must
// not be used again.
bool LoginSlowdown::forgetIfEnded(std::map<std::string, Record>::iterator record, TimePoint now) {
    const TimePoint end = record->second.lastFailure + limits_.Window;
    if (now < end) {
        return false;
    }
    if (record->second.slowed) {
        ended_.push_back(EndedBurst{Burst{record->first, record->second.burstFailures}, end});
    }
    records_.erase(record);
    return true;
}

std::chrono::milliseconds LoginSlowdown::NextAnswerDelay(const std::string& address,
                                                         TimePoint now) {
    const auto found = records_.find(address);
    // A burst whose Window has passed is over even before EndedBursts has looked.
    if (found == records_.end() || forgetIfEnded(found, now) || !found->second.slowed) {
        return std::chrono::milliseconds::zero();
    }
    Record& record = found->second;
    std::chrono::milliseconds delay = limits_.FirstDelay;
    // With the default limits the answers wait 1, 2, 4, 8 and then 10 seconds; the fifth doubles
    // to 16 and is cut below. Stopping at MaxDelay also keeps a high count from overflowing the
    // delay.
    for (int doubling = 0; doubling < record.slowedAnswers && delay < limits_.MaxDelay;
         ++doubling) {
        delay *= 2;
    }
    ++record.slowedAnswers;
    return std::min(delay, limits_.MaxDelay);
}

void LoginSlowdown::Failed(const std::string& address, TimePoint now) {
    auto found = records_.find(address);
    // A failure after the Window begins a new burst, with its own free failures and count.
    if (found != records_.end() && forgetIfEnded(found, now)) {
        found = records_.end();
    }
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
    // With the defaults, five failures 10 seconds apart span 40 seconds and slow the address; 20
    // seconds apart they span 80 and do not. Once set, slowed lasts as long as the record.
    if (record.recentFailures.size() >= static_cast<std::size_t>(limits_.FreeFailures) &&
        now - record.recentFailures.front() < limits_.Window) {
        record.slowed = true;
    }
}

std::vector<LoginSlowdown::Burst> LoginSlowdown::EndedBursts(TimePoint now) {
    for (auto entry = records_.begin(); entry != records_.end();) {
        // Taken first, since forgetIfEnded may erase the entry.
        const auto next = std::next(entry);
        forgetIfEnded(entry, now);
        entry = next;
    }
    std::vector<Burst> ended;
    ended.reserve(ended_.size());
    for (EndedBurst& burst : std::exchange(ended_, {})) {
        ended.push_back(std::move(burst.burst));
    }
    return ended;
}

LoginSlowdown::TimePoint LoginSlowdown::NextBurstEnd() const {
    TimePoint next = TimePoint::max();
    for (const EndedBurst& burst : ended_) {
        next = std::min(next, burst.end);
    }
    // Records that are not slowed count too, so EndedBursts may return nothing at that time, yet
    // it still drops them.
    for (const auto& [address, record] : records_) {
        next = std::min(next, record.lastFailure + limits_.Window);
    }
    return next;
}

} // namespace zorvanta::platform
