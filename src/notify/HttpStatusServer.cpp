#include "HttpStatusServer.h"

#include "DateTimeText.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <string_view>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>
#include <variant>

namespace zorvanta::notify {

struct RequestGate {
    static MHD_Result call(void* server, MHD_Connection* connection, const char* url,
                           const char* method, const char* /*version*/, const char* /*uploadData*/,
                           std::size_t* uploadDataSize, void** requestState) {
        return static_cast<MHD_Result>(static_cast<const HttpStatusServer*>(server)->answer(
            connection, url, method, uploadDataSize, requestState));
    }
};

namespace {

constexpr int kListenBacklog = SOMAXCONN;

QString bindError(int error) {
    return QStringLiteral("Could not bind socket. %1")
        .arg(QString::fromStdString(std::generic_category().message(error)));
}

struct ListenSocket {
    int Descriptor = -1;
    std::uint16_t Port = 0;
};

// A listening socket on bindAddress (empty: every address of the host, IPv6 and IPv4 where
// the host has IPv6) and port.
std::variant<ListenSocket, QString> openListenSocket(const QString& bindAddress,
                                                     std::uint16_t port) {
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

std::optional<BasicCredentials> requestCredentials(MHD_Connection* connection) {
    char* password = nullptr;
    char* user = MHD_basic_auth_get_username_password(connection, &password);
    if (user == nullptr) {
        return std::nullopt;
    }
    BasicCredentials credentials{QString::fromUtf8(user),
                                 password != nullptr ? QString::fromUtf8(password) : QString()};
    MHD_free(user);
    if (password != nullptr) {
        MHD_free(password);
    }
    return credentials;
}

MHD_Result queueReply(MHD_Connection* connection, const HttpReply& reply) {
    MHD_Response* response = MHD_create_response_from_buffer(
        reply.Body.size(), const_cast<char*>(reply.Body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) {
        return MHD_NO;
    }
    for (const auto& [name, value] : reply.Headers) {
        MHD_add_response_header(response, name.c_str(), value.c_str());
    }
    // One reply per connection.
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result queued =
        MHD_queue_response(connection, static_cast<unsigned>(reply.Status), response);
    MHD_destroy_response(response);
    return queued;
}

} // namespace

HttpStatusServer::HttpStatusServer(const SnapshotStore& snapshots,
                                   const LatestValue<HttpPageSettings>& settings,
                                   const platform::Clock& clock, QLocale locale, Limits limits)
    : snapshots_(snapshots), settings_(settings), clock_(clock), locale_(std::move(locale)),
      limits_(limits) {}

HttpStatusServer::HttpStatusServer(const SnapshotStore& snapshots,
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
    auto opened = openListenSocket(bindAddress, port);
    if (auto* error = std::get_if<QString>(&opened)) {
        return *error;
    }
    const ListenSocket listenSocket = std::get<ListenSocket>(opened);
    MHD_Daemon* daemon = MHD_start_daemon(
        MHD_USE_EPOLL_INTERNAL_THREAD, 0, nullptr, nullptr, &RequestGate::call,
        const_cast<HttpStatusServer*>(this), MHD_OPTION_LISTEN_SOCKET, listenSocket.Descriptor,
        MHD_OPTION_THREAD_POOL_SIZE, limits_.WorkerThreads, MHD_OPTION_CONNECTION_TIMEOUT,
        static_cast<unsigned>(limits_.IdleTimeout.count()), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        limits_.ConnectionMemory, MHD_OPTION_CONNECTION_LIMIT, limits_.MaxConnections,
        MHD_OPTION_END);
    if (daemon == nullptr) {
        close(listenSocket.Descriptor);
        return QStringLiteral("Could not start the HTTP server on port %1").arg(port);
    }
    Stop();
    daemon_ = daemon;
    port_ = listenSocket.Port;
    return std::nullopt;
}

void HttpStatusServer::Stop() {
    if (daemon_ != nullptr) {
        // Closes the listening socket and every connection, and joins the threads.
        MHD_stop_daemon(daemon_);
        daemon_ = nullptr;
    }
}

int HttpStatusServer::answer(MHD_Connection* connection, const char* url, const char* method,
                             std::size_t* uploadDataSize, void** requestState) const {
    const std::string_view verb(method);
    const bool isPost = verb == MHD_HTTP_METHOD_POST;
    if (!isPost && verb != MHD_HTTP_METHOD_GET && verb != MHD_HTTP_METHOD_HEAD) {
        return queueReply(connection,
                          HttpReply{405, {{"Allow", "GET, HEAD, POST"}}, std::string()});
    }
    if (isPost) {
        // A posted body is read and dropped before the reply.
        static int bodyPending;
        if (*requestState != &bodyPending) {
            *requestState = &bodyPending;
            return MHD_YES;
        }
        if (*uploadDataSize != 0) {
            *uploadDataSize = 0;
            return MHD_YES;
        }
    }
    HttpReply reply;
    try {
        const QString dateTime = DateTimeText(clock_.now(), locale_);
        reply = IdHTTPSCommandGet(url, requestCredentials(connection), *snapshots_.Latest(),
                                  *settings_.Latest(), dateTime);
    } catch (const std::exception&) {
        reply = HttpReply{};
    }
    return queueReply(connection, reply);
}

} // namespace zorvanta::notify
