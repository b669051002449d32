/*
 * Answers one client's request lines with complete protocol replies, ERR lines included. Answer
 * splits a line into words, matches the first without regard to case and passes the words to a
 * helper that builds the text. USERNAME and PASSWORD are only stored; LOGIN and PRIMARY compare
 * them, so both must have been sent, in either order, before these can succeed. The UPS name,
 * readings and login count come from the shared NutUps, to which a session adds at most one login
 * and from which it takes that login back on LOGOUT or destruction.
 */
#include "NutSession.h"

#include "NutVariables.h"
#include "NutWords.h"

namespace zorvanta::nut {
namespace {

// Takes the bare code and adds the line end itself: "DATA-STALE" becomes "ERR DATA-STALE\n".
QByteArray error(const char* code) {
    return QByteArray("ERR ") + code + '\n';
}

QByteArray line(const QString& text) {
    return text.toUtf8() + '\n';
}

bool is(const QString& word, const char* keyword) {
    return word.compare(QLatin1String(keyword), Qt::CaseInsensitive) == 0;
}

} // namespace

NutSession::NutSession(NutUps& ups, QString serverVersion)
    : ups_(ups), serverVersion_(std::move(serverVersion)) {}

// Gives back the login of a client that went away without LOGOUT; otherwise NUMLOGINS would count
// it for good. The NutUps must therefore outlive the session.
NutSession::~NutSession() {
    if (loggedIn_) {
        ups_.RemoveLogin();
    }
}

NutAnswer NutSession::Answer(QByteArrayView requestLine) {
    const std::optional<QStringList> parsed = SplitRequestWords(requestLine);
    // No value means that the line could not be split, for example because a quote was left open.
    // The client gets an error but keeps its connection.
    if (!parsed) {
        return {error("INVALID-ARGUMENT"), false};
    }
    const QStringList& words = *parsed;
    if (words.isEmpty()) {
        return {};
    }
    const QString& command = words.front();
    const qsizetype count = words.size();

    if (is(command, "LOGOUT") && count == 1) {
        // The flag is cleared first, so the destructor does not take the same login off a second
        // time. A client that never logged in gets the same goodbye.
        if (loggedIn_) {
            loggedIn_ = false;
            ups_.RemoveLogin();
        }
        return {QByteArrayLiteral("OK Goodbye\n"), true};
    }
    if (is(command, "HELP") && count == 1) {
        return {QByteArrayLiteral("Commands: HELP VER NETVER GET LIST USERNAME PASSWORD LOGIN "
                                  "LOGOUT PRIMARY MASTER\n"),
                false};
    }
    if (is(command, "VER") && count == 1) {
        return {line(serverVersion_), false};
    }
    if (is(command, "NETVER") && count == 1) {
        return {QByteArrayLiteral("1.2\n"), false};
    }
    if (is(command, "GET")) {
        return {get(words), false};
    }
    if (is(command, "LIST")) {
        return {list(words), false};
    }
    if (is(command, "USERNAME")) {
        return {setUsername(words, requestLine), false};
    }
    if (is(command, "PASSWORD")) {
        // The third value sets ChecksLogin for every PASSWORD request, even a malformed one.
        // LoginRefused stays false, because the password is not compared until LOGIN or PRIMARY.
        return {setPassword(words, requestLine), false, true};
    }
    if (is(command, "LOGIN")) {
        return login(words);
    }
    if (is(command, "PRIMARY") || is(command, "MASTER")) {
        return primary(words);
    }
    if (is(command, "SET") || is(command, "INSTCMD") || is(command, "FSD")) {
        return {error("ACCESS-DENIED"), false};
    }
    if (is(command, "STARTTLS")) {
        return {error("FEATURE-NOT-CONFIGURED"), false};
    }
    // These commands matched above only when they stood alone. Reaching this point means extra
    // words, as in "VER x", which is a wrong argument and not an unknown command.
    if (is(command, "HELP") || is(command, "VER") || is(command, "NETVER") ||
        is(command, "LOGOUT")) {
        return {error("INVALID-ARGUMENT"), false};
    }
    return {error("UNKNOWN-COMMAND"), false};
}

std::optional<QByteArray> NutSession::checkUpsName(const QString& name) const {
    if (!ups_.IsNamed(name)) {
        return error("UNKNOWN-UPS");
    }
    return std::nullopt;
}

// The word count includes GET itself: "GET NUMLOGINS ups" has three words, "GET VAR ups name"
// four. The three-word forms are handled first, and after them exactly four words are required.
QByteArray NutSession::get(const QStringList& words) const {
    if (words.size() < 3) {
        return error("INVALID-ARGUMENT");
    }
    const QString& what = words[1];
    const QString& upsName = words[2];
    // Replies carry the configured spelling, not the client's, since names match in either case:
    // with the default name, a request for ZORVANTA is answered with zorvanta.
    const QString name = ups_.Settings().UpsName;
    if (is(what, "NUMLOGINS") && words.size() == 3) {
        if (auto refused = checkUpsName(upsName)) {
            return *refused;
        }
        return line(QStringLiteral("NUMLOGINS %1 %2").arg(name).arg(ups_.Logins()));
    }
    if (is(what, "UPSDESC") && words.size() == 3) {
        if (auto refused = checkUpsName(upsName)) {
            return *refused;
        }
        return "UPSDESC " + name.toUtf8() + ' ' + QuoteValue(ups_.Description()) + '\n';
    }
    if (words.size() != 4) {
        return error("INVALID-ARGUMENT");
    }
    // The lambdas below capture this by reference, which holds because aboutVariable calls them
    // before it returns.
    const QByteArray prefix = ' ' + name.toUtf8() + ' ';
    if (is(what, "VAR")) {
        return aboutVariable(upsName, words[3], [&prefix](const NutVariable& variable) {
            return "VAR" + prefix + variable.Name.toUtf8() + ' ' + QuoteValue(variable.Value) +
                   '\n';
        });
    }
    if (is(what, "TYPE")) {
        return aboutVariable(upsName, words[3], [&prefix](const NutVariable& variable) {
            // A positive MaxTextLength marks a text variable: 32 gives "STRING:32", 0 gives
            // "NUMBER".
            const QByteArray type = variable.MaxTextLength > 0
                                        ? "STRING:" + QByteArray::number(variable.MaxTextLength)
                                        : QByteArrayLiteral("NUMBER");
            return "TYPE" + prefix + variable.Name.toUtf8() + ' ' + type + '\n';
        });
    }
    if (is(what, "DESC")) {
        return aboutVariable(upsName, words[3], [&prefix](const NutVariable& variable) {
            return "DESC" + prefix + variable.Name.toUtf8() + " \"Unavailable\"\n";
        });
    }
    if (is(what, "CMDDESC")) {
        if (auto refused = checkUpsName(upsName)) {
            return *refused;
        }
        if (!ups_.FreshSnapshot()) {
            return error("DATA-STALE");
        }
        // No instant command is offered, so none has a description.
        return error("CMD-NOT-SUPPORTED");
    }
    return error("INVALID-ARGUMENT");
}

QByteArray NutSession::list(const QStringList& words) const {
    if (words.size() == 2 && is(words[1], "UPS")) {
        return "BEGIN LIST UPS\nUPS " + ups_.Settings().UpsName.toUtf8() + ' ' +
               QuoteValue(ups_.Description()) + "\nEND LIST UPS\n";
    }
    const QByteArray name = ups_.Settings().UpsName.toUtf8();
    // These have four words, so they must be handled before the test for three below. The empty
    // list is sent only for a variable that is served now; others get the errors of aboutVariable.
    if (words.size() == 4 && (is(words[1], "ENUM") || is(words[1], "RANGE"))) {
        // No variable is writable, so none has a list of allowed values or ranges.
        const QByteArray kind = words[1].toUpper().toUtf8();
        return aboutVariable(words[2], words[3], [&kind, &name](const NutVariable& variable) {
            const QByteArray query = kind + ' ' + name + ' ' + variable.Name.toUtf8();
            return "BEGIN LIST " + query + "\nEND LIST " + query + '\n';
        });
    }
    if (words.size() != 3) {
        return error("INVALID-ARGUMENT");
    }
    const QString& what = words[1];
    // The name is checked before the kind of list, so a wrong name gets UNKNOWN-UPS even when the
    // kind is unknown too.
    if (auto refused = checkUpsName(words[2])) {
        return *refused;
    }
    if (is(what, "VAR")) {
        // One snapshot serves the whole list, so the values belong together even if a newer one
        // arrives later. CMD and RW below need no readings and are answered even when these are
        // stale.
        const auto snapshot = ups_.FreshSnapshot();
        if (!snapshot) {
            return error("DATA-STALE");
        }
        QByteArray reply = "BEGIN LIST VAR " + name + '\n';
        for (const NutVariable& variable : NutVariables(*snapshot, ups_.ForcedShutdown())) {
            reply += "VAR " + name + ' ' + variable.Name.toUtf8() + ' ' +
                     QuoteValue(variable.Value) + '\n';
        }
        return reply + "END LIST VAR " + name + '\n';
    }
    // No command and no writable variable is offered over the network.
    if (is(what, "CMD") || is(what, "RW")) {
        const QByteArray kind = what.toUpper().toUtf8();
        return "BEGIN LIST " + kind + ' ' + name + "\nEND LIST " + kind + ' ' + name + '\n';
    }
    // The addresses of the other systems are nobody else's business.
    if (is(what, "CLIENT")) {
        return error("ACCESS-DENIED");
    }
    return error("INVALID-ARGUMENT");
}

QByteArray
NutSession::aboutVariable(const QString& upsName, const QString& variableName,
                          const std::function<QByteArray(const NutVariable&)>& reply) const {
    if (auto refused = checkUpsName(upsName)) {
        return *refused;
    }
    const auto snapshot = ups_.FreshSnapshot();
    if (!snapshot) {
        return error("DATA-STALE");
    }
    for (const NutVariable& variable : NutVariables(*snapshot, ups_.ForcedShutdown())) {
        // Unlike keywords and the UPS name, variable names are compared with their case:
        // "UPS.STATUS" does not find "ups.status".
        if (variable.Name == variableName) {
            return reply(variable);
        }
    }
    return error("VAR-NOT-SUPPORTED");
}

// The words only show that something follows the command; the value itself comes from the raw
// line. An empty name is refused without being stored, so the client may try again, but an
// accepted one stays for the life of the session.
QByteArray NutSession::setUsername(const QStringList& words, QByteArrayView requestLine) {
    if (words.size() < 2) {
        return error("INVALID-ARGUMENT");
    }
    if (username_) {
        return error("ALREADY-SET-USERNAME");
    }
    // The words were split without a quote left open, so the rest unquotes as well.
    const QString username = UnquotedRestOfRequest(requestLine).value_or(QString());
    if (username.isEmpty()) {
        return error("INVALID-USERNAME");
    }
    username_ = username;
    return QByteArrayLiteral("OK\n");
}

// OK means stored, not correct. As a stored password cannot be replaced, a client that sent a
// wrong one needs a new connection to try another.
QByteArray NutSession::setPassword(const QStringList& words, QByteArrayView requestLine) {
    if (words.size() < 2) {
        return error("INVALID-ARGUMENT");
    }
    if (password_) {
        return error("ALREADY-SET-PASSWORD");
    }
    const QString password = UnquotedRestOfRequest(requestLine).value_or(QString());
    if (password.isEmpty()) {
        return error("INVALID-PASSWORD");
    }
    password_ = password;
    return QByteArrayLiteral("OK\n");
}

// Each answer is marked ChecksLogin, but LoginRefused is set only where a complete user name and
// password failed the comparison. Requests out of order, or a wrong UPS name after a right login,
// do not count as wrong logins.
NutAnswer NutSession::login(const QStringList& words) {
    const auto answer = [](QByteArray text, bool refused = false) {
        return NutAnswer{std::move(text), false, true, refused};
    };
    if (words.size() != 2) {
        return answer(error("INVALID-ARGUMENT"));
    }
    if (loggedIn_) {
        return answer(error("ALREADY-LOGGED-IN"));
    }
    if (!username_) {
        return answer(error("USERNAME-REQUIRED"));
    }
    if (!password_) {
        return answer(error("PASSWORD-REQUIRED"));
    }
    if (!ups_.Authenticates(*username_, *password_)) {
        return answer(error("ACCESS-DENIED"), true);
    }
    if (auto refused = checkUpsName(words[1])) {
        return answer(*refused);
    }
    // Set before AddLogin, which calls LoginsChanged, so that LoggedIn() already agrees with the
    // count during that call.
    loggedIn_ = true;
    ups_.AddLogin();
    return answer(QByteArrayLiteral("OK\n"));
}

// Compares the stored login afresh and does not depend on an earlier LOGIN. It changes neither the
// session nor the login count. A missing user name or password is denied without being marked as a
// wrong login.
NutAnswer NutSession::primary(const QStringList& words) const {
    const auto answer = [](QByteArray text, bool refused = false) {
        return NutAnswer{std::move(text), false, true, refused};
    };
    if (words.size() != 2) {
        return answer(error("INVALID-ARGUMENT"));
    }
    if (!username_ || !password_) {
        return answer(error("ACCESS-DENIED"));
    }
    if (!ups_.Authenticates(*username_, *password_)) {
        return answer(error("ACCESS-DENIED"), true);
    }
    if (auto refused = checkUpsName(words[1])) {
        return answer(*refused);
    }
    return answer(QByteArrayLiteral("OK\n"));
}

} // namespace zorvanta::nut
