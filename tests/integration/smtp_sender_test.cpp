// E-mail sends against a real SMTP server with implicit TLS (aiosmtpd on 127.0.0.1) and
// certificates made by the test.

#include "MailServerProcess.h"
#include "ReportText.h"
#include "SmtpSender.h"

#include <QJsonArray>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using zorvanta::notify::ReportText;
using zorvanta::notify::SendEMail;
using zorvanta::notify::SendOutcome;
using zorvanta::notify::SMTPSettings;
using zorvanta::notify::SmtpTransport;
using zorvanta::testing::MailServerOptions;
using zorvanta::testing::MailServerProcess;
using zorvanta::testing::TestCertificates;

// Fixed and in UTC, so the Date header can be compared as a whole string, offset +0000 included,
// whatever the time zone of the machine.
const QDateTime kSendingTime(QDate(2015, 3, 14), QTime(10, 20, 30), Qt::UTC);

// The degree sign is outside ASCII and the lines end in CR LF, so the body shows whether charset
// and transfer encoding bring both through unchanged.
const ReportText kReport{
    QStringLiteral("Report - 3/14/15 10:20:30 AM"),
    QStringLiteral("Report - 3/14/15 10:20:30 AM\r\nTemperature = 25.0 \u00B0C\r\nUPS Status = "
                   "00001001\r\n")};

class SmtpSenderTest : public ::testing::Test {
protected:
    // The certificates are made once and shared by all tests of the suite. They live behind a
    // static pointer because GoogleTest builds a new fixture object for each test.
    static void SetUpTestSuite() { certificates = new TestCertificates; }
    static void TearDownTestSuite() {
        delete certificates;
        certificates = nullptr;
    }

    // Runs before each test, so unusable certificates end it here with a clear cause and not later
    // as a puzzling TLS failure.
    void SetUp() override { ASSERT_TRUE(certificates->isValid()); }

    // Settings with which a send succeeds; tests change one or two fields and so know which one
    // made the difference. Mail holds two addresses separated by a comma, to be split into two
    // recipients.
    static SMTPSettings SettingsFor(const MailServerProcess& server) {
        SMTPSettings settings;
        settings.Host = QStringLiteral("127.0.0.1");
        settings.Port = server.portText();
        settings.Login = QStringLiteral("ups");
        settings.Password = QStringLiteral("secret");
        settings.From = QStringLiteral("ups@example.org");
        settings.Mail = QStringLiteral("admin@example.org, night.shift@example.org");
        settings.Auth = true;
        return settings;
    }

    static SmtpTransport Transport() {
        SmtpTransport transport;
        // Makes the sender trust the test's own authority; without it the server's certificate
        // would be refused like that of a stranger.
        transport.CaFile = QString::fromStdString(certificates->caFile());
        transport.Timeout = 20s;
        return transport;
    }

    static inline TestCertificates* certificates = nullptr;
};

// A value that is no array gives an empty list and an element that is no string gives an empty
// string, so malformed server output fails the comparison and does not crash.
QStringList Strings(const QJsonValue& array) {
    QStringList strings;
    for (const QJsonValue& value : array.toArray()) {
        strings << value.toString();
    }
    return strings;
}

TEST_F(SmtpSenderTest, ReportArrivesWithItsHeadersAfterAuthLogin) {
    MailServerProcess server(*certificates);
    ASSERT_TRUE(server.isReady());

    const SendOutcome outcome = SendEMail(SettingsFor(server), kReport, kSendingTime, Transport());
    EXPECT_EQ(outcome.Result, SendOutcome::Kind::Sent) << outcome.ErrorText.toStdString();
    EXPECT_EQ(outcome.StatusText(), QStringLiteral("Report sending O.K."));

    const auto message = server.waitForMessage();
    ASSERT_TRUE(message.has_value());
    const QJsonObject headers = message->value(QStringLiteral("headers")).toObject();
    EXPECT_EQ(headers.value(QStringLiteral("Subject")).toString(), kReport.Subject);
    EXPECT_EQ(headers.value(QStringLiteral("From")).toString(), QStringLiteral("ups@example.org"));
    // The header keeps both addresses in one line as typed, while the envelope recipients checked
    // below arrive as two separate entries.
    EXPECT_EQ(headers.value(QStringLiteral("To")).toString(),
              QStringLiteral("admin@example.org, night.shift@example.org"));
    EXPECT_EQ(headers.value(QStringLiteral("X-Mailer")).toString(), QStringLiteral("Zorvanta"));
    EXPECT_EQ(headers.value(QStringLiteral("Date")).toString(),
              QStringLiteral("Sat, 14 Mar 2015 10:20:30 +0000"));
    EXPECT_EQ(message->value(QStringLiteral("content_type")).toString(),
              QStringLiteral("text/plain"));
    EXPECT_EQ(message->value(QStringLiteral("charset")).toString(), QStringLiteral("utf-8"));
    // The body arrives character for character, the degree sign and the CR LF included.
    EXPECT_EQ(message->value(QStringLiteral("body")).toString(), kReport.Body);
    EXPECT_EQ(message->value(QStringLiteral("mail_from")).toString(),
              QStringLiteral("ups@example.org"));
    EXPECT_EQ(Strings(message->value(QStringLiteral("rcpt_tos"))),
              (QStringList{QStringLiteral("admin@example.org"),
                           QStringLiteral("night.shift@example.org")}));
    EXPECT_TRUE(message->value(QStringLiteral("authenticated")).toBool());

    bool loginSeen = false;
    // Each auth event overwrites the result, so the last one decides; with no such event it stays
    // false and the test fails.
    for (const QJsonObject& event : server.events()) {
        if (event.value(QStringLiteral("event")).toString() == QStringLiteral("auth")) {
            loginSeen =
                event.value(QStringLiteral("mechanism")).toString() == QStringLiteral("LOGIN") &&
                event.value(QStringLiteral("login")).toString() == QStringLiteral("ups");
        }
    }
    EXPECT_TRUE(loginSeen);
}

TEST_F(SmtpSenderTest, NoAuthCommandUnlessAskedForAndOffered) {
    struct Case {
        const char* name;
        bool auth;
        QString login;
        std::string mechanisms;
    };
    // Each row takes away one condition for logging in: the setting, the LOGIN mechanism, any AUTH
    // offer, the login name. The mail must still go out, only without authentication.
    const Case cases[] = {
        {"Authentication unticked", false, QStringLiteral("ups"), "LOGIN,PLAIN"},
        {"server offers PLAIN only", true, QStringLiteral("ups"), "PLAIN"},
        {"server offers no AUTH", true, QStringLiteral("ups"), ""},
        {"login empty", true, QString(), "LOGIN,PLAIN"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        MailServerOptions options;
        options.mechanisms = testCase.mechanisms;
        MailServerProcess server(*certificates, options);
        ASSERT_TRUE(server.isReady());
        SMTPSettings settings = SettingsFor(server);
        settings.Auth = testCase.auth;
        settings.Login = testCase.login;

        const SendOutcome outcome = SendEMail(settings, kReport, kSendingTime, Transport());
        EXPECT_EQ(outcome.StatusText(), QStringLiteral("Report sending O.K."));
        const auto message = server.waitForMessage();
        ASSERT_TRUE(message.has_value());
        EXPECT_FALSE(message->value(QStringLiteral("authenticated")).toBool());
        // Stricter than the check before it: an attempt that the server refused would also leave
        // the message unauthenticated, but it would be counted here.
        EXPECT_EQ(server.count(QStringLiteral("auth-command")), 0);
    }
}

TEST_F(SmtpSenderTest, RefusedLoginShowsTheServersText) {
    MailServerProcess server(*certificates);
    ASSERT_TRUE(server.isReady());
    SMTPSettings settings = SettingsFor(server);
    settings.Password = QStringLiteral("wrong");

    const SendOutcome outcome = SendEMail(settings, kReport, kSendingTime, Transport());
    // Failed means that the server answered and refused, and the status shows its text without the
    // three-digit reply code. NotSent, used where no connection stands, shows the general failure
    // text instead.
    EXPECT_EQ(outcome.Result, SendOutcome::Kind::Failed);
    EXPECT_EQ(outcome.StatusText(), QStringLiteral("5.7.8 Authentication credentials invalid"));
    // A count of zero proves little if an event is still on its way, so the server's output is
    // collected for half a second first.
    server.drain(500ms);
    EXPECT_EQ(server.count(QStringLiteral("message")), 0);
}

TEST_F(SmtpSenderTest, ConnectionThatNeverStandsSendsNothing) {
    struct Case {
        const char* name;
        std::string certificate;
        QString host;
        QString port; // empty: the server's
    };
    // The first two rows reach the server and fail on its certificate; the other two cannot name a
    // place to connect to. All must end in the same result and text.
    const Case cases[] = {
        {"certificate from an unknown authority", "stranger", QStringLiteral("127.0.0.1"), {}},
        {"certificate for another host name", "other-host", QStringLiteral("127.0.0.1"), {}},
        {"port that is no number", "server", QStringLiteral("127.0.0.1"), QStringLiteral("abc")},
        {"empty host", "server", QString(), {}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        MailServerOptions options;
        options.certificate = testCase.certificate;
        MailServerProcess server(*certificates, options);
        ASSERT_TRUE(server.isReady());
        SMTPSettings settings = SettingsFor(server);
        settings.Host = testCase.host;
        if (!testCase.port.isEmpty()) {
            settings.Port = testCase.port;
        }

        const SendOutcome outcome = SendEMail(settings, kReport, kSendingTime, Transport());
        EXPECT_EQ(outcome.Result, SendOutcome::Kind::NotSent);
        EXPECT_EQ(outcome.StatusText(), QStringLiteral("Report sending failed"));
        server.drain(300ms);
        // No MAIL command may have arrived, so neither sender, recipients nor text were handed to
        // a server that was not accepted.
        EXPECT_EQ(server.count(QStringLiteral("mail")), 0);
        EXPECT_EQ(server.count(QStringLiteral("message")), 0);
    }
}

// A listening socket nobody serves: connections stand, nothing is ever said.
class SilentServer {
public:
    // The port in the zeroed address is 0, so the system picks a free one and getsockname reads it
    // back. If any call fails, port_ stays 0. Nothing calls accept: the kernel completes
    // connections to a listening socket by itself, so a client connects and then waits for an
    // answer.
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::listen(fd_, 4) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~SilentServer() { ::close(fd_); }
    // The object owns its descriptor; a copy would close the same number a second time.
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    QString portText() const { return QString::number(port_); }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST_F(SmtpSenderTest, SilentServerEndsAtTheTimeOutOrWhenAbandoned) {
    const SilentServer silent;
    SMTPSettings settings;
    settings.Host = QStringLiteral("127.0.0.1");
    settings.Port = silent.portText();
    settings.From = QStringLiteral("ups@example.org");
    settings.Mail = QStringLiteral("admin@example.org");
    SmtpTransport transport = Transport();
    // Far below the 10 s allowed for the send, so the check can only pass if this limit, and not
    // the 20 s of Transport(), is in force.
    transport.Timeout = 1500ms;

    auto started = std::chrono::steady_clock::now();
    SendOutcome outcome = SendEMail(settings, kReport, kSendingTime, transport);
    EXPECT_EQ(outcome.StatusText(), QStringLiteral("Report sending failed"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

    // Closing the program abandons a send still waiting for its server.
    transport.Timeout = 60s;
    // Shared between the closer thread and the send, hence atomic. It must outlive both, which the
    // join before the end of the test sees to.
    std::atomic<bool> abandon = false;
    std::thread closer([&abandon] {
        std::this_thread::sleep_for(300ms);
        abandon = true;
    });
    started = std::chrono::steady_clock::now();
    // With the timeout now at 60 s, only the flag set after 300 ms can end this send within 10 s.
    outcome = SendEMail(settings, kReport, kSendingTime, transport, &abandon);
    closer.join();
    EXPECT_EQ(outcome.Result, SendOutcome::Kind::NotSent);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST_F(SmtpSenderTest, LineBreaksCannotAddHeadersRecipientsOrCommands) {
    struct Case {
        const char* name;
        // A pointer to member, so one table can name which setting is to carry the line break.
        QString SMTPSettings::*field;
        QString value;
    };
    const Case cases[] = {
        {"From", &SMTPSettings::From, QStringLiteral("ups@example.org\r\nBcc: spy@example.org")},
        {"E-Mail", &SMTPSettings::Mail,
         QStringLiteral("admin@example.org>\r\nRCPT TO:<spy@example.org")},
        {"E-Mail, LF alone", &SMTPSettings::Mail,
         QStringLiteral("admin@example.org\nBcc: spy@example.org")},
        {"Login", &SMTPSettings::Login, QStringLiteral("ups\r\nRSET")},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        MailServerProcess server(*certificates);
        ASSERT_TRUE(server.isReady());
        SMTPSettings settings = SettingsFor(server);
        // Member access binds tighter than the pointer-to-member operator, so this reads as
        // settings.*(testCase.field): all fields keep their good values except the one named by
        // the row.
        settings.*testCase.field = testCase.value;

        const SendOutcome outcome = SendEMail(settings, kReport, kSendingTime, Transport());
        EXPECT_EQ(outcome.StatusText(), QStringLiteral("Report sending failed"));
        server.drain(300ms);
        // Zero connections, not merely zero messages: a line break in an address or login is
        // refused before the server is contacted at all.
        EXPECT_EQ(server.count(QStringLiteral("connect")), 0);
    }

    // A product name with line breaks (it comes from the device) stays inside the body.
    MailServerProcess server(*certificates);
    ASSERT_TRUE(server.isReady());
    zorvanta::monitoring::UpsReadings readings;
    // Holds a header, a line with a single dot, which ends the text of a mail in SMTP, and a
    // command, so each would take effect if the breaks reached the server.
    readings.Product = QStringLiteral("UPS\r\nBcc: spy@example.org\r\n.\r\nRCPT TO:<spy@x.org>");
    ReportText report = zorvanta::notify::BuildStatusReport(
        readings, kSendingTime, QLocale(QLocale::English, QLocale::UnitedStates));
    // Unlike an address, a subject with line breaks does not stop the send; the mail goes out and
    // the breaks must have no effect.
    report.Subject += QStringLiteral("\r\nBcc: spy@example.org");
    const SendOutcome outcome = SendEMail(SettingsFor(server), report, kSendingTime, Transport());
    EXPECT_EQ(outcome.StatusText(), QStringLiteral("Report sending O.K."));
    const auto message = server.waitForMessage();
    ASSERT_TRUE(message.has_value());
    // The full list in order, so an additional Bcc header from the subject or the product name
    // would show at once.
    EXPECT_EQ(Strings(message->value(QStringLiteral("header_names"))),
              (QStringList{QStringLiteral("Date"), QStringLiteral("From"), QStringLiteral("To"),
                           QStringLiteral("Subject"), QStringLiteral("X-Mailer"),
                           QStringLiteral("MIME-Version"), QStringLiteral("Content-Type"),
                           QStringLiteral("Content-Transfer-Encoding")}));
    // Two recipients, the ones in the settings; the address inside the product name has not become
    // a third.
    EXPECT_EQ(server.count(QStringLiteral("rcpt")), 2);
    EXPECT_TRUE(message->value(QStringLiteral("body"))
                    .toString()
                    .contains(QStringLiteral("Product: UPSBcc: spy@example.org.RCPT")));
}

} // namespace
