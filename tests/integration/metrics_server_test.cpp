// /metrics of the status server over real sockets on 127.0.0.1, asked by curl, and its text
// checked by Debian's promtool.
#include "CurlClient.h"
#include "Fakes.h"
#include "HttpStatusServer.h"
#include "MetricsText.h"
#include "Promtool.h"

#include <QTimeZone>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

using namespace zorvanta::monitoring;
using namespace zorvanta::notify;
using zorvanta::testing::curl;
using zorvanta::testing::CurlReply;

namespace {

// A USB UPS on battery that answers.
ReadingsSnapshot onBattery() {
    ReadingsSnapshot snapshot;
    snapshot.USBUPSFound = true;
    snapshot.Link = LinkKind::Usb;
    UpsReadings& readings = snapshot.Readings;
    readings.InputVoltage = QStringLiteral("000.0");
    readings.InputFaultVoltage = QStringLiteral("000.0");
    readings.OutputVoltage = QStringLiteral("220.0");
    readings.OutputCurrent = QStringLiteral("041");
    readings.InputFrequency = QStringLiteral("00.0");
    readings.BatteryVoltage = QStringLiteral("12.30");
    readings.Temperature = QStringLiteral("31.5");
    readings.BatteryCharge = QStringLiteral("72.5");
    // The same status twice, as text and as flags, and the two must be kept in step: read from the
    // left, the ones at positions 0, 4 and 7 are the true entries below.
    readings.StatusBits = QStringLiteral("10001001");
    readings.StatusFlags = {true, false, false, false, true, false, false, true};
    // This is 2027-01-15 08:00:00 UTC. The fixture's clock stands at 08:00:05 local time on that
    // day, five seconds later where the local zone is UTC.
    snapshot.ReadingTime = QDateTime::fromSecsSinceEpoch(1'800'000'000, QTimeZone::utc());
    snapshot.LastPollSucceeded = true;
    return snapshot;
}

// Runs the status server in the test's own process. Tests change what it serves by publishing to
// snapshots or settings while it keeps listening, so one server goes through several states.
class MetricsServerTest : public ::testing::Test {
protected:
    MetricsServerTest() {
        snapshots.Publish(onBattery());
        snapshots.PublishOutageTotals(OutageTotals{3, 1234});
        // Port 0 lets the system pick a free port, so parallel runs do not collide and url() has
        // to ask for the number. A constructor cannot use ASSERT_, hence EXPECT_; the error is
        // dereferenced only when the check fails.
        const std::optional<QString> error = server.Listen(0, QStringLiteral("127.0.0.1"));
        EXPECT_FALSE(error.has_value()) << error->toStdString();
    }

    // The single quotes are part of the text, because curl() takes one string of arguments and the
    // tests append options to it.
    std::string url() const {
        return "'http://127.0.0.1:" + std::to_string(server.Port()) + "/metrics'";
    }

    zorvanta::testing::FixedClock clock{QDateTime(QDate(2027, 1, 15), QTime(8, 0, 5))};
    SnapshotStore snapshots;
    LatestValue<HttpPageSettings> settings;
    // Declared last because it is built from the three members above: they have to exist before it
    // and outlive it.
    HttpStatusServer server{snapshots, settings, clock, QLocale(QLocale::English)};
};

TEST_F(MetricsServerTest, MetricsBehindThePagesLogin) {
    const std::string expected = BuildMetricsText(*snapshots.Latest());
    // The password holds an "ä" as the UTF-8 bytes C3 A4. The wrong password below is the same
    // word with a plain "a", so the pair only matches if the server keeps the two letters apart.
    settings.Publish(HttpPageSettings{true, QStringLiteral("prometheus"),
                                      QString::fromUtf8("scr\xC3\xA4pe"), false});
    const struct {
        const char* name;
        const char* arguments;
        int status;
    } cases[] = {
        {"no credentials", "", 401},
        {"wrong password", " -u 'prometheus:scrape'", 401},
        {"right pair", " -u 'prometheus:scr\xC3\xA4pe'", 200},
        {"right pair, HEAD", " -I -u 'prometheus:scr\xC3\xA4pe'", 200},
    };
    for (const auto& test : cases) {
        const CurlReply reply = curl(url() + test.arguments);
        EXPECT_EQ(reply.status, test.status) << test.name;
        if (test.status == 401) {
            EXPECT_EQ(reply.values("WWW-Authenticate"),
                      std::vector<std::string>{"Basic realm=\"Zorvanta HTTP Server\""})
                << test.name;
            EXPECT_EQ(reply.body, "<html>Invalid username or password!</html>") << test.name;
            continue;
        }
        EXPECT_EQ(reply.values("Content-Type"),
                  std::vector<std::string>{"text/plain; version=0.0.4; charset=utf-8"})
            << test.name;
        // HEAD announces the length of the text that GET would send, although its own body is
        // empty, so both share this check. The size counts bytes.
        EXPECT_EQ(reply.values("Content-Length"),
                  std::vector<std::string>{std::to_string(expected.size())})
            << test.name;
        EXPECT_EQ(reply.body, std::string(test.arguments).find("-I") != std::string::npos
                                  ? std::string()
                                  : expected)
            << test.name;
    }

    // Default settings ask for no login. The running server has to pick them up by itself, as it
    // is not restarted.
    settings.Publish(HttpPageSettings{});
    const CurlReply open = curl(url());
    EXPECT_EQ(open.status, 200);
    EXPECT_NE(open.body.find("zorvanta_status{flag=\"standby\"} 1\n"), std::string::npos)
        << open.body;
}

// promtool parses and lints what the server sends, in each state that changes which metrics
// are there.
TEST_F(MetricsServerTest, PromtoolAcceptsTheOutputInEveryState) {
    // A sample with a known mistake goes first. No result means that promtool is not there and the
    // test is skipped; a nonzero exit shows that it does complain, without which the zeros below
    // would prove little.
    const auto broken = zorvanta::testing::PromtoolCheckMetrics(
        "# HELP zorvanta_outages Power failures.\n# TYPE zorvanta_outages counter\n"
        "zorvanta_outages 1\n");
    if (!broken) {
        GTEST_SKIP() << zorvanta::testing::kNoPromtool;
    }
    EXPECT_NE(broken->exitStatus, 0) << "promtool finds a counter without _total";

    // Each call changes a new copy of the on-battery snapshot, so the states do not build on one
    // another.
    const auto with = [](auto change) {
        ReadingsSnapshot snapshot = onBattery();
        change(snapshot);
        return snapshot;
    };
    const struct {
        const char* name;
        ReadingsSnapshot snapshot;
    } cases[] = {
        {"on battery", onBattery()},
        {"no temperature",
         with([](ReadingsSnapshot& s) { s.Readings.Temperature = QStringLiteral("--.-"); })},
        {"not answering", with([](ReadingsSnapshot& s) {
             // The old readings stay in the snapshot; only these two marks say that they are no
             // longer current.
             s.NotAnswering = true;
             s.LastPollSucceeded = false;
         })},
        {"no UPS", ReadingsSnapshot{}},
    };
    for (const auto& test : cases) {
        snapshots.Publish(test.snapshot);
        // The battery's learned estimates go with every state.
        snapshots.PublishBatteryEstimates(1380, 0.92);
        const CurlReply reply = curl(url());
        ASSERT_EQ(reply.status, 200) << test.name;
        const auto verdict = zorvanta::testing::PromtoolCheckMetrics(reply.body);
        ASSERT_TRUE(verdict.has_value());
        EXPECT_EQ(verdict->exitStatus, 0) << test.name << ": " << verdict->output << reply.body;
        // Silence is required as well as exit status 0, so a remark printed by promtool fails the
        // state too.
        EXPECT_EQ(verdict->output, "") << test.name;
    }
    // Without a history file.
    snapshots.PublishOutageTotals(std::nullopt);
    const auto verdict = zorvanta::testing::PromtoolCheckMetrics(curl(url()).body);
    EXPECT_EQ(verdict->exitStatus, 0) << verdict->output;
}

} // namespace
