#include "NutServer.h"

#include "NutConversation.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <utility>

namespace zorvanta::nut {
namespace {

constexpr int kListenBacklog = 256;

// The address a client connects from, an IPv4 address written as itself even when it comes
// through an IPv6 socket, so that one machine counts as one whichever way it connects.
QHostAddress clientAddress(const QTcpSocket& socket) {
    // The conversion also succeeds for an IPv4 address mapped into IPv6; for other IPv6 addresses
    // isIPv4 stays false and the address is kept.
    const QHostAddress address = socket.peerAddress();
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    return isIPv4 ? QHostAddress(ipv4) : address;
}

} // namespace

// One client: its socket, its conversation and its idle timer. An answer to a login from a
// slowed address is held back on a timer, and nothing more is read from the client meanwhile.
class NutConnection : public QObject {
    Q_OBJECT

public:
    using SteadyClock = std::chrono::steady_clock;

    NutConnection(QTcpSocket* socket, NutServer& server, QObject* parent)
        : QObject(parent), server_(server), socket_(socket), client_(clientAddress(*socket)),
          conversation_(std::make_unique<NutConversation>(server.ups_, server.serverVersion_,
                                                          server.limits_.MaxLineLength)),
          opened_(SteadyClock::now()), lastRequest_(opened_) {
        socket_->setParent(this);
        // Qt stops reading from the system once this much waits, so a flood stays bounded.
        socket_->setReadBufferSize(server_.limits_.MaxLineLength * 2);
        idle_.setSingleShot(true);
        idle_.setInterval(server_.limits_.IdleTimeout);
        connect(&idle_, &QTimer::timeout, this, &NutConnection::close);
        held_.setSingleShot(true);
        // Never early: a coarse timer may fire up to 5 % before its time.
        held_.setTimerType(Qt::PreciseTimer);
        connect(&held_, &QTimer::timeout, this, &NutConnection::sendHeldAnswer);
        connect(socket_, &QTcpSocket::readyRead, this, &NutConnection::readRequests);
        connect(socket_, &QTcpSocket::disconnected, this, &NutConnection::closed);
        idle_.start();
    }

    const QHostAddress& Client() const { return client_; }
    bool LoggedIn() const { return conversation_ && conversation_->LoggedIn(); }
    SteadyClock::time_point Opened() const { return opened_; }
    // Not logged in and silent for a while: its place may go to a new connection.
    bool Quiet(SteadyClock::time_point now) const {
        return !LoggedIn() && !held_.isActive() &&
               now - lastRequest_ >= server_.limits_.QuietBeforeEviction;
    }

    void close() {
        if (socket_->state() == QAbstractSocket::UnconnectedState) {
            emit closed();
            return;
        }
        // abort can emit disconnected at once, and with it closed, so removeConnection may already
        // have run when the next line emits again. That is harmless: the server has disconnected
        // itself by then, and deleteLater keeps this object alive until control is back in the
        // event loop.
        socket_->abort();
        emit closed();
    }

    // Logs the client out at once, before the connection object itself goes.
    void EndSession() {
        conversation_.reset();
        idle_.stop();
        held_.stop();
        socket_->disconnect(this);
    }

signals:
    void closed();

private:
    void readRequests() {
        if (!conversation_ || held_.isActive()) {
            return;
        }
        idle_.start();
        lastRequest_ = SteadyClock::now();
        while (socket_->bytesAvailable() > 0) {
            const NutConversation::Output output =
                conversation_->Receive(socket_->read(server_.limits_.MaxLineLength + 1));
            if (output.Then == NutConversation::Next::CloseNow) {
                close();
                return;
            }
            if (output.ChecksLogin) {
                const std::chrono::milliseconds delay =
                    server_.loginAnswerDelay(client_, output.LoginsRefused);
                if (delay > std::chrono::milliseconds::zero()) {
                    heldAnswer_ = output;
                    held_.start(delay);
                    return;
                }
            }
            if (!send(output)) {
                return;
            }
        }
    }

    // False when the connection is closing or closed.
    bool send(const NutConversation::Output& output) {
        socket_->write(output.Replies);
        if (output.Then == NutConversation::Next::CloseAfterSending) {
            socket_->disconnectFromHost(); // sends what is queued, then closes
            return false;
        }
        if (socket_->bytesToWrite() > server_.limits_.MaxUnsentBytes) {
            close();
            return false;
        }
        return true;
    }

    void sendHeldAnswer() {
        if (send(heldAnswer_)) {
            readRequests();
        }
    }

    NutServer& server_;
    QTcpSocket* socket_;
    QHostAddress client_;
    std::unique_ptr<NutConversation> conversation_;
    QTimer idle_;
    QTimer held_;
    NutConversation::Output heldAnswer_;
    SteadyClock::time_point opened_;
    SteadyClock::time_point lastRequest_;
};

NutServer::NutServer(const monitoring::SnapshotStore& snapshots, const platform::Clock& clock,
                     std::function<std::chrono::milliseconds()> pollingInterval,
                     QString serverVersion, NutServerLimits limits, QObject* parent)
    : QObject(parent), ups_(snapshots, clock, std::move(pollingInterval)),
      serverVersion_(std::move(serverVersion)), limits_(limits), slowdown_(limits.LoginSlowdown) {
    ups_.LoginsChanged = [this](int count) {
        emit LoggedInSystemsChanged(count);
    };
    burstReport_.setSingleShot(true);
    // An ended burst is told when it ends, not seconds later as a coarse timer may fire.
    burstReport_.setTimerType(Qt::PreciseTimer);
    connect(&burstReport_, &QTimer::timeout, this, &NutServer::reportEndedBursts);
}

NutServer::~NutServer() {
    // Cleared before Close, so that sessions ending there cannot make a half-destroyed server emit
    // LoggedInSystemsChanged.
    ups_.LoginsChanged = nullptr;
    Close();
    // Connections closed a moment ago still wait for deleteLater; they must go before ups_.
    qDeleteAll(findChildren<NutConnection*>(Qt::FindDirectChildrenOnly));
}

QTcpServer* NutServer::makeListener() {
    auto* listener = new QTcpServer(this);
    // Room for a burst of connections, so that those beyond the cap are refused at once
    // rather than left to retry their handshake while the queue is full.
    listener->setListenBacklogSize(kListenBacklog);
    connect(listener, &QTcpServer::newConnection, this,
            [this, listener] { acceptConnections(*listener); });
    return listener;
}

bool NutServer::Listen(const QHostAddress& address, quint16 port, QString* errorText) {
    const bool networkAddress = !address.isLoopback() && address != QHostAddress::AnyIPv4 &&
                                address != QHostAddress::AnyIPv6 && address != QHostAddress::Any;
    const bool loopbackWanted = alsoOnLoopback_ && networkAddress;
    if (listener_ && listener_->isListening() && listener_->serverAddress() == address &&
        listener_->serverPort() == port && (loopbackListener_ != nullptr) == loopbackWanted) {
        return true;
    }
    delete listener_;
    delete loopbackListener_;
    loopbackListener_ = nullptr;
    listener_ = makeListener();
    if (!listener_->listen(address, port)) {
        if (errorText) {
            *errorText = listener_->errorString();
        }
        delete listener_;
        listener_ = nullptr;
        return false;
    }
    if (loopbackWanted) {
        loopbackListener_ = makeListener();
        const QHostAddress loopback(address.protocol() == QAbstractSocket::IPv6Protocol
                                        ? QHostAddress::LocalHostIPv6
                                        : QHostAddress::LocalHost);
        if (!loopbackListener_->listen(loopback, listener_->serverPort())) {
            delete loopbackListener_;
            loopbackListener_ = nullptr;
        }
    }
    return true;
}

bool NutServer::ListensOnLoopbackToo() const {
    return loopbackListener_ != nullptr && loopbackListener_->isListening();
}

void NutServer::Close() {
    delete listener_;
    listener_ = nullptr;
    delete loopbackListener_;
    loopbackListener_ = nullptr;
    for (NutConnection* connection : std::exchange(connections_, {})) {
        connection->disconnect(this);
        delete connection;
    }
}

bool NutServer::IsListening() const {
    return listener_ && listener_->isListening();
}

quint16 NutServer::ServerPort() const {
    return listener_ ? listener_->serverPort() : 0;
}

void NutServer::acceptConnections(QTcpServer& listener) {
    while (QTcpSocket* socket = listener.nextPendingConnection()) {
        const QHostAddress client = clientAddress(*socket);
        const auto notLoggedInFromClient =
            std::count_if(connections_.begin(), connections_.end(), [&client](const auto* other) {
                return other->Client() == client && !other->LoggedIn();
            });
        if (Connections() >= limits_.MaxConnections ||
            notLoggedInFromClient >= limits_.MaxConnectionsPerAddress) {
            NutConnection* const place = placeFor(client, notLoggedInFromClient);
            if (place == nullptr) {
                socket->abort();
                delete socket;
                continue;
            }
            place->close();
        }
        auto* connection = new NutConnection(socket, *this, this);
        connections_.push_back(connection);
        connect(connection, &NutConnection::closed, this,
                [this, connection] { removeConnection(connection); });
    }
}

NutConnection* NutServer::placeFor(const QHostAddress& client, long notLoggedInFromClient) const {
    const auto now = NutConnection::SteadyClock::now();
    // The oldest connection of an address that has not logged in; with quietOnly, of those
    // that have been quiet for a while.
    const auto oldestStranger = [&](const QHostAddress& address, bool quietOnly) {
        NutConnection* oldest = nullptr;
        for (NutConnection* connection : connections_) {
            if (connection->Client() == address && !connection->LoggedIn() &&
                (!quietOnly || connection->Quiet(now)) &&
                (oldest == nullptr || connection->Opened() < oldest->Opened())) {
                oldest = connection;
            }
        }
        return oldest;
    };
    const auto notLoggedIn = [this](const QHostAddress& address) {
        return std::count_if(connections_.begin(), connections_.end(), [&](const auto* other) {
            return other->Client() == address && !other->LoggedIn();
        });
    };
    // A full address gives up one of its own places: a quiet one, else its oldest, so that a
    // flood from one address turns its own places over and nobody else's, and its next
    // client (an upsc, an upsmon about to log in) still gets in.
    if (notLoggedInFromClient >= limits_.MaxConnectionsPerAddress) {
        NutConnection* quiet = oldestStranger(client, true);
        return quiet != nullptr ? quiet : oldestStranger(client, false);
    }
    // A full server: among the addresses with a quiet place, the one that holds the most
    // places without a login gives up its oldest quiet one.
    NutConnection* place = nullptr;
    long mostHeld = 0;
    for (const NutConnection* connection : connections_) {
        if (!connection->Quiet(now)) {
            continue;
        }
        const long held = notLoggedIn(connection->Client());
        if (held > mostHeld) {
            mostHeld = held;
            place = oldestStranger(connection->Client(), true);
        }
    }
    if (place != nullptr) {
        return place;
    }
    // Only busy strangers: the address that holds the most places without a login gives up
    // its oldest, if it holds at least two more than the newcomer's, so that strangers from a
    // few hosts cannot lock out another, and cannot take each other's places either.
    mostHeld = notLoggedInFromClient + 1;
    for (const NutConnection* connection : connections_) {
        if (connection->LoggedIn()) {
            continue;
        }
        const long held = notLoggedIn(connection->Client());
        if (held > mostHeld) {
            mostHeld = held;
            place = oldestStranger(connection->Client(), false);
        }
    }
    return place;
}

std::chrono::milliseconds NutServer::loginAnswerDelay(const QHostAddress& client,
                                                      int refusedLogins) {
    const auto now = std::chrono::steady_clock::now();
    const std::string address = client.toString().toStdString();
    const std::chrono::milliseconds delay = slowdown_.NextAnswerDelay(address, now);
    for (int i = 0; i < refusedLogins; ++i) {
        slowdown_.Failed(address, now);
    }
    if (refusedLogins > 0) {
        reportEndedBursts();
    }
    return delay;
}

void NutServer::reportEndedBursts() {
    const auto now = std::chrono::steady_clock::now();
    for (const platform::LoginSlowdown::Burst& burst : slowdown_.EndedBursts(now)) {
        emit FailedLoginsReported(QStringLiteral("%1 failed logins to the NUT server from %2")
                                      .arg(burst.Failures)
                                      .arg(QString::fromStdString(burst.Address)));
    }
    const auto next = slowdown_.NextBurstEnd();
    if (next == platform::LoginSlowdown::TimePoint::max()) {
        burstReport_.stop();
        return;
    }
    burstReport_.start(std::chrono::ceil<std::chrono::milliseconds>(
        std::max(next - now, std::chrono::steady_clock::duration::zero())));
}

void NutServer::removeConnection(NutConnection* connection) {
    const auto found = std::find(connections_.begin(), connections_.end(), connection);
    if (found == connections_.end()) {
        return;
    }
    connections_.erase(found);
    connection->disconnect(this);
    // Ends the session now, so the login count need not wait for the deletion. The object itself
    // must go later, because closed may have been emitted from one of its own methods that is
    // still running.
    connection->EndSession();
    connection->deleteLater();
}

} // namespace zorvanta::nut

#include "NutServer.moc"
