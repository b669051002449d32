// The metrics text of /metrics: which metrics a snapshot gives, their values and units, and
// the same login as the status page.
#include "MetricsText.h"
#include "StatusPage.h"

#include <QTimeZone>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>

namespace {

using namespace zorvanta::monitoring;
using namespace zorvanta::notify;

// The same moment as the reading time in answeringUps, 1800000000 s of Unix time in UTC, as the
// text handed to the page.
const QString kDateTime = QStringLiteral("01/15/27 08:00:00 AM");

// A USB UPS that answers, on mains, with every reading filled.
ReadingsSnapshot answeringUps() {
    ReadingsSnapshot snapshot;
    snapshot.USBUPSFound = true;
    snapshot.Link = LinkKind::Usb;
    UpsReadings& readings = snapshot.Readings;
    readings.InputVoltage = QStringLiteral("231.0");
    readings.InputFaultVoltage = QStringLiteral("229.5");
    readings.OutputVoltage = QStringLiteral("230.0");
    // The load comes as a percentage with leading zeros; the metrics turn "017" into the ratio
    // 0.17, as they turn the charge "95.0" into 0.95.
    readings.OutputCurrent = QStringLiteral("017");
    readings.InputFrequency = QStringLiteral("50.0");
    readings.BatteryVoltage = QStringLiteral("13.60");
    readings.Temperature = QStringLiteral("25.0");
    readings.BatteryCharge = QStringLiteral("95.0");
    readings.StatusBits = QStringLiteral("10000001");
    // The same bits as in StatusBits, leftmost first. Index 0 and index 7 are set, which the
    // metrics show as utility_fail and beeper_on.
    readings.StatusFlags = {true, false, false, false, false, false, false, true};
    // The 250 ms are there to show that fractions of a second survive: the sample reads
    // 1800000000.25.
    snapshot.ReadingTime = QDateTime::fromMSecsSinceEpoch(1'800'000'000'250, QTimeZone::utc());
    snapshot.LastPollSucceeded = true;
    snapshot.LastGoodReadingTime = snapshot.ReadingTime;
    // Two outages with 754 seconds on battery in all, the values of the two counters.
    snapshot.Outages = OutageTotals{2, 754};
    return snapshot;
}

// The samples of a metrics text, by name with labels; comment lines are left out.
std::map<std::string, std::string> samplesOf(const std::string& text) {
    std::map<std::string, std::string> samples;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] != '#') {
            // The value follows the last blank of the line, so the name keeps its labels:
            // zorvanta_status{flag="avr"} 0 is stored under zorvanta_status{flag="avr"} with the
            // value "0". A name given twice would keep its last value, so the map alone does not
            // show duplicates.
            const std::size_t space = line.rfind(' ');
            samples[line.substr(0, space)] = line.substr(space + 1);
        }
    }
    return samples;
}

TEST(MetricsTextTest, AnsweringUpsGivesEveryMetricInBaseUnits) {
    // The whole text is compared, so the order of the metrics, their HELP and TYPE lines and the
    // closing line break are fixed as well. Numbers come out in their shortest form: "231.0" gives
    // 231 and "13.60" gives 13.6.
    EXPECT_EQ(BuildMetricsText(answeringUps()),
              "# HELP zorvanta_input_voltage_volts Input voltage of the UPS.\n"
              "# TYPE zorvanta_input_voltage_volts gauge\n"
              "zorvanta_input_voltage_volts 231\n"
              "# HELP zorvanta_input_fault_voltage_volts Input fault voltage of the UPS.\n"
              "# TYPE zorvanta_input_fault_voltage_volts gauge\n"
              "zorvanta_input_fault_voltage_volts 229.5\n"
              "# HELP zorvanta_output_voltage_volts Output voltage of the UPS.\n"
              "# TYPE zorvanta_output_voltage_volts gauge\n"
              "zorvanta_output_voltage_volts 230\n"
              "# HELP zorvanta_load_ratio Load of the UPS as a fraction of its rated load (1 is "
              "full load).\n"
              "# TYPE zorvanta_load_ratio gauge\n"
              "zorvanta_load_ratio 0.17\n"
              "# HELP zorvanta_input_frequency_hertz Input frequency of the UPS.\n"
              "# TYPE zorvanta_input_frequency_hertz gauge\n"
              "zorvanta_input_frequency_hertz 50\n"
              "# HELP zorvanta_battery_voltage_volts Battery voltage of the UPS.\n"
              "# TYPE zorvanta_battery_voltage_volts gauge\n"
              "zorvanta_battery_voltage_volts 13.6\n"
              "# HELP zorvanta_temperature_celsius Temperature of the UPS; absent when the UPS "
              "gives none.\n"
              "# TYPE zorvanta_temperature_celsius gauge\n"
              "zorvanta_temperature_celsius 25\n"
              "# HELP zorvanta_battery_charge_ratio Battery charge as a fraction of a full "
              "battery (1 is full).\n"
              "# TYPE zorvanta_battery_charge_ratio gauge\n"
              "zorvanta_battery_charge_ratio 0.95\n"
              "# HELP zorvanta_status Status bits of the UPS, 1 when set, by flag.\n"
              "# TYPE zorvanta_status gauge\n"
              "zorvanta_status{flag=\"utility_fail\"} 1\n"
              "zorvanta_status{flag=\"battery_low\"} 0\n"
              "zorvanta_status{flag=\"avr\"} 0\n"
              "zorvanta_status{flag=\"ups_failed\"} 0\n"
              "zorvanta_status{flag=\"standby\"} 0\n"
              "zorvanta_status{flag=\"test_in_progress\"} 0\n"
              "zorvanta_status{flag=\"shutdown_active\"} 0\n"
              "zorvanta_status{flag=\"beeper_on\"} 1\n"
              "# HELP zorvanta_ups_answering 1 while a UPS is linked and answers the polls, 0 "
              "otherwise.\n"
              "# TYPE zorvanta_ups_answering gauge\n"
              "zorvanta_ups_answering 1\n"
              "# HELP zorvanta_last_reading_timestamp_seconds Unix time of the last poll the "
              "UPS answered.\n"
              "# TYPE zorvanta_last_reading_timestamp_seconds gauge\n"
              "zorvanta_last_reading_timestamp_seconds 1800000000.25\n"
              "# HELP zorvanta_outages_total Power failures in the history, the one in progress "
              "included.\n"
              "# TYPE zorvanta_outages_total counter\n"
              "zorvanta_outages_total 2\n"
              "# HELP zorvanta_on_battery_seconds_total Seconds on battery over the outages in "
              "the history.\n"
              "# TYPE zorvanta_on_battery_seconds_total counter\n"
              "zorvanta_on_battery_seconds_total 754\n");
}

// What a watcher gets in each state of the link: readings only while they are current, the
// answering flag always, the time of the last good reading once there was one.
TEST(MetricsTextTest, ReadingsOnlyWhileTheUpsAnswers) {
    // Each case starts from a fresh snapshot with everything filled and changes just what it is
    // about, so a sample that disappears does so because of that change and not for want of a
    // value.
    const auto with = [](auto change) {
        ReadingsSnapshot snapshot = answeringUps();
        change(snapshot);
        return snapshot;
    };
    const std::string reading = "zorvanta_input_voltage_volts";
    const std::string flag = "zorvanta_status{flag=\"avr\"}";
    const std::string answering = "zorvanta_ups_answering";
    const std::string lastReading = "zorvanta_last_reading_timestamp_seconds";
    const std::string outages = "zorvanta_outages_total";
    const struct {
        const char* name;
        ReadingsSnapshot snapshot;
        std::map<std::string, std::string> expected;
    } cases[] = {
        {"answering",
         answeringUps(),
         {{reading, "231"},
          {flag, "0"},
          {answering, "1"},
          {lastReading, "1800000000.25"},
          {outages, "2"}}},
        {"serial UPS",
         with([](ReadingsSnapshot& s) {
             // The USB flag is off and the link is a serial one, yet the result is that of the
             // first case: being linked does not depend on USBUPSFound.
             s.USBUPSFound = false;
             s.Link = LinkKind::Com;
         }),
         {{reading, "231"},
          {flag, "0"},
          {answering, "1"},
          {lastReading, "1800000000.25"},
          {outages, "2"}}},
        {"not answering",
         with([](ReadingsSnapshot& s) {
             // The old readings are still in the snapshot here. They must be held back all the
             // same, or a watcher would take them for current ones.
             s.NotAnswering = true;
             s.NotAnsweringSince = kDateTime;
             s.LastPollSucceeded = false;
         }),
         {{answering, "0"}, {lastReading, "1800000000.25"}, {outages, "2"}}},
        {"monitoring stopped",
         with([](ReadingsSnapshot& s) { s.Link = LinkKind::None; }),
         {{answering, "0"}, {lastReading, "1800000000.25"}, {outages, "2"}}},
        {"no UPS, no history", ReadingsSnapshot{}, {{answering, "0"}}},
        {"remote UPS whose server has not yet given a status",
         with([](ReadingsSnapshot& s) {
             // The link is set and the last poll counts as good, so AwaitingFirstReply alone has
             // to bring the answering flag down to 0.
             s.Link = LinkKind::Remote;
             s.AwaitingFirstReply = true;
         }),
         {{answering, "0"}, {lastReading, "1800000000.25"}, {outages, "2"}}},
        {"linked, nothing read yet",
         with([](ReadingsSnapshot& s) {
             // Empty readings give no samples, but the flag stays at 1 because the link is up and
             // the poll succeeded. The reset history leaves the outages out altogether; a 0 would
             // claim that there had been none.
             s.Readings = UpsReadings{};
             s.LastGoodReadingTime = QDateTime();
             s.Outages.reset();
         }),
         {{answering, "1"}}},
    };
    for (const auto& test : cases) {
        std::map<std::string, std::string> samples = samplesOf(BuildMetricsText(test.snapshot));
        // Cut down to the five names the cases speak of, so that the comparison of whole maps also
        // fails when one of them is present without being expected. The other samples are left to
        // the test of the full text.
        std::map<std::string, std::string> shown;
        for (const auto& [name, value] : samples) {
            if (name == reading || name == flag || name == answering || name == lastReading ||
                name == outages) {
                shown[name] = value;
            }
        }
        EXPECT_EQ(shown, test.expected) << test.name;
        // A metric without samples is left out whole, its HELP and TYPE too.
        const std::string text = BuildMetricsText(test.snapshot);
        EXPECT_EQ(text.find("# TYPE zorvanta_input_voltage_volts") != std::string::npos,
                  samples.contains(reading))
            << test.name;
    }
}

// Readings are device texts: only numbers become samples, and nothing of the text itself
// reaches the output.
TEST(MetricsTextTest, OnlyNumbersFromTheUpsBecomeSamples) {
    // A text counts as a number as a whole or not at all: one that begins with 25 and goes on with
    // a line break gives no sample, not 25. "nan" and "inf" are refused although number parsers
    // often take them, and 1e999 is beyond the range of a double. Blanks around the number,
    // leading zeros and a decimal comma are accepted.
    const struct {
        const char* text;
        std::optional<std::string> sample;
    } cases[] = {
        {"--.-", std::nullopt},
        {"", std::nullopt},
        {"...", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"1e999", std::nullopt},
        {"25\n# TYPE zorvanta_temperature_celsius counter", std::nullopt},
        {"25} 1\nzorvanta_evil{a=\"", std::nullopt},
        {"-05.5", "-5.5"},
        {"37,5", "37.5"},
        {" 041.0\r", "41"},
    };
    for (const auto& test : cases) {
        ReadingsSnapshot snapshot = answeringUps();
        snapshot.Readings.Temperature = QString::fromUtf8(test.text);
        const std::string text = BuildMetricsText(snapshot);
        const auto samples = samplesOf(text);
        const auto found = samples.find("zorvanta_temperature_celsius");
        // A missing sample becomes nullopt, so that "no sample" and "wrong value" are both told by
        // one comparison.
        EXPECT_EQ(found != samples.end() ? std::optional(found->second) : std::nullopt, test.sample)
            << test.text;
        EXPECT_EQ(text.find("evil"), std::string::npos) << test.text;
        // The full snapshot gives 20 samples: eight readings, eight status flags, the answering
        // flag, the time of the last reading and the two outage counters. A refused temperature
        // takes away its own sample and nothing else, hence 19; a text that slipped a line into
        // the output would change the count.
        EXPECT_EQ(samples.size(), test.sample ? 20u : 19u) << test.text;
    }
}

TEST(MetricsRequestTest, MetricsHaveTheirTypeAndThePagesLogin) {
    const ReadingsSnapshot snapshot = answeringUps();
    HttpPageSettings settings;
    // With the settings as they are by default no login is asked for, so a request without
    // credentials gets the text. The whole reply is compared, headers included.
    EXPECT_EQ(IdHTTPSCommandGet("/metrics", std::nullopt, snapshot, settings, kDateTime),
              (HttpReply{200,
                         {{"Content-Type", "text/plain; version=0.0.4; charset=utf-8"},
                          {"Cache-Control", "no-store"}},
                         BuildMetricsText(snapshot)}));
    // The path has to match exactly; a slash at the end makes it an unknown page.
    EXPECT_EQ(IdHTTPSCommandGet("/metrics/", std::nullopt, snapshot, settings, kDateTime).Status,
              404);

    // From here on the same settings ask for a login, and the metrics have no user or password of
    // their own.
    settings.Authentication = true;
    settings.User = QStringLiteral("prometheus");
    settings.Password = QStringLiteral("scrape");
    const struct {
        const char* name;
        std::optional<BasicCredentials> given;
        int status;
    } cases[] = {
        {"right pair", BasicCredentials{QStringLiteral("prometheus"), QStringLiteral("scrape")},
         200},
        {"none", std::nullopt, 401},
        {"wrong password", BasicCredentials{QStringLiteral("prometheus"), QStringLiteral("x")},
         401},
        {"empty pair", BasicCredentials{}, 401},
    };
    for (const auto& test : cases) {
        const HttpReply metrics =
            IdHTTPSCommandGet("/metrics", test.given, snapshot, settings, kDateTime);
        EXPECT_EQ(metrics.Status, test.status) << test.name;
        if (test.status == 401) {
            // Comparing the whole replies, not just the status, keeps the two paths from drifting
            // apart in headers or body when one of them is changed.
            EXPECT_EQ(metrics, IdHTTPSCommandGet("/", test.given, snapshot, settings, kDateTime))
                << test.name << ": refused as the page is";
        } else {
            EXPECT_EQ(metrics.Body, BuildMetricsText(snapshot)) << test.name;
        }
    }
}

} // namespace

namespace {

// The battery's learned runtime goes with the current readings; its health is there once it is
// learned, whatever the link; neither is ever made up.
TEST(MetricsTextTest, BatteryEstimatesOnlyOnceLearned) {
    ReadingsSnapshot snapshot = answeringUps();
    // The full snapshot has no estimates set, and the two names must then be missing rather than
    // 0, which would read as an empty or dead battery.
    auto samples = samplesOf(BuildMetricsText(snapshot));
    EXPECT_FALSE(samples.contains("zorvanta_battery_runtime_seconds"));
    EXPECT_FALSE(samples.contains("zorvanta_battery_health_ratio"));

    snapshot.RuntimeSeconds = 1380;
    snapshot.BatteryHealth = 0.92;
    samples = samplesOf(BuildMetricsText(snapshot));
    // Indexing the map gives an empty text for a missing name, so this fails on a missing sample
    // as well as on a wrong value.
    EXPECT_EQ(samples["zorvanta_battery_runtime_seconds"], "1380");
    EXPECT_EQ(samples["zorvanta_battery_health_ratio"], "0.92");

    // LastPollSucceeded and the link stay as they were, so NotAnswering by itself takes the
    // runtime away. The health describes the battery rather than the moment, and stays.
    snapshot.NotAnswering = true;
    samples = samplesOf(BuildMetricsText(snapshot));
    EXPECT_FALSE(samples.contains("zorvanta_battery_runtime_seconds"));
    EXPECT_EQ(samples["zorvanta_battery_health_ratio"], "0.92");
}

} // namespace
