#include "AnsweringWatch.h"

#include "ReplyFormats.h"

#include <algorithm>

namespace zorvanta::monitoring {

namespace {

constexpr std::size_t kReadingCount = kStatusFieldCount - 1;

} // namespace

bool AreAllReadingsZero(const std::vector<std::string>& fields) {
    if (fields.size() < kReadingCount) {
        return false;
    }
    return std::all_of(fields.begin(), fields.begin() + kReadingCount,
                       [](const std::string& field) {
                           const auto value = ReadNumber(field);
                           return value && *value == 0;
                       });
}

bool IsValidStatusReply(std::string_view stream) {
    if (!HasStatusReadings(stream)) {
        return false;
    }
    return !AreAllReadingsZero(*SplitStatusFields(stream));
}

AnsweringChange AnsweringWatch::RecordPoll(bool validReply, const QDateTime& pollTime) {
    if (validReply) {
        pollsWithout_ = 0;
        if (notAnswering_) {
            notAnswering_ = false;
            return AnsweringChange::AnsweringAgain;
        }
        return AnsweringChange::None;
    }
    // Taken before the count rises, so the time is that of the first miss, not of the one that
    // reaches the limit.
    if (pollsWithout_ == 0) {
        firstPollWithout_ = pollTime;
    }
    // Counting stops at the limit: a UPS silent for days must not wrap the count around.
    pollsWithout_ = std::min(pollsWithout_ + 1, kPollsWithoutReplyLimit);
    // With a limit of 3, misses one and two give None, the third StoppedAnswering, and later ones
    // None because notAnswering_ is set.
    if (!notAnswering_ && pollsWithout_ == kPollsWithoutReplyLimit) {
        notAnswering_ = true;
        return AnsweringChange::StoppedAnswering;
    }
    return AnsweringChange::None;
}

} // namespace zorvanta::monitoring
