#pragma once

#include <QtGlobal>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <random>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvanta::testing {

// A TCP port on 127.0.0.1 that nothing listens on, and that no other test of this run is given
// while this process lives. A port the kernel hands out for a probe is soon handed to some
// client's connection too, or to another test, before the server under test binds it; so the
// port is drawn from below the kernel's range for outgoing connections, and a lock file per
// port, held until the process ends, keeps the tests that run in parallel apart. 0 when none
// is free.
inline quint16 FreeLoopbackPort() {
    int outgoingLow = 32768;
    if (FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(range, "%d", &outgoingLow) != 1) {
            outgoingLow = 32768;
        }
        std::fclose(range);
    }
    const int high = std::max(outgoingLow - 1, 2048);
    const int low = std::max(high - 12000, 1025);
    static std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<int> pick(low, high);
    const std::string folder = "/tmp/zorvanta-test-ports";
    // Every user who runs the tests may lock a port there.
    if (::mkdir(folder.c_str(), 01777) == 0) {
        ::chmod(folder.c_str(), 01777);
    }
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const int port = pick(random);
        const std::string lockPath = folder + "/" + std::to_string(port);
        // Read-only: another user's test may have made the file, and flock needs no more.
        const int lock = ::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
        if (lock < 0) {
            continue;
        }
        if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
            ::close(lock);
            continue;
        }
        const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        const bool free =
            ::bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(probe, 1) == 0;
        ::close(probe);
        if (free) {
            // The lock stays held, its descriptor open, until the process ends.
            return static_cast<quint16>(port);
        }
        ::close(lock);
    }
    return 0;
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
