#include "NutSocketChannel.h"

#include <QDeadlineTimer>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zorvanta::links {

namespace {

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Waits until the descriptor is ready for the events or the deadline passes; false on
// time-out or failure (errno tells).
bool waitFor(int descriptor, short events, const QDeadlineTimer& deadline) {
    for (;;) {
        pollfd entry{descriptor, events, 0};
        const auto remaining = static_cast<int>(deadline.remainingTime());
        const int ready = ::poll(&entry, 1, remaining);
        if (ready > 0) {
            return true;
        }
        if (ready == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

// Connects a non-blocking socket to one address within the deadline; the socket or -1.
int connectTo(const addrinfo& address, const QDeadlineTimer& deadline, int& error) {
    const int descriptor = ::socket(
        address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
    if (descriptor < 0) {
        error = errno;
        return -1;
    }
    if (::connect(descriptor, address.ai_addr, address.ai_addrlen) == 0) {
        return descriptor;
    }
    error = errno;
    if (error == EINPROGRESS) {
        if (waitFor(descriptor, POLLOUT, deadline)) {
            socklen_t length = sizeof error;
            ::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error == 0) {
                return descriptor;
            }
        } else {
            error = errno;
        }
    }
    ::close(descriptor);
    return -1;
}

} // namespace

NutSocketChannel::NutSocketChannel(int descriptor, std::chrono::milliseconds timeLimit)
    : descriptor_(descriptor), timeLimit_(timeLimit) {}

NutSocketChannel::~NutSocketChannel() {
    ::close(descriptor_);
}

std::unique_ptr<NutSocketChannel> NutSocketChannel::Connect(const QString& host, quint16 port,
                                                            std::chrono::milliseconds timeLimit,
                                                            QString& failureText) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    const int lookup = ::getaddrinfo(host.toUtf8().constData(),
                                     QByteArray::number(port).constData(), &hints, &addresses);
    if (lookup != 0) {
        failureText = QStringLiteral("cannot find %1: %2")
                          .arg(host, QString::fromLocal8Bit(::gai_strerror(lookup)));
        return nullptr;
    }
    const QDeadlineTimer deadline(timeLimit);
    int error = ETIMEDOUT;
    int descriptor = -1;
    for (const addrinfo* address = addresses; address != nullptr && descriptor < 0;
         address = address->ai_next) {
        descriptor = connectTo(*address, deadline, error);
    }
    ::freeaddrinfo(addresses);
    if (descriptor < 0) {
        failureText = QStringLiteral("cannot connect to %1 port %2: %3")
                          .arg(host)
                          .arg(port)
                          .arg(systemError(error));
        return nullptr;
    }
    return std::unique_ptr<NutSocketChannel>(new NutSocketChannel(descriptor, timeLimit));
}

bool NutSocketChannel::fail(QString text) {
    broken_ = true;
    failureText_ = std::move(text);
    return false;
}

bool NutSocketChannel::Send(QByteArrayView bytes) {
    if (broken_) {
        return false;
    }
    const QDeadlineTimer deadline(timeLimit_);
    while (!bytes.isEmpty()) {
        const ssize_t sent =
            ::send(descriptor_, bytes.data(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL);
        if (sent > 0) {
            bytes = bytes.sliced(sent);
        } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
            return fail(QStringLiteral("connection lost: ") + systemError(errno));
        } else if (!waitFor(descriptor_, POLLOUT, deadline)) {
            return fail(QStringLiteral("the server takes nothing more: ") + systemError(errno));
        }
    }
    return true;
}

std::optional<QByteArray> NutSocketChannel::ReadLine() {
    if (broken_) {
        return std::nullopt;
    }
    const QDeadlineTimer deadline(timeLimit_);
    std::array<char, 4096> buffer{};
    for (;;) {
        if (std::optional<QByteArray> line = reader_.NextLine()) {
            return line;
        }
        if (!waitFor(descriptor_, POLLIN, deadline)) {
            fail(errno == ETIMEDOUT ? QStringLiteral("the server did not answer in time")
                                    : QStringLiteral("connection lost: ") + systemError(errno));
            return std::nullopt;
        }
        const ssize_t received = ::recv(descriptor_, buffer.data(), buffer.size(), 0);
        if (received == 0) {
            fail(QStringLiteral("the server closed the connection"));
            return std::nullopt;
        }
        if (received < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                continue;
            }
            fail(QStringLiteral("connection lost: ") + systemError(errno));
            return std::nullopt;
        }
        if (!reader_.Receive(QByteArrayView(buffer.data(), received))) {
            fail(QStringLiteral("the peer is no NUT server: it sent an overlong line"));
            return std::nullopt;
        }
    }
}

} // namespace zorvanta::links
