#pragma once

#include <QDateTime>
#include <string>
#include <string_view>
#include <vector>

namespace zorvanta::monitoring {

// Polls in a row without a valid status reply after which the UPS counts as not answering.
inline constexpr int kPollsWithoutReplyLimit = 3;

// Whether the seven readings of a split status stream all read as zero: the reply of a unit
// whose controller has lost its link to the power stage. Fewer than seven readings, or one
// that is no number, is not such a reply.
bool AreAllReadingsZero(const std::vector<std::string>& fields);

// Whether a status stream is the reply of a UPS that answers: all eight fields, an input,
// output and battery voltage that read as numbers, and not every reading zero. The flags field
// may be shorter than eight characters or hold other characters (its flags are then not set).
// Empty streams, echoes, noise and cut-off replies are not.
bool IsValidStatusReply(std::string_view stream);

enum class AnsweringChange { None, StoppedAnswering, AnsweringAgain };

// Follows whether the UPS answers the status queries, one poll at a time. It counts the polls
// in a row that brought no valid reply; at the limit the UPS stops answering, and the first
// valid reply after that makes it answer again.
class AnsweringWatch {
public:
    // One poll made while monitoring: whether it brought a valid status reply, and when.
    AnsweringChange RecordPoll(bool validReply, const QDateTime& pollTime);

    bool NotAnswering() const { return notAnswering_; }
    // The first poll of the run without a valid reply; invalid while the UPS answers.
    QDateTime NotAnsweringSince() const { return notAnswering_ ? firstPollWithout_ : QDateTime(); }

private:
    int pollsWithout_ = 0;
    QDateTime firstPollWithout_;
    bool notAnswering_ = false;
};

} // namespace zorvanta::monitoring
