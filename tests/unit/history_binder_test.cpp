// The program's side of the history: the published snapshots become readings, and the
// power-fail sequence's plan becomes the outage's action before the sequence acts.
#include "Fakes.h"
#include "HistoryBinder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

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

// The totals reach the snapshot from the main thread as they change, so that /metrics never
// waits on the file: an outage counts at its first poll and its time grows with every publish,
// failed polls included, until the mains are back.
TEST(HistoryBinderTest, OutageTotalsArePublishedIntoTheSnapshotAsTheyChange) {
    QTemporaryDir folder;
    zorvanta::testing::SettableClock clock(kStart);
    app::HistoryBinder binder(folder.filePath(QStringLiteral("history.sqlite3")), clock,
                              [](const QString&) {});
    monitoring::SnapshotStore snapshots;
    // As the program publishes: the snapshot first, then the history sees it.
    const auto publish = [&](std::int64_t time, monitoring::ReadingsSnapshot snapshot) {
        clock.set(time);
        snapshots.Publish(std::move(snapshot));
        binder.SnapshotPublished(*snapshots.Latest());
        return snapshots.Latest()->Outages;
    };
    using Totals = std::optional<monitoring::OutageTotals>;
    binder.PublishTotalsTo(snapshots);
    EXPECT_EQ(snapshots.Latest()->Outages, Totals({0, 0}));

    EXPECT_EQ(publish(kStart, pollAt(kStart, false)), Totals({0, 0}));
    EXPECT_EQ(publish(kStart + 10, pollAt(kStart + 10, true)), Totals({1, 0}));
    monitoring::ReadingsSnapshot failed = pollAt(kStart + 40, true);
    failed.LastPollSucceeded = false;
    EXPECT_EQ(publish(kStart + 40, failed), Totals({1, 30}));
    EXPECT_EQ(publish(kStart + 70, pollAt(kStart + 70, false)), Totals({1, 60}));
    EXPECT_EQ(publish(kStart + 500, pollAt(kStart + 500, false)), Totals({1, 60}));

    // The sequence's action starts an outage when the polls have not shown one.
    clock.set(kStart + 600);
    binder.ActionAboutToRun({true, std::nullopt, power::ActionPlan::SystemStep::None});
    EXPECT_EQ(snapshots.Latest()->Outages, Totals({2, 60}));
    EXPECT_EQ(publish(kStart + 605, failed), Totals({2, 65}));
    // The reading that sees the mains back can be older than the clock at the last publish
    // during the outage: the counter stays where it was rather than going back.
    EXPECT_EQ(publish(kStart + 620, failed), Totals({2, 80}));
    clock.set(kStart + 621);
    snapshots.Publish(pollAt(kStart + 615, false));
    binder.SnapshotPublished(*snapshots.Latest());
    EXPECT_EQ(snapshots.Latest()->Outages, Totals({2, 80}));

    // Without a file there are no totals to tell.
    QFile blocker(folder.filePath(QStringLiteral("not-a-folder")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    app::HistoryBinder withoutFile(folder.filePath(QStringLiteral("not-a-folder/history.sqlite3")),
                                   clock, [](const QString&) {});
    withoutFile.PublishTotalsTo(snapshots);
    EXPECT_FALSE(snapshots.Latest()->Outages.has_value());
}

} // namespace

namespace {

// A small tmpfs of its own, mounted while the test runs (root only: the test is skipped
// elsewhere).
class SmallDisk {
public:
    SmallDisk() {
        if (::geteuid() != 0) {
            return;
        }
        const QByteArray path = QFile::encodeName(folder_.path());
        mounted_ = ::mount("tmpfs", path.constData(), "tmpfs", 0, "size=256k,mode=0700") == 0;
    }
    ~SmallDisk() {
        if (mounted_) {
            ::umount2(QFile::encodeName(folder_.path()).constData(), MNT_DETACH);
        }
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Mounted() const { return mounted_; }
    QString File(const QString& name) const { return folder_.filePath(name); }
    // Takes what room is left.
    void Fill() {
        QFile filler(File(QStringLiteral("filler")));
        filler.open(QIODevice::WriteOnly);
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    void Free() { QFile::remove(File(QStringLiteral("filler"))); }

private:
    QTemporaryDir folder_;
    bool mounted_ = false;
};

// A full disk keeps the file and its totals: the outage that begins and ends meanwhile is
// counted at once and written with the readings once there is room, and the counters never
// go back to 0.
TEST(HistoryBinderTest, AFullDiskKeepsTheFileAndItsCountersGoOn) {
    SmallDisk disk;
    if (!disk.Mounted()) {
        GTEST_SKIP() << "a tmpfs cannot be mounted here";
    }
    zorvanta::testing::SettableClock clock(kStart);
    std::vector<QString> log;
    app::HistoryBinder binder(disk.File(QStringLiteral("history.sqlite3")), clock,
                              [&log](const QString& line) { log.push_back(line); });
    monitoring::SnapshotStore snapshots;
    binder.PublishTotalsTo(snapshots);
    const auto publish = [&](std::int64_t time, bool powerFail) {
        clock.set(time);
        snapshots.Publish(pollAt(time, powerFail));
        binder.SnapshotPublished(*snapshots.Latest());
        return snapshots.Latest()->Outages;
    };
    publish(kStart, true);
    EXPECT_EQ(publish(kStart + 30, false), (monitoring::OutageTotals{1, 30}));

    disk.Fill();
    std::int64_t time = kStart + 60;
    for (; time < kStart + 600; time += 5) {
        const bool onBattery = time >= kStart + 200 && time < kStart + 300;
        const auto totals = publish(time, onBattery);
        ASSERT_TRUE(totals.has_value()) << time;
        EXPECT_GE(totals->Count, 1) << time;
    }
    EXPECT_EQ(snapshots.Latest()->Outages, (monitoring::OutageTotals{2, 130}));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], QStringLiteral("History file cannot be written (database or disk is full): "
                                     "the readings wait in memory until it can"));

    disk.Free();
    publish(time, false);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1], QStringLiteral("History file written again"));
    EXPECT_EQ(snapshots.Latest()->Outages, (monitoring::OutageTotals{2, 130}));
    const auto outages = binder.Store().Outages();
    ASSERT_EQ(outages.size(), 2u);
    EXPECT_EQ(outages[0].started, kStart + 200);
    EXPECT_EQ(outages[0].ended, kStart + 300);
    binder.Store().Flush();
    const auto buckets = binder.Store().ReadingsOver(kStart, time + 1, 1);
    ASSERT_EQ(buckets.size(), 1u);
    EXPECT_EQ(QDir(disk.File({})).entryList({QStringLiteral("*set-aside*")}), QStringList());
}

} // namespace
