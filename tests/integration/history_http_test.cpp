// "/api/history" and "/history" through the status server, with curl, over a history file the
// store wrote: the ranges, the login, a bad range, and a store that holds the write lock.
#include "CurlClient.h"
#include "HistoryServerFixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <gtest/gtest.h>
#include <sqlite3.h>

using zorvanta::testing::curl;
using zorvanta::testing::HistoryServerFixture;

namespace {

const std::string kLogin = "-u admin:s3cret ";

QJsonObject jsonOf(const std::string& body) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
}

std::int64_t secondsOf(const QJsonValue& value) {
    return QDateTime::fromString(value.toString(), Qt::ISODate).toSecsSinceEpoch();
}

TEST(HistoryHttpTest, EachRangeComesAsJsonWithItsReadingsAndOutages) {
    HistoryServerFixture fixture;
    struct Case {
        std::string query;
        std::string range;
        std::int64_t seconds;
    };
    for (const Case& test :
         {Case{"", "24h", 86400}, Case{"?range=24h", "24h", 86400},
          Case{"?range=7d", "7d", 7 * 86400}, Case{"?range=30d", "30d", 30 * 86400}}) {
        SCOPED_TRACE(test.query);
        const auto reply = curl(kLogin + "'" + fixture.Url("/api/history" + test.query) + "'");
        ASSERT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(reply.values("Content-Type"), std::vector<std::string>{"application/json"});
        const QJsonObject json = jsonOf(reply.body);
        EXPECT_EQ(json[QStringLiteral("range")].toString().toStdString(), test.range);
        const std::int64_t to = secondsOf(json[QStringLiteral("to")]);
        EXPECT_EQ(to - secondsOf(json[QStringLiteral("from")]), test.seconds);
        EXPECT_EQ(to, HistoryServerFixture::kNow + 1) << "the reading of now is in the range";

        const QJsonArray readings = json[QStringLiteral("readings")].toArray();
        ASSERT_FALSE(readings.isEmpty());
        EXPECT_LE(readings.size(), 720);
        // Two days recorded: the whole day, or the last two days of the longer ranges.
        const std::int64_t recordedFrom =
            std::max(HistoryServerFixture::kNow - 2 * 86400, to - test.seconds);
        EXPECT_LE(secondsOf(readings.first()[QStringLiteral("start")]), recordedFrom + 3600);
        EXPECT_GE(secondsOf(readings.last()[QStringLiteral("end")]), HistoryServerFixture::kNow);
        double lowest = 1000.0;
        for (const QJsonValue& reading : readings) {
            const QJsonObject bucket = reading.toObject();
            EXPECT_LE(bucket[QStringLiteral("input_voltage_min")].toDouble(),
                      bucket[QStringLiteral("input_voltage_max")].toDouble());
            EXPECT_TRUE(bucket[QStringLiteral("battery_charge")].isDouble());
            EXPECT_TRUE(bucket[QStringLiteral("load_percent")].isDouble());
            lowest = std::min(lowest, bucket[QStringLiteral("input_voltage_min")].toDouble());
        }
        EXPECT_EQ(lowest, 0.0) << "the outage's dip is kept in every range";

        const QJsonArray outages = json[QStringLiteral("outages")].toArray();
        ASSERT_EQ(outages.size(), 1);
        const QJsonObject outage = outages[0].toObject();
        EXPECT_EQ(secondsOf(outage[QStringLiteral("start")]), HistoryServerFixture::kOutageStart);
        EXPECT_EQ(secondsOf(outage[QStringLiteral("end")]), HistoryServerFixture::kOutageEnd);
        EXPECT_EQ(outage[QStringLiteral("duration_seconds")].toInt(), 25 * 60);
        EXPECT_EQ(outage[QStringLiteral("lowest_charge")].toDouble(), 51.0);
        EXPECT_EQ(outage[QStringLiteral("action")].toString(), QStringLiteral("Shutdown"));
    }
}

TEST(HistoryHttpTest, TheLoginAndTheRangeAreChecked) {
    HistoryServerFixture fixture;
    struct Case {
        std::string arguments;
        int status;
        std::string contentType;
    };
    for (const Case& test : {
             Case{"'" + fixture.Url("/api/history") + "'", 401, "text/html; charset=utf-8"},
             Case{"-u admin:wrong '" + fixture.Url("/api/history?range=7d") + "'", 401,
                  "text/html; charset=utf-8"},
             Case{"'" + fixture.Url("/history") + "'", 401, "text/html; charset=utf-8"},
             Case{kLogin + "'" + fixture.Url("/api/history?range=1y") + "'", 400,
                  "application/json"},
             Case{kLogin + "'" + fixture.Url("/api/history?range=") + "'", 400, "application/json"},
             Case{kLogin + "'" + fixture.Url("/api/history?range=24h%00") + "'", 400,
                  "application/json"},
             Case{kLogin + "'" + fixture.Url("/history?range=24H") + "'", 400,
                  "text/html; charset=utf-8"},
             Case{kLogin + "'" + fixture.Url("/history?range=30d") + "'", 200,
                  "text/html; charset=utf-8"},
         }) {
        SCOPED_TRACE(test.arguments);
        const auto reply = curl(test.arguments);
        EXPECT_EQ(reply.status, test.status) << reply.body;
        EXPECT_EQ(reply.values("Content-Type"), std::vector<std::string>{test.contentType});
        if (test.status == 401) {
            EXPECT_EQ(reply.values("WWW-Authenticate"),
                      std::vector<std::string>{"Basic realm=\"Zorvanta HTTP Server\""});
            EXPECT_EQ(reply.body.find("readings"), std::string::npos);
        }
        if (test.status == 400 && test.contentType == "application/json") {
            EXPECT_EQ(jsonOf(reply.body)[QStringLiteral("error")].toString(),
                      QStringLiteral("range must be 24h, 7d or 30d"));
        }
    }
}

TEST(HistoryHttpTest, TheServerReadsWhileAnotherProgramHoldsTheWriteLock) {
    HistoryServerFixture fixture(false);
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(fixture.HistoryFile().toUtf8().constData(), &holder), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(holder, "BEGIN IMMEDIATE; DELETE FROM outages;", nullptr, nullptr, nullptr),
        SQLITE_OK);
    const auto before = std::chrono::steady_clock::now();
    const auto reply = curl("'" + fixture.Url("/api/history?range=7d") + "'");
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(jsonOf(reply.body)[QStringLiteral("outages")].toArray().size(), 1)
        << "what is not committed is not seen";
    sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_EQ(
        jsonOf(
            curl("'" + fixture.Url("/api/history?range=7d") + "'").body)[QStringLiteral("outages")]
            .toArray()
            .size(),
        0)
        << "a commit of another connection is read at the next request";
}

TEST(HistoryHttpTest, AFileStartedAnewIsFollowed) {
    HistoryServerFixture fixture(false);
    const auto outagesNow = [&] {
        return jsonOf(curl("'" + fixture.Url("/api/history?range=7d") + "'")
                          .body)[QStringLiteral("outages")]
            .toArray()
            .size();
    };
    ASSERT_EQ(outagesNow(), 1);
    // As when the store sets a corrupt file aside: renamed, and a new one at the same path.
    fixture.store.reset();
    for (const char* suffix : {"", "-wal", "-shm"}) {
        QFile::rename(fixture.HistoryFile() + QLatin1String(suffix),
                      fixture.HistoryFile() + QStringLiteral(".set-aside") + QLatin1String(suffix));
    }
    fixture.store = std::make_unique<zorvanta::history::HistoryStore>(fixture.HistoryFile(),
                                                                      fixture.clock, nullptr);
    fixture.store->Flush();
    EXPECT_EQ(outagesNow(), 0);
}

TEST(HistoryHttpTest, WithoutAFileTheHistoryIsUnavailable) {
    HistoryServerFixture fixture(false);
    fixture.store.reset();
    QFile::remove(fixture.HistoryFile());
    QFile::remove(fixture.HistoryFile() + QStringLiteral("-wal"));
    QFile::remove(fixture.HistoryFile() + QStringLiteral("-shm"));
    const auto api = curl("'" + fixture.Url("/api/history") + "'");
    EXPECT_EQ(api.status, 503);
    EXPECT_EQ(jsonOf(api.body)[QStringLiteral("error")].toString(),
              QStringLiteral("no history can be read"));
    EXPECT_EQ(curl("'" + fixture.Url("/history") + "'").status, 503);
}

} // namespace
