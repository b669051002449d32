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
    const QHostAddress address = socket.peerAddress();
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    return isIPv4 ? QHostAddress(ipv4) : address;
}

} // namespace

// One client: its socket, its conversation and its idle timer.
class NutConnection : public QObject {
    Q_OBJECT

public:
    NutConnection(QTcpSocket* socket, NutUps& ups, const QString& serverVersion,
                  const NutServerLimits& limits, QObject* parent)
        : QObject(parent), socket_(socket), client_(clientAddress(*socket)),
          conversation_(
              std::make_unique<NutConversation>(ups, serverVersion, limits.MaxLineLength)),
          limits_(limits) {
        socket_->setParent(this);
        // Qt stops reading from the system once this much waits, so a flood stays bounded.
        socket_->setReadBufferSize(limits_.MaxLineLength * 2);
        idle_.setSingleShot(true);
        idle_.setInterval(limits_.IdleTimeout);
        connect(&idle_, &QTimer::timeout, this, &NutConnection::close);
        connect(socket_, &QTcpSocket::readyRead, this, &NutConnection::readRequests);
        connect(socket_, &QTcpSocket::disconnected, this, &NutConnection::closed);
        idle_.start();
    }

    const QHostAddress& Client() const { return client_; }

    void close() {
        if (socket_->state() == QAbstractSocket::UnconnectedState) {
            emit closed();
            return;
        }
        socket_->abort();
        emit closed();
    }

    // Logs the client out at once, before the connection object itself goes.
    void EndSession() {
        conversation_.reset();
        idle_.stop();
        socket_->disconnect(this);
    }

signals:
    void closed();

private:
    void readRequests() {
        if (!conversation_) {
            return;
        }
        idle_.start();
        while (socket_->bytesAvailable() > 0) {
            const NutConversation::Output output =
                conversation_->Receive(socket_->read(limits_.MaxLineLength + 1));
            switch (output.Then) {
            case NutConversation::Next::CloseNow:
                close();
                return;
            case NutConversation::Next::CloseAfterSending:
                socket_->write(output.Replies);
                socket_->disconnectFromHost(); // sends what is queued, then closes
                return;
            case NutConversation::Next::Continue:
                socket_->write(output.Replies);
                break;
            }
            if (socket_->bytesToWrite() > limits_.MaxUnsentBytes) {
                close();
                return;
            }
        }
    }

    QTcpSocket* socket_;
    QHostAddress client_;
    std::unique_ptr<NutConversation> conversation_;
    const NutServerLimits& limits_;
    QTimer idle_;
};

NutServer::NutServer(const monitoring::SnapshotStore& snapshots, const platform::Clock& clock,
                     std::function<std::chrono::milliseconds()> pollingInterval,
                     QString serverVersion, NutServerLimits limits, QObject* parent)
    : QObject(parent), ups_(snapshots, clock, std::move(pollingInterval)),
      serverVersion_(std::move(serverVersion)), limits_(limits) {
    ups_.LoginsChanged = [this](int count) {
        emit LoggedInSystemsChanged(count);
    };
}

NutServer::~NutServer() {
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
        const auto fromClient = std::count_if(
            connections_.begin(), connections_.end(),
            [&client](const NutConnection* other) { return other->Client() == client; });
        if (Connections() >= limits_.MaxConnections ||
            fromClient >= limits_.MaxConnectionsPerAddress) {
            socket->abort();
            delete socket;
            continue;
        }
        auto* connection = new NutConnection(socket, ups_, serverVersion_, limits_, this);
        connections_.push_back(connection);
        connect(connection, &NutConnection::closed, this,
                [this, connection] { removeConnection(connection); });
    }
}

void NutServer::removeConnection(NutConnection* connection) {
    const auto found = std::find(connections_.begin(), connections_.end(), connection);
    if (found == connections_.end()) {
        return;
    }
    connections_.erase(found);
    connection->disconnect(this);
    connection->EndSession();
    connection->deleteLater();
}

} // namespace zorvanta::nut

#include "NutServer.moc"
