#pragma once

#include <QtGlobal>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace zorvanta::testing {

// A TCP port on 127.0.0.1 that nothing listens on at the moment.
inline quint16 FreeLoopbackPort() {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

// A blocking client socket on 127.0.0.1, for the clients that run beside the event loop (in a
// thread of their own while the event loop serves them); from another loopback address
// (127.0.0.2 ...) when `from` names one.
class LoopbackClient {
public:
    explicit LoopbackClient(quint16 port, const char* from = nullptr)
        : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        if (from != nullptr) {
            sockaddr_in source{};
            source.sin_family = AF_INET;
            ::inet_pton(AF_INET, from, &source.sin_addr);
            ::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval timeout{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~LoopbackClient() { ::close(fd_); }
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    bool connected() const { return connected_; }
    bool send(const std::string& data) {
        return ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(data.size());
    }
    // One reply line; empty when the server closed the connection (or nothing came in 5 s).
    std::string readLine() {
        std::string line;
        char character = 0;
        while (::recv(fd_, &character, 1, 0) == 1) {
            line += character;
            if (character == '\n') {
                return line;
            }
        }
        return line;
    }
    // True when the server has closed the connection, whatever it sent before.
    bool closedByServer() {
        char buffer[256];
        for (;;) {
            const ssize_t received = ::recv(fd_, buffer, sizeof buffer, 0);
            if (received == 0) {
                return true;
            }
            if (received < 0) {
                return errno == ECONNRESET;
            }
        }
    }

private:
    int fd_;
    bool connected_ = false;
};

} // namespace zorvanta::testing
