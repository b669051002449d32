// The NUT server against real peers on 127.0.0.1: Debian's upsc reads our UPS, and plain
// sockets play the clients that misbehave. The server runs in this thread's event loop, as in
// the program; the clients run beside it.

#include "LoopbackClient.h"
#include "NutServer.h"
#include "UpsmonProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace zorvanta;
using zorvanta::testing::LoopbackClient;

// Drives the NUT server over loopback connections and checks its replies, limits and login counts.
// The server advances only while the test thread runs the event loop, so a client that blocks has
// to sit in another thread or process. One helper runs client code in a second thread while
// serving, another serves until a condition holds or time runs out. A test publishes a snapshot,
// starts the server and then lets clients connect. The clock is the real one, so the age of a
// reading counts from the present moment.
class SystemClockNow final : public platform::Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

// The character at an index sets the flag at that index: "10001001" sets flags 0, 4 and 7.
// Anything but '1' means false. Eight characters are read without looking for the end, so the text
// must have at least that many.
std::array<bool, 8> flagsFrom(const char* bits) {
    std::array<bool, 8> flags{};
    for (std::size_t index = 0; index < flags.size(); ++index) {
        flags[index] = bits[index] == '1';
    }
    return flags;
}

// Tests vary the status bits and the two voltages. The fixed values come back in the expected list
// of UpscListsEveryVariable, so a change here needs one there.
monitoring::ReadingsSnapshot snapshotWith(const char* bits, const char* input,
                                          const char* battery) {
    monitoring::ReadingsSnapshot snapshot;
    auto& readings = snapshot.Readings;
    readings.InputVoltage = QString::fromLatin1(input);
    readings.InputFaultVoltage = QStringLiteral("140.0");
    readings.OutputVoltage = QStringLiteral("228.0");
    readings.OutputCurrent = QStringLiteral("011");
    readings.InputFrequency = QStringLiteral("50.0");
    readings.BatteryVoltage = QString::fromLatin1(battery);
    readings.Temperature = QStringLiteral("25.0");
    readings.BatteryCharge = QStringLiteral("95.0");
    readings.StatusFlags = flagsFrom(bits);
    snapshot.Manufacturer = QStringLiteral("Acme Power");
    snapshot.Model = QStringLiteral("Home 600");
    snapshot.Version = QStringLiteral("V2.1");
    snapshot.NominalBatteryVoltage = 12.0;
    snapshot.ReadingTime = QDateTime::currentDateTime();
    snapshot.LastPollSucceeded = true;
    return snapshot;
}

class NutServerTest : public ::testing::Test {
protected:
    // Sockets and timers need an application object, and the main that runs the tests may have
    // made one already. The arguments are static because QCoreApplication keeps referring to argc
    // and argv as long as it lives.
    static void SetUpTestSuite() {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "nut_server_test";
            static char* argv[] = {name, nullptr};
            new QCoreApplication(argc, argv);
        }
    }

    // Hands over password_ as it is at this moment, so a test that wants another password sets it
    // first. Port 0 lets the system choose, and port_ is valid for the clients only after this
    // call.
    void startServer(nut::NutServerLimits limits = {}) {
        server_ = std::make_unique<nut::NutServer>(
            store_, clock_, [] { return std::chrono::milliseconds(3000); },
            QStringLiteral("Zorvanta test"), limits);
        nut::NutUpsSettings settings;
        settings.User = QStringLiteral("monuser");
        settings.Password = password_;
        server_->Configure(settings);
        QString error;
        ASSERT_TRUE(server_->Listen(QHostAddress::LocalHost, 0, &error)) << error.toStdString();
        port_ = server_->ServerPort();
    }

    // Runs the clients in a thread of their own while this thread's event loop serves them.
    void whileServing(const std::function<void()>& clients) {
        // Atomic because one thread sets it while the other polls it. What the clients write to
        // ordinary captured variables may be read only after the join, which makes those writes
        // visible here.
        std::atomic<bool> done = false;
        std::thread thread([&] {
            clients();
            done = true;
        });
        while (!done) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        thread.join();
        // One more round for events that came in after the last one, such as sockets the clients
        // closed on their way out.
        QCoreApplication::processEvents();
    }

    // A client socket from another loopback address (127.0.0.2 ...), connecting to the server.
    std::unique_ptr<QTcpSocket> connectFrom(const QString& address) const {
        auto socket = std::make_unique<QTcpSocket>();
        EXPECT_TRUE(socket->bind(QHostAddress(address), 0)) << address.toStdString();
        socket->connectToHost(QHostAddress::LocalHost, port_);
        return socket;
    }

    // The condition is tested before the time, so one that already holds returns true without
    // running the loop. It is evaluated in the server's own thread and may therefore ask the
    // server directly.
    bool serveUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
        QElapsedTimer timer;
        timer.start();
        while (!condition()) {
            if (timer.elapsed() > limit.count()) {
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }

    struct UpscResult {
        int exitCode = -1;
        std::string out;
        std::string err;
    };

    UpscResult upsc(const QStringList& arguments) {
        QProcess process;
        process.start(QStringLiteral("upsc"), arguments);
        EXPECT_TRUE(process.waitForStarted(5000)) << "upsc from nut-client (scripts/setup)";
        // Waiting with QProcess's own blocking call would stop the event loop, and upsc would
        // never get its answer, since this same thread has to send it.
        EXPECT_TRUE(serveUntil([&] { return process.state() == QProcess::NotRunning; }, 10s));
        return {process.exitCode(), process.readAllStandardOutput().toStdString(),
                process.readAllStandardError().toStdString()};
    }

    QString target(const char* ups = "zorvanta") const {
        return QStringLiteral("%1@127.0.0.1:%2").arg(QLatin1String(ups)).arg(port_);
    }

    // The store and the clock stand before the server that is built on them, so they are destroyed
    // after it.
    monitoring::SnapshotStore store_;
    SystemClockNow clock_;
    QString password_ = QStringLiteral("pass word");
    std::unique_ptr<nut::NutServer> server_;
    quint16 port_ = 0;
};

TEST_F(NutServerTest, UpscListsEveryVariable) {
    store_.Publish(snapshotWith("00001001", "228.0", "13.5"));
    startServer();
    const UpscResult result = upsc({target()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::map<std::string, std::string> shown;
    std::size_t start = 0;
    while (start < result.out.size()) {
        const std::size_t end = result.out.find('\n', start);
        const std::string line = result.out.substr(start, end - start);
        // The first ": " divides name and value, so "ups.load: 011" splits at position 8 and the
        // value starts at 10. A value may contain a colon itself.
        const std::size_t colon = line.find(": ");
        if (colon != std::string::npos) {
            shown[line.substr(0, colon)] = line.substr(colon + 2);
        }
        // A last line without a line end gives npos, and npos + 1 wraps to 0, which would start
        // the loop over from the beginning.
        start = end == std::string::npos ? result.out.size() : end + 1;
    }
    // The whole maps are compared, so an unexpected variable fails as a missing one does. Readings
    // keep their text, as in the load "011", while the nominal voltage 12.0 is a number and comes
    // out as "12".
    const std::map<std::string, std::string> expected = {
        {"battery.charge", "95.0"},
        {"battery.voltage", "13.5"},
        {"battery.voltage.nominal", "12"},
        {"device.mfr", "Acme Power"},
        {"device.model", "Home 600"},
        {"device.type", "ups"},
        {"driver.name", "zorvanta"},
        {"input.frequency", "50.0"},
        {"input.voltage", "228.0"},
        {"input.voltage.fault", "140.0"},
        {"output.voltage", "228.0"},
        {"ups.beeper.status", "enabled"},
        {"ups.firmware", "V2.1"},
        {"ups.load", "011"},
        {"ups.status", "OL"},
        {"ups.temperature", "25.0"},
    };
    EXPECT_EQ(shown, expected);
}

TEST_F(NutServerTest, UpscSeesStatusChangesAndErrors) {
    startServer();
    struct Case {
        const char* bits;
        const char* ups;
        const char* variable;
        int exitCode;
        const char* shown; // on stdout when it succeeds, on stderr when it fails
    };
    // Against "00001001", which gives OL, a 1 in first place turns OL into OB, in second place
    // adds LB, in sixth CAL and in seventh FSD. The last two rows keep the plain bits and ask for
    // a UPS or a variable that does not exist.
    const std::vector<Case> cases = {
        {"10001001", "zorvanta", "ups.status", 0, "OB\n"},
        {"11001001", "zorvanta", "ups.status", 0, "OB LB\n"},
        {"00001101", "zorvanta", "ups.status", 0, "OL CAL\n"},
        {"10001101", "zorvanta", "ups.status", 0, "OB CAL\n"},
        {"00001011", "zorvanta", "ups.status", 0, "FSD OL\n"},
        {"00001001", "other", "ups.status", 1, "Error: Unknown UPS"},
        {"00001001", "zorvanta", "ups.nothing", 1, "Error: Variable not supported by UPS"},
    };
    for (const Case& testCase : cases) {
        store_.Publish(snapshotWith(testCase.bits, "0.0", "11.0"));
        const UpscResult result =
            upsc({target(testCase.ups), QString::fromLatin1(testCase.variable)});
        EXPECT_EQ(result.exitCode, testCase.exitCode) << testCase.bits << testCase.variable;
        const std::string& shown = testCase.exitCode == 0 ? result.out : result.err;
        // A search, not a comparison, so other text around the answer does no harm. The line end
        // in the expected status still matters: "OB\n" is not found in "OB LB\n".
        EXPECT_NE(shown.find(testCase.shown), std::string::npos) << shown;
    }

    auto stale = snapshotWith("00001001", "228.0", "13.5");
    // The readings themselves are good; a reading time one minute back is enough for the server to
    // refuse them.
    stale.ReadingTime = QDateTime::currentDateTime().addSecs(-60);
    store_.Publish(stale);
    const UpscResult result = upsc({target(), QStringLiteral("ups.status")});
    EXPECT_NE(result.err.find("Error: Data stale"), std::string::npos) << result.err;
}

TEST_F(NutServerTest, MisbehavingClientsAreClosedWithoutDisturbingOthers) {
    store_.Publish(snapshotWith("00001001", "228.0", "13.5"));
    nut::NutServerLimits limits;
    // A small cap and a short idle time let 500 silent clients exceed the one and run into the
    // other within seconds.
    limits.MaxConnections = 16;
    limits.IdleTimeout = 400ms;
    startServer(limits);

    // The event loop (which also takes the polling thread's hand-offs) keeps its pace, and the
    // server never holds more connections than its cap.
    QElapsedTimer sincePreviousTick;
    qint64 longestGapMs = 0;
    int mostConnections = 0;
    QTimer ticker;
    ticker.setInterval(20);
    // The timer shares the thread with the server, so a handler that blocks shows up as a long gap
    // between ticks, and the connection count can be read without a lock.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGapMs = std::max(longestGapMs, sincePreviousTick.restart());
        mostConnections = std::max(mostConnections, server_->Connections());
    });
    // Started before the ticker because the first tick already calls restart(), which needs a
    // running timer.
    sincePreviousTick.start();
    ticker.start();

    bool longLineClosed = false;
    std::string replyBeside;
    whileServing([&] {
        // Connected before the others misbehave and asked only after the long line has been dealt
        // with, so its reply shows that an existing connection survives both of them.
        LoopbackClient beside(port_);
        {
            LoopbackClient halfLine(port_);
            halfLine.send("GET VAR zorva"); // and goes away mid-line
        }
        LoopbackClient longLine(port_);
        longLine.send(std::string(100 * 1024, 'A') + "\n");
        longLineClosed = longLine.closedByServer();
        beside.send("GET VAR zorvanta ups.status\n");
        replyBeside = beside.readLine();
    });
    EXPECT_TRUE(longLineClosed);
    EXPECT_EQ(replyBeside, "VAR zorvanta ups.status \"OL\"\n");

    int closedByServer = 0;
    std::chrono::milliseconds allClosedAfter{};
    whileServing([&] {
        const auto start = std::chrono::steady_clock::now();
        // The clients stay in the vector until the end, so none of them closes its own side and
        // each of the 500 closings has to come from the server.
        std::vector<std::unique_ptr<LoopbackClient>> idle;
        for (int index = 0; index < 500; ++index) {
            idle.push_back(std::make_unique<LoopbackClient>(port_));
        }
        for (auto& client : idle) {
            closedByServer += client->closedByServer() ? 1 : 0;
        }
        allClosedAfter = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
    });
    // Those beyond the cap are closed at once, the others once they have been idle.
    EXPECT_EQ(closedByServer, 500);
    // Idle times have to run side by side: 16 connections waited out one after another would take
    // 16 times 400 ms, or 6.4 seconds.
    EXPECT_LT(allClosedAfter, 4s);
    EXPECT_LE(mostConnections, limits.MaxConnections);
    // A client can notice the closing before the server has dropped its own entry, so the count is
    // given time to reach zero.
    EXPECT_TRUE(serveUntil([&] { return server_->Connections() == 0; }, 3s));
    EXPECT_LT(longestGapMs, 1000);

    // A newcomer after the rush must find a free place and a normal answer.
    std::string reply;
    whileServing([&] {
        LoopbackClient fresh(port_);
        fresh.send("GET VAR zorvanta ups.status\n");
        reply = fresh.readLine();
    });
    EXPECT_EQ(reply, "VAR zorvanta ups.status \"OL\"\n");
}

// One machine keeps at most eight connections without a login, so that it cannot take all 32
// places and lock the upsmon of the others out; its newest eight, so that its own next client
// gets in, whatever the ones before it do.
TEST_F(NutServerTest, OneAddressCannotTakeEveryPlace) {
    store_.Publish(snapshotWith("00001001", "228.0", "13.5"));
    startServer();
    std::vector<std::unique_ptr<QTcpSocket>> greedy;
    for (int index = 0; index < 12; ++index) {
        greedy.push_back(connectFrom(QStringLiteral("127.0.0.2")));
        // One after the other, so that "oldest" means something.
        ASSERT_TRUE(
            serveUntil([&] { return server_->Connections() >= std::min(index + 1, 8); }, 5s));
    }
    const auto connected = [](const std::unique_ptr<QTcpSocket>& socket) {
        return socket->state() == QAbstractSocket::ConnectedState;
    };
    ASSERT_TRUE(serveUntil(
        [&] {
            return server_->Connections() == 8 &&
                   std::none_of(greedy.begin(), greedy.begin() + 4, connected) &&
                   std::all_of(greedy.begin() + 4, greedy.end(), connected);
        },
        5s))
        << server_->Connections() << " served";

    std::unique_ptr<QTcpSocket> other = connectFrom(QStringLiteral("127.0.0.1"));
    other->write("GET VAR zorvanta ups.status\n");
    QByteArray reply;
    EXPECT_TRUE(serveUntil([&] { return (reply += other->readAll()).endsWith('\n'); }, 5s));
    EXPECT_EQ(reply.toStdString(), "VAR zorvanta ups.status \"OL\"\n");
    EXPECT_EQ(server_->Connections(), 9);
}

// Four hosts with eight idle connections each fill every place; once they have been quiet a
// while, each new client takes the place of the oldest idle one of the host holding the most,
// and a host's own idle connections make way for its next client. Logged-in systems keep theirs.
TEST_F(NutServerTest, IdleStrangersGiveUpTheirPlacesAndLockNobodyOut) {
    store_.Publish(snapshotWith("00001001", "228.0", "13.5"));
    nut::NutServerLimits limits;
    limits.QuietBeforeEviction = 1s;
    startServer(limits);
    const auto connectedFrom = [](const auto& sockets, const QString& address) {
        return std::count_if(sockets.begin(), sockets.end(), [&](const auto& socket) {
            return socket->state() == QAbstractSocket::ConnectedState &&
                   socket->localAddress() == QHostAddress(address);
        });
    };
    // Two systems logged in from 127.0.0.6 before the strangers came.
    std::vector<std::unique_ptr<QTcpSocket>> loggedIn;
    for (int index = 0; index < 2; ++index) {
        loggedIn.push_back(connectFrom(QStringLiteral("127.0.0.6")));
        loggedIn.back()->write("USERNAME monuser\nPASSWORD \"pass word\"\nLOGIN zorvanta\n");
    }
    ASSERT_TRUE(serveUntil([&] { return server_->LoggedInSystems() == 2; }, 5s));

    std::vector<std::unique_ptr<QTcpSocket>> strangers;
    const QStringList hosts = {QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3"),
                               QStringLiteral("127.0.0.4"), QStringLiteral("127.0.0.5")};
    for (const QString& host : hosts) {
        for (int index = 0; index < 8; ++index) {
            strangers.push_back(connectFrom(host));
        }
    }
    ASSERT_TRUE(serveUntil([&] { return server_->Connections() == 32; }, 5s));
    // Fresh, none is taken for idle: a newcomer takes the oldest place of a host that holds
    // the most.
    EXPECT_EQ(upsc({target(), QStringLiteral("ups.status")}).out, "OL\n");
    serveUntil([] { return false; }, 1100ms); // serves meanwhile

    for (int round = 0; round < 3; ++round) {
        const UpscResult result = upsc({target(), QStringLiteral("ups.status")});
        EXPECT_EQ(result.exitCode, 0) << round << result.err;
        EXPECT_EQ(result.out, "OL\n") << round;
    }
    const auto strangersLeft = [&] {
        long left = 0;
        for (const QString& host : hosts) {
            left += connectedFrom(strangers, host);
        }
        return left;
    };
    // The two logged-in systems kept their places, so 30 strangers came in; the first upsc
    // took one of their places, and gave it back to the next ones.
    ASSERT_TRUE(serveUntil([&] { return strangersLeft() == 29; }, 5s)) << strangersLeft();

    // Six more clients that stay: the first takes the free place, and the others' places go
    // from the hosts that hold the most.
    std::vector<std::unique_ptr<QTcpSocket>> newcomers;
    for (int index = 0; index < 6; ++index) {
        newcomers.push_back(connectFrom(QStringLiteral("127.0.0.7")));
        newcomers.back()->write("VER\n");
        ASSERT_TRUE(serveUntil([&] { return newcomers.back()->canReadLine(); }, 5s)) << index;
    }
    ASSERT_TRUE(serveUntil([&] { return strangersLeft() == 24; }, 5s)) << strangersLeft();
    for (const QString& host : hosts) {
        EXPECT_GE(connectedFrom(strangers, host), 5) << host.toStdString();
    }

    // Eight idle connections from this very address do not lock out its own upsc either.
    std::vector<std::unique_ptr<QTcpSocket>> local;
    for (int index = 0; index < 8; ++index) {
        local.push_back(connectFrom(QStringLiteral("127.0.0.1")));
    }
    serveUntil([] { return false; }, 1100ms); // serves meanwhile
    EXPECT_EQ(upsc({target(), QStringLiteral("ups.status")}).out, "OL\n");
    EXPECT_EQ(connectedFrom(newcomers, QStringLiteral("127.0.0.7")), 6);
    EXPECT_EQ(server_->LoggedInSystems(), 2);
    EXPECT_EQ(connectedFrom(loggedIn, QStringLiteral("127.0.0.6")), 2);
}

// Four hosts whose eight connections each keep sending requests fill every place and are
// never quiet: another client still gets in, in the place of the oldest of a host that holds
// the most, while the hosts cannot take each other's places.
TEST_F(NutServerTest, BusyStrangersFromFourHostsLockNobodyOut) {
    store_.Publish(snapshotWith("00001001", "228.0", "13.5"));
    nut::NutServerLimits limits;
    limits.QuietBeforeEviction = 1s;
    startServer(limits);
    const QStringList hosts = {QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3"),
                               QStringLiteral("127.0.0.4"), QStringLiteral("127.0.0.5")};
    std::vector<std::unique_ptr<QTcpSocket>> strangers;
    for (const QString& host : hosts) {
        for (int index = 0; index < 8; ++index) {
            strangers.push_back(connectFrom(host));
        }
    }
    ASSERT_TRUE(serveUntil([&] { return server_->Connections() == 32; }, 5s));
    const auto connected = [](const std::unique_ptr<QTcpSocket>& socket) {
        return socket->state() == QAbstractSocket::ConnectedState;
    };
    QTimer busy;
    QObject::connect(&busy, &QTimer::timeout, [&] {
        for (const auto& socket : strangers) {
            if (connected(socket)) {
                socket->readAll();
                socket->write("VER\n");
            }
        }
    });
    busy.start(100);
    const auto connectedCount = [&] {
        return std::count_if(strangers.begin(), strangers.end(), connected);
    };
    // Long enough to be quiet, had they not kept asking.
    serveUntil([] { return false; }, 1500ms);

    for (int round = 0; round < 3; ++round) {
        const UpscResult result = upsc({target(), QStringLiteral("ups.status")});
        EXPECT_EQ(result.exitCode, 0) << round << result.err;
        EXPECT_EQ(result.out, "OL\n") << round;
    }
    // The first upsc took a stranger's place and the next ones found it free.
    ASSERT_TRUE(serveUntil([&] { return connectedCount() == 31; }, 5s)) << connectedCount();

    // A host that lost a place does not win it back from the others: with seven it holds no
    // more than one fewer than they do.
    const auto loser = std::find_if(hosts.begin(), hosts.end(), [&](const QString& host) {
        return std::count_if(strangers.begin(), strangers.end(), [&](const auto& socket) {
                   return connected(socket) && socket->localAddress() == QHostAddress(host);
               }) == 7;
    });
    ASSERT_NE(loser, hosts.end());
    std::unique_ptr<QTcpSocket> free = connectFrom(QStringLiteral("127.0.0.9"));
    ASSERT_TRUE(serveUntil([&] { return server_->Connections() == 32; }, 5s));
    std::unique_ptr<QTcpSocket> again = connectFrom(*loser);
    EXPECT_TRUE(
        serveUntil([&] { return again->state() == QAbstractSocket::UnconnectedState; }, 5s));
    EXPECT_EQ(connectedCount(), 31);
    EXPECT_EQ(free->state(), QAbstractSocket::ConnectedState);
}

// A guesser's logins are answered more and more slowly after five failures within the window;
// another address's right login is not, and the burst is reported once when it has ended.
TEST_F(NutServerTest, FailedLoginsSlowTheGuesserOnly) {
    store_.Publish(snapshotWith("00001001", "228.0", "13.5"));
    nut::NutServerLimits limits;
    limits.LoginSlowdown.Window = 1500ms;
    limits.LoginSlowdown.FirstDelay = 150ms;
    limits.LoginSlowdown.MaxDelay = 600ms;
    startServer(limits);
    QStringList reports;
    QObject::connect(server_.get(), &nut::NutServer::FailedLoginsReported,
                     [&reports](const QString& line) { reports << line; });
    // One new connection per guess, as a guesser goes fastest.
    const auto logIn = [this](const char* from, const char* password) {
        const auto began = std::chrono::steady_clock::now();
        LoopbackClient client(port_, from);
        client.send(std::string("USERNAME monuser\nPASSWORD ") + password + "\nLOGIN zorvanta\n");
        std::string replies;
        for (int line = 0; line < 3; ++line) {
            replies += client.readLine();
        }
        return std::pair{replies, std::chrono::steady_clock::now() - began};
    };
    std::vector<std::pair<std::string, std::chrono::steady_clock::duration>> guesses;
    std::pair<std::string, std::chrono::steady_clock::duration> right;
    whileServing([&] {
        for (int index = 0; index < 9; ++index) {
            guesses.push_back(logIn("127.0.0.2", "guess"));
        }
        std::thread waiting([&] { guesses.push_back(logIn("127.0.0.2", "guess")); });
        std::this_thread::sleep_for(50ms);
        right = logIn("127.0.0.3", "pass word");
        waiting.join();
    });
    ASSERT_EQ(guesses.size(), 10u);
    const std::chrono::milliseconds least[] = {0ms,   0ms,   0ms,   0ms,   0ms,
                                               150ms, 300ms, 600ms, 600ms, 600ms};
    for (std::size_t index = 0; index < guesses.size(); ++index) {
        EXPECT_EQ(guesses[index].first, "OK\nOK\nERR ACCESS-DENIED\n") << index;
        EXPECT_GE(guesses[index].second, least[index]) << index;
        EXPECT_LT(guesses[index].second, least[index] + 400ms) << index;
    }
    EXPECT_EQ(right.first, "OK\nOK\nOK\n");
    EXPECT_LT(right.second, 150ms);

    EXPECT_TRUE(serveUntil([&] { return !reports.isEmpty(); }, 5s));
    serveUntil([] { return false; }, 100ms); // serves meanwhile
    EXPECT_EQ(reports,
              QStringList{QStringLiteral("10 failed logins to the NUT server from 127.0.0.2")});
}

TEST_F(NutServerTest, LoginsFollowConnectionsAndLogout) {
    store_.Publish(snapshotWith("00001001", "228.0", "13.5"));
    startServer();
    std::vector<int> counts;
    QObject::connect(server_.get(), &nut::NutServer::LoggedInSystemsChanged,
                     [&counts](int count) { counts.push_back(count); });
    const auto logIn = [](LoopbackClient& client) {
        // The three commands go out in one piece, so the server has to split them and answer each
        // with its own line. The password is quoted because it contains a blank.
        client.send("USERNAME monuser\nPASSWORD \"pass word\"\nLOGIN zorvanta\n");
        return client.readLine() + client.readLine() + client.readLine();
    };
    std::string firstLogin;
    std::string goodbye;
    std::string numLogins;
    whileServing([&] {
        LoopbackClient first(port_);
        firstLogin = logIn(first);
        {
            LoopbackClient dropped(port_);
            logIn(dropped);
        } // gone without LOGOUT
        first.send("LOGOUT\n");
        goodbye = first.readLine();
        // Waits until the server has closed the connection, so that the logout is done before the
        // next client asks for the count.
        first.closedByServer();
        LoopbackClient asker(port_);
        asker.send("GET NUMLOGINS zorvanta\n");
        numLogins = asker.readLine();
    });
    EXPECT_EQ(firstLogin, "OK\nOK\nOK\n");
    EXPECT_EQ(goodbye, "OK Goodbye\n");
    EXPECT_EQ(numLogins, "NUMLOGINS zorvanta 0\n");
    // The first login makes 1 and the second 2; the connection dropped without LOGOUT brings it
    // back to 1, and the first client's LOGOUT to 0.
    EXPECT_EQ(counts, (std::vector<int>{1, 2, 1, 0}));
    EXPECT_EQ(server_->LoggedInSystems(), 0);
}

TEST_F(NutServerTest, ForcedShutdownWaitsForTheLoggedInSystems) {
    store_.Publish(snapshotWith("11001001", "0.0", "11.0"));
    startServer();
    std::atomic<bool> stopWatching = false;
    std::string statusSeen;
    // A system that logs out once it sees FSD, and one that stays logged in.
    std::thread watcher([&] {
        LoopbackClient client(port_);
        client.send("USERNAME monuser\nPASSWORD \"pass word\"\nLOGIN zorvanta\n");
        client.readLine();
        client.readLine();
        client.readLine();
        while (!stopWatching) {
            client.send("GET VAR zorvanta ups.status\n");
            statusSeen = client.readLine();
            if (statusSeen.find("FSD") != std::string::npos) {
                client.send("LOGOUT\n");
                client.closedByServer();
                return;
            }
            std::this_thread::sleep_for(20ms);
        }
    });
    std::atomic<bool> stayerGone = false;
    std::thread stayer([&] {
        LoopbackClient client(port_);
        client.send("USERNAME monuser\nPASSWORD \"pass word\"\nLOGIN zorvanta\n");
        client.readLine();
        client.readLine();
        client.readLine();
        while (!stayerGone) {
            std::this_thread::sleep_for(10ms);
        }
    });
    ASSERT_TRUE(serveUntil([&] { return server_->LoggedInSystems() == 2; }, 5s));

    // The stayer keeps the count at one: the wait runs out.
    QElapsedTimer elapsed;
    elapsed.start();
    server_->SetForcedShutdown();
    EXPECT_FALSE(serveUntil([&] { return server_->NoneLoggedIn(); }, 600ms));
    EXPECT_GE(elapsed.elapsed(), 600);
    EXPECT_EQ(server_->LoggedInSystems(), 1);
    EXPECT_EQ(statusSeen, "VAR zorvanta ups.status \"FSD OB LB\"\n");
    stopWatching = true;
    watcher.join();

    // Once the last one goes, the wait ends at once.
    QTimer::singleShot(100ms, [&] { stayerGone = true; });
    elapsed.restart();
    EXPECT_TRUE(serveUntil([&] { return server_->NoneLoggedIn(); }, 10s));
    EXPECT_LT(elapsed.elapsed(), 5000);
    stayer.join();

    server_->Close();
    EXPECT_TRUE(server_->NoneLoggedIn()); // not listening: nothing to wait for
}

// Debian's upsmon as a secondary: it logs in, and the forced shut-down makes it run its
// SHUTDOWNCMD; the wait ends once it has gone. A password with a blank reaches us unquoted.
TEST_F(NutServerTest, UpsmonSecondaryShutsDownOnForcedShutdown) {
    store_.Publish(snapshotWith("10001001", "0.0", "12.5"));
    startServer();
    zorvanta::testing::UpsmonProcess upsmon(QStringLiteral("zorvanta"), port_,
                                            QStringLiteral("monuser"),
                                            QStringLiteral("\"pass word\""));
    if (!upsmon.SkipReason().isEmpty()) {
        GTEST_SKIP() << upsmon.SkipReason().toStdString();
    }
    ASSERT_TRUE(upsmon.Started()) << "upsmon from nut-client (scripts/setup)";
    ASSERT_TRUE(serveUntil([&] { return server_->LoggedInSystems() == 1; }, 10s))
        << upsmon.Output().toStdString();
    EXPECT_FALSE(upsmon.ShutdownCommandRan()) << "on battery alone is no reason to shut down";

    QElapsedTimer elapsed;
    elapsed.start();
    server_->SetForcedShutdown();
    EXPECT_TRUE(serveUntil([&] { return server_->NoneLoggedIn(); }, 15s))
        << upsmon.Output().toStdString();
    EXPECT_LT(elapsed.elapsed(), 10000);
    EXPECT_TRUE(upsmon.ShutdownCommandRan()) << upsmon.Output().toStdString();
}

// upsmon sends the password as it stands after "PASSWORD ": blanks, runs of blanks and '#'
// (quoted in its configuration, the '#' escaped) arrive whole.
TEST_F(NutServerTest, UpsmonLogsInWithAPasswordOfBlanksAndHashes) {
    store_.Publish(snapshotWith("00001001", "228.0", "13.5"));
    password_ = QStringLiteral(" two  blanks #and a hash ");
    startServer();
    zorvanta::testing::UpsmonProcess upsmon(QStringLiteral("zorvanta"), port_,
                                            QStringLiteral("monuser"),
                                            QStringLiteral("\" two  blanks \\#and a hash \""));
    if (!upsmon.SkipReason().isEmpty()) {
        GTEST_SKIP() << upsmon.SkipReason().toStdString();
    }
    ASSERT_TRUE(upsmon.Started()) << "upsmon from nut-client (scripts/setup)";
    EXPECT_TRUE(serveUntil([&] { return server_->LoggedInSystems() == 1; }, 10s))
        << upsmon.Output().toStdString();
}

} // namespace
