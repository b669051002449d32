#include "HttpStatusServer.h"

#include "DateTimeText.h"
#include "HistoryRoutes.h"
#include "MetricsText.h"
#include "SecretComparison.h"
#include "StatusJson.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <microhttpd.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stop_token>
#include <string_view>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <variant>

namespace zorvanta::notify {

struct RequestGate {
    static MHD_Result call(void* server, MHD_Connection* connection, const char* url,
                           const char* method, const char* /*version*/, const char* /*uploadData*/,
                           std::size_t* /*uploadDataSize*/, void** requestState) {
        return static_cast<MHD_Result>(static_cast<const HttpStatusServer*>(server)->answer(
            connection, url, method, requestState));
    }
};

// Closes every connection still open a fixed time after it was accepted. The library's idle
// time-out starts again with every byte that comes in, so a client that sends its request one
// byte at a time could otherwise keep its connection for hours; one request and its reply need
// far less.
class ConnectionDeadlines {
public:
    explicit ConnectionDeadlines(std::chrono::milliseconds limit)
        : limit_(limit), watcher_([this](std::stop_token stop) { watch(stop); }) {}
    ConnectionDeadlines(const ConnectionDeadlines&) = delete;
    ConnectionDeadlines& operator=(const ConnectionDeadlines&) = delete;

    // The library's connection notice, on its own threads.
    void notify(MHD_Connection* connection, MHD_ConnectionNotificationCode code) {
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            opened(connection);
        } else {
            closed(connection);
        }
    }

    // A connection held back on purpose keeps its socket for `extra` longer.
    void Postpone(MHD_Connection* connection, std::chrono::milliseconds extra) {
        const std::lock_guard lock(mutex_);
        if (const auto found = open_.find(connection); found != open_.end()) {
            found->second.deadline += extra;
        }
    }

private:
    using Deadline = std::chrono::steady_clock::time_point;
    struct Watched {
        int descriptor;
        Deadline deadline;
    };

    void opened(MHD_Connection* connection) {
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        if (info == nullptr) {
            return;
        }
        const std::lock_guard lock(mutex_);
        const bool watcherIdle = open_.empty();
        open_[connection] = Watched{info->connect_fd, std::chrono::steady_clock::now() + limit_};
        // Only a watcher with nothing listed needs waking: one that waits for the earliest
        // deadline finds this later one when it wakes.
        if (watcherIdle) {
            changed_.notify_one();
        }
    }

    // The library closes the socket only after this notice, so a socket still listed here is
    // open and its own.
    void closed(MHD_Connection* connection) {
        const std::lock_guard lock(mutex_);
        open_.erase(connection);
    }

    void watch(const std::stop_token& stop) {
        std::unique_lock lock(mutex_);
        while (!stop.stop_requested()) {
            const Deadline now = std::chrono::steady_clock::now();
            Deadline next = Deadline::max();
            for (auto entry = open_.begin(); entry != open_.end();) {
                if (entry->second.deadline <= now) {
                    // The connection's thread sees the end of the stream and closes it.
                    shutdown(entry->second.descriptor, SHUT_RDWR);
                    entry = open_.erase(entry);
                } else {
                    next = std::min(next, entry->second.deadline);
                    ++entry;
                }
            }
            if (next == Deadline::max()) {
                changed_.wait(lock, stop, [this] { return !open_.empty(); });
            } else {
                // A connection opened meanwhile ends later than every one listed.
                changed_.wait_until(lock, stop, next, [] { return false; });
            }
        }
    }

    const std::chrono::milliseconds limit_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::map<MHD_Connection*, Watched> open_;
    std::jthread watcher_;
};

// The answers held back for slowed clients: each waits suspended, holding no thread, until
// its time comes and this class's one thread resumes it. The same thread reports each slowed
// burst of failed logins once it has ended.
class AnswerDelays {
public:
    using Clock = std::chrono::steady_clock;

    AnswerDelays(const platform::LoginSlowdownLimits& limits, HttpStatusServer::LogSink log)
        : slowdown_(limits), log_(std::move(log)),
          resumer_([this](std::stop_token stop) { run(stop); }) {}
    AnswerDelays(const AnswerDelays&) = delete;
    AnswerDelays& operator=(const AnswerDelays&) = delete;
    ~AnswerDelays() { ResumeAllAndStop(); }

    // Suspends the connection for as long as its client's next answer waits. False when it
    // need not wait (or the server is stopping): the request is then answered at once.
    bool Hold(MHD_Connection* connection, const std::string& client,
              ConnectionDeadlines& deadlines) {
        const std::lock_guard lock(mutex_);
        if (stopping_) {
            return false;
        }
        const Clock::time_point now = Clock::now();
        const std::chrono::milliseconds delay = slowdown_.NextAnswerDelay(client, now);
        if (delay <= std::chrono::milliseconds::zero()) {
            return false;
        }
        deadlines.Postpone(connection, delay);
        MHD_suspend_connection(connection);
        held_.emplace(now + delay, connection);
        news_ = true;
        changed_.notify_one();
        return true;
    }

    void Failed(const std::string& client) {
        const std::lock_guard lock(mutex_);
        slowdown_.Failed(client, Clock::now());
        news_ = true;
        changed_.notify_one();
    }

    // Every held connection goes on at once, and none is held from now on: the library must
    // not be stopped with a connection suspended.
    void ResumeAllAndStop() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
            for (const auto& [due, connection] : held_) {
                MHD_resume_connection(connection);
            }
            held_.clear();
        }
        resumer_.request_stop();
        if (resumer_.joinable()) {
            resumer_.join();
        }
    }

private:
    void run(const std::stop_token& stop) {
        std::unique_lock lock(mutex_);
        while (!stop.stop_requested()) {
            const Clock::time_point now = Clock::now();
            while (!held_.empty() && held_.begin()->first <= now) {
                MHD_resume_connection(held_.begin()->second);
                held_.erase(held_.begin());
            }
            for (const platform::LoginSlowdown::Burst& burst : slowdown_.EndedBursts(now)) {
                if (log_) {
                    log_(QStringLiteral("%1 failed logins to the status page from %2")
                             .arg(burst.Failures)
                             .arg(QString::fromStdString(burst.Address)));
                }
            }
            Clock::time_point next = slowdown_.NextBurstEnd();
            if (!held_.empty()) {
                next = std::min(next, held_.begin()->first);
            }
            const auto woken = [this] {
                return std::exchange(news_, false);
            };
            if (next == Clock::time_point::max()) {
                changed_.wait(lock, stop, woken);
            } else {
                changed_.wait_until(lock, stop, next, woken);
            }
        }
    }

    platform::LoginSlowdown slowdown_;
    const HttpStatusServer::LogSink log_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::multimap<Clock::time_point, MHD_Connection*> held_;
    // Something was held or failed since the thread last looked.
    bool news_ = false;
    bool stopping_ = false;
    std::jthread resumer_;
};

// What the connections of one listening daemon share: their deadlines and the answers held
// back. Each connection finds its daemon's in its socket context, so that a request still
// served by the daemon of the old port, while the server moves to a new one, uses the parts of
// its own daemon.
struct DaemonParts {
    DaemonParts(std::chrono::milliseconds connectionLimit,
                const platform::LoginSlowdownLimits& slowdown, HttpStatusServer::LogSink log)
        : Deadlines(connectionLimit), Delays(slowdown, std::move(log)) {}

    static void notify(void* parts, MHD_Connection* connection, void** socketContext,
                       MHD_ConnectionNotificationCode code) {
        *socketContext = parts;
        static_cast<DaemonParts*>(parts)->Deadlines.notify(connection, code);
    }
    static DaemonParts& of(MHD_Connection* connection) {
        return *static_cast<DaemonParts*>(
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT)
                ->socket_context);
    }

    ConnectionDeadlines Deadlines;
    AnswerDelays Delays;
};

namespace {

constexpr int kListenBacklog = SOMAXCONN;

// Marks a request that has waited its turn, in the library's per-request pointer.
char kRequestHeld = 0;

// The client's address as text; an IPv4 address written as itself even when it comes through
// an IPv6 socket, so that one machine counts as one whichever way it connects.
std::string clientAddress(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (info == nullptr || info->client_addr == nullptr) {
        return {};
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (info->client_addr->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(info->client_addr);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    } else if (info->client_addr->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(info->client_addr);
        if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
            inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], text, sizeof text);
        } else {
            inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        }
    }
    return text;
}

QString bindError(int error) {
    return QStringLiteral("Could not bind socket. %1")
        .arg(QString::fromStdString(std::generic_category().message(error)));
}

struct ListenSocket {
    int Descriptor = -1;
    std::uint16_t Port = 0;
};

// A listening socket on bindAddress (empty: every address of the host, IPv6 and IPv4 where
// the host has IPv6) and port. The kernel keeps a new connection until its first bytes come
// in, for up to requestWait.
std::variant<ListenSocket, QString> openListenSocket(const QString& bindAddress, std::uint16_t port,
                                                     std::chrono::seconds requestWait) {
    sockaddr_storage address{};
    socklen_t addressLength = 0;
    bool anyAddress = bindAddress.isEmpty();
    const QByteArray addressText = bindAddress.toLatin1();
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    if (anyAddress || inet_pton(AF_INET6, addressText.constData(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        if (anyAddress) {
            v6->sin6_addr = in6addr_any;
        }
        addressLength = sizeof(sockaddr_in6);
    } else if (inet_pton(AF_INET, addressText.constData(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        addressLength = sizeof(sockaddr_in);
    } else {
        return QStringLiteral("Could not bind socket. '%1' is not an address").arg(bindAddress);
    }

    int descriptor = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (descriptor < 0 && anyAddress && errno == EAFNOSUPPORT) {
        // A host without IPv6: every IPv4 address then.
        address = {};
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        v4->sin_addr.s_addr = htonl(INADDR_ANY);
        addressLength = sizeof(sockaddr_in);
        descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    }
    if (descriptor < 0) {
        return bindError(errno);
    }
    const int on = 1;
    const int off = 0;
    // A restart may find the last run's connections still closing on the port.
    setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (address.ss_family == AF_INET6 && anyAddress) {
        setsockopt(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    // A connection is taken in once its request is there, so it is answered at once and counts
    // against its client's limit only for that short time: a client that opens many
    // connections at once and sends on each is served in turn instead of being refused.
    const auto waitSeconds = static_cast<int>(requestWait.count());
    setsockopt(descriptor, IPPROTO_TCP, TCP_DEFER_ACCEPT, &waitSeconds, sizeof waitSeconds);
    if (bind(descriptor, reinterpret_cast<const sockaddr*>(&address), addressLength) != 0 ||
        listen(descriptor, kListenBacklog) != 0) {
        const int error = errno;
        close(descriptor);
        return bindError(error);
    }
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    getsockname(descriptor, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    const std::uint16_t boundPort =
        ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port
                                          : reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
    return ListenSocket{descriptor, boundPort};
}

// The request's Basic credentials, read whole from its Authorization header.
std::optional<BasicCredentials> requestCredentials(MHD_Connection* connection) {
    const char* value = nullptr;
    std::size_t valueSize = 0;
    constexpr std::string_view kHeader = MHD_HTTP_HEADER_AUTHORIZATION;
    if (MHD_lookup_connection_value_n(connection, MHD_HEADER_KIND, kHeader.data(), kHeader.size(),
                                      &value, &valueSize) != MHD_YES ||
        value == nullptr) {
        return std::nullopt;
    }
    return ParseBasicAuthorization(std::string_view(value, valueSize));
}

// The library's response for reply, or null when it has no memory for it.
MHD_Response* createResponse(const HttpReply& reply) {
    MHD_Response* response = MHD_create_response_from_buffer(
        reply.Body.size(), const_cast<char*>(reply.Body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) {
        return nullptr;
    }
    for (const auto& [name, value] : reply.Headers) {
        MHD_add_response_header(response, name.c_str(), value.c_str());
    }
    // One reply per connection.
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    return response;
}

MHD_Result queueReply(MHD_Connection* connection, const HttpReply& reply) {
    MHD_Response* response = createResponse(reply);
    if (response == nullptr) {
        return MHD_NO;
    }
    const MHD_Result queued =
        MHD_queue_response(connection, static_cast<unsigned>(reply.Status), response);
    MHD_destroy_response(response);
    return queued;
}

bool sameCredentials(const std::optional<BasicCredentials>& given,
                     const std::optional<BasicCredentials>& kept) {
    if (given.has_value() != kept.has_value()) {
        return false;
    }
    if (!given.has_value()) {
        return true;
    }
    // Both are compared every time: the kept pair may be the right one, and the time of the
    // comparison must not tell how much of it a guess has right.
    const bool userMatches = platform::SameSecret(given->User, kept->User);
    const bool passwordMatches = platform::SameSecret(given->Password, kept->Password);
    return userMatches && passwordMatches;
}

} // namespace

// The last reply to a request for the page, with everything it was made from. The page is the
// same for every request with the same snapshot, settings, credentials and date and time (a
// second's worth of requests), and making it and the library's response costs more than the
// rest of the request; a request that differs in any of them makes a new one.
class PageReplyCache {
public:
    struct Request {
        std::shared_ptr<const monitoring::ReadingsSnapshot> Snapshot;
        std::shared_ptr<const HttpPageSettings> Settings;
        std::optional<BasicCredentials> Credentials;
        QString DateTime;
    };

    // Queues the reply to request: the kept one when the request is the same, else the one
    // that make returns, which is kept in its place.
    MHD_Result Queue(MHD_Connection* connection, Request request,
                     const std::function<HttpReply(const Request&)>& make) {
        std::shared_ptr<const Entry> entry = latest();
        if (entry == nullptr || !entry->madeFor(request)) {
            const HttpReply reply = make(request);
            MHD_Response* response = createResponse(reply);
            if (response == nullptr) {
                return MHD_NO;
            }
            entry = std::make_shared<const Entry>(std::move(request), reply.Status, response);
            const std::lock_guard lock(mutex_);
            latest_ = entry;
        }
        return MHD_queue_response(connection, entry->Status, entry->Response);
    }

private:
    struct Entry {
        Entry(Request request, int status, MHD_Response* response)
            : From(std::move(request)), Status(static_cast<unsigned>(status)), Response(response) {}
        // Connections that still send the response hold their own reference to it.
        ~Entry() { MHD_destroy_response(Response); }
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

        bool madeFor(const Request& request) const {
            return request.Snapshot == From.Snapshot && request.Settings == From.Settings &&
                   request.DateTime == From.DateTime &&
                   sameCredentials(request.Credentials, From.Credentials);
        }

        const Request From;
        const unsigned Status;
        MHD_Response* const Response;
    };

    std::shared_ptr<const Entry> latest() const {
        const std::lock_guard lock(mutex_);
        return latest_;
    }

    mutable std::mutex mutex_;
    std::shared_ptr<const Entry> latest_;
};

HttpStatusServer::HttpStatusServer(const monitoring::SnapshotStore& snapshots,
                                   const LatestValue<HttpPageSettings>& settings,
                                   const platform::Clock& clock, QLocale locale, Limits limits)
    : snapshots_(snapshots), settings_(settings), clock_(clock), locale_(std::move(locale)),
      limits_(limits), pages_(std::make_unique<PageReplyCache>()),
      metrics_(std::make_unique<PageReplyCache>()), apiStatus_(std::make_unique<PageReplyCache>()) {
}

HttpStatusServer::HttpStatusServer(const monitoring::SnapshotStore& snapshots,
                                   const LatestValue<HttpPageSettings>& settings,
                                   const platform::Clock& clock, QLocale locale)
    : HttpStatusServer(snapshots, settings, clock, std::move(locale), Limits{}) {}

HttpStatusServer::~HttpStatusServer() {
    Stop();
}

std::optional<QString> HttpStatusServer::Listen(std::uint16_t port, const QString& bindAddress) {
    if (daemon_ != nullptr && port == port_ && port != 0) {
        return std::nullopt;
    }
    auto opened = openListenSocket(bindAddress, port, limits_.IdleTimeout);
    if (auto* error = std::get_if<QString>(&opened)) {
        return *error;
    }
    const ListenSocket listenSocket = std::get<ListenSocket>(opened);
    auto parts = std::make_unique<DaemonParts>(limits_.IdleTimeout, limits_.LoginSlowdown, log_);
    // Turbo: a connection just taken in is read at once, without waiting for the next round of
    // epoll (its request is there already), and it is closed without shutting it down first.
    MHD_Daemon* daemon = MHD_start_daemon(
        MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_TURBO | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr,
        nullptr, &RequestGate::call, const_cast<HttpStatusServer*>(this), MHD_OPTION_LISTEN_SOCKET,
        listenSocket.Descriptor, MHD_OPTION_THREAD_POOL_SIZE, limits_.WorkerThreads,
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(limits_.IdleTimeout.count()),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, limits_.ConnectionMemory, MHD_OPTION_CONNECTION_LIMIT,
        limits_.MaxConnections, MHD_OPTION_PER_IP_CONNECTION_LIMIT, limits_.ConnectionsPerClient,
        MHD_OPTION_NOTIFY_CONNECTION, &DaemonParts::notify, parts.get(), MHD_OPTION_END);
    if (daemon == nullptr) {
        close(listenSocket.Descriptor);
        return QStringLiteral("Could not start the HTTP server on port %1").arg(port);
    }
    Stop();
    daemon_ = daemon;
    parts_ = std::move(parts);
    port_ = listenSocket.Port;
    return std::nullopt;
}

void HttpStatusServer::Stop() {
    if (daemon_ != nullptr) {
        parts_->Delays.ResumeAllAndStop();
        // Closes the listening socket and every connection, and joins the threads.
        MHD_stop_daemon(daemon_);
        daemon_ = nullptr;
        parts_.reset();
    }
}

HttpReply HttpStatusServer::historyReply(MHD_Connection* connection, std::string_view path,
                                         const std::optional<BasicCredentials>& credentials,
                                         const HttpPageSettings& settings) const {
    try {
        // With its length: a value may hold a NUL ("24h%00").
        const char* value = nullptr;
        std::size_t size = 0;
        std::optional<std::string> range;
        if (MHD_lookup_connection_value_n(connection, MHD_GET_ARGUMENT_KIND, "range", 5, &value,
                                          &size) == MHD_YES &&
            value != nullptr) {
            range.emplace(value, size);
        }
        return AnswerHistory(path, range, credentials, settings, history_,
                             clock_.now().toSecsSinceEpoch(), locale_, QTimeZone::systemTimeZone());
    } catch (const std::exception&) {
        return HttpReply{};
    }
}

PageReplyCache* HttpStatusServer::snapshotReplies(std::string_view path) const {
    if (path == kMetricsPath) {
        return metrics_.get();
    }
    if (path == kApiStatusPath) {
        return apiStatus_.get();
    }
    return nullptr;
}

// Called once the request's head is in. The reply is queued at once, before any body: the
// library then sends it without reading the body and closes the connection, so an endless
// upload costs nothing.
int HttpStatusServer::answer(MHD_Connection* connection, const char* url, const char* method,
                             void** requestState) const {
    const std::string_view verb(method);
    if (verb != MHD_HTTP_METHOD_POST && verb != MHD_HTTP_METHOD_GET &&
        verb != MHD_HTTP_METHOD_HEAD) {
        return queueReply(connection,
                          HttpReply{405, {{"Allow", "GET, HEAD, POST"}}, std::string()});
    }
    const std::string_view path(url);
    const auto makeReply = [path](const PageReplyCache::Request& request) {
        try {
            return IdHTTPSCommandGet(path, request.Credentials, *request.Snapshot,
                                     *request.Settings, request.DateTime);
        } catch (const std::exception&) {
            return HttpReply{};
        }
    };
    const bool history = IsHistoryPath(path);
    PageReplyCache::Request request;
    try {
        // Only the page shows the date and time of the request.
        request = {snapshots_.Latest(), settings_.Latest(), requestCredentials(connection),
                   path == "/" ? monitoring::DateTimeText(clock_.now(), locale_) : QString()};
        if (request.Settings->Authentication) {
            const std::string client = clientAddress(connection);
            // A client slowed for its failed logins gets its answer later, whatever it asks.
            DaemonParts& parts = DaemonParts::of(connection);
            if (*requestState == nullptr &&
                parts.Delays.Hold(connection, client, parts.Deadlines)) {
                *requestState = &kRequestHeld;
                return MHD_YES;
            }
            const LoginScope scope = history ? LoginScope::History : LoginScope::Status;
            if (request.Credentials &&
                !AdmitsLogin(request.Credentials, *request.Settings, scope)) {
                parts.Delays.Failed(client);
            }
        }
    } catch (const std::exception&) {
        return queueReply(connection, HttpReply{});
    }
    if (history) {
        return queueReply(connection,
                          historyReply(connection, path, request.Credentials, *request.Settings));
    }
    if (path == "/") {
        return pages_->Queue(connection, std::move(request), makeReply);
    }
    if (PageReplyCache* perSnapshot = snapshotReplies(path)) {
        // The time of the request is no part of these replies: one is made per snapshot.
        return perSnapshot->Queue(connection, std::move(request), makeReply);
    }
    return queueReply(connection, makeReply(request));
}

} // namespace zorvanta::notify
