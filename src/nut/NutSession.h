#pragma once

#include "NutUps.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <optional>

namespace zorvanta::nut {

// What the server sends back for one request line, and whether it closes the connection
// after sending it.
struct NutAnswer {
    QByteArray Text; // whole lines, each ended by '\n'; empty for an empty request
    bool CloseAfter = false;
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
    QByteArray setUsername(const QStringList& words);
    QByteArray setPassword(const QStringList& words);
    QByteArray login(const QStringList& words);
    QByteArray primary(const QStringList& words) const;
    // ERR UNKNOWN-UPS when the name is not ours.
    std::optional<QByteArray> checkUpsName(const QString& name) const;

    NutUps& ups_;
    QString serverVersion_;
    std::optional<QString> username_;
    std::optional<QString> password_;
    bool loggedIn_ = false;
};

} // namespace zorvanta::nut
