/*
 * Plays a NUT server on a loopback TCP port, with one thread accepting and one more for each
 * connection, so clients are served side by side. A session thread cuts what it receives into
 * lines, records them and answers each. The mutex guards the script settings, the recorded
 * requests and the open connections, which the test's thread and the server's threads share.
 * Destruction stops the accepting first, then cuts the open connections, then joins the sessions.
 */
#include "ScriptedNutServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zorvanta::testing {

ScriptedNutServer::ScriptedNutServer(std::string upsName, Variables variables, ListAnswer answer,
                                     std::chrono::milliseconds endlessInterval)
    : upsName_(std::move(upsName)), endlessInterval_(endlessInterval),
      variables_(std::move(variables)), answer_(answer) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so the kernel picks a free one and getsockname reads back which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return;
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptConnections(); });
}

ScriptedNutServer::~ScriptedNutServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    // No acceptor was started if binding or listening failed.
    if (acceptor_.joinable()) {
        acceptor_.join();
    }
    {
        // The shutdown wakes sessions blocked in recv. The lock must be released before the joins,
        // because a session takes it to remove itself from open_.
        const std::lock_guard lock(mutex_);
        for (const int connection : open_) {
            ::shutdown(connection, SHUT_RDWR);
        }
    }
    // With the acceptor joined, sessions_ can no longer grow, so it is read without the lock.
    for (std::thread& session : sessions_) {
        session.join();
    }
    ::close(listener_);
}

void ScriptedNutServer::SetListAnswer(ListAnswer answer) {
    const std::lock_guard lock(mutex_);
    answer_ = answer;
}

void ScriptedNutServer::SetVariables(Variables variables) {
    const std::lock_guard lock(mutex_);
    variables_ = std::move(variables);
}

std::vector<std::string> ScriptedNutServer::Requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

int ScriptedNutServer::RequestsStartingWith(const std::string& word) const {
    const std::lock_guard lock(mutex_);
    return static_cast<int>(
        std::count_if(requests_.begin(), requests_.end(),
                      [&word](const std::string& request) { return request.rfind(word, 0) == 0; }));
}

void ScriptedNutServer::acceptConnections() {
    while (!stopping_) {
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            if (stopping_) {
                return;
            }
            continue;
        }
        ++connections_;
        const std::lock_guard lock(mutex_);
        // Listed before its thread starts, so serve() finds the entry to erase even if the client
        // leaves at once.
        open_.push_back(connection);
        sessions_.emplace_back([this, connection] { serve(connection); });
    }
}

// A partial send counts as failure. MSG_NOSIGNAL turns a closed client into an error instead of a
// SIGPIPE that would end the test.
bool ScriptedNutServer::sendLine(int connection, const std::string& line) {
    const std::string bytes = line + '\n';
    return ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
}

bool ScriptedNutServer::answerListVar(int connection) {
    ListAnswer answer;
    Variables variables;
    {
        // Copies keep the lock off the sends, which may block; a change made during a list shows
        // in the next one.
        const std::lock_guard lock(mutex_);
        answer = answer_;
        variables = variables_;
    }
    if (answer == ListAnswer::Stale) {
        return sendLine(connection, "ERR DATA-STALE");
    }
    if (!sendLine(connection, "BEGIN LIST VAR " + upsName_)) {
        return false;
    }
    const auto varLine = [this](const std::pair<std::string, std::string>& variable) {
        return "VAR " + upsName_ + ' ' + variable.first + " \"" + variable.second + '"';
    };
    if (answer == ListAnswer::Endless) {
        // The client's time limit is what ends this; a client that gave up has closed.
        for (std::size_t index = 0; !stopping_ && !variables.empty(); ++index) {
            // The variables come round again: with three of them, index 3 sends the first once
            // more.
            if (!sendLine(connection, varLine(variables[index % variables.size()]))) {
                return false;
            }
            std::this_thread::sleep_for(endlessInterval_);
        }
        return false;
    }
    for (std::size_t index = 0; index < variables.size(); ++index) {
        std::string line = varLine(variables[index]);
        if (answer == ListAnswer::HoldingNul && index == 0) {
            // The NUL goes just before the closing quote, inside the value: "OL" is sent as O, L,
            // NUL.
            line.insert(line.size() - 1, 1, '\0');
        }
        if (!sendLine(connection, line)) {
            return false;
        }
    }
    return sendLine(connection, "END LIST VAR " + upsName_);
}

void ScriptedNutServer::serve(int connection) {
    std::string pending;
    char buffer[1024];
    while (!stopping_) {
        const ssize_t received = ::recv(connection, buffer, sizeof buffer, 0);
        if (received <= 0) {
            break;
        }
        // A request may arrive in pieces: "LIST V" stays in pending until "AR ups" and its LF
        // complete the line.
        pending.append(buffer, static_cast<std::size_t>(received));
        bool goOn = true;
        for (std::size_t end = pending.find('\n'); goOn && end != std::string::npos;
             end = pending.find('\n')) {
            std::string request = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!request.empty() && request.back() == '\r') {
                request.pop_back();
            }
            {
                // Recorded before the answer goes out, so a client that has its answer can count
                // on the request being in Requests().
                const std::lock_guard lock(mutex_);
                requests_.push_back(request);
            }
            if (request == "STARTTLS") {
                goOn = sendLine(connection, "ERR FEATURE-NOT-CONFIGURED");
            } else if (request.rfind("LIST VAR ", 0) == 0) {
                goOn = answerListVar(connection);
            } else if (request == "LOGOUT") {
                sendLine(connection, "OK Goodbye");
                goOn = false;
            } else {
                goOn = sendLine(connection, "OK");
            }
        }
        if (!goOn) {
            break;
        }
    }
    // Erasing and closing under one lock keep the destructor from shutting down a descriptor
    // number that was already closed and perhaps reused.
    const std::lock_guard lock(mutex_);
    std::erase(open_, connection);
    ::close(connection);
}

} // namespace zorvanta::testing
