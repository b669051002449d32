/*
 * Passes a one-line request between two processes over a local socket. Listen sets up the
 * receiving end and turns a matching line into ShowRequested; AskToShow is the sending end, which
 * blocks on its socket and so needs no event loop. Both must use the same path, and no reply is
 * sent back.
 */
#include "RunningCopy.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

namespace zorvanta::app {

namespace {
const QByteArray kShowRequest = QByteArrayLiteral("show\n");
} // namespace

QString RunningCopySocketPath() {
    QString directory = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (directory.isEmpty()) {
        directory = QDir::tempPath();
    }
    return QDir(directory).filePath(QStringLiteral("ZRVTWindow"));
}

RunningCopy::RunningCopy(QString socketPath, QObject* parent)
    : QObject(parent), socketPath_(std::move(socketPath)) {}

RunningCopy::~RunningCopy() {
    if (server_ != nullptr) {
        server_->close();
    }
}

bool RunningCopy::Listen() {
    if (server_ == nullptr) {
        server_ = new QLocalServer(this);
        // Only this user may ask.
        server_->setSocketOptions(QLocalServer::UserAccessOption);
        connect(server_, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* socket = server_->nextPendingConnection()) {
                connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                    // The compare includes the newline, and at most 64 bytes are read, so a longer
                    // line never matches.
                    if (socket->canReadLine() && socket->readLine(64) == kShowRequest) {
                        emit ShowRequested();
                    }
                    socket->disconnectFromServer();
                });
            }
        });
    }
    // The lock is held: a socket still there belongs to a copy that died.
    QLocalServer::removeServer(socketPath_);
    return server_->listen(socketPath_);
}

bool RunningCopy::AskToShow(const QString& socketPath, std::chrono::milliseconds limit) {
    QLocalSocket socket;
    const int milliseconds = static_cast<int>(limit.count());
    socket.connectToServer(socketPath);
    // Each of the two waits gets the full limit, so with the default 1000 ms the call can block
    // for about 2 s.
    if (!socket.waitForConnected(milliseconds)) {
        return false;
    }
    socket.write(kShowRequest);
    const bool written = socket.waitForBytesWritten(milliseconds);
    socket.disconnectFromServer();
    // True means that the request was written, not that a window was shown.
    return written;
}

} // namespace zorvanta::app
