/*
 * Builds the request lines and interprets the reply lines of the NUT protocol, without any input
 * or output of its own. Received bytes go through ReplyLineReader, which cuts them into lines; a
 * single line is then judged by ReadSimpleReply, or a whole list by VariableListReader. Both split
 * a line with nut::SplitRequestWords and treat one that cannot be split, or has no words, as no
 * valid answer. Faults are final in both readers: once refused or broken, they take nothing more.
 */
#include "NutClientProtocol.h"

#include "NutWords.h"

#include <array>
#include <utility>

namespace zorvanta::links {

QString LineFaultText(LineFault fault) {
    switch (fault) {
    case LineFault::Overlong:
        return QStringLiteral("it sent an overlong line");
    case LineFault::HoldsNul:
        return QStringLiteral("it sent a line holding a NUL");
    case LineFault::None:
        break;
    }
    return {};
}

// An unfinished line stays in pending_ between calls, so a line, or its CR and LF, may arrive in
// separate pieces. Lines completed before a fault, even in the same call, stay queued and NextLine
// still returns them.
bool ReplyLineReader::Receive(QByteArrayView bytes) {
    if (Refused()) {
        return false;
    }
    for (const char byte : bytes) {
        if (byte == '\n') {
            // Only a CR directly before the LF is dropped; one elsewhere stays part of the line.
            if (pending_.endsWith('\r')) {
                pending_.chop(1);
            }
            lines_.push_back(std::exchange(pending_, QByteArray()));
            continue;
        }
        // The line end's CR is still to come, so one byte more than the limit is allowed.
        if (byte == '\0' || pending_.size() > kMaxReplyLineLength) {
            fault_ = byte == '\0' ? LineFault::HoldsNul : LineFault::Overlong;
            pending_.clear();
            return false;
        }
        pending_.append(byte);
    }
    return true;
}

// Advances an index instead of erasing from the front, so taking a line moves no others. The
// vector is emptied once all its lines are taken, and the index must go back to 0 with it.
std::optional<QByteArray> ReplyLineReader::NextLine() {
    if (nextLine_ == lines_.size()) {
        lines_.clear();
        nextLine_ = 0;
        return std::nullopt;
    }
    return std::move(lines_[nextLine_++]);
}

namespace {

QByteArray requestLine(QByteArray words) {
    words.append('\n');
    return words;
}

} // namespace

QByteArray UsernameRequest(const QString& user) {
    return requestLine("USERNAME " + nut::QuoteValue(user));
}

QByteArray PasswordRequest(const QString& password) {
    return requestLine("PASSWORD " + nut::QuoteValue(password));
}

QByteArray LoginRequest(const QString& upsName) {
    return requestLine("LOGIN " + nut::QuoteValue(upsName));
}

QByteArray ListVariablesRequest(const QString& upsName) {
    return requestLine("LIST VAR " + nut::QuoteValue(upsName));
}

QByteArray InstantCommandRequest(const QString& upsName, const QString& command) {
    return requestLine("INSTCMD " + nut::QuoteValue(upsName) + ' ' + nut::QuoteValue(command));
}

QByteArray LogoutRequest() {
    return requestLine("LOGOUT");
}

QByteArray StartTlsRequest() {
    return requestLine("STARTTLS");
}

// Only the first word decides on acceptance, so "OK" may be followed by more text. An ERR needs a
// second word as its code: a bare "ERR" is NotAReply. The comparison is case-sensitive.
SimpleReply ReadSimpleReply(QByteArrayView line) {
    const std::optional<QStringList> words = nut::SplitRequestWords(line);
    if (!words || words->isEmpty()) {
        return NotAReply{};
    }
    if (words->first() == QLatin1String("OK")) {
        return Accepted{};
    }
    if (words->first() == QLatin1String("ERR") && words->size() >= 2) {
        return ServerError{words->at(1)};
    }
    return NotAReply{};
}

QString ServerErrorText(const ServerError& error) {
    struct Known {
        const char* code;
        const char* text;
    };
    // The size must match the number of entries: one entry too many does not compile, and too
    // large a size leaves null pointers at the end.
    static constexpr std::array<Known, 23> kKnown{{
        {"ACCESS-DENIED", "access denied: the user name or password is wrong, or this machine may "
                          "not connect"},
        {"UNKNOWN-UPS", "the server knows no UPS of that name"},
        {"VAR-NOT-SUPPORTED", "the UPS does not support that variable"},
        {"CMD-NOT-SUPPORTED", "the UPS does not support that command"},
        {"INVALID-ARGUMENT", "the server did not understand the request"},
        {"INSTCMD-FAILED", "the server could not pass the command on to the UPS"},
        {"SET-FAILED", "the server could not pass the setting on to the UPS"},
        {"READONLY", "the variable cannot be changed"},
        {"TOO-LONG", "the value is too long"},
        {"FEATURE-NOT-SUPPORTED", "the server does not support that feature"},
        {"FEATURE-NOT-CONFIGURED", "the server is not set up for that feature"},
        {"ALREADY-SSL-MODE", "the connection is encrypted already"},
        {"DRIVER-NOT-CONNECTED", "the server has lost its UPS: its driver is not running"},
        {"DATA-STALE", "the server's UPS does not answer: its data is stale"},
        {"ALREADY-LOGGED-IN", "already logged in"},
        {"INVALID-PASSWORD", "the password is not valid"},
        {"ALREADY-SET-PASSWORD", "the password was given already"},
        {"INVALID-USERNAME", "the user name is not valid"},
        {"ALREADY-SET-USERNAME", "the user name was given already"},
        {"USERNAME-REQUIRED", "the server wants a user name"},
        {"PASSWORD-REQUIRED", "the server wants a password"},
        {"UNKNOWN-COMMAND", "the server does not know the request"},
        {"INVALID-VALUE", "the value is not valid"},
    }};
    for (const Known& known : kKnown) {
        if (error.Code == QLatin1String(known.code)) {
            return QString::fromLatin1(known.text);
        }
    }
    return QStringLiteral("the server answered ") + error.Code;
}

VariableListReader::VariableListReader(QString upsName) : upsName_(std::move(upsName)) {}

// Moves from waiting for BEGIN, through the VAR lines, to one of three final states, which later
// lines no longer change. Any line that does not fit the current step breaks the list.
VariableListReader::State VariableListReader::Take(QByteArrayView line) {
    if (state_ != State::Reading) {
        return state_;
    }
    if (++linesTaken_ > kMaxListLines) {
        state_ = State::Broken;
        return state_;
    }
    const std::optional<QStringList> words = nut::SplitRequestWords(line);
    // Matches the given words plus exactly one more, the UPS name, which the caller compares
    // itself: "END LIST VAR myups" has 3 + 1 words. It dereferences words, so it may run only
    // after the check for an empty result below.
    const auto is = [&words](std::initializer_list<const char*> expected) {
        if (static_cast<std::size_t>(words->size()) != expected.size() + 1) {
            return false;
        }
        qsizetype index = 0;
        for (const char* word : expected) {
            if (words->at(index++) != QLatin1String(word)) {
                return false;
            }
        }
        return true;
    };
    if (!words || words->isEmpty()) {
        state_ = State::Broken;
    } else if (!begun_) {
        // An ERR counts as the server's refusal only in place of BEGIN; once the list has begun,
        // it breaks it.
        if (words->first() == QLatin1String("ERR") && words->size() >= 2) {
            error_ = ServerError{words->at(1)};
            state_ = State::Refused;
        } else if (is({"BEGIN", "LIST", "VAR"}) && words->last() == upsName_) {
            begun_ = true;
        } else {
            state_ = State::Broken;
        }
    } else if (is({"END", "LIST", "VAR"}) && words->last() == upsName_) {
        state_ = State::Complete;
    } else if (words->size() == 4 && words->at(0) == QLatin1String("VAR") &&
               words->at(1) == upsName_ && variables_.size() < kMaxListedVariables) {
        // The words are VAR, the UPS, the name and the value, so "VAR myups battery.charge "100""
        // stores 100 under battery.charge. A repeated name overwrites the earlier value. With 1000
        // names held, a further VAR line breaks the list, even one that repeats a known name.
        variables_[words->at(2)] = words->at(3);
    } else {
        state_ = State::Broken;
    }
    return state_;
}

} // namespace zorvanta::links
