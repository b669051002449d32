#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <variant>
#include <vector>

namespace zorvanta::links {

// The client's side of the NUT network protocol as plain text: the request lines it sends,
// the reply lines it reads, and the server's errors in words. Knows nothing of sockets.

// The longest reply line taken from a server; a longer one means the peer is no NUT server
// (or a broken one), and the connection is reset.
inline constexpr qsizetype kMaxReplyLineLength = 1024;

// Why a reply line was refused: no NUT server sends either.
enum class LineFault { None, Overlong, HoldsNul };

// The refused line in words, for the log: "it sent an overlong line".
QString LineFaultText(LineFault fault);

// Cuts the bytes a server sends into lines (a line ends with LF; a CR before it is dropped),
// never holding more than kMaxReplyLineLength bytes of a line still open.
class ReplyLineReader {
public:
    // Takes the bytes that arrived. False when a line outgrew the limit or held a NUL: the
    // reader then refuses everything after, and Fault() says which.
    bool Receive(QByteArrayView bytes);
    // The next complete line, oldest first.
    std::optional<QByteArray> NextLine();
    bool Refused() const { return fault_ != LineFault::None; }
    LineFault Fault() const { return fault_; }
    // Whether bytes arrived that no NextLine has taken yet.
    bool HoldsUnread() const { return nextLine_ < lines_.size() || !pending_.isEmpty(); }

private:
    QByteArray pending_;
    std::vector<QByteArray> lines_;
    std::size_t nextLine_ = 0;
    LineFault fault_ = LineFault::None;
};

// The request lines, each ending with LF. Names and values are quoted, so that a blank, a
// quote or a backslash in them arrives as it stands.
QByteArray UsernameRequest(const QString& user);
QByteArray PasswordRequest(const QString& password);
QByteArray LoginRequest(const QString& upsName);
QByteArray ListVariablesRequest(const QString& upsName);
QByteArray InstantCommandRequest(const QString& upsName, const QString& command);
QByteArray LogoutRequest();
QByteArray StartTlsRequest();

// A server's "ERR <message> ..." reply.
struct ServerError {
    QString Code; // as sent, "ACCESS-DENIED"
    bool operator==(const ServerError&) const = default;
};

// What one reply line says to a request answered by "OK ...": accepted, or refused with an
// error. A line that is neither is no reply of a NUT server.
struct Accepted {
    bool operator==(const Accepted&) const = default;
};
struct NotAReply {
    bool operator==(const NotAReply&) const = default;
};
using SimpleReply = std::variant<Accepted, ServerError, NotAReply>;
SimpleReply ReadSimpleReply(QByteArrayView line);

// The server's error in words, as the log and the "Test" button show it; an unknown code is
// shown as it came.
QString ServerErrorText(const ServerError& error);

// The most variables taken from one list: a UPS has a few dozen; a server that sends more
// without end is refused.
inline constexpr std::size_t kMaxListedVariables = 1000;
// The most lines of one list, its BEGIN and END lines included: a server that repeats the same
// variable without end is refused as well.
inline constexpr std::size_t kMaxListLines = kMaxListedVariables + 2;

// Reads the answer to LIST VAR line by line: "BEGIN LIST VAR <ups>", then "VAR <ups> <name>
// "<value>"" lines, then "END LIST VAR <ups>". An error instead of the BEGIN line ends it.
class VariableListReader {
public:
    enum class State { Reading, Complete, Refused, Broken };

    explicit VariableListReader(QString upsName);
    // Takes the next reply line; returns the state after it.
    State Take(QByteArrayView line);

    State Current() const { return state_; }
    const std::map<QString, QString>& Variables() const { return variables_; }
    // The server's error when Refused.
    const ServerError& Error() const { return error_; }

private:
    QString upsName_;
    bool begun_ = false;
    std::size_t linesTaken_ = 0;
    State state_ = State::Reading;
    std::map<QString, QString> variables_;
    ServerError error_;
};

} // namespace zorvanta::links
