// Push notices sent by libcurl to a real HTTP(S) server on 127.0.0.1 that records what it gets.
#include "MailServerProcess.h"
#include "PushNotice.h"
#include "PushServerProcess.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <chrono>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using namespace zorvanta::notify;
using zorvanta::testing::PushServerOptions;
using zorvanta::testing::PushServerProcess;
using zorvanta::testing::TestCertificates;

// Every send that carries a token uses this one, and the failure tests search the outcome texts
// for it. It must therefore stay a string that could not turn up in an error message by chance.
const QString kToken = QStringLiteral("tk_9f8e7d6c5b4a");

// One fixed notice feeds all the tests, so the expected values further down depend on it. The zone
// is 3600 s ahead of UTC, which makes 9:30:05 arrive as 08:30:05Z in the webhook. The text ends
// its lines with CRLF on purpose, and the missing last value is the runtime.
PushNotice powerFailNotice() {
    const QDateTime time(QDate(2027, 1, 15), QTime(9, 30, 5), QTimeZone(3600));
    return PushNotice{kPowerFailEvent,
                      ReportText{QStringLiteral("Warning - Power fail"),
                                 QStringLiteral("Warning - 1/15/27 9:30:05 AM Power fail\r\n"
                                                "VID: 0x0665 PID: 0x5161 Product: USB UPS\r\n")},
                      QStringLiteral("USB UPS"),
                      time,
                      72.5,
                      std::nullopt};
}

// The recorded request holds its body as a string, so it is parsed a second time here. A body that
// is not JSON gives an empty object, and the comparison then fails instead of the test crashing.
QJsonObject bodyOf(const QJsonObject& request) {
    return QJsonDocument::fromJson(request.value(QStringLiteral("body")).toString().toUtf8())
        .object();
}

// A header that was not sent comes back as an empty string, just like one sent empty. Where that
// difference matters, look into the headers object with contains(). The lookup is case-sensitive,
// so the name has to be spelled as the server recorded it.
QString header(const QJsonObject& request, const char* name) {
    return request.value(QStringLiteral("headers"))
        .toObject()
        .value(QLatin1String(name))
        .toString();
}

// One server takes five sends in turn. Each recorded request is fetched before the next send, so a
// check cannot pick up the request of an earlier kind.
TEST(PushSenderTest, EachKindsRequestArrivesAsTheServiceExpectsIt) {
    PushServerProcess server;
    ASSERT_TRUE(server.isReady());
    // The notice's text as it must arrive: the CRLF line ends of powerFailNotice() have become
    // plain LF.
    const QString message = QStringLiteral("Warning - 1/15/27 9:30:05 AM Power fail\n"
                                           "VID: 0x0665 PID: 0x5161 Product: USB UPS\n");

    // ntfy: the topic is in the URL, the text is the body.
    PushOutcome outcome = SendPush(
        {PushKind::Ntfy, server.url(QStringLiteral("/ups-alerts")), kToken}, powerFailNotice());
    EXPECT_TRUE(outcome.Sent) << outcome.StatusText().toStdString();
    EXPECT_EQ(outcome.HttpStatus, 200);
    auto request = server.nextRequest();
    // An ASSERT, not an EXPECT, because the lines below dereference the optional.
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->value(QStringLiteral("method")).toString(), QStringLiteral("POST"));
    EXPECT_EQ(request->value(QStringLiteral("path")).toString(), QStringLiteral("/ups-alerts"));
    EXPECT_EQ(header(*request, "Title"), QStringLiteral("Warning - Power fail"));
    EXPECT_EQ(header(*request, "Priority"), QStringLiteral("high"));
    EXPECT_EQ(header(*request, "Tags"), QStringLiteral("warning,power_fail"));
    EXPECT_EQ(header(*request, "Authorization"), QStringLiteral("Bearer ") + kToken);
    EXPECT_EQ(request->value(QStringLiteral("body")).toString(), message);

    // Gotify: <URL>/message, the token as the application key, no bearer token.
    outcome = SendPush({PushKind::Gotify, server.url(QStringLiteral("/gotify/")), kToken},
                       powerFailNotice());
    EXPECT_TRUE(outcome.Sent) << outcome.StatusText().toStdString();
    request = server.nextRequest();
    ASSERT_TRUE(request.has_value());
    // The configured URL ends in a slash, "/gotify/", and the path still has a single one before
    // "message": joining the two must not give "/gotify//message".
    EXPECT_EQ(request->value(QStringLiteral("path")).toString(), QStringLiteral("/gotify/message"));
    EXPECT_EQ(header(*request, "X-Gotify-Key"), kToken);
    EXPECT_EQ(header(*request, "Authorization"), QString());
    EXPECT_EQ(header(*request, "Content-Type"), QStringLiteral("application/json"));
    // The whole object is compared, so an extra key fails as surely as a missing one. A power
    // failure maps to the number 8 here, where ntfy gets the word "high".
    EXPECT_EQ(bodyOf(*request),
              (QJsonObject{{QStringLiteral("title"), QStringLiteral("Warning - Power fail")},
                           {QStringLiteral("message"), message},
                           {QStringLiteral("priority"), 8}}));

    // The JSON webhook: the event and its data, in UTC.
    outcome =
        SendPush({PushKind::JsonWebhook, server.url(QStringLiteral("/api/webhook/ups")), kToken},
                 powerFailNotice());
    EXPECT_TRUE(outcome.Sent) << outcome.StatusText().toStdString();
    request = server.nextRequest();
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->value(QStringLiteral("path")).toString(),
              QStringLiteral("/api/webhook/ups"));
    EXPECT_EQ(header(*request, "Authorization"), QStringLiteral("Bearer ") + kToken);
    // The time is the notice's 9:30:05 less its offset of one hour. An unknown runtime is sent as
    // an explicit null, so the key is present in either case.
    EXPECT_EQ(bodyOf(*request),
              (QJsonObject{{QStringLiteral("event"), QStringLiteral("power_fail")},
                           {QStringLiteral("title"), QStringLiteral("Warning - Power fail")},
                           {QStringLiteral("message"), message},
                           {QStringLiteral("ups"), QStringLiteral("USB UPS")},
                           {QStringLiteral("time"), QStringLiteral("2027-01-15T08:30:05Z")},
                           {QStringLiteral("charge"), 72.5},
                           {QStringLiteral("runtime_seconds"), QJsonValue::Null}}));

    // Without a token no authorization goes; an ordinary event has the default priority.
    PushNotice back = powerFailNotice();
    // Priority and tags follow from the event: the same notice with another event turns "high"
    // into "default" and changes both tags.
    back.Event = kPowerOkEvent;
    back.Text.Subject = QStringLiteral("Information - Power O.K.");
    back.RuntimeSeconds = 600;
    EXPECT_TRUE(SendPush({PushKind::Ntfy, server.url(QStringLiteral("/t")), {}}, back).Sent);
    request = server.nextRequest();
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(header(*request, "Priority"), QStringLiteral("default"));
    EXPECT_EQ(header(*request, "Tags"), QStringLiteral("information_source,power_ok"));
    // header() would return an empty string for an empty Authorization header too, so the test
    // asks for the key itself.
    EXPECT_FALSE(request->value(QStringLiteral("headers"))
                     .toObject()
                     .contains(QStringLiteral("Authorization")));
    EXPECT_TRUE(SendPush({PushKind::JsonWebhook, server.url(QStringLiteral("/w")), {}}, back).Sent);
    request = server.nextRequest();
    ASSERT_TRUE(request.has_value());
    // toInt() gives 0 for a null or missing value, so 600 shows that the runtime went out as a
    // number.
    EXPECT_EQ(bodyOf(*request).value(QStringLiteral("runtime_seconds")).toInt(), 600);
}

// The certificates are made once before the first test of the suite and deleted after the last.
// The tests share them through a static pointer, which is null outside that span.
class PushTlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { certificates = new TestCertificates; }
    static void TearDownTestSuite() {
        delete certificates;
        certificates = nullptr;
    }
    static inline TestCertificates* certificates = nullptr;
};

TEST_F(PushTlsTest, HttpsChecksTheCertificateAndTheName) {
    ASSERT_TRUE(certificates->isValid());
    PushTransport trusted;
    // Trust comes from the test authority's file alone. The same transport serves the good and the
    // wrong servers, so only the certificate presented can make the difference.
    trusted.CaFile = QString::fromStdString(certificates->caFile());
    trusted.Timeout = 5s;
    // The URL stays empty because a server's port is known only once it runs. Each case copies
    // these settings and fills it in.
    const PushSettings settings{PushKind::JsonWebhook, {}, kToken};

    PushServerProcess good(PushServerOptions{"server"}, certificates);
    ASSERT_TRUE(good.isReady());
    PushSettings toGood = settings;
    toGood.Url = good.url(QStringLiteral("/hook"));
    const PushOutcome sent = SendPush(toGood, powerFailNotice(), trusted);
    EXPECT_TRUE(sent.Sent) << sent.StatusText().toStdString();
    ASSERT_TRUE(good.nextRequest().has_value());

    // Signed by an authority nobody trusts, or for another host name: nothing goes.
    for (const char* certificate : {"stranger", "other-host"}) {
        PushServerProcess wrong(PushServerOptions{certificate}, certificates);
        ASSERT_TRUE(wrong.isReady());
        PushSettings toWrong = settings;
        toWrong.Url = wrong.url(QStringLiteral("/hook"));
        // The URL, the token and the transport are as good as in the accepted case, so a refusal
        // here can only come from the certificate or its name.
        const PushOutcome refused = SendPush(toWrong, powerFailNotice(), trusted);
        EXPECT_FALSE(refused.Sent) << certificate;
        EXPECT_FALSE(refused.Reason.isEmpty()) << certificate;
        EXPECT_FALSE(refused.Reason.contains(kToken)) << refused.Reason.toStdString();
        // Checked on the server's side as well: the send has already returned, so a short wait is
        // enough to show that no request, and with it no token, got through.
        EXPECT_FALSE(wrong.nextRequest(300ms).has_value()) << certificate;
    }
}

// A server that is down, slow or refusing: one outcome with its reason, within the time-out,
// and the token in none of them.
TEST(PushSenderTest, AServerDownSlowOrRefusingGivesItsReason) {
    PushTransport quick;
    // Short enough to keep the test quick, and well below the delay of the slow server, so that
    // case ends by the time-out and not by an answer.
    quick.Timeout = 1500ms;
    PushServerProcess refusing(PushServerOptions{"", 401, R"({"error":"unauthorized"})"});
    PushServerProcess slow(PushServerOptions{"", 200, "{}", 5.0});
    ASSERT_TRUE(refusing.isReady());
    ASSERT_TRUE(slow.isReady());
    // A port nothing listens on once the server is gone.
    QString downUrl;
    {
        PushServerProcess gone;
        ASSERT_TRUE(gone.isReady());
        // The URL is taken while the server still runs, since its port is needed after the block
        // has ended it.
        downUrl = gone.url(QStringLiteral("/t"));
    }
    // Only a part of each reason is compared, as the full wording belongs partly to libcurl. "imed
    // out" matches both "Timed out" and "timed out".
    const struct {
        const char* name;
        QString url;
        const char* reasonPart;
    } cases[] = {
        {"down", downUrl, "connect"},
        {"slow", slow.url(QStringLiteral("/t")), "imed out"},
        {"refusing", refusing.url(QStringLiteral("/t")), "HTTP 401 {\"error\":\"unauthorized\"}"},
        {"no URL", QStringLiteral("ntfy.sh/topic"), "no http or https URL"},
    };
    for (const auto& test : cases) {
        const auto began = std::chrono::steady_clock::now();
        const PushOutcome outcome =
            SendPush({PushKind::Ntfy, test.url, kToken}, powerFailNotice(), quick);
        // The bound is looser than the 1500 ms time-out to allow for a busy machine, yet tight
        // enough to catch a second attempt after a long pause.
        EXPECT_LT(std::chrono::steady_clock::now() - began, 4s) << test.name;
        EXPECT_FALSE(outcome.Sent) << test.name;
        EXPECT_TRUE(outcome.Reason.contains(QLatin1String(test.reasonPart)))
            << test.name << ": " << outcome.Reason.toStdString();
        EXPECT_TRUE(outcome.StatusText().startsWith(QStringLiteral("Push not sent: ")));
        EXPECT_FALSE(outcome.StatusText().contains(kToken)) << test.name;
    }
    // Sent once and not again: the refusing server saw exactly one request.
    EXPECT_TRUE(refusing.nextRequest(1s).has_value());
    // The call before took the one recorded request, so a second one could only come from a retry.
    EXPECT_FALSE(refusing.nextRequest(300ms).has_value());
}

} // namespace
