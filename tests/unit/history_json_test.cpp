// The history as the status server sends it and as the window reads it back: the JSON of
// "/api/history" both ways, with the values that are missing, and the page's outage table,
// whose action text comes from the file.
#include "HistoryClient.h"
#include "HistoryRoutes.h"

#include <QLocale>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace zorvanta::notify;

namespace {

// 2027-01-15 08:00:00 UTC
constexpr std::int64_t kNow = 1'800'000'000;

// A week that ends at kNow, with values picked to show rounding and gaps: 228.04 becomes 228.0,
// 233.96 becomes 234.0 and 97.25 becomes 97.3 on the way through the JSON.
HistoryView sampleView() {
    HistoryView view;
    view.range = HistoryRange::Week;
    view.from = kNow - 7 * 86400;
    view.to = kNow;
    view.points = {
        HistoryPoint{kNow - 1800, kNow - 960, 228.04, 233.96, 230.55, 97.25, 41.0, 229.5, 13.6},
        // A column whose polls gave no numbers but the input voltage.
        HistoryPoint{kNow - 960, kNow - 120, 0.0, 231.0, 115.5, std::nullopt, std::nullopt,
                     std::nullopt, std::nullopt},
    };
    // The first outage has no end and no action. The second lasts 3725 s, just over an hour, and
    // its action holds markup so that the page's escaping can be checked.
    view.outages = {
        HistoryOutage{kNow - 600, std::nullopt, 62.5, std::nullopt},
        HistoryOutage{kNow - 86400, kNow - 86400 + 3725, std::nullopt, "<b>Shutdown</b>"},
    };
    return view;
}

TEST(HistoryJson, WhatTheServerSendsTheWindowReadsBack) {
    const HistoryView sent = sampleView();
    const std::string json = BuildHistoryJson(sent);
    EXPECT_NE(json.find(R"("from":"2027-01-08T08:00:00Z")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("input_voltage_min":228,)"), std::string::npos) << "to a tenth";
    EXPECT_NE(json.find(R"("battery_charge":null)"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("duration_seconds":600,"end":null)"), std::string::npos)
        << "an ongoing outage counts up to the end of the range";

    // Reads the server's own output rather than a hand-written sample, so a field renamed on one
    // side only makes this test fail.
    const auto read = ParseHistoryJson(QByteArray::fromStdString(json));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->range, HistoryRange::Week);
    EXPECT_EQ(read->from, sent.from);
    EXPECT_EQ(read->to, sent.to);
    ASSERT_EQ(read->points.size(), 2u);
    EXPECT_EQ(read->points[0].start, kNow - 1800);
    // The sent value was 228.04. The JSON carries tenths, so the comparison is with the rounded
    // number and not with sent.
    EXPECT_EQ(read->points[0].inputVoltageMin, 228.0);
    EXPECT_EQ(read->points[0].inputVoltageMax, 234.0);
    EXPECT_EQ(read->points[0].batteryCharge, 97.3);
    EXPECT_EQ(read->points[0].batteryVoltage, 13.6);
    EXPECT_EQ(read->points[1].batteryCharge, std::nullopt);
    EXPECT_EQ(read->points[1].loadPercent, std::nullopt);
    ASSERT_EQ(read->outages.size(), 2u);
    EXPECT_EQ(read->outages[0].ended, std::nullopt);
    EXPECT_EQ(read->outages[0].lowestCharge, 62.5);
    EXPECT_EQ(read->outages[0].action, std::nullopt);
    EXPECT_EQ(read->outages[1].ended, kNow - 86400 + 3725);
    EXPECT_EQ(read->outages[1].action, "<b>Shutdown</b>");
}

TEST(HistoryJson, WhatIsNotTheHistoryIsRefused) {
    // In order: no JSON, the wrong top-level type, no fields, an unknown range, a date that cannot
    // be read, a reading with nothing but its start, and an outage without a start. One bad entry
    // refuses the whole document.
    for (const char* text : {
             "",
             "[]",
             "{}",
             R"({"range":"1y","from":"2027-01-08T08:00:00Z","to":"2027-01-15T08:00:00Z"})",
             R"({"range":"7d","from":"yesterday","to":"2027-01-15T08:00:00Z"})",
             R"({"range":"7d","from":"2027-01-08T08:00:00Z","to":"2027-01-15T08:00:00Z",)"
             R"("readings":[{"start":"2027-01-08T08:00:00Z"}]})",
             R"({"range":"7d","from":"2027-01-08T08:00:00Z","to":"2027-01-15T08:00:00Z",)"
             R"("outages":[{"end":"2027-01-08T08:00:00Z"}]})",
         }) {
        EXPECT_FALSE(ParseHistoryJson(QByteArray(text)).has_value()) << text;
    }
    EXPECT_TRUE(ParseHistoryJson(QByteArray(R"({"range":"30d","from":"2026-12-16T08:00:00Z",)"
                                            R"("to":"2027-01-15T08:00:00Z"})"))
                    .has_value())
        << "no readings and no outages is a history";
}

TEST(HistoryPage, ListsTheOutagesWithTheirActionAsText) {
    // Locale and time zone are passed in, so the expected text does not depend on the machine that
    // runs the test.
    const QString page =
        BuildHistoryPage(sampleView(), QLocale(QLocale::English), QTimeZone::utc());
    EXPECT_TRUE(page.startsWith(QStringLiteral("<!DOCTYPE html>")));
    EXPECT_TRUE(page.contains(QStringLiteral(
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">")));
    // The ongoing outage began 600 s before the end of the view at 08:00, hence 07:50 and 10 min 0
    // s. Its missing action gives an empty cell.
    EXPECT_TRUE(page.contains(
        QStringLiteral("<tr><td data-label=\"Start\"><span>2027-01-15</span> <span>07:50</span>"
                       "</td><td data-label=\"End\">ongoing</td><td data-label=\"Duration\">"
                       "10 min 0 s</td><td data-label=\"Lowest charge\">62.5 %</td>"
                       "<td data-label=\"Action\"></td></tr>")))
        << page.toStdString();
    // 3725 s is 1 h 2 min 5 s; from an hour on the seconds are left out and the minutes have two
    // digits.
    EXPECT_TRUE(page.contains(
        QStringLiteral("1 h 02 min</td><td data-label=\"Lowest charge\"></td>"
                       "<td data-label=\"Action\">&lt;b&gt;Shutdown&lt;/b&gt;</td></tr>")))
        << page.toStdString();
    EXPECT_FALSE(page.contains(QStringLiteral("<b>Shutdown")));
    // The second column's band reaches down to its 0 V.
    EXPECT_EQ(page.count(QStringLiteral("<polygon class=\"voltage\"")), 1);
    // One band for each of the two outages, the ongoing one included.
    EXPECT_EQ(page.count(QStringLiteral("<rect class=\"outage\"")), 2);

    // Without outages the page has a sentence in place of rows, and it names the range of the
    // view.
    HistoryView quiet = sampleView();
    quiet.outages.clear();
    EXPECT_TRUE(BuildHistoryPage(quiet, QLocale(QLocale::English), QTimeZone::utc())
                    .contains(QStringLiteral("<p>No outage in the last 7 days.</p>")));
}

} // namespace
