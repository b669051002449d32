/*
 * Holds the state of the simulated UPS and answers its text commands. answer() parses a command,
 * echoes it back if it is unknown or rejected, and otherwise returns a reply or changes the state
 * silently. Tests, shutdowns and restores are kept as points in time, and no timer runs for them:
 * catchUp() applies whatever has fallen due, and it has to run before that state is read. The
 * simulator reaches the same state through the readings, the flags and the status reply.
 */
#include "UpsModel.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>

namespace zorvanta::upssim {

namespace {

// The names used to reject or accept commands. They stand for a whole form, so "Snn" covers both
// "S05" and "S.5"; parseCommand() has its own table for real command text.
constexpr std::array<std::pair<CommandKind, std::string_view>, 12> kCommandNames{{
    {CommandKind::StatusQ1, "Q1"},
    {CommandKind::StatusQS, "QS"},
    {CommandKind::Rating, "F"},
    {CommandKind::Information, "I"},
    {CommandKind::Test10Seconds, "T"},
    {CommandKind::TestMinutes, "Tnn"},
    {CommandKind::TestUntilLow, "TL"},
    {CommandKind::CancelTest, "CT"},
    {CommandKind::ToggleBeeper, "Q"},
    {CommandKind::Shutdown, "Snn"},
    {CommandKind::ShutdownRestore, "SnnRmmmm"},
    {CommandKind::CancelShutdown, "C"},
}};

constexpr std::chrono::seconds kShortTest{10};

// False for empty text, so a missing number is never taken for zero.
bool allDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Expects text that allDigits() has accepted and doesn't check for overflow. The longest number
// passed in has four digits, 9999 at most.
int digitsValue(std::string_view digits) {
    int value = 0;
    for (const char c : digits) {
        value = value * 10 + (c - '0');
    }
    return value;
}

// "nn" in minutes or ".n" in tenths of a minute.
std::optional<std::chrono::seconds> shutdownDelay(std::string_view text) {
    // A tenth of a minute is 6 seconds, so ".5" gives 30 seconds.
    if (text.size() == 2 && text[0] == '.' && allDigits(text.substr(1))) {
        return std::chrono::seconds(digitsValue(text.substr(1)) * 6);
    }
    // "05" gives five minutes, and "00" is accepted as a shutdown without delay.
    if (text.size() == 2 && allDigits(text)) {
        return std::chrono::minutes(digitsValue(text));
    }
    return std::nullopt;
}

// A reply: its first character, the fields separated by one space, and the CR.
std::string replyOf(char first, std::initializer_list<std::string> fields) {
    std::string reply(1, first);
    for (const std::string& field : fields) {
        // Only the first character is there before the first field, so no space comes between the
        // two.
        if (reply.size() > 1) {
            reply += ' ';
        }
        reply += field;
    }
    reply += '\r';
    return reply;
}

// The width counts the point and the decimals, and zeros fill it from the left: 9.5 with width 4
// and one decimal gives "09.5". It is a minimum, so larger numbers make the field longer.
std::string fixedPoint(double value, int width, int decimals) {
    std::array<char, 64> buffer{};
    const int length =
        std::snprintf(buffer.data(), buffer.size(), "%0*.*f", width, decimals, value);
    // snprintf returns the length the full text would have had, or a negative number on failure;
    // the clamp keeps the copy inside the buffer.
    return {buffer.data(), static_cast<std::size_t>(std::clamp(length, 0, 63))};
}

std::string threeDigits(int value) {
    std::array<char, 16> buffer{};
    const int length = std::snprintf(buffer.data(), buffer.size(), "%03d", value);
    return {buffer.data(), static_cast<std::size_t>(std::clamp(length, 0, 15))};
}

// Cuts longer text and fills shorter text with spaces, so that the field has exactly the given
// width.
std::string fitted(std::string_view text, std::size_t width) {
    std::string field(text.substr(0, width));
    field.resize(width, ' ');
    return field;
}

std::string echoOf(std::string_view command) {
    return std::string(command) + '\r';
}

} // namespace

std::optional<CommandKind> commandKindFromName(std::string_view name) {
    for (const auto& [kind, kindName] : kCommandNames) {
        if (kindName == name) {
            return kind;
        }
    }
    return std::nullopt;
}

std::string_view commandKindName(CommandKind kind) {
    for (const auto& [candidate, name] : kCommandNames) {
        if (candidate == kind) {
            return name;
        }
    }
    return {};
}

// Upper and lower case differ, and the whole text has to match: "T5" is no command, since a timed
// test takes two digits. Fixed commands are tried first, then the forms with numbers. "S05R0003"
// gives a delay of five minutes and a restore after three more.
std::optional<Command> parseCommand(std::string_view text) {
    static constexpr std::array<std::pair<std::string_view, CommandKind>, 9> kFixedCommands{{
        {"Q1", CommandKind::StatusQ1},
        {"QS", CommandKind::StatusQS},
        {"F", CommandKind::Rating},
        {"I", CommandKind::Information},
        {"T", CommandKind::Test10Seconds},
        {"TL", CommandKind::TestUntilLow},
        {"CT", CommandKind::CancelTest},
        {"Q", CommandKind::ToggleBeeper},
        {"C", CommandKind::CancelShutdown},
    }};
    for (const auto& [fixedText, kind] : kFixedCommands) {
        if (fixedText == text) {
            return Command{.kind = kind,
                           .delay = kind == CommandKind::Test10Seconds ? kShortTest
                                                                       : std::chrono::seconds(0),
                           .restoreAfter = std::nullopt};
        }
    }
    if (text.size() == 3 && text[0] == 'T' && allDigits(text.substr(1))) {
        const int minutes = digitsValue(text.substr(1));
        // "T00" asks for a test of no length and counts as unknown.
        if (minutes == 0) {
            return std::nullopt;
        }
        return Command{.kind = CommandKind::TestMinutes,
                       .delay = std::chrono::minutes(minutes),
                       .restoreAfter = std::nullopt};
    }
    if (text.size() >= 3 && text[0] == 'S') {
        const auto delay = shutdownDelay(text.substr(1, 2));
        if (!delay) {
            return std::nullopt;
        }
        if (text.size() == 3) {
            return Command{
                .kind = CommandKind::Shutdown, .delay = *delay, .restoreAfter = std::nullopt};
        }
        const std::string_view restore = text.substr(3);
        // Anything after the delay has to be R and exactly four digits; with "S05R3" the whole
        // command is unknown, and no plain shutdown is made of its beginning.
        if (restore.size() == 5 && restore[0] == 'R' && allDigits(restore.substr(1))) {
            return Command{.kind = CommandKind::ShutdownRestore,
                           .delay = *delay,
                           .restoreAfter = std::chrono::minutes(digitsValue(restore.substr(1)))};
        }
    }
    return std::nullopt;
}

UpsModel::UpsModel(UpsConfig config, const UpsClock& clock)
    : config_(std::move(config)), clock_(clock) {}

// The command comes without its CR. An unknown or rejected one is echoed and changes nothing.
// Commands that act give no reply, so the sender tells success from refusal by the silence.
std::optional<std::string> UpsModel::answer(std::string_view command) {
    catchUp();
    const auto parsed = parseCommand(command);
    if (!parsed || isRejected(parsed->kind)) {
        return echoOf(command);
    }
    switch (parsed->kind) {
    case CommandKind::StatusQ1:
        return answerStatusQuery(command, q1Tries_);
    case CommandKind::StatusQS:
        return answerStatusQuery(command, qsTries_);
    case CommandKind::Rating:
        return ratingReply();
    case CommandKind::Information:
        return informationReply();
    default:
        act(*parsed);
        return std::nullopt;
    }
}

std::optional<std::string> UpsModel::answerStatusQuery(std::string_view command, int& tries) {
    // A UPS whose output is off stays dark to status queries.
    if (!outputOn_) {
        return std::nullopt;
    }
    // Echoes the query until the set number of tries is reached. With answerAfter at 3, the first
    // two queries are echoed and the third is answered; the counter then stays at 2, so later ones
    // are answered too. Q1 and QS count separately.
    if (tries + 1 < config_.answerAfter) {
        ++tries;
        return echoOf(command);
    }
    return statusReply();
}

void UpsModel::act(const Command& command) {
    const SteadyTime now = clock_.now();
    switch (command.kind) {
    case CommandKind::Test10Seconds:
    case CommandKind::TestMinutes:
        // A new test replaces the running one, whichever kind it was: only one of the end time and
        // the until-low mark is in use at a time.
        testEndsAt_ = now + command.delay;
        testUntilLow_ = false;
        break;
    case CommandKind::TestUntilLow:
        testEndsAt_.reset();
        testUntilLow_ = true;
        break;
    case CommandKind::CancelTest:
        testEndsAt_.reset();
        testUntilLow_ = false;
        break;
    case CommandKind::ToggleBeeper:
        config_.readings.beeperOn = !config_.readings.beeperOn;
        break;
    case CommandKind::Shutdown:
    case CommandKind::ShutdownRestore:
        // A later shutdown replaces the pending one. The restore time of an earlier shutdown is
        // dropped as well, or it could switch the output on again in the middle of the new one.
        // Without a restore delay the output stays off until the shutdown is cancelled.
        shutdownAt_ = now + command.delay;
        restoreAfter_ = command.restoreAfter;
        restoreAt_.reset();
        break;
    // Also works after the shutdown has happened: the output comes back on and a waiting restore
    // is forgotten.
    case CommandKind::CancelShutdown:
        shutdownAt_.reset();
        restoreAfter_.reset();
        restoreAt_.reset();
        outputOn_ = true;
        break;
    default:
        break;
    }
    // Lets a delay of zero take effect within the same command, and ends an until-low test at once
    // if the battery is already low.
    catchUp();
}

// Brings the state up to the present. Shutdown is handled before restore, so a single call after a
// long pause can pass through both.
void UpsModel::catchUp() {
    const SteadyTime now = clock_.now();
    if (testEndsAt_ && now >= *testEndsAt_) {
        testEndsAt_.reset();
    }
    if (testUntilLow_ && config_.readings.batteryLow) {
        testUntilLow_ = false;
    }
    if (shutdownAt_ && now >= *shutdownAt_) {
        outputOn_ = false;
        testEndsAt_.reset();
        testUntilLow_ = false;
        if (restoreAfter_) {
            // Counted from when the shutdown was due, not from when it was noticed. Due at 60 s
            // with a restore after 180 s, the output returns at 240 s however late the call comes.
            restoreAt_ = *shutdownAt_ + *restoreAfter_;
        }
        shutdownAt_.reset();
        restoreAfter_.reset();
    }
    if (restoreAt_ && now >= *restoreAt_) {
        restoreAt_.reset();
        outputOn_ = true;
    }
}

// The shutdown flag is set while a shutdown is pending and also while the output is off. With
// mains lost, battery low, standby type and beeper on, the text is "11001001"; a flag count of 5
// keeps the first five, "11001".
std::string UpsModel::flags() {
    catchUp();
    const Readings& r = config_.readings;
    const bool shutdownActive = shutdownAt_.has_value() || !outputOn_;
    const bool testActive = testEndsAt_.has_value() || testUntilLow_;
    const std::array<bool, 8> bits{r.mainsLost,   r.batteryLow, r.avrActive,    r.upsFailed,
                                   r.standbyType, testActive,   shutdownActive, r.beeperOn};
    std::string text;
    for (const bool bit : bits) {
        text.push_back(bit ? '1' : '0');
    }
    text.resize(static_cast<std::size_t>(std::clamp(r.flagCount, 1, 8)));
    return text;
}

// While the mains are lost, the outage voltage takes the place of the input voltage. With values
// that fit their widths and eight flags, the reply has 47 bytes: 38 in the fields, 7 spaces, the
// parenthesis and the CR.
std::string UpsModel::statusReply() {
    const Readings& r = config_.readings;
    const double input = r.mainsLost ? r.outageInputVoltage : r.inputVoltage;
    return replyOf('(', {fixedPoint(input, 5, 1), fixedPoint(r.faultVoltage, 5, 1),
                         fixedPoint(r.outputVoltage, 5, 1), threeDigits(r.loadPercent),
                         fixedPoint(r.frequency, 4, 1), fixedPoint(r.batteryVoltage, 4, 1),
                         fixedPoint(r.temperature, 4, 1), flags()});
}

// For 230 V, a current of 4, a 24 V battery and 50 Hz this gives "#230.0 004 24.00 50.0" and the
// CR.
std::string UpsModel::ratingReply() const {
    const Rating& rating = config_.rating;
    return replyOf('#',
                   {fixedPoint(rating.voltage, 5, 1), threeDigits(rating.current),
                    fixedPoint(rating.batteryVoltage, 5, 2), fixedPoint(rating.frequency, 4, 1)});
}

// The fields have fixed columns, so the reply is 40 bytes long whatever the texts are, and spaces
// inside a name don't upset a reader who goes by position.
std::string UpsModel::informationReply() const {
    const Identity& identity = config_.identity;
    return "# " + fitted(identity.manufacturer, 15) + ' ' + fitted(identity.model, 10) + ' ' +
           fitted(identity.version, 10) + '\r';
}

// Not const, like the two getters below, because asking may first end a test or carry out a
// shutdown.
bool UpsModel::testRunning() {
    catchUp();
    return testEndsAt_.has_value() || testUntilLow_;
}

bool UpsModel::shutdownPending() {
    catchUp();
    return shutdownAt_.has_value();
}

bool UpsModel::outputOn() {
    catchUp();
    return outputOn_;
}

bool UpsModel::isRejected(CommandKind kind) const {
    return config_.rejected.contains(kind);
}

void UpsModel::setRejected(CommandKind kind, bool rejected) {
    if (rejected) {
        config_.rejected.insert(kind);
    } else {
        config_.rejected.erase(kind);
    }
}

// The counters start again, so the new number applies in full to the next queries, even if the UPS
// was already answering. Values below 1 count as 1, which answers the first query.
void UpsModel::setAnswerAfter(int tries) {
    config_.answerAfter = std::max(tries, 1);
    q1Tries_ = 0;
    qsTries_ = 0;
}

} // namespace zorvanta::upssim
