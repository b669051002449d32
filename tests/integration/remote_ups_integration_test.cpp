/*
 * Runs the remote UPS link against real and scripted peers on loopback and checks both what it
 * reports and what the peers saw of it. A real upsd, in clear or with TLS, covers readings, login,
 * refusals and reconnecting; scripted and misbehaving peers cover time limits, giving up and
 * malformed answers. The tests drive each link by calling ReadStatus or Probe themselves, and the
 * link reads its time from a settable clock, so the waits between attempts pass by setting the
 * clock and not by sleeping. Log lines collected through the link's sink are compared word for
 * word, which makes their wording part of the contract. A link uses the clock and the log it was
 * built with, so both must outlive it.
 */
#include "Fakes.h"
#include "HeldLoopbackPort.h"
#include "LoopbackClient.h"
#include "NutSocketChannel.h"
#include "RemoteUpsLink.h"
#include "ScriptedNutServer.h"
#include "UpsdProcess.h"

#include <QElapsedTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

// googletest finds this overload through the namespace of the argument. QString lives in the
// global namespace, so this must stay outside the unnamed one, or a failed comparison would not
// show the text in readable form.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

// The flag of a caller that never gives up.
const std::atomic<bool> kGoOn{false};

using namespace zorvanta::links;
using zorvanta::monitoring::StatusFlag;
using zorvanta::testing::SettableClock;
using zorvanta::testing::UpsdProcess;

// The enumerators count from 1 and the flags from 0: the enumerator with value 1 is found at index
// 0.
bool flag(const zorvanta::monitoring::RemoteStatus& status, StatusFlag which) {
    return status.Flags[static_cast<std::size_t>(which) - 1];
}

// Each test gets an upsd, a clock and a log of its own. Links are made in the test bodies, so they
// are gone before the members they refer to.
class RemoteUpsAgainstUpsd : public ::testing::Test {
protected:
    // The constructor cannot report a failed start, so every test first asserts Started().
    RemoteUpsAgainstUpsd() : upsd(UpsdProcess::DeviceWithStatus("OL")) {}

    // Settings that work as they stand. The last two values are the certificate file and the TLS
    // requirement, both off; tests change a copy to bring about one fault at a time.
    RemoteUpsSettings settings(const QString& user = QStringLiteral("secondary")) const {
        return {QStringLiteral("127.0.0.1"),
                upsd.Port(),
                QString::fromLatin1(UpsdProcess::kUpsName),
                user,
                QString::fromLatin1(UpsdProcess::kSecondaryPassword),
                {},
                false};
    }

    // Returns a copy made under the lock, so a test can go through the lines while the sink may
    // still append.
    QStringList logged() {
        const std::lock_guard lock(logMutex);
        return log;
    }

    // The sink holds the fixture's this pointer, so a link must not outlive the test it was made
    // in.
    RemoteUpsLink link(const RemoteUpsSettings& linkSettings) {
        return RemoteUpsLink(linkSettings, clock, [this](const QString& line) {
            const std::lock_guard lock(logMutex);
            log.append(line);
        });
    }

    // What upsd answers to one request on a connection of its own.
    std::string ask(const std::string& request) {
        // The connection ends with this call and sends no login, so asking for NUMLOGINS does not
        // change the count it returns.
        zorvanta::testing::LoopbackClient client(upsd.Port());
        client.send(request + "\n");
        // The reply keeps its line end, which is why the expected strings end in "\n" while the
        // request is passed without one.
        return client.readLine();
    }

    UpsdProcess upsd;
    // The start value has no meaning of its own. Tests move the clock on from its current time, in
    // whole seconds.
    SettableClock clock{1'000'000};
    std::mutex logMutex;
    QStringList log;
};

TEST_F(RemoteUpsAgainstUpsd, ReadsTheReadingsAndLogsInAsASecondary) {
    ASSERT_TRUE(upsd.Started());
    RemoteUpsLink remote = link(settings());
    const auto status = remote.ReadStatus(kGoOn);
    ASSERT_TRUE(status.has_value());
    // The readings have fixed places and stay text, just as the server sent them. A place without
    // a value is empty, not zero.
    EXPECT_EQ(status->Readings[0], std::string("231.0"));
    EXPECT_EQ(status->Readings[1], std::string("231.0"));
    EXPECT_EQ(status->Readings[2], std::string("230.0"));
    EXPECT_EQ(status->Readings[3], std::string("27"));
    EXPECT_EQ(status->Readings[5], std::string("13.4"));
    EXPECT_EQ(status->Readings[4], std::nullopt) << "no frequency: none made up";
    EXPECT_EQ(status->Readings[6], std::nullopt) << "no temperature: none made up";
    EXPECT_EQ(status->BatteryCharge, 96.0L);
    EXPECT_FALSE(flag(*status, StatusFlag::UtilityFail));
    EXPECT_TRUE(flag(*status, StatusFlag::BeeperOn));
    // The primary counts this machine among those it waits for.
    EXPECT_EQ(ask("GET NUMLOGINS ups"), "NUMLOGINS ups 1\n");
    EXPECT_EQ(logged(), QStringList{QStringLiteral("Remote UPS connected: ups@127.0.0.1")});

    // The probe is made on a link that is already logged in, and its result is turned into the
    // sentence checked here.
    const RemoteUpsProbe probe = remote.Probe(kGoOn);
    EXPECT_EQ(RemoteUpsProbeText(settings(), probe),
              QStringLiteral("ups@127.0.0.1: Dummy Manufacturer Dummy UPS, status OL, in clear "
                             "(the server offers no TLS)"));

    // Where TLS is required, a server without it gets nothing more than the question.
    RemoteUpsSettings tlsRequired = settings();
    tlsRequired.TlsRequired = true;
    EXPECT_EQ(RemoteUpsProbeText(tlsRequired, link(tlsRequired).Probe(kGoOn)),
              QStringLiteral("ups@127.0.0.1: TLS is required, and the server offers none (the "
                             "server is not set up for that feature)"));
    // Still one login, that of the first link: neither its probe nor the refused link has added to
    // the count.
    EXPECT_EQ(ask("GET NUMLOGINS ups"), "NUMLOGINS ups 1\n");
}

TEST_F(RemoteUpsAgainstUpsd, FollowsOnlineOnBatteryAndLowBattery) {
    ASSERT_TRUE(upsd.Started());
    // One link goes through all the steps, so the flags must also change on a connection that
    // stays open.
    RemoteUpsLink remote = link(settings());
    const struct {
        const char* status;
        bool onBattery;
        bool low;
        bool forcedShutdown;
    } steps[] = {{"OL", false, false, false},
                 {"OB DISCHRG", true, false, false},
                 {"OB LB", true, true, false},
                 {"FSD OB LB", true, true, true}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.status);
        upsd.SetDevice(UpsdProcess::DeviceWithStatus(step.status));
        // The driver takes up the new device data with a delay. Without this wait the read could
        // still see the status of the step before.
        ASSERT_TRUE(
            upsd.WaitForValue(QStringLiteral("ups.status"), QString::fromLatin1(step.status)));
        const auto status = remote.ReadStatus(kGoOn);
        ASSERT_TRUE(status.has_value());
        // The flags add up: "OB LB" sets the first two, and a leading FSD sets the third as well.
        EXPECT_EQ(flag(*status, StatusFlag::UtilityFail), step.onBattery);
        EXPECT_EQ(flag(*status, StatusFlag::BatteryLow), step.low);
        EXPECT_EQ(flag(*status, StatusFlag::ShutdownActive), step.forcedShutdown);
    }
}

TEST_F(RemoteUpsAgainstUpsd, AServerStoppedAndStartedAgainIsReconnectedWhenTheWaitIsOver) {
    ASSERT_TRUE(upsd.Started());
    RemoteUpsLink remote = link(settings());
    ASSERT_TRUE(remote.ReadStatus(kGoOn).has_value());
    upsd.StopServer();
    // This read finds the connection closed, logs it and starts the first wait of one second.
    EXPECT_FALSE(remote.ReadStatus(kGoOn).has_value());
    ASSERT_TRUE(upsd.StartServer());
    EXPECT_FALSE(remote.ReadStatus(kGoOn).has_value())
        << "the first wait of a second has not passed";
    // The server has been back since before the last read. Only the clock moves here, which shows
    // that the wait alone held the link off.
    clock.set(clock.now().toSecsSinceEpoch() + 1);
    EXPECT_TRUE(remote.ReadStatus(kGoOn).has_value());
    const QStringList lines = logged();
    // Connected, closed, connected again: the read refused during the wait adds no line, or there
    // would be four.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[1], QStringLiteral("Remote UPS: the server closed the connection"));
    EXPECT_EQ(lines[2], QStringLiteral("Remote UPS connected: ups@127.0.0.1"));
}

TEST_F(RemoteUpsAgainstUpsd, RefusalsAreSaidInWords) {
    ASSERT_TRUE(upsd.Started());
    RemoteUpsSettings wrongUps = settings();
    wrongUps.UpsName = QStringLiteral("nosuchups");
    EXPECT_EQ(RemoteUpsProbeText(wrongUps, link(wrongUps).Probe(kGoOn)),
              QStringLiteral("nosuchups@127.0.0.1: the server knows no UPS of that name"));

    // The dummy driver has no instant commands: the server refuses, and the log says so.
    RemoteUpsLink remote = link(settings());
    // The link is connected first, so the false returned by the command means a refusal and not a
    // failed connection.
    ASSERT_TRUE(remote.ReadStatus(kGoOn).has_value());
    EXPECT_FALSE(remote.SendInstantCommand(QStringLiteral("beeper.toggle"), kGoOn));
    EXPECT_EQ(logged().last(), QStringLiteral("Remote UPS refused beeper.toggle: the UPS does not "
                                              "support that command"));
}

// A certificate to trust is given only for TLS: a server without it gets nothing of the login,
// whether "Require TLS" is ticked or not.
TEST_F(RemoteUpsAgainstUpsd, ACertificateGivenRefusesAServerWithoutTlsBeforeTheLogin) {
    ASSERT_TRUE(upsd.Started());
    // TlsRequired stays false in this copy, so the certificate alone has to bring about the
    // requirement.
    RemoteUpsSettings withCertificate = settings();
    // Never read: the server is refused before any handshake.
    withCertificate.CertificateFile = QStringLiteral("/etc/zorvanta/nas.pem");
    RemoteUpsLink remote = link(withCertificate);
    EXPECT_FALSE(remote.ReadStatus(kGoOn).has_value());
    EXPECT_EQ(logged(), QStringList{QStringLiteral(
                            "Remote UPS: a certificate is given, so TLS is required, and the "
                            "server offers none (the server is not set up for that feature)")});
    EXPECT_EQ(ask("GET NUMLOGINS ups"), "NUMLOGINS ups 0\n");
    // The count of logins shows only the present state. The server's output would also show a
    // login that had come and gone.
    EXPECT_FALSE(upsd.ServerOutput().contains(QStringLiteral("logged into")));

    // The scripted server shows what arrived: the question for TLS, and nothing after it.
    zorvanta::testing::ScriptedNutServer plain("ups", {{"ups.status", "OL"}});
    withCertificate.Port = plain.Port();
    EXPECT_EQ(RemoteUpsProbeText(withCertificate, link(withCertificate).Probe(kGoOn)),
              QStringLiteral("ups@127.0.0.1: a certificate is given, so TLS is required, and the "
                             "server offers none (the server is not set up for that feature)"));
    // The full list of requests is compared: one user name or password sent after the refusal of
    // STARTTLS would make it longer.
    EXPECT_EQ(plain.Requests(), std::vector<std::string>{"STARTTLS"});
}

// The same upsd, offering STARTTLS with a certificate of the test authority.
TEST(RemoteUpsOverTlsTest, TheLinkEncryptsAndLogsInWhenTheCertificateIsTrusted) {
    UpsdProcess upsd(UpsdProcess::DeviceWithStatus("OB DISCHRG"), UpsdProcess::Tls::Server);
    ASSERT_TRUE(upsd.Started());
    SettableClock clock(1'000'000);
    // Trusting the authority, or only the server's own certificate; by address or by name.
    const struct {
        const char* host;
        QString trusted;
    } cases[] = {{"127.0.0.1", upsd.TrustedAuthorityFile()},
                 {"localhost", upsd.TrustedAuthorityFile()},
                 {"127.0.0.1", upsd.ServerCertificateFile()}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.trusted.toStdString() + " for " + each.host);
        // Declared before the link, whose sink refers to it, so that it is destroyed after the
        // link.
        QStringList log;
        RemoteUpsLink remote(
            {QString::fromLatin1(each.host), upsd.Port(),
             QString::fromLatin1(UpsdProcess::kUpsName), QStringLiteral("secondary"),
             QString::fromLatin1(UpsdProcess::kSecondaryPassword), each.trusted, true},
            clock, [&log](const QString& line) { log.append(line); });
        const auto status = remote.ReadStatus(kGoOn);
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(flag(*status, StatusFlag::UtilityFail));
        EXPECT_EQ(status->Readings[5], std::string("13.4"));
        // The probe must not log in: three cases with one read each give the three logins counted
        // in the server's output below.
        EXPECT_TRUE(remote.Probe(kGoOn).Encrypted);
        EXPECT_EQ(log, QStringList{QStringLiteral("Remote UPS connected over TLS: ups@") +
                                   QString::fromLatin1(each.host)});
    }
    // The server's own word that the logins came over TLS.
    EXPECT_EQ(upsd.ServerOutput().count(
                  QStringLiteral("User secondary@127.0.0.1 logged into UPS [ups] (SSL)")),
              3)
        << upsd.ServerOutput().toStdString();
}

TEST(RemoteUpsOverTlsTest, AServerStoppedAndStartedAgainIsReconnectedOverTls) {
    UpsdProcess upsd(UpsdProcess::DeviceWithStatus("OL"), UpsdProcess::Tls::Server);
    ASSERT_TRUE(upsd.Started());
    SettableClock clock(1'000'000);
    QStringList log;
    RemoteUpsLink remote({QStringLiteral("127.0.0.1"), upsd.Port(),
                          QString::fromLatin1(UpsdProcess::kUpsName), QStringLiteral("secondary"),
                          QString::fromLatin1(UpsdProcess::kSecondaryPassword),
                          upsd.TrustedAuthorityFile(), true},
                         clock, [&log](const QString& line) { log.append(line); });
    ASSERT_TRUE(remote.ReadStatus(kGoOn).has_value());
    // The server goes while the link is connected: its goodbye to a closed connection must not
    // end this process with SIGPIPE.
    upsd.StopServer();
    // Each round moves the clock by one second, so the link meets the missing server both during a
    // wait and when it is due to try again.
    for (int poll = 0; poll < 3; ++poll) {
        EXPECT_FALSE(remote.ReadStatus(kGoOn).has_value());
        clock.set(clock.now().toSecsSinceEpoch() + 1);
    }
    ASSERT_TRUE(upsd.StartServer());
    // The failed attempts have made the wait longer than a second; 30 s more takes the clock past
    // it.
    clock.set(clock.now().toSecsSinceEpoch() + 30);
    EXPECT_TRUE(remote.ReadStatus(kGoOn).has_value());
    EXPECT_EQ(log.first(), QStringLiteral("Remote UPS connected over TLS: ups@127.0.0.1"));
    EXPECT_EQ(log.last(), QStringLiteral("Remote UPS connected over TLS: ups@127.0.0.1"));
}

TEST(RemoteUpsOverTlsTest, AServerThatCannotProveItsNameGetsNoPassword) {
    // The failure texts are matched in full and end in OpenSSL's own wording. The other-host case
    // reads "IP address mismatch" because the link connects by address.
    const struct {
        const char* name;
        UpsdProcess::Tls served;
        bool trustTheAuthority; // else the system's authorities
        const char* failure;
    } cases[] = {
        {"signed by a stranger", UpsdProcess::Tls::Stranger, true,
         "the server's certificate is not trusted: self-signed certificate in certificate chain"},
        {"for another host", UpsdProcess::Tls::OtherHost, true,
         "the server's certificate is not trusted: IP address mismatch"},
        {"private authority not given", UpsdProcess::Tls::Server, false,
         "the server's certificate is not trusted: self-signed certificate in certificate chain"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // A fresh server for each case, so its login count and its output start empty.
        UpsdProcess upsd(UpsdProcess::DeviceWithStatus("OL"), each.served);
        ASSERT_TRUE(upsd.Started());
        SettableClock clock(1'000'000);
        QStringList log;
        // TLS is not required here, and in the last case no certificate is given either. The link
        // must still refuse when the check fails, and not go on in clear.
        RemoteUpsLink remote(
            {QStringLiteral("127.0.0.1"), upsd.Port(), QString::fromLatin1(UpsdProcess::kUpsName),
             QStringLiteral("secondary"), QString::fromLatin1(UpsdProcess::kSecondaryPassword),
             each.trustTheAuthority ? upsd.TrustedAuthorityFile() : QString(), false},
            clock, [&log](const QString& line) { log.append(line); });
        EXPECT_FALSE(remote.ReadStatus(kGoOn).has_value());
        EXPECT_EQ(log,
                  QStringList{QStringLiteral("Remote UPS: ") + QString::fromLatin1(each.failure)});
        // A separate connection in clear asks the server itself, so the check does not rest on
        // what the link says about its own login.
        zorvanta::testing::LoopbackClient client(upsd.Port());
        client.send("GET NUMLOGINS ups\n");
        EXPECT_EQ(client.readLine(), "NUMLOGINS ups 0\n");
        EXPECT_FALSE(upsd.ServerOutput().contains(QStringLiteral("logged into")));
    }

    // A file of trusted certificates that cannot be read is said so.
    UpsdProcess upsd(UpsdProcess::DeviceWithStatus("OL"), UpsdProcess::Tls::Server);
    ASSERT_TRUE(upsd.Started());
    SettableClock clock(1'000'000);
    const RemoteUpsSettings missingFile{QStringLiteral("127.0.0.1"),
                                        upsd.Port(),
                                        QString::fromLatin1(UpsdProcess::kUpsName),
                                        {},
                                        {},
                                        QStringLiteral("/nonexistent/ca.pem"),
                                        false};
    // The sink is left empty, as the failure is read from the probe's result and not from a log.
    const RemoteUpsProbe probe = RemoteUpsLink(missingFile, clock, LogSink()).Probe(kGoOn);
    EXPECT_FALSE(probe.Reached);
    EXPECT_TRUE(probe.FailureText.startsWith(
        QStringLiteral("cannot read the trusted certificates in /nonexistent/ca.pem: ")))
        << probe.FailureText.toStdString();
}

// A peer on loopback that accepts connections and then either says nothing or sends an
// endless line.
class BadPeer {
public:
    // The socket is bound and listening before the thread starts, so a client can connect as soon
    // as the constructor returns, even if accept() has not been reached yet.
    explicit BadPeer(bool sendsGarbage) : port_(zorvanta::testing::FreeLoopbackPort()) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 4);
        thread_ = std::thread([this, sendsGarbage] {
            // Only one connection is taken. If the destructor comes first, accept() fails with -1
            // and both the loop and the close are skipped.
            const int connection = ::accept(listener_, nullptr, nullptr);
            // 64 KiB without a line end, so a reader that waits for a whole line would collect
            // data without limit.
            const std::string garbage(64 * 1024, 'x');
            while (!stop_ && connection >= 0) {
                // MSG_NOSIGNAL is needed because the link hangs up while this still sends; a
                // SIGPIPE would end the whole test program. The result is not looked at, and the
                // loop runs until stop_ is set.
                if (sendsGarbage) {
                    ::send(connection, garbage.data(), garbage.size(), MSG_NOSIGNAL);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (connection >= 0) {
                ::close(connection);
            }
        });
    }
    // The order matters: stop_ ends the sending loop, the shutdown wakes an accept() that is still
    // waiting, and only then can the join return.
    ~BadPeer() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    quint16 Port() const { return port_; }

private:
    quint16 port_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(RemoteUpsBadPeerTest, SilenceAndGarbageEndWithinTheTimeLimit) {
    for (const bool garbage : {false, true}) {
        SCOPED_TRACE(garbage ? "garbage" : "silence");
        // The peer is declared before the link and so outlives it, which keeps the silence or the
        // garbage going for as long as the link may read.
        BadPeer peer(garbage);
        SettableClock clock(1'000'000);
        QStringList log;
        constexpr std::chrono::milliseconds kLimit{300};
        RemoteUpsLink remote(
            {QStringLiteral("127.0.0.1"), peer.Port(), QStringLiteral("ups"), {}, {}, {}, false},
            clock, [&log](const QString& line) { log.append(line); },
            [](const RemoteUpsSettings& linkSettings, QString& failureText,
               const NutAbandonCheck&) {
                // Connect is called with the short limit. The variable has the base type so that
                // the lambda returns the pointer type the link takes.
                std::unique_ptr<NutLineChannel> channel = NutSocketChannel::Connect(
                    linkSettings.Host, linkSettings.Port, kLimit, failureText);
                return channel;
            });
        QElapsedTimer timer;
        timer.start();
        EXPECT_FALSE(remote.ReadStatus(kGoOn).has_value());
        // Five times 300 ms gives 1500 ms: room for a slow machine, but still a firm end.
        EXPECT_LT(timer.elapsed(), 5 * kLimit.count());
        EXPECT_EQ(log.last(), garbage ? QStringLiteral("Remote UPS: the peer is no NUT server: "
                                                       "it sent an overlong line")
                                      : QStringLiteral("Remote UPS: the server did not answer "
                                                       "in time"));
    }
}

// getaddrinfo has no time limit: a DNS server that is away must not hold the link past its own.
TEST(RemoteUpsBadPeerTest, ANameLookupThatHangsEndsWithinTheTimeLimit) {
    // Stands in for getaddrinfo and takes 2 s, ten times the limit of 200 ms given below. It uses
    // its arguments only after the sleep, when Connect has long returned, so they have to outlive
    // that call.
    const auto slowResolver = [](const char* host, const char* service, const addrinfo* hints,
                                 addrinfo** found) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        return ::getaddrinfo(host, service, hints, found);
    };
    QString failure;
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(NutSocketChannel::Connect(QStringLiteral("nas"), 3493, std::chrono::milliseconds(200),
                                        failure, slowResolver),
              nullptr);
    // The bound has to stay below the resolver's 2 s, or a Connect that waited for the lookup
    // would pass too.
    EXPECT_LT(timer.elapsed(), 1500);
    EXPECT_EQ(failure, QStringLiteral("cannot find nas: the name lookup did not end in time"));

    // A lookup that ends in time hands its addresses on to the connect.
    const zorvanta::testing::HeldLoopbackPort listening;
    EXPECT_NE(NutSocketChannel::Connect(QStringLiteral("localhost"), listening.port(),
                                        std::chrono::milliseconds(2000), failure),
              nullptr)
        << failure.toStdString();
    // Names under .invalid are reserved and do not resolve, so this takes the path of a lookup
    // that ends in time with an error.
    EXPECT_EQ(NutSocketChannel::Connect(QStringLiteral("nosuchhost.invalid"), 3493,
                                        std::chrono::milliseconds(2000), failure),
              nullptr);
    EXPECT_TRUE(failure.startsWith(QStringLiteral("cannot find nosuchhost.invalid: ")))
        << failure.toStdString();
}

// A link on the scripted server with a short time limit, its log kept.
class RemoteUpsAgainstScriptedServer : public ::testing::Test {
protected:
    static constexpr std::chrono::milliseconds kLimit{300};

    // The limit is captured by value, as the connect function runs later, on each new connection.
    // It also hands the abandon check on to Connect, which lets a wait be given up before the
    // limit.
    RemoteUpsLink link(quint16 port, std::chrono::milliseconds limit = kLimit) {
        return RemoteUpsLink(
            {QStringLiteral("127.0.0.1"),
             port,
             QStringLiteral("ups"),
             QStringLiteral("monuser"),
             QStringLiteral("secret"),
             {},
             false},
            clock,
            [this](const QString& line) {
                const std::lock_guard lock(logMutex);
                log.append(line);
            },
            [limit](const RemoteUpsSettings& linkSettings, QString& failureText,
                    const NutAbandonCheck& abandoned) {
                // getaddrinfo is named here only because the abandon check comes after the
                // resolver in the list of arguments.
                std::unique_ptr<NutLineChannel> channel =
                    NutSocketChannel::Connect(linkSettings.Host, linkSettings.Port, limit,
                                              failureText, ::getaddrinfo, abandoned);
                return channel;
            });
    }
    QStringList logged() {
        const std::lock_guard lock(logMutex);
        return log;
    }

    SettableClock clock{1'000'000};
    std::mutex logMutex;
    QStringList log;
};

// A server that answers LIST VAR line by line without end, each line well within the time
// limit: the limit covers the whole reply, so the poll ends.
TEST_F(RemoteUpsAgainstScriptedServer, AnEndlessListEndsAtTheTimeLimitOfTheRequest) {
    // A line every 50 ms stays well inside the 300 ms limit. A limit that began anew with each
    // line would never run out, so this passes only if it covers the whole answer.
    zorvanta::testing::ScriptedNutServer endless(
        "ups", {{"ups.status", "OL"}, {"input.voltage", "230.0"}},
        zorvanta::testing::ScriptedNutServer::ListAnswer::Endless, std::chrono::milliseconds(50));
    RemoteUpsLink remote = link(endless.Port());
    for (int poll = 0; poll < 2; ++poll) {
        SCOPED_TRACE(poll);
        QElapsedTimer timer;
        timer.start();
        EXPECT_FALSE(remote.ReadStatus(kGoOn).has_value());
        EXPECT_LT(timer.elapsed(), 3 * kLimit.count());
        // A minute is more than the wait after a failure, so the second poll connects anew instead
        // of being held back.
        clock.set(clock.now().toSecsSinceEpoch() + 60);
    }
    const QStringList onePoll{QStringLiteral("Remote UPS connected: ups@127.0.0.1"),
                              QStringLiteral("Remote UPS: the server did not finish its answer in "
                                             "time")};
    // Each poll gives the same two lines, because the broken connection is dropped and the next
    // poll begins with a new one.
    EXPECT_EQ(logged(), onePoll + onePoll);
    EXPECT_EQ(endless.Connections(), 2) << "each poll after a broken one connects anew";
}

// The program closes while a poll waits for the server: the wait ends at once, whatever the
// time limit.
TEST_F(RemoteUpsAgainstScriptedServer, AReadGivenUpEndsAtOnce) {
    zorvanta::testing::ScriptedNutServer endless(
        "ups", {{"ups.status", "OL"}}, zorvanta::testing::ScriptedNutServer::ListAnswer::Endless);
    // With a limit of 30 s, a read that ends within 2 s can only have been ended by the flag.
    RemoteUpsLink remote = link(endless.Port(), std::chrono::seconds(30));
    std::atomic<bool> abandoned{false};
    // The flag is raised only once LIST VAR has reached the server, so the read is given up in the
    // middle of an answer and not before it began.
    std::thread closer([&] {
        while (endless.RequestsStartingWith("LIST VAR") == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        abandoned = true;
    });
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(remote.ReadStatus(abandoned).has_value());
    closer.join();
    EXPECT_LT(timer.elapsed(), 2000);
    // A read given up says nothing of the server: no line in the log, and the next poll
    // connects at once, without a longer wait.
    EXPECT_EQ(logged(), QStringList{QStringLiteral("Remote UPS connected: ups@127.0.0.1")});
    const std::atomic<bool> stillAbandoned{true};
    // The clock has not moved, so any wait left by the first read would stop this one from
    // connecting. It returns no status, as its flag is set from the start, but the server must see
    // the connection.
    EXPECT_FALSE(remote.ReadStatus(stillAbandoned).has_value());
    // The server takes the connection on a thread of its own.
    for (int wait = 0; wait < 200 && endless.Connections() < 2; ++wait) {
        // Polls for at most 200 times 10 ms, 2 s in all; the check below then reports a connection
        // that did not come.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(endless.Connections(), 2) << "no wait of the backoff after a read given up";

    // The name lookup is given up as well.
    const auto hangingResolver = [](const char*, const char*, const addrinfo*, addrinfo**) {
        // The lookup takes 3 s and the limit is 30 s, while the check says at once to give up.
        // Ending within a second shows that neither was waited for.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        return EAI_AGAIN;
    };
    QString failure;
    timer.restart();
    EXPECT_EQ(NutSocketChannel::Connect(QStringLiteral("nas"), 3493, std::chrono::seconds(30),
                                        failure, hangingResolver, [] { return true; }),
              nullptr);
    EXPECT_LT(timer.elapsed(), 1000);
    // The text names the giving up, so it can be told from a lookup that ran out of time or
    // failed.
    EXPECT_EQ(failure, QStringLiteral("cannot find nas: the lookup was given up"));
}

TEST_F(RemoteUpsAgainstScriptedServer, ALineHoldingANulIsLoggedAsSuch) {
    zorvanta::testing::ScriptedNutServer withNul(
        "ups", {{"ups.status", "OL"}},
        zorvanta::testing::ScriptedNutServer::ListAnswer::HoldingNul);
    RemoteUpsLink remote = link(withNul.Port());
    // A NUL inside a line makes the whole read fail; no status is built from the part before it.
    EXPECT_FALSE(remote.ReadStatus(kGoOn).has_value());
    EXPECT_EQ(
        logged().last(),
        QStringLiteral("Remote UPS: the peer is no NUT server: it sent a line holding a NUL"));
}

} // namespace
