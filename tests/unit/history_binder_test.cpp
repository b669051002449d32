// The program's side of the history: the published snapshots become readings, and the
// power-fail sequence's plan becomes the outage's action before the sequence acts.
#include "Fakes.h"
#include "HistoryBinder.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace zorvanta;

namespace {

// 2027-01-15 08:00:00 UTC
constexpr std::int64_t kStart = 1'800'000'000;

monitoring::ReadingsSnapshot pollAt(std::int64_t time, bool powerFail) {
    monitoring::ReadingsSnapshot snapshot;
    snapshot.ReadingTime = QDateTime::fromSecsSinceEpoch(time, QTimeZone::utc());
    snapshot.LastPollSucceeded = true;
    snapshot.Readings.InputVoltage = powerFail ? QStringLiteral("000.0") : QStringLiteral("230.0");
    snapshot.Readings.BatteryVoltage = QStringLiteral("13.1");
    snapshot.Readings.StatusBits =
        powerFail ? QStringLiteral("10001001") : QStringLiteral("00001001");
    snapshot.Readings.StatusFlags[0] = powerFail;
    return snapshot;
}

TEST(HistoryBinderTest, PollsBecomeReadingsAndThePlanBecomesTheOutagesAction) {
    QTemporaryDir folder;
    zorvanta::testing::SettableClock clock(kStart);
    std::vector<QString> log;
    app::HistoryBinder binder(folder.filePath(QStringLiteral("history.sqlite3")), clock,
                              [&log](const QString& line) { log.push_back(line); });
    binder.SnapshotPublished(pollAt(kStart, false));
    monitoring::ReadingsSnapshot failed = pollAt(kStart + 3, true);
    failed.LastPollSucceeded = false;
    binder.SnapshotPublished(failed);
    EXPECT_TRUE(binder.Store().Outages().empty()) << "a failed poll shows nothing";
    binder.SnapshotPublished(pollAt(kStart + 6, true));
    ASSERT_EQ(binder.Store().Outages().size(), 1u);
    EXPECT_EQ(binder.Store().Outages()[0].started, kStart + 6);

    using Step = power::ActionPlan::SystemStep;
    struct Case {
        power::ActionPlan plan;
        std::optional<std::string> action;
    };
    const Case cases[] = {
        {{true, std::nullopt, Step::None}, "Program"},
        {{false, "S01\r", Step::None}, "Program"}, // the UPS command alone names nothing new
        {{true, "S01\r", Step::Shutdown}, "Shutdown"},
        {{false, std::nullopt, Step::Hibernate}, "Hibernate"},
        {{true, std::nullopt, Step::Suspend}, "Suspend"},
    };
    for (const Case& test : cases) {
        binder.ActionAboutToRun(test.plan);
        EXPECT_EQ(binder.Store().Outages()[0].action, test.action) << *test.action;
    }

    clock.set(kStart + 60);
    binder.SnapshotPublished(pollAt(kStart + 9, true));
    binder.Store().Flush();
    const auto buckets = binder.Store().ReadingsOver(kStart, kStart + 60, 60);
    ASSERT_EQ(buckets.size(), 3u);
    EXPECT_EQ(buckets[0][history::Series::InputVoltage]->max, 230.0);
    EXPECT_EQ(buckets[1][history::Series::InputVoltage]->max, 0.0);
    EXPECT_TRUE(log.empty());
}

} // namespace
