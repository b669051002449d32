#pragma once

#include <QtGlobal>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zorvanta::testing {

// A NUT server on 127.0.0.1 that answers as a test scripts it, for the faults a real upsd never
// shows: a LIST VAR without end, a NUL in a reply, a server without TLS. It answers STARTTLS
// with ERR FEATURE-NOT-CONFIGURED, USERNAME, PASSWORD and LOGIN with OK, LOGOUT with OK
// Goodbye, and LIST VAR VAR <ups> as its list says; it keeps every request line it received.
// Each connection is served on a thread of its own; all of them end with the server.
class ScriptedNutServer {
public:
    enum class ListAnswer {
        // BEGIN, the variables, END.
        Listed,
        // BEGIN, then the variables one line per interval, over and over, never END.
        Endless,
        // The list with a NUL inside the first value.
        HoldingNul,
        // ERR DATA-STALE: the server's own UPS does not answer.
        Stale,
    };
    using Variables = std::vector<std::pair<std::string, std::string>>;

    explicit ScriptedNutServer(std::string upsName, Variables variables,
                               ListAnswer answer = ListAnswer::Listed,
                               std::chrono::milliseconds endlessInterval = std::chrono::seconds(1));
    ~ScriptedNutServer();
    ScriptedNutServer(const ScriptedNutServer&) = delete;
    ScriptedNutServer& operator=(const ScriptedNutServer&) = delete;

    // 0 when no port could be taken.
    quint16 Port() const { return port_; }
    // How the next LIST VAR is answered, and with which variables.
    void SetListAnswer(ListAnswer answer);
    void SetVariables(Variables variables);
    // Every request line received so far, over all connections, without its line end.
    std::vector<std::string> Requests() const;
    // How many requests began with the word.
    int RequestsStartingWith(const std::string& word) const;
    int Connections() const { return connections_; }

private:
    void acceptConnections();
    void serve(int connection);
    // False when the client has gone or the server stops.
    bool answerListVar(int connection);
    bool sendLine(int connection, const std::string& line);

    const std::string upsName_;
    const std::chrono::milliseconds endlessInterval_;
    mutable std::mutex mutex_;
    Variables variables_;
    ListAnswer answer_;
    std::vector<std::string> requests_;
    std::vector<int> open_;
    std::vector<std::thread> sessions_;
    int listener_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::thread acceptor_;
};

} // namespace zorvanta::testing
