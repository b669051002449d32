#pragma once

#include <arpa/inet.h>
#include <csignal>
#include <cstdint>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zorvanta::testing {

// The user whose file permissions a test takes when it runs as root.
constexpr uid_t kOrdinaryUser = 65534;

// Runs `body` with the file permissions of an ordinary user, also when the test runs as root
// (whose permissions would let it write anywhere). Skips the test when that is not possible.
template <typename Body> void AsOrdinaryUser(Body body) {
    if (::geteuid() != 0) {
        body();
        return;
    }
    ::setfsuid(kOrdinaryUser);
    if (::setfsuid(kOrdinaryUser) != static_cast<int>(kOrdinaryUser)) {
        GTEST_SKIP() << "cannot take another user's file permissions";
    }
    body();
    ::setfsuid(0);
}

// A process of the ordinary user that listens on 127.0.0.1:port (another user's program on
// this machine) until the object goes. Only root can start one: listening() is false otherwise.
class OrdinaryUserListener {
public:
    explicit OrdinaryUserListener(std::uint16_t port) {
        int ready[2];
        if (::geteuid() != 0 || ::pipe(ready) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only system calls from here: the socket is the user's from its creation.
            ::close(ready[0]);
            if (::setgid(kOrdinaryUser) != 0 || ::setuid(kOrdinaryUser) != 0) {
                ::_exit(1);
            }
            const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                ::listen(listener, 8) != 0) {
                ::_exit(1);
            }
            const char byte = 1;
            if (::write(ready[1], &byte, 1) != 1) {
                ::_exit(1);
            }
            for (;;) {
                ::pause();
            }
        }
        ::close(ready[1]);
        pollfd readable{ready[0], POLLIN, 0};
        char byte = 0;
        listening_ = pid_ > 0 && ::poll(&readable, 1, 5000) == 1 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~OrdinaryUserListener() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    OrdinaryUserListener(const OrdinaryUserListener&) = delete;
    OrdinaryUserListener& operator=(const OrdinaryUserListener&) = delete;

    bool listening() const { return listening_; }

private:
    pid_t pid_ = -1;
    bool listening_ = false;
};

} // namespace zorvanta::testing
