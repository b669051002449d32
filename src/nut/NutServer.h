#pragma once

#include "LoginSlowdown.h"
#include "NutUps.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QTcpServer;

namespace zorvanta::nut {

class NutConnection;

// Bounds that keep a misbehaving client from disturbing the others or the polling.
struct NutServerLimits {
    int MaxConnections = 32;
    // Connections from one address that have not logged in, so that one machine cannot take
    // every place; a logged-in system's connection does not count.
    int MaxConnectionsPerAddress = 8;
    // When the server or an address is full, a new connection takes the place of the oldest
    // one that has not logged in and has sent nothing for this long (from the address that
    // holds the most places without a login, among those with such a one), so that idle
    // strangers cannot lock anybody out. Without such a one, a full address gives up its own
    // oldest, and a full server the oldest of an address that holds at least two more places
    // than the newcomer's, so busy strangers cannot either.
    std::chrono::milliseconds QuietBeforeEviction{std::chrono::seconds(10)};
    // Failed logins slow the answers to their address's logins (PASSWORD, LOGIN, PRIMARY).
    platform::LoginSlowdownLimits LoginSlowdown;
    // A connection with no request for this long is closed; upsmon polls every few seconds.
    std::chrono::milliseconds IdleTimeout{std::chrono::minutes(2)};
    // Longer request lines close the connection; every request of the protocol fits easily.
    qsizetype MaxLineLength = 512;
    // A client that sends requests without reading the answers is closed at this backlog.
    qint64 MaxUnsentBytes = 64 * 1024;
};

// Serves the NUT network protocol on one address and port, on the thread that owns it (the
// main thread): every connection is a socket in that thread's event loop, with no thread of
// its own.
class NutServer : public QObject {
    Q_OBJECT

public:
    // pollingInterval gives the refresh interval of the polls as it is now (see
    // NutUps::StaleAfter).
    NutServer(const monitoring::SnapshotStore& snapshots, const platform::Clock& clock,
              std::function<std::chrono::milliseconds()> pollingInterval, QString serverVersion,
              NutServerLimits limits = {}, QObject* parent = nullptr);
    ~NutServer() override;

    // Starts listening (or listens anew on another address or port). False, with the
    // system's reason in errorText, when the address cannot be taken.
    bool Listen(const QHostAddress& address, quint16 port, QString* errorText = nullptr);
    // With a network address to listen on (neither loopback nor every address), listen on the
    // loopback address of its kind as well, at the same port, so that the programs of this
    // machine reach the server at 127.0.0.1 (or ::1) whatever the network address is. Takes
    // effect at the next Listen. A loopback address that cannot be taken leaves the network
    // one serving alone.
    void SetAlsoOnLoopback(bool alsoOnLoopback) { alsoOnLoopback_ = alsoOnLoopback; }
    // Whether the server listens on the extra loopback address now.
    bool ListensOnLoopbackToo() const;
    // Closes the listening socket and every connection.
    void Close();
    bool IsListening() const;
    quint16 ServerPort() const;

    NutUps& Ups() { return ups_; }
    void Configure(NutUpsSettings settings) { ups_.Configure(std::move(settings)); }

    // Marks the UPS for forced shut-down: ups.status starts with "FSD" from now on, so the
    // systems watching it shut down.
    void SetForcedShutdown() { ups_.SetForcedShutdown(); }
    // Ends the forced shut-down once this machine is back (after a hibernation).
    void ClearForcedShutdown() { ups_.ClearForcedShutdown(); }
    int LoggedInSystems() const { return ups_.Logins(); }
    // Nobody is left to see a forced shut-down: the server is off or no system is logged in.
    // LoggedInSystemsChanged tells when the last one has gone.
    bool NoneLoggedIn() const { return !IsListening() || LoggedInSystems() == 0; }
    int Connections() const { return static_cast<int>(connections_.size()); }

signals:
    void LoggedInSystemsChanged(int count);
    // A slowed burst of failed logins has ended: "12 failed logins to the NUT server from ...".
    void FailedLoginsReported(const QString& line);

private:
    friend class NutConnection;
    void acceptConnections(QTcpServer& listener);
    QTcpServer* makeListener();
    void removeConnection(NutConnection* connection);
    // The connection whose place a new one from `client`, which holds notLoggedInFromClient
    // places without a login, takes; null when none may give it.
    NutConnection* placeFor(const QHostAddress& client, long notLoggedInFromClient) const;
    // How long the answer to a login from client waits; records the logins that were wrong.
    std::chrono::milliseconds loginAnswerDelay(const QHostAddress& client, int refusedLogins);
    void reportEndedBursts();

    NutUps ups_;
    QString serverVersion_;
    NutServerLimits limits_;
    QTcpServer* listener_ = nullptr;
    QTcpServer* loopbackListener_ = nullptr;
    bool alsoOnLoopback_ = false;
    std::vector<NutConnection*> connections_;
    platform::LoginSlowdown slowdown_;
    QTimer burstReport_;
};

} // namespace zorvanta::nut
