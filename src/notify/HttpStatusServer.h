#pragma once

#include "Clock.h"
#include "HistoryView.h"
#include "LatestValue.h"
#include "LoginSlowdown.h"
#include "ReadingsSnapshot.h"
#include "StatusPage.h"

#include <QLocale>
#include <QString>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

struct MHD_Daemon;
struct MHD_Connection;

namespace zorvanta::notify {

struct DaemonParts;
class PageReplyCache;

// The status page server. Requests are answered on a fixed pool of threads from the latest
// published snapshot and settings; nothing here reads a widget or takes the data mutex. Every
// connection is closed after its reply, and a request's body is never read.
class HttpStatusServer {
public:
    // What one client, or many, can take from the server.
    struct Limits {
        // Threads that serve all connections; a slow client does not hold one. One thread
        // answers a request in microseconds, and it takes in no more connections than it
        // answers, so a burst from one client waits in the kernel's queue instead of filling
        // that client's share of connections.
        unsigned WorkerThreads = 1;
        // A connection with nothing sent or received for this long is closed, and so is one
        // still open this long after it was accepted, however it trickles its request in.
        std::chrono::seconds IdleTimeout{5};
        // Memory for one connection's request head: a larger head gets 431.
        std::size_t ConnectionMemory = 16 * 1024;
        // Connections open at once; more are refused until some close.
        unsigned MaxConnections = 512;
        // Connections open at once from one client address; more from it are closed at once.
        unsigned ConnectionsPerClient = 16;
        // With authentication on, failed logins slow the answers to their address, on no
        // thread: the connection waits suspended, and its deadline moves by the wait.
        platform::LoginSlowdownLimits LoginSlowdown;
    };
    using LogSink = std::function<void(const QString& line)>;

    HttpStatusServer(const monitoring::SnapshotStore& snapshots,
                     const LatestValue<HttpPageSettings>& settings, const platform::Clock& clock,
                     QLocale locale, Limits limits);
    HttpStatusServer(const monitoring::SnapshotStore& snapshots,
                     const LatestValue<HttpPageSettings>& settings, const platform::Clock& clock,
                     QLocale locale);
    ~HttpStatusServer();
    HttpStatusServer(const HttpStatusServer&) = delete;
    HttpStatusServer& operator=(const HttpStatusServer&) = delete;

    // Listens on port, on every address of the host unless bindAddress names one; port 0 takes
    // any free port. Listening on another port already, the server moves only when the new
    // port could be bound. Returns the error's text when it cannot listen, and then stays as
    // it was.
    std::optional<QString> Listen(std::uint16_t port, const QString& bindAddress = {});
    // Where the server says what it noticed (a burst of failed logins), from its own thread.
    // Set before Listen.
    void SetLogSink(LogSink log) { log_ = std::move(log); }
    void Stop();

    // Serves "/history" and "/api/history" from source (HistoryRoutes.h); without one they
    // answer 503. Set before Listen; source must outlive the server's listening.
    void ServeHistory(const HistorySource* source) { history_ = source; }

    bool IsListening() const { return daemon_ != nullptr; }
    std::uint16_t Port() const { return port_; }

private:
    friend struct RequestGate;
    // Queues the reply to one request, or holds the request for a while first when its client
    // is slowed; returns the library's result code. requestState is the library's per-request
    // pointer: non-null once the request has waited.
    int answer(MHD_Connection* connection, const char* url, const char* method,
               void** requestState) const;
    // The history's answer, for the credentials and settings that the request was checked with.
    HttpReply historyReply(MHD_Connection* connection, std::string_view path,
                           const std::optional<BasicCredentials>& credentials,
                           const HttpPageSettings& settings) const;

    const monitoring::SnapshotStore& snapshots_;
    const LatestValue<HttpPageSettings>& settings_;
    const platform::Clock& clock_;
    const QLocale locale_;
    const Limits limits_;
    MHD_Daemon* daemon_ = nullptr;
    std::unique_ptr<DaemonParts> parts_;
    LogSink log_;
    // The cache of the replies that depend on the snapshot alone, for path; null for others.
    PageReplyCache* snapshotReplies(std::string_view path) const;

    const std::unique_ptr<PageReplyCache> pages_;
    const HistorySource* history_ = nullptr;
    const std::unique_ptr<PageReplyCache> metrics_;
    const std::unique_ptr<PageReplyCache> apiStatus_;
    std::uint16_t port_ = 0;
};

} // namespace zorvanta::notify
