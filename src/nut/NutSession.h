#pragma once

#include "NutUps.h"
#include "NutVariables.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace zorvanta::nut {

// What the server sends back for one request line, and whether it closes the connection
// after sending it.
struct NutAnswer {
    QByteArray Text; // whole lines, each ended by '\n'; empty for an empty request
    bool CloseAfter = false;
    // The request gave or checked a login (PASSWORD, LOGIN, PRIMARY): a guesser's request.
    bool ChecksLogin = false;
    // ... and the login it checked was wrong.
    bool LoginRefused = false;
};

// One client's dialogue: answers request lines with the read side of the protocol and keeps
// the client's login. Nothing here changes the UPS or this machine: setting variables,
// instant commands and forced shut-down by a client are refused.
class NutSession {
public:
    NutSession(NutUps& ups, QString serverVersion);
    ~NutSession();
    NutSession(const NutSession&) = delete;
    NutSession& operator=(const NutSession&) = delete;

    NutAnswer Answer(QByteArrayView line);

    bool LoggedIn() const { return loggedIn_; }

private:
    QByteArray get(const QStringList& words) const;
    QByteArray list(const QStringList& words) const;
    // The user name and the password are the rest of the request line after the command, so
    // that one with blanks arrives whole however the client quotes it.
    QByteArray setUsername(const QStringList& words, QByteArrayView requestLine);
    QByteArray setPassword(const QStringList& words, QByteArrayView requestLine);
    NutAnswer login(const QStringList& words);
    NutAnswer primary(const QStringList& words) const;
    // A request about one variable: ERR UNKNOWN-UPS when the UPS is not ours, DATA-STALE when
    // the readings are too old, VAR-NOT-SUPPORTED when the variable is not served; otherwise
    // what reply builds from the variable.
    QByteArray aboutVariable(const QString& upsName, const QString& variableName,
                             const std::function<QByteArray(const NutVariable&)>& reply) const;
    // ERR UNKNOWN-UPS when the name is not ours.
    std::optional<QByteArray> checkUpsName(const QString& name) const;

    NutUps& ups_;
    QString serverVersion_;
    std::optional<QString> username_;
    std::optional<QString> password_;
    bool loggedIn_ = false;
};

} // namespace zorvanta::nut
