// The status server over real sockets on 127.0.0.1, asked by curl as a browser would ask.
#include "CurlClient.h"
#include "DateTimeText.h"
#include "Fakes.h"
#include "HttpStatusServer.h"
#include "StatusPage.h"

#include <QLocale>
#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using namespace zorvanta::monitoring;
using namespace zorvanta::notify;
using zorvanta::testing::curl;
using zorvanta::testing::CurlReply;

namespace {

// A TCP connection to the server on 127.0.0.1, from the client address `from`, that sends what
// the test tells it to.
class RawClient {
public:
    // Binds to the wanted source address before connecting, so that the server sees that address
    // as its peer. This lets a test on one machine play clients of different addresses. Failure is
    // kept in connected_ instead of being reported here.
    explicit RawClient(std::uint16_t port, const char* from = "127.0.0.1")
        : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        // The port stays zero, so the kernel picks a free source port and many clients can share
        // one source address.
        sockaddr_in source{};
        source.sin_family = AF_INET;
        inet_pton(AF_INET, from, &source.sin_addr);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A send into full buffers gives up instead of hanging the test.
        const timeval sendLimit{0, 200'000};
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
        connected_ = bind(fd_, reinterpret_cast<const sockaddr*>(&source), sizeof source) == 0 &&
                     connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { close(fd_); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }
    bool send(const std::string& data) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would end the whole test program. A partial send also counts as failure.
        return ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(data.size());
    }
    // What the server sends until it closes or the wait runs out.
    std::string receive(std::chrono::milliseconds wait) {
        std::string received;
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < deadline) {
            // Waiting in slices of 50 ms brings the loop back to its deadline check, so a silent
            // server delays the return by about one slice at most.
            pollfd readable{fd_, POLLIN, 0};
            if (poll(&readable, 1, 50) <= 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t count = recv(fd_, buffer, sizeof buffer, 0);
            // Zero is an orderly close and a negative count an error such as a reset. Both are
            // recorded as a close, and what had arrived before is still returned.
            if (count <= 0) {
                closedByServer_ = true;
                break;
            }
            received.append(buffer, static_cast<std::size_t>(count));
        }
        return received;
    }
    bool closedByServer() const { return closedByServer_; }

private:
    int fd_;
    bool connected_ = false;
    // Set only by receive(), so a test has to call that before it asks closedByServer().
    bool closedByServer_ = false;
};

// Members are destroyed in reverse order, so the server, declared last, goes before the clock,
// locale and stores it was constructed with. Tests publish new settings or readings while it runs
// and expect the next request to show them.
class HttpServerTest : public ::testing::Test {
protected:
    // Publishing here means that Latest() has a snapshot to give before a test builds an expected
    // page from it.
    HttpServerTest() {
        ReadingsSnapshot snapshot;
        snapshot.USBUPSFound = true;
        snapshot.Readings.VID = QStringLiteral("0665");
        snapshot.Readings.PID = QStringLiteral("5161");
        snapshot.Readings.Product = QStringLiteral("USB UPS");
        snapshot.Readings.InputVoltage = QStringLiteral("231.0");
        snapshot.Readings.Temperature = QStringLiteral("25.0");
        snapshots.Publish(snapshot);
    }

    void listen(HttpStatusServer& on) {
        const std::optional<QString> error = on.Listen(0, QStringLiteral("127.0.0.1"));
        // The message is evaluated only when the assertion fails, which is the one case in which
        // error holds a value to read.
        ASSERT_FALSE(error.has_value()) << error->toStdString();
    }

    // A server with fewer threads than the clients of a test, and a short idle time-out.
    std::unique_ptr<HttpStatusServer> guardedServer(std::chrono::seconds idleTimeout) {
        HttpStatusServer::Limits limits;
        // Two threads are fewer than the eight or more clients the tests open, so a connection
        // that held on to a thread would soon starve the others.
        limits.WorkerThreads = 2;
        limits.IdleTimeout = idleTimeout;
        auto guarded =
            std::make_unique<HttpStatusServer>(snapshots, settings, clock, locale, limits);
        listen(*guarded);
        return guarded;
    }

    std::string url(const std::string& path) const {
        // The quotes belong to the command text: they keep the question mark in a path such as
        // "/?x=1" from the shell, and options can be appended after them.
        return "'http://127.0.0.1:" + std::to_string(server.Port()) + path + "'";
    }

    std::string expectedPage(bool autoRefresh) const {
        // Uses the server's own page builder with the same snapshot, clock and locale, so bodies
        // can be compared byte for byte. That works only because the clock stands still; the
        // snapshot must have been published.
        return BuildStatusPage(*snapshots.Latest(), autoRefresh, DateTimeText(clock.now(), locale))
            .toStdString();
    }

    void setSettings(bool authentication, const char* user, const char* password,
                     bool autoRefresh) {
        settings.Publish(HttpPageSettings{authentication, QString::fromUtf8(user),
                                          QString::fromUtf8(password), autoRefresh});
    }

    zorvanta::testing::FixedClock clock{QDateTime(QDate(2026, 12, 15), QTime(10, 30, 5))};
    QLocale locale{QLocale::English, QLocale::UnitedStates};
    SnapshotStore snapshots;
    LatestValue<HttpPageSettings> settings;
    HttpStatusServer server{snapshots, settings, clock, locale};
};

TEST_F(HttpServerTest, RootGetsThePageWithItsHeadersInOrder) {
    listen(server);
    // Each refresh setting is tried with a bare path and with a query string, four requests in
    // all; the query must not change the answer.
    for (const bool autoRefresh : {false, true}) {
        setSettings(false, "", "", autoRefresh);
        for (const std::string path : {"/", "/?x=1"}) {
            const CurlReply reply = curl(url(path));
            EXPECT_EQ(reply.status, 200) << path;
            EXPECT_EQ(reply.body, expectedPage(autoRefresh)) << path;
            std::vector<std::string> ours;
            for (const std::string& name : reply.names()) {
                // Other headers may stand between these three, so they are filtered out before the
                // relative order is compared.
                if (name == "Cache-Control" || name == "Refresh" || name == "Pragma") {
                    ours.push_back(name);
                }
            }
            std::vector<std::string> expectedOrder = {"Cache-Control", "Cache-Control", "Pragma"};
            if (autoRefresh) {
                expectedOrder.insert(expectedOrder.begin() + 2, "Refresh");
            }
            EXPECT_EQ(ours, expectedOrder) << path;
            EXPECT_EQ(reply.values("Cache-Control"),
                      (std::vector<std::string>{"no-store, no-cache, must-revalidate",
                                                "post-check=0, pre-check=0"}));
            EXPECT_EQ(reply.values("Refresh"),
                      autoRefresh ? std::vector<std::string>{"30"} : std::vector<std::string>{});
            EXPECT_EQ(reply.values("Pragma"), std::vector<std::string>{"no-cache"});
            EXPECT_EQ(reply.values("Content-Type"),
                      std::vector<std::string>{"text/html; charset=utf-8"});
            EXPECT_EQ(reply.values("Connection"), std::vector<std::string>{"close"});
        }
    }
    // The degree sign goes out as UTF-8, as the content type says.
    EXPECT_NE(curl(url("/")).body.find("25.0 \xC2\xB0"
                                       "C</br>"),
              std::string::npos);
}

TEST_F(HttpServerTest, OtherPathsAndMethods) {
    listen(server);
    const struct {
        const char* arguments;
        int status;
        bool page;
    } cases[] = {
        {"/index.html", 404, false},
        {"/favicon.ico", 404, false},
        {"/ -X POST --data 'a=1'", 200, true},
        {"/ -X DELETE", 405, false},
    };
    for (const auto& test : cases) {
        const std::string arguments = test.arguments;
        const std::size_t space = arguments.find(' ');
        const std::string path = arguments.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : arguments.substr(space);
        const CurlReply reply = curl(url(path) + rest);
        EXPECT_EQ(reply.status, test.status) << test.arguments;
        EXPECT_EQ(reply.body, test.page ? expectedPage(false)
                                        : (test.status == 404 ? "<html>Not found</html>" : ""))
            << test.arguments;
    }
    const CurlReply head = curl("-I " + url("/"));
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(head.values("Content-Length"),
              std::vector<std::string>{std::to_string(expectedPage(false).size())});
}

TEST_F(HttpServerTest, AuthenticationOverTheWire) {
    listen(server);
    const struct {
        const char* name;
        const char* user;
        const char* password;
        const char* credentials; // curl's -u argument; empty: none sent
        bool accepted;
    } cases[] = {
        {"no credentials", "admin", "s3cret", "", false},
        {"wrong user", "admin", "s3cret", "Admin:s3cret", false},
        {"wrong password", "admin", "s3cret", "admin:S3cret", false},
        {"right pair", "admin", "s3cret", "admin:s3cret", true},
        {"empty pair, none sent", "", "", "", true},
        {"empty pair, some sent", "", "", "someone:anything", false},
    };
    for (const auto& test : cases) {
        setSettings(true, test.user, test.password, false);
        const std::string credentials =
            *test.credentials != '\0' ? std::string(" -u '") + test.credentials + "'" : "";
        const CurlReply reply = curl(url("/") + credentials);
        if (test.accepted) {
            EXPECT_EQ(reply.status, 200) << test.name;
            EXPECT_EQ(reply.body, expectedPage(false)) << test.name;
        } else {
            EXPECT_EQ(reply.status, 401) << test.name;
            EXPECT_EQ(reply.values("WWW-Authenticate"),
                      std::vector<std::string>{"Basic realm=\"Zorvanta HTTP Server\""})
                << test.name;
            EXPECT_EQ(reply.body, "<html>Invalid username or password!</html>") << test.name;
        }
    }
    // Another path is found missing only behind the login.
    setSettings(true, "admin", "s3cret", false);
    EXPECT_EQ(curl(url("/favicon.ico")).status, 401);
    EXPECT_EQ(curl(url("/favicon.ico") + " -u admin:s3cret").status, 404);

    // The credentials are compared whole: a NUL and more after the right password is wrong.
    setSettings(true, "admin", "correct-horse", false);
    const QByteArray withNul("admin:correct-horse\0anything", 28);
    const std::string nulHeader =
        " -H 'Authorization: Basic " + withNul.toBase64().toStdString() + "'";
    EXPECT_EQ(curl(url("/") + nulHeader).status, 401);
    EXPECT_EQ(curl(url("/") + " -u admin:correct-horse").status, 200);

    // A stored password the key could not open: nobody gets in, not with an empty one either.
    settings.Publish(HttpPageSettings{true, QStringLiteral("admin"), QString(), false, true});
    for (const char* given : {"", " -u admin:", " -u :"}) {
        EXPECT_EQ(curl(url("/") + given).status, 401) << given;
    }
}

TEST_F(HttpServerTest, FailedLoginsSlowTheGuesserOnlyWithoutHoldingAThread) {
    HttpStatusServer::Limits limits; // one worker thread
    limits.LoginSlowdown.Window = 1500ms;
    limits.LoginSlowdown.FirstDelay = 150ms;
    limits.LoginSlowdown.MaxDelay = 600ms;
    HttpStatusServer guarded(snapshots, settings, clock, locale, limits);
    std::mutex logMutex;
    std::vector<QString> log;
    guarded.SetLogSink([&](const QString& line) {
        const std::lock_guard lock(logMutex);
        log.push_back(line);
    });
    listen(guarded);
    setSettings(true, "admin", "s3cret", false);
    const std::string page = "'http://127.0.0.1:" + std::to_string(guarded.Port()) + "/'";
    const auto timed = [&](const char* from, const char* pair) {
        const auto began = std::chrono::steady_clock::now();
        const int status =
            curl(std::string("--interface ") + from + " -u '" + pair + "' " + page).status;
        return std::pair{status, std::chrono::steady_clock::now() - began};
    };

    for (int i = 0; i < 5; ++i) {
        const auto [status, took] = timed("127.0.0.2", "admin:guess");
        EXPECT_EQ(status, 401);
        EXPECT_LT(took, 150ms) << "free failure " << i;
    }
    // Each further answer to the guesser waits longer, doubling up to the limit.
    for (const auto least : {150ms, 300ms, 600ms, 600ms}) {
        const auto [status, took] = timed("127.0.0.2", "admin:guess");
        EXPECT_EQ(status, 401);
        EXPECT_GE(took, least);
        EXPECT_LT(took, least + 400ms);
    }
    // While a guess waits, the one thread serves a right login from another address at once.
    std::thread waiting([&] { EXPECT_EQ(timed("127.0.0.2", "admin:guess").first, 401); });
    std::this_thread::sleep_for(50ms);
    const auto [status, took] = timed("127.0.0.3", "admin:s3cret");
    EXPECT_EQ(status, 200);
    EXPECT_LT(took, 150ms);
    waiting.join();

    // Once the burst has ended, one line says how many there were; the address starts afresh.
    const auto lines = [&] {
        const std::lock_guard lock(logMutex);
        return log;
    };
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (lines().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(lines(), std::vector<QString>{
                           QStringLiteral("10 failed logins to the status page from 127.0.0.2")});
    EXPECT_LT(timed("127.0.0.2", "admin:guess").second, 150ms);
    // Stopping with a guess held lets it go: the stop does not hang on the suspended
    // connection, and the guess ends (answered or closed, whichever comes first).
    for (int i = 0; i < 6; ++i) {
        timed("127.0.0.2", "admin:guess");
    }
    std::thread held([&] { timed("127.0.0.2", "admin:guess"); });
    std::this_thread::sleep_for(300ms);
    guarded.Stop();
    held.join();
}

TEST_F(HttpServerTest, BusyPortLeavesTheServerAsItWas) {
    listen(server);
    const std::uint16_t port = server.Port();
    // The second server is given the same stores and clock; only the port is contested.
    HttpStatusServer second(snapshots, settings, clock, locale);
    const std::optional<QString> error = second.Listen(port, QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->contains(QStringLiteral("Address already in use"))) << error->toStdString();
    EXPECT_FALSE(second.IsListening());

    // A server already listening keeps its port when the new one is taken.
    listen(second);
    // Both servers now listen on ports of their own, so asking the first to move to the second's
    // port must fail and leave its old socket serving.
    EXPECT_TRUE(server.Listen(second.Port(), QStringLiteral("127.0.0.1")).has_value());
    EXPECT_TRUE(server.IsListening());
    EXPECT_EQ(server.Port(), port);
    EXPECT_EQ(curl(url("/")).status, 200);

    server.Stop();
    EXPECT_FALSE(server.IsListening());
    // Nothing accepts the connection any more, so curl gets no HTTP reply and the status stays 0.
    EXPECT_EQ(curl(url("/")).status, 0);
}

TEST_F(HttpServerTest, HostileClientsDoNotStopTheService) {
    const auto guarded = guardedServer(1s);
    const std::uint16_t port = guarded->Port();
    const std::string root = "'http://127.0.0.1:" + std::to_string(port) + "/'";

    // More clients than threads stop halfway through their request.
    std::vector<std::unique_ptr<RawClient>> slow;
    // Eight clients against two worker threads: if a half-sent request occupied a thread, the curl
    // request below would have to wait for one to come free.
    for (int i = 0; i < 8; ++i) {
        slow.push_back(std::make_unique<RawClient>(port));
        ASSERT_TRUE(slow.back()->connected());
        slow.back()->send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Half: ");
    }
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(curl(root).status, 200);
    // The bound lies under the idle time-out of one second, so an answer that came only once the
    // slow clients had been dropped would be too late.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 900ms);
    // An idle half request is closed after the idle time-out.
    EXPECT_EQ(slow.front()->receive(3s), "");
    // An empty reply alone could also mean that the wait of three seconds ran out; this tells a
    // real close from that.
    EXPECT_TRUE(slow.front()->closedByServer());

    // A head larger than a connection may hold is refused; so is a malformed request.
    RawClient oversized(port);
    oversized.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(64 * 1024, 'a') +
                   "\r\n\r\n");
    // Twelve characters cover the version, a space and the three-digit status, so the reason
    // phrase does not matter.
    EXPECT_EQ(oversized.receive(2s).substr(0, 12), "HTTP/1.1 431");
    RawClient malformed(port);
    malformed.send("\x01\x02 nonsense\r\n\r\n");
    EXPECT_EQ(malformed.receive(2s).substr(0, 12), "HTTP/1.1 400");

    // After the stalled, oversized and malformed requests the same server must still answer an
    // ordinary one.
    EXPECT_EQ(curl(root).status, 200);
}

// What one hostile client saw.
struct HostileOutcome {
    std::string received;
    bool closedByServer = false;
    // Time from just after the connection was made until the close or the limit, compared later
    // with the idle time-out.
    std::chrono::milliseconds lasted{};
};

// Sends a request one byte every 100 ms, well within the idle time-out, until the server
// closes the connection or `limit` has passed.
HostileOutcome dripRequest(std::uint16_t port, std::chrono::milliseconds limit) {
    // A different loopback address than the one curl uses, so that the server counts these
    // connections apart from the ordinary requests.
    RawClient client(port, "127.0.0.2");
    // The padding alone takes 1000 steps of 100 ms, about 100 seconds, so the request cannot be
    // complete before a limit of a few seconds is reached.
    const std::string request =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Drip: " + std::string(1000, 'a') + "\r\n\r\n";
    HostileOutcome outcome;
    const auto began = std::chrono::steady_clock::now();
    for (std::size_t sent = 0; sent < request.size(); ++sent) {
        // A failed send is taken as a close by the server, for the case that the connection goes
        // down between two calls of receive().
        if (!client.send(request.substr(sent, 1))) {
            outcome.closedByServer = true;
            break;
        }
        // Doubles as the pause between two bytes: with nothing to read, receive() waits out its
        // 100 ms, and it also notices a close.
        outcome.received += client.receive(100ms);
        if (client.closedByServer() || std::chrono::steady_clock::now() - began > limit) {
            outcome.closedByServer = client.closedByServer();
            break;
        }
    }
    outcome.lasted = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - began);
    return outcome;
}

// Posts a chunked body that never ends, until the server closes the connection or `limit` has
// passed.
HostileOutcome postEndlessly(std::uint16_t port, std::chrono::milliseconds limit) {
    RawClient client(port, "127.0.0.2");
    HostileOutcome outcome;
    const auto began = std::chrono::steady_clock::now();
    client.send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n");
    // The size line is hexadecimal: 400 is 1024, the length of the payload. A chunked body ends
    // with a chunk of size zero, which is never sent here.
    const std::string chunk = "400\r\n" + std::string(1024, 'x') + "\r\n";
    while (std::chrono::steady_clock::now() - began < limit) {
        const bool sent = client.send(chunk);
        // After a full send a short look for a reply is enough. When the send failed, perhaps on
        // full buffers, the longer wait gives the server time to answer or close.
        outcome.received += client.receive(sent ? 5ms : 50ms);
        if (client.closedByServer()) {
            outcome.closedByServer = true;
            break;
        }
    }
    outcome.lasted = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - began);
    return outcome;
}

TEST_F(HttpServerTest, OneClientAddressCannotCrowdOutTheOthers) {
    // An idle time-out of two seconds, which the bounds on the drip clients below are built
    // around.
    const auto guarded = guardedServer(2s);
    const std::uint16_t port = guarded->Port();
    const std::string root = "'http://127.0.0.1:" + std::to_string(port) + "/'";

    // From 127.0.0.2: eight clients drip their request, eight post bodies that never end.
    std::vector<HostileOutcome> drips(8);
    std::vector<HostileOutcome> posts(8);
    {
        // The threads join when this block ends, so each outcome is complete before it is read.
        // The vectors have their full size beforehand and each thread writes only its own element,
        // so no lock is needed.
        std::vector<std::jthread> clients;
        for (std::size_t i = 0; i < drips.size(); ++i) {
            // The index is captured by value, since the loop changes it while the threads run. The
            // six-second limit lies well above the bound of 3500 ms tested later, so a client that
            // merely gave up would fail that test.
            clients.emplace_back([&, i] { drips[i] = dripRequest(port, 6s); });
            clients.emplace_back([&, i] { posts[i] = postEndlessly(port, 3s); });
        }
        // Gives the sixteen clients time to connect and start sending, so that the requests below
        // meet a server under load.
        std::this_thread::sleep_for(300ms);
        for (int i = 0; i < 3; ++i) {
            const CurlReply reply = curl(root);
            EXPECT_EQ(reply.status, 200);
            EXPECT_EQ(reply.body, expectedPage(false));
        }
    }
    for (const HostileOutcome& post : posts) {
        // Answered with the page at once, the body unread, and closed.
        EXPECT_EQ(post.received.substr(0, 12), "HTTP/1.1 200");
        EXPECT_NE(post.received.find(expectedPage(false)), std::string::npos);
        EXPECT_TRUE(post.closedByServer);
        // The client itself would go on for three seconds, so ending within one shows that the
        // server closed the connection.
        EXPECT_LT(post.lasted, 1s);
    }
    for (const HostileOutcome& drip : drips) {
        // The idle time-out never runs out between two bytes, yet the connection ends with it.
        EXPECT_EQ(drip.received, "");
        EXPECT_TRUE(drip.closedByServer);
        // The window lies around the two-second time-out: 1500 ms rules out an early refusal, 3500
        // ms a deadline that each new byte pushes back.
        EXPECT_GE(drip.lasted, 1500ms);
        EXPECT_LT(drip.lasted, 3500ms);
    }

    // Sixteen connections at once from one address, each holding half a request; the
    // seventeenth is closed unanswered while another address is served.
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 16; ++i) {
        held.push_back(std::make_unique<RawClient>(port, "127.0.0.2"));
        ASSERT_TRUE(held.back()->connected());
        held.back()->send("GET / HTTP/1.1\r\n");
    }
    // The server has taken them all in before the next one comes.
    std::this_thread::sleep_for(100ms);
    RawClient seventeenth(port, "127.0.0.2");
    seventeenth.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(seventeenth.receive(500ms), "");
    // Together with the empty reply this shows a refusal; a connection merely left waiting would
    // return empty text as well but not count as closed.
    EXPECT_TRUE(seventeenth.closedByServer());
    RawClient other(port, "127.0.0.1");
    other.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(other.receive(500ms).substr(0, 12), "HTTP/1.1 200");
    // Once the server has seen them go, the address is served again.
    held.clear();
    std::string reply;
    // The server notices the closed connections in its own time, so a refused attempt, seen as an
    // empty reply, is repeated up to ten times. The first reply of any kind ends the loop, and its
    // status is tested below.
    for (int attempt = 0; attempt < 10 && reply.empty(); ++attempt) {
        std::this_thread::sleep_for(50ms);
        RawClient again(port, "127.0.0.2");
        again.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        reply = again.receive(1s);
    }
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 200");
}

TEST_F(HttpServerTest, ManyRequestsAtOnceFromOneAddressAreServedInTurn) {
    listen(server);
    // Connections that have sent nothing yet stay with the kernel and take no share of their
    // address.
    std::vector<std::unique_ptr<RawClient>> silent;
    // Sixteen silent connections equal the share of one address. If they counted towards it,
    // requests of the burst from the same address would be refused.
    for (int i = 0; i < 16; ++i) {
        silent.push_back(std::make_unique<RawClient>(server.Port(), "127.0.0.2"));
        ASSERT_TRUE(silent.back()->connected());
    }
    // Three times the address's share of connections, opened together, each sending its whole
    // request before any reply is read: every one is answered.
    std::vector<std::unique_ptr<RawClient>> burst;
    for (int i = 0; i < 48; ++i) {
        burst.push_back(std::make_unique<RawClient>(server.Port(), "127.0.0.2"));
        ASSERT_TRUE(burst.back()->connected());
    }
    // Sending starts only after all 48 are connected, so the requests arrive close together
    // instead of one after another.
    for (const auto& client : burst) {
        client->send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
    int answered = 0;
    for (const auto& client : burst) {
        const std::string reply = client->receive(2s);
        // Adds one for a full answer. Testing both the status line and the end of the page keeps a
        // reply that was cut off from counting.
        answered += reply.starts_with("HTTP/1.1 200") && reply.ends_with(expectedPage(false));
    }
    EXPECT_EQ(answered, 48);
}

TEST_F(HttpServerTest, TheKeptPageIsServedOnlyForTheSameRequest) {
    zorvanta::testing::SettableClock moving(1'797'330'605); // 2026-12-15 10:30:05 UTC
    HttpStatusServer timed(snapshots, settings, moving, locale);
    listen(timed);
    const std::string root = "'http://127.0.0.1:" + std::to_string(timed.Port()) + "/'";
    // Reads the clock and the snapshot at each call, so it has to be called after a step has made
    // its change.
    const auto page = [&] {
        return BuildStatusPage(*snapshots.Latest(), false, DateTimeText(moving.now(), locale))
            .toStdString();
    };
    setSettings(true, "admin", "s3cret", false);
    // The steps build on each other and their order matters. The first success could leave a
    // finished page behind; the two refusals in the same second show that it is not handed to
    // other credentials. Later steps change the time, the readings, the password and the
    // authentication switch in turn, and each change must show in the next reply.
    const struct {
        const char* step;
        std::function<void()> change;
        const char* credentials;
        int status;
    } steps[] = {
        {"right pair", [] {}, " -u admin:s3cret", 200},
        {"same second, wrong password", [] {}, " -u admin:s3creT", 401},
        {"same second, none", [] {}, "", 401},
        {"same second, right pair again", [] {}, " -u admin:s3cret", 200},
        {"next second", [&] { moving.set(1'797'330'606); }, " -u admin:s3cret", 200},
        {"new readings",
         [&] {
             // Starts from a copy of the current snapshot, so only the input voltage differs and
             // the change is one the clock does not reveal.
             ReadingsSnapshot next = *snapshots.Latest();
             next.Readings.InputVoltage = QStringLiteral("198.5");
             snapshots.Publish(next);
         },
         " -u admin:s3cret", 200},
        {"new password", [&] { setSettings(true, "admin", "other", false); }, " -u admin:s3cret",
         401},
        {"authentication off", [&] { setSettings(false, "", "", false); }, " -u admin:s3cret", 200},
    };
    for (const auto& step : steps) {
        step.change();
        const CurlReply reply = curl(root + step.credentials);
        EXPECT_EQ(reply.status, step.status) << step.step;
        if (step.status == 200) {
            EXPECT_EQ(reply.body, page()) << step.step;
        }
    }
    // Authentication is off after the last step, so no credentials are needed. The literal voltage
    // proves the new reading independently of the page builder.
    EXPECT_NE(curl(root).body.find("I/P Voltage = 198.5 V"), std::string::npos);
}

} // namespace
