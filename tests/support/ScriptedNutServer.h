/*
 * Serves scripted NUT answers from one background thread that lives from the constructor to the
 * destructor. The thread waits for a client, cuts the received bytes into lines and answers them
 * one by one; a false from answer() ends that connection, and the thread waits for the next
 * client. The test's thread steers the answers through a status string under a mutex and through
 * atomics, and the thread's loops watch a stop flag.
 */
#pragma once

#include <QtGlobal>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace zorvanta::testing {

// A NUT server on 127.0.0.1 that plays a script: it takes any login, answers LIST VAR for its
// UPS with the status set last, and, once told, answers it with a list that never ends (one
// more line a second), as a broken server would. One client at a time; it stops by itself.
class ScriptedNutServer {
public:
    explicit ScriptedNutServer(std::string upsName) : upsName_(std::move(upsName)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int yes = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        // Port zero lets the kernel choose a free port, so servers in parallel tests do not
        // collide; getsockname then tells which it was.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(listener_, 4);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Started last, when the socket listens and every member is initialised, including those
        // declared after thread_.
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedNutServer() {
        // The join takes up to about 50 ms while the thread waits in poll, or about a second
        // during an endless list. The listener is closed only afterwards, since serve() still uses
        // it.
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    ScriptedNutServer(const ScriptedNutServer&) = delete;
    ScriptedNutServer& operator=(const ScriptedNutServer&) = delete;

    quint16 port() const { return port_; }
    // A list already begun keeps the status it started with, even an endless one.
    void SetStatus(const std::string& status) {
        const std::lock_guard lock(mutex_);
        status_ = status;
    }
    // There is no way back: each LIST VAR request that follows gets an endless list.
    void SetEndlessLists() { endless_ = true; }
    // The LIST VAR requests answered or begun so far.
    int Lists() const { return lists_; }

private:
    void serve() {
        while (!stop_) {
            pollfd waiting{listener_, POLLIN, 0};
            // The 50 ms limit lets the loop look at stop_ again; a blocking accept would keep the
            // destructor's join waiting for a client.
            if (::poll(&waiting, 1, 50) <= 0) {
                continue;
            }
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client >= 0) {
                talk(client);
                ::close(client);
            }
        }
    }

    void talk(int client) {
        std::string buffer;
        while (!stop_) {
            pollfd readable{client, POLLIN, 0};
            if (::poll(&readable, 1, 50) <= 0) {
                continue;
            }
            char chunk[512];
            const ssize_t got = ::recv(client, chunk, sizeof chunk, 0);
            if (got <= 0) {
                return;
            }
            // Bytes after the last LF stay in buffer until the rest of their line arrives.
            buffer.append(chunk, static_cast<std::size_t>(got));
            for (auto end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n')) {
                const std::string line = buffer.substr(0, end);
                buffer.erase(0, end + 1);
                if (!answer(client, line)) {
                    return;
                }
            }
        }
    }

    bool send(int client, const std::string& text) {
        return ::send(client, text.data(), text.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(text.size());
    }

    // Returns false when the connection is to end. Commands are matched by their start, so a CR
    // left at the end of "LOGOUT" does no harm.
    bool answer(int client, const std::string& line) {
        if (line.starts_with("STARTTLS")) {
            return send(client, "ERR FEATURE-NOT-CONFIGURED\n");
        }
        if (line.starts_with("LIST VAR")) {
            ++lists_;
            std::string status;
            {
                // The copy keeps the lock off the sends, so SetStatus() does not wait for a slow
                // client.
                const std::lock_guard lock(mutex_);
                status = status_;
            }
            const std::string prefix = "VAR " + upsName_ + ' ';
            if (!send(client, "BEGIN LIST VAR " + upsName_ + '\n')) {
                return false;
            }
            if (endless_) {
                for (int count = 0; !stop_; ++count) {
                    if (!send(client, prefix + "ups.status \"" + status + "\"\n")) {
                        return false;
                    }
                    std::this_thread::sleep_for(std::chrono::seconds(1));
                }
                // Reached only when the server is stopping; the client gets no END line.
                return false;
            }
            return send(client, prefix + "ups.status \"" + status + "\"\n" + prefix +
                                    "input.voltage \"230.0\"\n" + prefix +
                                    "battery.charge \"80\"\nEND LIST VAR " + upsName_ + '\n');
        }
        if (line.starts_with("LOGOUT")) {
            send(client, "OK Goodbye\n");
            return false;
        }
        if (line.starts_with("USERNAME") || line.starts_with("PASSWORD") ||
            line.starts_with("LOGIN")) {
            return send(client, "OK\n");
        }
        return send(client, "ERR UNKNOWN-COMMAND\n");
    }

    std::string upsName_;
    int listener_ = -1;
    quint16 port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_ = false;
    std::atomic<bool> endless_ = false;
    std::atomic<int> lists_ = 0;
    std::mutex mutex_;
    std::string status_ = "OL";
};

} // namespace zorvanta::testing
