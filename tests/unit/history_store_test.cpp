// The history file on a real SQLite file in a temporary folder: its layout, the batching of
// writes by the clock, the outage rows, the thinning of old rows, the queries for charts, and
// the files that fail: corrupt, locked, full, unwritable, or cut off by a kill.
#include "Fakes.h"
#include "HistoryReader.h"
#include "HistoryStore.h"
#include "OrdinaryUser.h"
#include "SnapshotReading.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <poll.h>
#include <random>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace zorvanta::history;
using zorvanta::testing::SettableClock;

namespace {

// 2027-01-15 08:00:00 UTC, the start of a minute.
constexpr std::int64_t kStart = 1'800'000'000;

// A complete poll on mains power except for the temperature, which stays unset so that a missing
// value is present in ordinary rows too. The input voltage can be chosen to place a dip.
HistoryReading mainsReading(std::int64_t time, double inputVoltage = 230.0) {
    HistoryReading reading;
    reading.time = time;
    reading.inputVoltage = inputVoltage;
    reading.inputFaultVoltage = 230.0;
    reading.outputVoltage = 229.5;
    reading.loadPercent = 37;
    reading.inputFrequency = 50.0;
    reading.batteryVoltage = 13.6;
    reading.batteryCharge = 97.5;
    reading.flags = "00001001";
    return reading;
}

// Sets the powerFail field as well as the first character of the flags text. They are separate
// fields: a test may change the text alone, as the minute-row test does, without marking a power
// failure.
HistoryReading batteryReading(std::int64_t time, double batteryVoltage, double charge) {
    HistoryReading reading = mainsReading(time, 0.0);
    reading.batteryVoltage = batteryVoltage;
    reading.batteryCharge = charge;
    reading.flags = "10001001";
    reading.powerFail = true;
    return reading;
}

using Row = std::vector<std::optional<std::string>>;

// A connection of our own to the same file, as a user's SQLite tool would open it.
class Peer {
public:
    // Creates the file when it is not there, but not its folder, so a test that comes before the
    // store must make the folder first. No busy timeout is set: a statement that meets another
    // connection's lock fails at once instead of waiting.
    explicit Peer(const QString& path) {
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    }
    ~Peer() { sqlite3_close_v2(db_); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // Returns every column as text, whatever its type, so a REAL of 230 compares as "230.0" and an
    // INTEGER as "37". SQL NULL becomes nullopt, which keeps it apart from an empty string. A
    // statement that cannot be prepared fails the test and gives no rows.
    std::vector<Row> rows(const std::string& sql) const {
        std::vector<Row> result;
        sqlite3_stmt* statement = nullptr;
        const int prepared = sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr);
        EXPECT_EQ(prepared, SQLITE_OK) << sql << ": " << sqlite3_errmsg(db_);
        while (prepared == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW) {
            Row row;
            for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                // SQLite returns a null pointer for NULL, and the text it returns otherwise lasts
                // only until the next step, so it is copied into the row here.
                const auto* text = sqlite3_column_text(statement, column);
                row.push_back(text ? std::optional<std::string>(reinterpret_cast<const char*>(text))
                                   : std::nullopt);
            }
            result.push_back(std::move(row));
        }
        sqlite3_finalize(statement);
        return result;
    }
    std::string value(const std::string& sql) const {
        const auto result = rows(sql);
        return result.empty() || result[0].empty() ? "<none>" : result[0][0].value_or("NULL");
    }
    // Runs one or more statements separated by semicolons and returns SQLite's result code. A
    // transaction begun here stays open on this connection, which is how the tests hold a lock
    // until they execute ROLLBACK.
    int execute(const std::string& sql) const {
        return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
    }

private:
    sqlite3* db_ = nullptr;
};

// Each test gets its own temporary folder, a clock that moves only when it is set, and one log
// shared by all stores it opens. The log is not cleared when a store closes, so the expected sizes
// count the lines of all the runs in a test.
class HistoryStoreTest : public ::testing::Test {
protected:
    // Two folders deep, and neither exists at first: opening the store has to create them.
    QString path() const {
        return folder.filePath(QStringLiteral("Tallorick/Zorvanta/history.sqlite3"));
    }
    // Closing a store writes what still waits in it. That makes openStore()->Record(...) a
    // complete short run that leaves its reading in the file, and openStore().reset() a way to
    // create or migrate the file only.
    std::unique_ptr<HistoryStore> openStore() {
        return std::make_unique<HistoryStore>(path(), clock,
                                              [this](const QString& line) { log.push_back(line); });
    }
    QStringList filesBeside() const {
        return QDir(QFileInfo(path()).absolutePath()).entryList(QDir::Files, QDir::Name);
    }
    // Opens a new connection each time, so it sees committed rows only; readings that still wait
    // in the store are not counted.
    std::string count(const std::string& table) const {
        return Peer(path()).value("SELECT count(*) FROM " + table);
    }

    QTemporaryDir folder;
    SettableClock clock{kStart};
    std::vector<QString> log;
};

// Keeps the permission bits and drops the file type. A file that cannot be examined gives 0, which
// no expected mode equals.
mode_t modeOf(const QString& path) {
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

TEST_F(HistoryStoreTest, ANewFileHasTheDocumentedTablesInWriteAheadModeForItsOwnerOnly) {
    const auto store = openStore();
    ASSERT_TRUE(store->IsOpen());
    EXPECT_TRUE(log.empty());
    Peer peer(path());
    EXPECT_EQ(peer.value("PRAGMA user_version"), "3");
    EXPECT_EQ(peer.value("PRAGMA journal_mode"), "wal");
    const auto columns = [&peer](const std::string& table) {
        std::string text;
        // In table_info, column 1 is the name, 2 the declared type, 3 the NOT NULL mark and 5 the
        // place in the primary key. Computed columns of a view have no declared type, which is why
        // names such as input_voltage are followed by a space and a comma in the expected text.
        for (const Row& row : peer.rows("PRAGMA table_info(" + table + ")")) {
            text += *row[1] + " " + *row[2] + (row[3] == "1" ? " NOT NULL" : "") +
                    (row[5] == "1" ? " PRIMARY KEY" : "") + ", ";
        }
        return text;
    };
    EXPECT_EQ(columns("readings"),
              "time INTEGER PRIMARY KEY, input_voltage REAL, input_fault_voltage REAL, "
              "output_voltage REAL, load_percent INTEGER, input_frequency REAL, "
              "battery_voltage REAL, temperature REAL, battery_charge REAL, flags TEXT, ");
    EXPECT_EQ(columns("outages"), "id INTEGER PRIMARY KEY, started INTEGER NOT NULL, "
                                  "ended INTEGER, lowest_battery_voltage REAL, "
                                  "lowest_charge REAL, action TEXT, ");
    EXPECT_EQ(columns("readings_per_minute"),
              "time INTEGER, samples INTEGER, input_voltage , input_voltage_min , "
              "input_voltage_max , input_fault_voltage , output_voltage , load_percent , "
              "input_frequency , battery_voltage , temperature , battery_charge , flags TEXT, ");
    EXPECT_EQ(columns("readings_per_hour"),
              "time INTEGER, samples INTEGER, input_voltage , input_voltage_min , "
              "input_voltage_max , input_fault_voltage , input_fault_voltage_min , "
              "input_fault_voltage_max , output_voltage , output_voltage_min , "
              "output_voltage_max , load_percent , load_percent_min , load_percent_max , "
              "input_frequency , input_frequency_min , input_frequency_max , battery_voltage , "
              "battery_voltage_min , battery_voltage_max , temperature , temperature_min , "
              "temperature_max , battery_charge , battery_charge_min , battery_charge_max , "
              "flags TEXT, ");
    EXPECT_EQ(modeOf(path()), 0600u);
    EXPECT_EQ(modeOf(QFileInfo(path()).absolutePath()), 0700u);
    // The -wal and -shm files hold the same readings or point to them, so they need the same
    // narrow mode. They are checked while the store is open because SQLite removes them when the
    // last connection closes.
    EXPECT_EQ(modeOf(path() + QStringLiteral("-wal")), 0600u);
    EXPECT_EQ(modeOf(path() + QStringLiteral("-shm")), 0600u);
}

TEST_F(HistoryStoreTest, AnOlderFileIsMigratedAndKeptWhileALaterOneIsSetAside) {
    QDir().mkpath(QFileInfo(path()).absolutePath());
    {
        // An empty SQLite file of version 0 that another program left readable for all.
        Peer peer(path());
        // A file that never had its version set reports user_version 0. The extra table shows that
        // migrating adds to a file and does not replace it.
        ASSERT_EQ(peer.execute("CREATE TABLE notes(text TEXT); INSERT INTO notes VALUES('kept')"),
                  SQLITE_OK);
    }
    ::chmod(QFile::encodeName(path()).constData(), 0644);
    openStore().reset();
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(modeOf(path()), 0600u);
    EXPECT_EQ(Peer(path()).value("PRAGMA user_version"), "3");
    EXPECT_EQ(Peer(path()).value("SELECT text FROM notes"), "kept");

    // Version 7 is higher than the 3 this store writes. It cannot know that layout, so it has to
    // move the file away unchanged and not write into it.
    ASSERT_EQ(Peer(path()).execute("PRAGMA user_version = 7"), SQLITE_OK);
    const auto store = openStore();
    ASSERT_TRUE(store->IsOpen());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].startsWith(
        QStringLiteral("History file set aside as history.sqlite3.set-aside-20270115T080000 "
                       "(written by a later version of the program (schema 7)); "
                       "a new one is started")))
        << log[0].toStdString();
    // The suffix is the store's clock in UTC: kStart is 08:00:00, hence T080000.
    const QString aside = path() + QStringLiteral(".set-aside-20270115T080000");
    EXPECT_EQ(Peer(aside).value("PRAGMA user_version"), "7");
    EXPECT_EQ(Peer(path()).value("PRAGMA user_version"), "3");
}

TEST_F(HistoryStoreTest, ReadingsAreCommittedOnceAMinuteByTheClock) {
    const auto store = openStore();
    // Eleven readings, from second 5 to second 55, all within the first minute, so none may reach
    // the file yet.
    for (std::int64_t second = 5; second < 60; second += 5) {
        clock.set(kStart + second);
        store->Record(mainsReading(kStart + second));
    }
    EXPECT_EQ(count("readings"), "0") << "written before the minute was over";
    // Two polls within one second leave the later one.
    clock.set(kStart + 60);
    // The twelfth reading arrives as the minute ends and is committed together with the eleven
    // before it, hence 12.
    store->Record(mainsReading(kStart + 60, 231.0));
    EXPECT_EQ(count("readings"), "12");
    // Has the same second as the reading before it, and time is the primary key. The row already
    // committed with 231.0 is replaced at the next write, so the count grows only by the sparse
    // reading.
    store->Record(mainsReading(kStart + 60, 232.0));
    clock.set(kStart + 119);
    // Only the time is set; each missing value must become NULL and not 0, which would look like a
    // real measurement.
    HistoryReading sparse;
    sparse.time = kStart + 119;
    store->Record(sparse);
    EXPECT_EQ(count("readings"), "12");
    store->Flush();
    const auto rows =
        Peer(path()).rows("SELECT * FROM readings WHERE time >= " + std::to_string(kStart + 60));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (Row{std::to_string(kStart + 60), "232.0", "230.0", "229.5", "37", "50.0",
                            "13.6", std::nullopt, "97.5", "00001001"}));
    EXPECT_EQ(rows[1], (Row{std::to_string(kStart + 119), std::nullopt, std::nullopt, std::nullopt,
                            std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                            std::nullopt}));
}

TEST_F(HistoryStoreTest, AnOutageIsWrittenAtOnceAtItsStartItsActionAndItsEnd) {
    const auto store = openStore();
    const auto outageRows = [this] {
        return Peer(path()).rows("SELECT started, ended, lowest_battery_voltage, lowest_charge,"
                                 " action FROM outages");
    };
    clock.set(kStart + 10);
    store->Record(mainsReading(kStart + 10));
    clock.set(kStart + 20);
    // The first reading with a power failure opens the outage and forces a commit although no
    // minute has ended. The reading at second 10, still waiting, is written in the same step.
    store->Record(batteryReading(kStart + 20, 12.8, 80.0));
    EXPECT_EQ(outageRows(), (std::vector<Row>{{std::to_string(kStart + 20), std::nullopt, "12.8",
                                               "80.0", std::nullopt}}));
    EXPECT_EQ(count("readings"), "2") << "the readings before it go with it";

    clock.set(kStart + 30);
    store->Record(batteryReading(kStart + 30, 12.1, 70.0));
    EXPECT_EQ(outageRows()[0][2], "12.8") << "the lows wait for the minute";
    ASSERT_EQ(store->Outages().size(), 1u);
    // Outages() adds what is in memory to what is in the file: the file still has 80.0 while the
    // answer is already 70.0.
    EXPECT_EQ(store->Outages()[0].lowestCharge, 70.0) << "the store knows them already";
    // An action is written at once because the program may be about to shut the system down. The
    // lows that were waiting go with it, so the charge in the row moves from 80.0 to 70.0.
    store->RecordAction(OutageAction::Hibernate);
    EXPECT_EQ(outageRows()[0][4], "Hibernate");
    EXPECT_EQ(outageRows()[0][3], "70.0");
    clock.set(kStart + 100);
    EXPECT_EQ(store->Totals()->onBatterySeconds, 80) << "the outage in progress counts to now";

    clock.set(kStart + 110);
    // Higher than the lows so far, 12.1 and 70.0, so neither may change: the row keeps the minimum
    // and not the latest value.
    store->Record(batteryReading(kStart + 110, 12.5, 75.0));
    clock.set(kStart + 120);
    store->Record(mainsReading(kStart + 120));
    EXPECT_EQ(outageRows(),
              (std::vector<Row>{{std::to_string(kStart + 20), std::to_string(kStart + 120), "12.1",
                                 "70.0", "Hibernate"}}));

    // An action with no outage known (the poll that showed it was not kept) starts one now.
    clock.set(kStart + 200);
    store->RecordAction(OutageAction::Shutdown);
    const std::vector<OutageRecord> outages = store->Outages();
    // Newest first: index 0 is the outage just started by the action, index 1 the earlier one.
    ASSERT_EQ(outages.size(), 2u);
    EXPECT_EQ(outages[0].started, kStart + 200);
    EXPECT_EQ(outages[0].action, "Shutdown");
    EXPECT_FALSE(outages[0].ended.has_value());
    EXPECT_EQ(outages[1].started, kStart + 20);
    clock.set(kStart + 230);
    const OutageTotals totals = *store->Totals();
    EXPECT_EQ(totals.count, 2);
    // The closed outage ran from second 20 to 120, which is 100 s. The open one began at 200 and
    // counts up to the clock at 230, which adds 30 s.
    EXPECT_EQ(totals.onBatterySeconds, 100 + 30);
}

TEST_F(HistoryStoreTest, AnOutageLeftOpenByTheLastRunEndsWithItsLastReading) {
    // Creates the file with its tables and closes it again, so that rows can be planted as an
    // interrupted run would have left them.
    openStore().reset();
    // A run stopped during an outage: its last poll is a minute row, or still a poll.
    const std::string started = std::to_string(kStart + 5);
    ASSERT_EQ(Peer(path()).execute("INSERT INTO outages(started) VALUES(" + started +
                                   ");"
                                   "INSERT INTO minute_tenths(time, samples) VALUES(" +
                                   std::to_string(kStart + 60) + ", 1);"),
              SQLITE_OK);
    openStore().reset();
    // A minute row is stamped with the start of its minute and covers all of it. The row at second
    // 60 reaches to 60 + 59 = 119, which becomes the end of the outage.
    EXPECT_EQ(Peer(path()).value("SELECT ended FROM outages"), std::to_string(kStart + 119));

    // This time the last trace is a poll. A poll has an exact time, so the end is that time, 700,
    // and not the end of its minute.
    ASSERT_EQ(Peer(path()).execute("INSERT INTO outages(started) VALUES(" +
                                   std::to_string(kStart + 600) +
                                   ");"
                                   "INSERT INTO readings(time) VALUES(" +
                                   std::to_string(kStart + 700) + ");"),
              SQLITE_OK);
    const auto store = openStore();
    const auto outages = store->Outages();
    ASSERT_EQ(outages.size(), 2u);
    EXPECT_EQ(outages[0].ended, kStart + 700);
    EXPECT_EQ(outages[1].ended, kStart + 119) << "an outage closed stays as it was";
}

TEST_F(HistoryStoreTest, EachMinuteBecomesARowWhenItIsOverAndOldRowsGo) {
    const auto store = openStore();
    // Minute 0: six polls, a dip and a power-fail bit; minute 1: one poll without numbers.
    const std::vector<double> volts = {230.0, 231.0, 180.4, 232.0, 229.0, 230.0};
    // The six voltages add up to 1332.4, a mean of 222.07 that is kept as 222.1; the dip to 180.4
    // survives as the minimum. The flags are combined bit by bit, so 10000000 and 00000001 give
    // 10000001. The temperature is averaged over the one poll that has it.
    for (std::size_t index = 0; index < volts.size(); ++index) {
        const std::int64_t time = kStart + 10 * static_cast<std::int64_t>(index);
        HistoryReading reading = mainsReading(time, volts[index]);
        reading.flags = index == 2 ? "10000000" : "00000001";
        reading.temperature = index == 0 ? std::optional<double>(25.0) : std::nullopt;
        clock.set(time);
        store->Record(reading);
    }
    HistoryReading empty;
    empty.time = kStart + 60;
    clock.set(kStart + 60);
    // The first poll of the next minute closes minute 0. With no numbers of its own, it later
    // gives a row that has a sample count and otherwise NULLs.
    store->Record(empty);
    const auto minutes = [this] {
        return Peer(path()).rows("SELECT * FROM readings_per_minute");
    };
    ASSERT_EQ(minutes().size(), 1u) << "the minute under way waits for its end";
    EXPECT_EQ(minutes()[0], (Row{std::to_string(kStart), "6", "222.1", "180.4", "232.0", "230.0",
                                 "229.5", "37.0", "50.0", "13.6", "25.0", "97.5", "10000001"}));
    store->Flush();
    ASSERT_EQ(minutes().size(), 2u) << "closing writes the minute under way as far as it went";
    EXPECT_EQ(minutes()[1],
              (Row{std::to_string(kStart + 60), "1", std::nullopt, std::nullopt, std::nullopt,
                   std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                   std::nullopt, std::nullopt, std::nullopt}));
    // A poll that comes late (the clock was set back) is counted into its minute.
    store->Record(mainsReading(kStart + 55, 230.0));
    store->Flush();
    EXPECT_EQ(minutes()[0][1], "7");
    // Six polls of minute 0, one of minute 1 and the late one.
    EXPECT_EQ(count("readings"), "8");

    // The limit is now kStart + 60. Rows before it go and the poll exactly at it stays; 60 s later
    // that one goes too, while both minute rows remain.
    clock.set(kStart + HistoryStore::kPollRowsKeptSeconds + 60);
    store->Flush();
    EXPECT_EQ(count("readings"), "1") << "only the minute that is not yet two days old stays";
    clock.set(kStart + HistoryStore::kPollRowsKeptSeconds + 120);
    store->Flush();
    EXPECT_EQ(count("readings"), "0");
    EXPECT_EQ(minutes().size(), 2u);

    // The same limit for minute rows, with a longer time to live: first minute 0 goes, then minute
    // 1.
    clock.set(kStart + HistoryStore::kMinuteRowsKeptSeconds + 60);
    store->Flush();
    EXPECT_EQ(count("minute_tenths"), "1");
    clock.set(kStart + HistoryStore::kMinuteRowsKeptSeconds + 120);
    store->Flush();
    EXPECT_EQ(count("minute_tenths"), "0");
}

TEST_F(HistoryStoreTest, ARangeComesInAtMostTheBucketsAskedWithEveryDipKept) {
    const auto store = openStore();
    // Three days at one poll a minute: the first day becomes minutes, the rest stays polls.
    constexpr std::int64_t kDays = 3;
    for (std::int64_t time = kStart; time < kStart + kDays * 86400; time += 60) {
        // One dip lies an hour into the first day, which will be thinned to minute rows. The other
        // lies two days and two hours in, where the polls are still kept.
        const bool dip = time == kStart + 3600 || time == kStart + 2 * 86400 + 7200;
        HistoryReading reading = mainsReading(time, dip ? 170.0 : 230.0);
        reading.temperature = std::nullopt;
        store->Record(reading);
    }
    clock.set(kStart + kDays * 86400);
    store->Flush();
    ASSERT_NE(count("minute_tenths"), "0");
    ASSERT_NE(count("readings"), "0");

    const std::int64_t end = kStart + kDays * 86400;
    struct Case {
        std::size_t maxBuckets;
        std::size_t expected;
    };
    // The bucket width is the range divided by the number asked for, rounded up to whole seconds.
    // 259200 s in 1000 buckets gives 260 s, and 997 of those cover the range. For 100000 the width
    // is 3 s, but there are only 4320 polls, and buckets without a reading are left out.
    for (const Case& test : {Case{1000, 997}, Case{7, 7}, Case{1, 1}, Case{100000, 4320}}) {
        const auto buckets = store->ReadingsOver(kStart, end, test.maxBuckets);
        ASSERT_EQ(buckets.size(), test.expected) << test.maxBuckets;
        double lowest = 1e9;
        for (const ReadingBucket& bucket : buckets) {
            ASSERT_TRUE(bucket[Series::InputVoltage].has_value());
            lowest = std::min(lowest, bucket[Series::InputVoltage]->min);
            EXPECT_FALSE(bucket[Series::Temperature].has_value());
            EXPECT_NEAR(bucket[Series::BatteryVoltage]->mean, 13.6, 1e-9);
            // The same division, rounded up, as an upper limit for the width of a bucket; the last
            // one may be shorter.
            EXPECT_LE(bucket.end - bucket.start,
                      (end - kStart + static_cast<std::int64_t>(test.maxBuckets) - 1) /
                          static_cast<std::int64_t>(test.maxBuckets));
        }
        EXPECT_DOUBLE_EQ(lowest, 170.0) << test.maxBuckets;
    }
    // Both dips show, the old one from a minute row and the new one from a poll.
    const auto hours = store->ReadingsOver(kStart, end, kDays * 24);
    ASSERT_EQ(hours.size(), 72u);
    EXPECT_DOUBLE_EQ(hours[1][Series::InputVoltage]->min, 170.0);
    EXPECT_DOUBLE_EQ(hours[1][Series::InputVoltage]->max, 230.0);
    // Hour 1 has 59 polls of 230 V and one of 170 V: (59 * 230 + 170) / 60 = 229. This holds only
    // if each minute row has its proper weight.
    EXPECT_NEAR(hours[1][Series::InputVoltage]->mean, 229.0, 1e-9);
    // Two days and two hours is hour 50, the dip that is still held as a poll.
    EXPECT_DOUBLE_EQ(hours[50][Series::InputVoltage]->min, 170.0);
    EXPECT_DOUBLE_EQ(hours[2][Series::InputVoltage]->min, 230.0);

    // A range with a gap leaves its empty buckets out; an empty range gives nothing.
    EXPECT_EQ(store->ReadingsOver(end - 3600, end + 3600, 2).size(), 1u);
    EXPECT_TRUE(store->ReadingsOver(end, end, 10).empty());
    EXPECT_TRUE(store->ReadingsOver(kStart, end, 0).empty());
}

TEST_F(HistoryStoreTest, EachHourIsRolledUpFromItsMinutesAsTheyAreWrittenAndGoesWithThem) {
    const auto store = openStore();
    // Two hours and a half at one poll every 20 s, the input voltage at 220, 230 and 240 V in
    // turn; in the second hour the charge dips to 40 % for one poll (its minute's mean is
    // 78.3 %) and the temperature is missing for a minute.
    constexpr std::int64_t kEnd = kStart + 9000;
    for (std::int64_t time = kStart; time < kEnd; time += 20) {
        // kStart is a whole minute, so time % 60 runs through 0, 20 and 40 and the voltage through
        // 220, 230 and 240. The temperature below runs through 25, 27 and 26, so the mean of a
        // full minute is 26.0.
        HistoryReading reading = mainsReading(time, 220.0 + static_cast<double>(time % 60) / 2);
        reading.temperature = time >= kStart + 4200 && time < kStart + 4260
                                  ? std::nullopt
                                  : std::optional<double>(25.0 + static_cast<double>(time % 3));
        // One poll at 40 makes its minute's mean (97.5 + 97.5 + 40) / 3 = 78.3. The hour is made
        // from minute rows, which keep a minimum and maximum for the input voltage only, so the
        // lowest charge of that hour is 78.3 and not 40.
        reading.batteryCharge = time == kStart + 5000 ? 40.0 : 97.5;
        clock.set(time);
        store->Record(reading);
    }
    const auto hours = [this] {
        return Peer(path()).rows(
            "SELECT time - " + std::to_string(kStart) +
            ", samples, input_voltage, input_voltage_min, input_voltage_max, temperature,"
            " temperature_min, temperature_max, battery_charge, battery_charge_min,"
            " battery_charge_max, flags FROM readings_per_hour");
    };
    // The hour under way is there as far as its minutes are over.
    const std::vector<Row> expected = {
        Row{"0", "180", "230.0", "220.0", "240.0", "26.0", "26.0", "26.0", "97.5", "97.5", "97.5",
            "00001001"},
        Row{"3600", "180", "230.0", "220.0", "240.0", "26.0", "26.0", "26.0", "97.2", "78.3",
            "97.5", "00001001"},
        Row{"7200", "87", "230.0", "220.0", "240.0", "26.0", "26.0", "26.0", "97.5", "97.5", "97.5",
            "00001001"},
    };
    // The last row has 87 samples: the minute from second 8940 is still under way, and 1740 s at
    // one poll every 20 s gives 87. The three polls of that minute are added once it is over.
    EXPECT_EQ(hours(), expected);
    // Each hour agrees with the minutes it is made of.
    EXPECT_EQ(Peer(path()).value(
                  "SELECT count(*) FROM readings_per_hour h WHERE samples != (SELECT sum(samples)"
                  " FROM readings_per_minute m WHERE m.time / 3600 * 3600 = h.time)"),
              "0");

    clock.set(kStart + HistoryStore::kMinuteRowsKeptSeconds + 3600);
    store->Flush();
    EXPECT_EQ(count("hour_tenths"), "2") << "the first hour's last minute is gone";
    // The limit is now one minute into the third hour. The second hour has lost its last minute
    // and goes; the third still has minutes and stays.
    clock.set(kStart + HistoryStore::kMinuteRowsKeptSeconds + 7200 + 60);
    store->Flush();
    EXPECT_EQ(count("hour_tenths"), "1");
}

TEST_F(HistoryStoreTest, AFileOfVersionOneGetsItsHourRowsFromTheMinutesItHolds) {
    {
        const auto store = openStore();
        for (std::int64_t time = kStart; time < kStart + 7200; time += 30) {
            store->Record(mainsReading(time, time == kStart + 3990 ? 150.0 : 230.0));
        }
        // Set before the store closes at the end of the block, so the last minute counts as over
        // and both hours are complete in the file.
        clock.set(kStart + 7200);
    }
    // The file as the first version left it: minutes, no hours, no battery tests.
    ASSERT_EQ(Peer(path()).execute("DROP VIEW readings_per_hour; DROP TABLE hour_tenths;"
                                   " DROP TABLE battery_tests; DROP TABLE health_warnings;"
                                   " PRAGMA user_version = 1"),
              SQLITE_OK);
    // Opening takes the file from version 1 to 3 and fills the hour table from the minute rows. No
    // reading is recorded in this run, so the rows checked below can only come from the migration.
    // At one poll every 30 s each hour has 120 samples.
    const auto store = openStore();
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(Peer(path()).value("PRAGMA user_version"), "3");
    EXPECT_EQ(Peer(path()).rows("SELECT time - " + std::to_string(kStart) +
                                ", samples, input_voltage_min FROM readings_per_hour"),
              (std::vector<Row>{Row{"0", "120", "230.0"}, Row{"3600", "120", "150.0"}}));
}

TEST_F(HistoryStoreTest, BucketsOfAnHourOrMoreReadTheHourRowsAndMissNothingAtTheEdges) {
    const auto store = openStore();
    // Five hours at one poll every 20 s, committed minute by minute; dips of the input voltage
    // in the part hour at the start of the range, in a whole hour, and in the poll that the
    // last commit wrote but that no minute row holds yet.
    constexpr std::int64_t kEnd = kStart + 5 * 3600;
    // The range starts at second 1800 in buckets of 5400 s, so the borders lie at 7200 and 12600.
    // The dips at 1860, 7800 and 17940 fall one into each bucket, and a bucket that skipped its
    // source of rows would show a minimum of 230.
    const std::vector<std::int64_t> dips = {kStart + 1860, kStart + 7200 + 600, kEnd - 60};
    for (std::int64_t time = kStart; time < kEnd; time += 20) {
        const bool dip = std::find(dips.begin(), dips.end(), time) != dips.end();
        clock.set(time);
        store->Record(mainsReading(time, dip ? 170.0 : 230.0));
    }
    ASSERT_EQ(count("hour_tenths"), "5");
    // The last minute row is that of second 17880. The poll at 17940 closed it and was committed
    // with it, but its own minute is still under way, so that dip exists only as a poll.
    ASSERT_EQ(
        Peer(path()).value("SELECT max(time) - " + std::to_string(kStart) + " FROM minute_tenths"),
        "17880");
    // From half past the first hour in buckets of an hour and a half: the part hour comes
    // from its minutes, the whole hours from their rows, the end from minutes and a poll.
    const auto buckets = store->ReadingsOver(kStart + 1800, kEnd, 3);
    ASSERT_EQ(buckets.size(), 3u);
    for (std::size_t index = 0; index < buckets.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(buckets[index].start, kStart + 1800 + 5400 * static_cast<std::int64_t>(index));
        EXPECT_DOUBLE_EQ(buckets[index][Series::InputVoltage]->min, 170.0);
        EXPECT_DOUBLE_EQ(buckets[index][Series::InputVoltage]->max, 230.0);
        EXPECT_DOUBLE_EQ(buckets[index][Series::BatteryCharge]->mean, 97.5);
    }
    // The mean counts every committed poll once, whichever rows it comes from: four hour rows,
    // 59 minute rows and one poll.
    const auto whole = store->ReadingsOver(kStart, kEnd, 1);
    ASSERT_EQ(whole.size(), 1u);
    // Four full hours of 180 polls, 59 minutes of 3 and the single poll make 898. Three dips of 60
    // V lower the mean by 180 / 898, about 0.2 V. The tolerance is for the rounding of stored rows
    // to tenths.
    const double polls = 4 * 180 + 59 * 3 + 1;
    EXPECT_NEAR(whole[0][Series::InputVoltage]->mean, 230.0 - 3 * 60.0 / polls, 0.05);
    EXPECT_DOUBLE_EQ(whole[0][Series::InputVoltage]->min, 170.0);
}

TEST_F(HistoryStoreTest, AFileOfGarbageIsSetAsideAndANewOneStarted) {
    QDir().mkpath(QFileInfo(path()).absolutePath());
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // These bytes do not begin with the SQLite header, so SQLite refuses the file as no database
    // at all.
    file.write(QByteArray(8192, '\x5a'));
    file.close();

    const auto store = openStore();
    ASSERT_TRUE(store->IsOpen());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], QStringLiteral("History file set aside as "
                                     "history.sqlite3.set-aside-20270115T080000 (file is not a "
                                     "database); a new one is started"));
    QFile aside(path() + QStringLiteral(".set-aside-20270115T080000"));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    // The contents must be byte for byte what was there: setting aside is a move, so that the
    // owner can still try to recover the file.
    EXPECT_EQ(aside.readAll(), QByteArray(8192, '\x5a'));
    store->Record(mainsReading(kStart));
    store->Flush();
    EXPECT_EQ(count("readings"), "1");
}

TEST_F(HistoryStoreTest, ALockedFileIsKeptAndWhatWaitedIsWrittenWhenTheLockGoes) {
    const auto store = openStore();
    store->Record(batteryReading(kStart, 12.5, 90.0));
    store->Flush();
    // Ten seconds into the minute, so this reading is still waiting when the lock is taken. Its
    // charge of 85 must later appear as the low of the first outage.
    store->Record(batteryReading(kStart + 10, 12.4, 85.0));
    {
        // Someone's tool holds the write lock for minutes; meanwhile the outage ends and
        // another begins and ends.
        Peer holder(path());
        // In write-ahead mode this stops other writers but not readers, so the store can still
        // answer Totals() from the file and add what waits.
        ASSERT_EQ(holder.execute("BEGIN EXCLUSIVE"), SQLITE_OK);
        const auto before = std::chrono::steady_clock::now();
        // Minute 1 ends the first outage, minute 3 begins a second one and minute 4 ends it. Each
        // wants to be written at once and cannot be.
        for (std::int64_t minute = 1; minute <= 4; ++minute) {
            clock.set(kStart + 60 * minute);
            const bool onBattery = minute == 3;
            store->Record(onBattery ? batteryReading(kStart + 60 * minute, 12.0, 60.0)
                                    : mainsReading(kStart + 60 * minute));
        }
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2))
            << "each try waits for the busy time only";
        EXPECT_TRUE(store->IsOpen());
        EXPECT_EQ(store->Totals()->count, 2) << "the outages that wait count at once";
        holder.execute("ROLLBACK");
    }
    // Several writes failed, but only the first is logged; the next line comes when writing works
    // again.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], QStringLiteral("History file cannot be written (database is locked): the "
                                     "readings wait in memory until it can"));
    clock.set(kStart + 300);
    store->Record(mainsReading(kStart + 300));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1], QStringLiteral("History file written again"));
    EXPECT_EQ(filesBeside(),
              (QStringList{QStringLiteral("history.sqlite3"), QStringLiteral("history.sqlite3-shm"),
                           QStringLiteral("history.sqlite3-wal")}))
        << "nothing was set aside";
    Peer peer(path());
    EXPECT_EQ(peer.value("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(
        peer.value("SELECT group_concat(time - " + std::to_string(kStart) + ") FROM readings"),
        "0,10,60,120,180,240,300");
    // Starts, ends and lows are those of the readings and not of the moment the lock was released.
    EXPECT_EQ(peer.rows("SELECT started - " + std::to_string(kStart) + ", ended - " +
                        std::to_string(kStart) + ", lowest_charge FROM outages ORDER BY id"),
              (std::vector<Row>{{"0", "60", "85.0"}, {"180", "240", "60.0"}}));
    // The two outages were counted from memory during the lock and now from the file; neither may
    // be counted in both.
    EXPECT_EQ(store->Totals()->count, 2);
}

// A battery test and a health warning given while another program holds the write lock wait
// with the readings, are seen as given meanwhile, and reach the file once the lock goes.
// The reader's version tells apart every file it has read, also a new file at the same place
// after the old one went, whose own data version starts where the old one's did.
TEST_F(HistoryStoreTest, TheReadersVersionChangesWithANewFile) {
    // Made before there is a file, so the reader must cope with a missing one and open it when it
    // is asked.
    HistoryReader reader(path());
    std::optional<std::int64_t> first;
    {
        const auto store = openStore();
        store->Record(mainsReading(kStart));
        store->Flush();
        first = reader.Version();
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(reader.Version(), first) << "unchanged while nothing is written";
    }
    // The store is closed by now. The log and index files must go too if they are still there, or
    // they would be taken for part of the new file.
    for (const QString& name : filesBeside()) {
        ASSERT_TRUE(QFile::remove(QFileInfo(path()).absoluteDir().filePath(name)));
    }
    // No file means no version; the reader must not repeat the last one it knew.
    EXPECT_EQ(reader.Version(), std::nullopt);
    const auto store = openStore();
    store->Record(mainsReading(kStart));
    store->Flush();
    const std::optional<std::int64_t> second = reader.Version();
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(second, first);
}

TEST_F(HistoryStoreTest, ABatteryTestAndAWarningWaitForALockedFile) {
    const auto store = openStore();
    store->Record(mainsReading(kStart));
    store->Flush();
    {
        Peer holder(path());
        ASSERT_EQ(holder.execute("BEGIN EXCLUSIVE"), SQLITE_OK);
        store->RecordBatteryTest({kStart + 10, kStart + 20, kShortBatteryTest, 13.6, 12.9, 30.0});
        store->RecordHealthWarning(kStart + 30, 74);
        // Both answers come from memory, since the lock has kept the file as it was.
        EXPECT_EQ(store->BatteryTests().size(), 1u);
        EXPECT_EQ(store->LastHealthWarning(), 74);
        holder.execute("ROLLBACK");
    }
    ASSERT_EQ(log.size(), 1u);
    clock.set(kStart + 60);
    store->Record(mainsReading(kStart + 60));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1], QStringLiteral("History file written again"));
    Peer peer(path());
    EXPECT_EQ(peer.rows("SELECT started - " + std::to_string(kStart) +
                        ", kind, lowest_voltage FROM battery_tests"),
              (std::vector<Row>{{"10", kShortBatteryTest, "12.9"}}));
    EXPECT_EQ(peer.value("SELECT health_percent FROM health_warnings"), "74");
    // The test has moved from memory to the file. A store that wrote it but kept it in its list
    // would report 2 here.
    EXPECT_EQ(store->BatteryTests().size(), 1u) << "written once, not twice";
}

TEST_F(HistoryStoreTest, AFullDiskKeepsTheFileAndAtMostTheNewestReadingsWait) {
    const auto store = openStore();
    store->Record(batteryReading(kStart, 12.5, 90.0));
    const std::size_t extra = 25;
    const std::int64_t readingsWhileFull =
        static_cast<std::int64_t>(HistoryStore::kPendingReadingsKept + extra);
    {
        struct rlimit before {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
        // Writing past the file size limit raises SIGXFSZ, which ends the process by default. When
        // it is ignored, the write fails with an error instead, which the store sees much as it
        // would a full disk.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit tiny = before;
        // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft
        // one again afterwards.
        tiny.rlim_cur = 4096;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
        // One reading a second, 25 more than the store keeps waiting, so the 25 oldest have to be
        // dropped.
        for (std::int64_t second = 1; second <= readingsWhileFull; ++second) {
            clock.set(kStart + second);
            store->Record(batteryReading(kStart + second, 12.4, 88.0));
        }
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, oldHandler);
    }
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].startsWith(QStringLiteral("History file cannot be written (")))
        << log[0].toStdString();

    clock.set(kStart + readingsWhileFull + 60);
    store->Record(batteryReading(kStart + readingsWhileFull + 60, 12.3, 85.0));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1], QStringLiteral("History file written again; %1 readings could not wait and "
                                     "are lost")
                          .arg(extra));
    Peer peer(path());
    EXPECT_EQ(peer.value("PRAGMA integrity_check"), "ok");
    // The reading at kStart was committed with the start of the outage, and the one after the
    // limit was lifted is written with those that waited: the kept number plus 2.
    EXPECT_EQ(peer.value("SELECT count(*) FROM readings"),
              std::to_string(HistoryStore::kPendingReadingsKept + 2))
        << "the first reading went with the outage, and the newest waited";
    // Seconds 1 to 25 were dropped, so the oldest reading after the first is that of second 26.
    // Dropping from the other end would leave 1 here.
    EXPECT_EQ(peer.value("SELECT min(time) - " + std::to_string(kStart) +
                         " FROM readings WHERE time > " + std::to_string(kStart)),
              std::to_string(extra + 1));
    const auto outages = store->Outages();
    ASSERT_EQ(outages.size(), 1u);
    EXPECT_EQ(outages[0].started, kStart);
    EXPECT_EQ(outages[0].lowestCharge, 85.0);
}

TEST_F(HistoryStoreTest, ALogThatCannotBeWrittenKeepsTheFileAndTheProgram) {
    // The files belong to an ordinary user, whose -wal or -shm a tool has made read-only.
    ::chmod(QFile::encodeName(folder.path()).constData(), 0777);
    // Root is not held back by mode bits, so a read-only file stops the store only when the body
    // runs as an ordinary user.
    zorvanta::testing::AsOrdinaryUser([&] {
        openStore()->Record(mainsReading(kStart));
        // SQLite removes the -wal and -shm files when the last connection closes. This connection
        // stays open and has read the database, so both files are there for the chmod below.
        Peer keepsTheLog(path());
        ASSERT_EQ(keepsTheLog.value("SELECT count(*) FROM readings"), "1");
        std::int64_t time = kStart;
        std::string written = "0";
        for (const char* suffix : {"-wal", "-shm"}) {
            SCOPED_TRACE(suffix);
            log.clear();
            ASSERT_TRUE(QFileInfo::exists(path() + QLatin1String(suffix)));
            const QByteArray file = QFile::encodeName(path() + QLatin1String(suffix));
            ASSERT_EQ(::chmod(file.constData(), 0400), 0);
            {
                const auto store = openStore();
                for (int minute = 1; minute <= 3; ++minute) {
                    // The time runs on through both rounds, 60 to 240 and then 300 to 480. The
                    // list in written grows with it and is compared with the whole table after
                    // each round.
                    time += 60;
                    clock.set(time);
                    store->Record(mainsReading(time));
                    written += "," + std::to_string(time - kStart);
                }
                ::chmod(file.constData(), 0600);
                // The mode was restored just before, so this fourth reading is the one with which
                // a store that had failed writes everything that waited.
                time += 60;
                clock.set(time);
                store->Record(mainsReading(time));
                written += "," + std::to_string(time - kStart);
            }
            // SQLite reads a read-only index from memory of its own and writes on; a log that
            // cannot be written stops the writes until it can.
            if (std::string(suffix) == "-wal") {
                ASSERT_EQ(log.size(), 2u);
                EXPECT_EQ(log[0], QStringLiteral("History file could not be opened (attempt to "
                                                 "write a readonly database)"));
                EXPECT_EQ(log[1], QStringLiteral("History file written again"));
            } else {
                EXPECT_EQ(log, std::vector<QString>{});
            }
            EXPECT_EQ(keepsTheLog.value("SELECT group_concat(time - " + std::to_string(kStart) +
                                        ") FROM readings"),
                      written);
            EXPECT_EQ(filesBeside().filter(QStringLiteral("set-aside")), QStringList());
        }
    });
}

TEST_F(HistoryStoreTest, AFileThatCannotBeSetAsideIsTriedAgainLater) {
    const QString history = QFileInfo(path()).absolutePath();
    ::chmod(QFile::encodeName(folder.path()).constData(), 0777);
    zorvanta::testing::AsOrdinaryUser([&] {
        // The folder becomes read-only after the garbage file is written. Renaming needs write
        // permission on the folder, so the store can read the file and see that it is no database,
        // but cannot move it away.
        QDir().mkpath(history);
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(8192, '\x5a'));
        file.close();
        ::chmod(QFile::encodeName(history).constData(), 0555);
    });
    zorvanta::testing::AsOrdinaryUser([&] {
        const auto store = openStore();
        EXPECT_FALSE(store->IsOpen());
        ASSERT_EQ(log.size(), 1u);
        EXPECT_TRUE(log[0].startsWith(QStringLiteral("History stopped (file is not a database): "
                                                     "the file could not be set aside (")))
            << log[0].toStdString();
        // A minute later the store tries again and fails in the same way; the failure is already
        // in the log, so no line is added.
        clock.set(kStart + 60);
        store->Record(mainsReading(kStart + 60));
        EXPECT_EQ(log.size(), 1u) << "one line for every try";
        ::chmod(QFile::encodeName(history).constData(), 0777);
        clock.set(kStart + 120);
        store->Record(mainsReading(kStart + 120));
        EXPECT_TRUE(store->IsOpen());
        ASSERT_EQ(log.size(), 2u);
        // The suffix is T080200, the time at which the move worked, and not the time the file was
        // first found to be bad.
        EXPECT_EQ(log[1], QStringLiteral("History file set aside as "
                                         "history.sqlite3.set-aside-20270115T080200 (file is not "
                                         "a database); a new one is started"));
        store->Flush();
    });
    // The readings of seconds 60 and 120: the first was made while the store had no usable file.
    EXPECT_EQ(count("readings"), "2") << "the readings waited for the new file";
}

TEST_F(HistoryStoreTest, AClockSteppedBackOrForwardGoesOnCommittingAndOverwritesNothing) {
    const auto store = openStore();
    // Thirteen readings, ten on mains and three on battery; the outage begins at second 100.
    for (std::int64_t second = 0; second <= 120; second += 10) {
        clock.set(kStart + second);
        store->Record(second >= 100 ? batteryReading(kStart + second, 12.6, 95.0)
                                    : mainsReading(kStart + second, 230.0));
    }
    ASSERT_EQ(count("readings"), "13");
    // NTP steps the clock back an hour during the outage; the mains come back "before" it began.
    const std::int64_t back = kStart - 3600 + 15;
    // The first three readings after the step are still on battery and belong to the same outage,
    // so its lowest charge becomes 93. The fourth, at second 30, is back on mains with a time
    // earlier than the start of the outage.
    for (std::int64_t second = 0; second <= 180; second += 10) {
        clock.set(back + second);
        store->Record(second < 30 ? batteryReading(back + second, 12.5, 93.0)
                                  : mainsReading(back + second, 218.0));
        if (second == 90) {
            // Of the ten readings since the step back, six are in the file by now and four wait:
            // 13 + 6 = 19. A store that measured the minute from the later time would write
            // nothing for an hour.
            EXPECT_EQ(count("readings"), "19") << "the minutes go on being committed";
        }
    }
    // Then it steps forward again, onto the seconds it had kept, and beyond.
    for (std::int64_t second = 115; second <= 300; second += 10) {
        clock.set(kStart + second);
        store->Record(mainsReading(kStart + second, 240.0));
        if (second == 200) {
            EXPECT_GE(std::stoi(count("readings")), 30);
        }
    }
    store->Flush();
    Peer peer(path());
    // The ten polls from before the step must all still read 230.0; neither 218.0 nor 240.0 may
    // appear among them.
    EXPECT_EQ(peer.value("SELECT group_concat(input_voltage) FROM readings WHERE time >= " +
                         std::to_string(kStart) + " AND time <= " + std::to_string(kStart + 90)),
              "230.0,230.0,230.0,230.0,230.0,230.0,230.0,230.0,230.0,230.0")
        << "no earlier reading is replaced";
    EXPECT_EQ(peer.value("SELECT count(*) FROM readings WHERE time = " +
                         std::to_string(kStart + 120) + " AND battery_charge = 95.0"),
              "1");
    // The minute from second 60 held the power failure at 100 and 110 before the clock stepped.
    // The reading of 240 V at second 115 joins that minute and must not replace the 0.0.
    EXPECT_EQ(peer.value("SELECT min(input_voltage_min) FROM readings_per_minute WHERE time >= " +
                         std::to_string(kStart) + " AND time < " + std::to_string(kStart + 120)),
              "0.0")
        << "the minute rows keep the readings made first";
    const auto outages = store->Outages();
    ASSERT_EQ(outages.size(), 1u);
    EXPECT_EQ(outages[0].started, kStart + 100);
    ASSERT_TRUE(outages[0].ended.has_value());
    // The mains came back at a clock time almost an hour before the start. Using it would give a
    // negative duration, so the end is second 120, the latest reading of the outage.
    EXPECT_EQ(*outages[0].ended, kStart + 120) << "it ends with the last reading seen in it";
    EXPECT_EQ(outages[0].lowestCharge, 93.0);
}

TEST_F(HistoryStoreTest, AnOutageThatLastsAcrossARestartIsOneOutage) {
    // The store is closed at the end of this statement, which leaves the outage open in the file
    // as a restart in the middle of it would.
    openStore()->Record(batteryReading(kStart, 12.5, 90.0));
    {
        // The program restarts during the outage, which goes on.
        clock.set(kStart + 30);
        const auto store = openStore();
        store->Record(batteryReading(kStart + 30, 12.2, 80.0));
        // The first reading of the new run is still on battery, so the open row is continued. A
        // new row would make this 2.
        EXPECT_EQ(store->Totals()->count, 1);
        const auto outages = store->Outages();
        ASSERT_EQ(outages.size(), 1u);
        EXPECT_FALSE(outages[0].ended.has_value());
        clock.set(kStart + 90);
        store->Record(mainsReading(kStart + 90));
    }
    // It restarts during a second outage, and the mains are back when it reads again.
    clock.set(kStart + 200);
    openStore()->Record(batteryReading(kStart + 200, 12.6, 97.0));
    clock.set(kStart + 300);
    const auto store = openStore();
    store->Record(mainsReading(kStart + 300));
    const auto outages = store->Outages();
    ASSERT_EQ(outages.size(), 2u);
    EXPECT_EQ(outages[0].started, kStart + 200);
    // The only reading of this outage was at second 200, and closing the store wrote its minute
    // from 180 to 239. The end is taken from that and not from second 300, since nobody saw what
    // happened in between.
    EXPECT_EQ(outages[0].ended, kStart + 239) << "ended with its last minute kept";
    EXPECT_EQ(outages[1].started, kStart);
    EXPECT_EQ(outages[1].ended, kStart + 90);
    EXPECT_EQ(outages[1].lowestCharge, 80.0);
    EXPECT_EQ(store->Totals()->count, 2);
}

// The same when the file is locked at the start: the outage is one once the file can be read.
TEST_F(HistoryStoreTest, AnOutageAcrossARestartIsOneAlsoWhenTheFileIsLockedAtTheStart) {
    openStore()->Record(batteryReading(kStart, 12.5, 90.0));
    clock.set(kStart + 30);
    std::unique_ptr<HistoryStore> store;
    {
        Peer holder(path());
        ASSERT_EQ(holder.execute("BEGIN EXCLUSIVE"), SQLITE_OK);
        store = openStore();
        // With the file locked, the store cannot know of the open outage, so in memory this one
        // begins at second 30 and ends at 60.
        store->Record(batteryReading(kStart + 30, 12.2, 80.0));
        clock.set(kStart + 60);
        store->Record(mainsReading(kStart + 60));
        holder.execute("ROLLBACK");
    }
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].startsWith(QStringLiteral("History file could not be opened (")))
        << log[0].toStdString();
    clock.set(kStart + 120);
    store->Record(mainsReading(kStart + 120));
    // Once the file can be read, the waiting outage is joined to the row left open: the start
    // stays kStart, the end is 60 and the low is the smaller of 90 and 80.
    const auto outages = store->Outages();
    ASSERT_EQ(outages.size(), 1u);
    EXPECT_EQ(outages[0].started, kStart);
    EXPECT_EQ(outages[0].ended, kStart + 60);
    EXPECT_EQ(outages[0].lowestCharge, 80.0);
    EXPECT_EQ(store->Totals()->count, 1);
}

TEST_F(HistoryStoreTest, AnUnwritableFolderCostsOneLogLineAndTheStoreComesBackLater) {
    // The folder above the one that holds the file. It is made read-only before the store runs, so
    // the store's own folder cannot be created in it.
    const QString data = QFileInfo(QFileInfo(path()).absolutePath()).absolutePath();
    QDir().mkpath(data);
    ::chmod(QFile::encodeName(folder.path()).constData(), 0755);
    ::chmod(QFile::encodeName(data).constData(), 0555);
    // Declared outside the blocks so that the same store, with its waiting readings, lives on
    // while the folder's mode is changed between them.
    std::unique_ptr<HistoryStore> store;
    zorvanta::testing::AsOrdinaryUser([&] {
        store = openStore();
        EXPECT_FALSE(store->IsOpen());
        ASSERT_EQ(log.size(), 1u);
        EXPECT_TRUE(log[0].startsWith(QStringLiteral("History file could not be opened (")))
            << log[0].toStdString();
        for (std::int64_t minute = 1; minute <= 3; ++minute) {
            clock.set(kStart + 60 * minute);
            store->Record(mainsReading(kStart + 60 * minute));
        }
        EXPECT_EQ(log.size(), 1u) << "one line, not one a minute";
        // Without a file that was ever read there are no totals. An empty answer differs from a
        // count of 0, which is what comes once the file is open.
        EXPECT_FALSE(store->Totals().has_value());
    });
    // Still null when the block above did not get as far as opening a store; then there is nothing
    // left to check.
    if (!store) {
        return;
    }
    ::chmod(QFile::encodeName(data).constData(), 0777);
    zorvanta::testing::AsOrdinaryUser([&] {
        clock.set(kStart + 240);
        store->Record(mainsReading(kStart + 240));
        EXPECT_TRUE(store->IsOpen());
        EXPECT_EQ(store->Totals()->count, 0);
        // Closed inside the block, because closing may write and should do so with the rights of
        // the user who owns the files.
        store.reset();
    });
    EXPECT_EQ(count("readings"), "4") << "the readings waited";
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1], QStringLiteral("History file written again"));
}

// Writes through the store until it is killed: after `outageAfter` readings an outage starts
// and the sequence's action follows; each is reported on `report` once it returned.
[[noreturn]] void writeUntilKilled(const QString& path, std::int64_t start, int outageAfter,
                                   int report) {
    SettableClock clock(start);
    // An empty function is given for the log, since nothing in the child process reads it.
    HistoryStore store(path, clock, {});
    for (std::int64_t index = 0;; ++index) {
        const std::int64_t time = start + index;
        clock.set(time);
        const bool onBattery = index >= outageAfter;
        // The voltage falls a little with every reading, so the low of the outage changes each
        // time and the kill can land while there is something new to write.
        store.Record(onBattery
                         ? batteryReading(time, 13.0 - 0.001 * static_cast<double>(index), 90.0)
                         : mainsReading(time));
        if (index == outageAfter) {
            // The byte is sent only after RecordAction has returned. Once the parent has read it,
            // the outage and its action must be in the file whatever happens next.
            store.RecordAction(OutageAction::Shutdown);
            const char done = 'A';
            (void)!::write(report, &done, 1);
        }
    }
}

TEST_F(HistoryStoreTest, AKillAtAnyMomentLeavesASoundFileWithTheCommittedOutage) {
    // A fixed seed gives the same pauses on every run; the moment of the kill still varies with
    // the speed of the machine.
    std::mt19937 random(20261215);
    std::uniform_int_distribution<int> pause(0, 40);
    for (int round = 0; round < 6; ++round) {
        // Each round starts a million seconds after the last, so its rows do not meet those of
        // earlier rounds in the same file.
        const std::int64_t start = kStart + round * 1'000'000;
        const int outageAfter = 50 + 97 * round;
        int pipeEnds[2];
        ASSERT_EQ(::pipe(pipeEnds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeEnds[0]);
            // Does not return, so the child never runs the checks below or the rest of the test
            // program; it ends only by the kill.
            writeUntilKilled(path(), start, outageAfter, pipeEnds[1]);
        }
        ::close(pipeEnds[1]);
        pollfd waitFor{pipeEnds[0], POLLIN, 0};
        const bool reported = ::poll(&waitFor, 1, 30000) == 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(pipeEnds[0]);
        ASSERT_TRUE(reported) << "the writer never reached its outage";
        ASSERT_TRUE(WIFSIGNALED(status));

        // The first connection after the kill. SQLite recovers the write-ahead log here, before
        // the integrity check reads the file.
        Peer peer(path());
        ASSERT_EQ(peer.value("PRAGMA integrity_check"), "ok") << round;
        EXPECT_EQ(peer.value("SELECT action FROM outages WHERE started = " +
                             std::to_string(start + outageAfter)),
                  "Shutdown")
            << round;
        // The polls before the outage went with it.
        EXPECT_EQ(
            peer.value("SELECT count(*) FROM readings WHERE time >= " + std::to_string(start) +
                       " AND time <= " + std::to_string(start + outageAfter)),
            std::to_string(outageAfter + 1))
            << round;
    }
    clock.set(kStart + 7'000'000);
    const auto store = openStore();
    EXPECT_TRUE(log.empty());
    // Each killed writer left its outage open. Opening the store closes them with their last
    // readings, so none may go on counting.
    for (const OutageRecord& outage : store->Outages()) {
        EXPECT_TRUE(outage.ended.has_value()) << outage.started;
    }
}

TEST(SnapshotReadingTest, TheNumbersAreThoseTheWindowShows) {
    zorvanta::monitoring::ReadingsSnapshot snapshot;
    snapshot.ReadingTime = QDateTime::fromSecsSinceEpoch(kStart + 7, QTimeZone::utc());
    snapshot.LastPollSucceeded = true;
    auto& readings = snapshot.Readings;
    // A decimal comma must be read like a point: "230,4" gives 230.4.
    readings.InputVoltage = QStringLiteral("230,4");
    readings.InputFaultVoltage = QStringLiteral("140.0");
    readings.OutputVoltage = QStringLiteral("229.9");
    // The load percentage is taken from this field, whatever its name says; the leading zero of
    // "037" is dropped.
    readings.OutputCurrent = QStringLiteral("037");
    readings.InputFrequency = QStringLiteral("50.1");
    readings.BatteryVoltage = QStringLiteral("13.50");
    // Placeholders without a number, here and in the charge below, must give an unset value and
    // not 0.
    readings.Temperature = QStringLiteral("--.-");
    readings.BatteryCharge = QStringLiteral("...");
    readings.StatusBits = QStringLiteral("10001001");
    readings.StatusFlags = {true, false, false, false, true, false, false, true};

    const auto reading = ReadingFromSnapshot(snapshot);
    ASSERT_TRUE(reading.has_value());
    EXPECT_EQ(reading->time, kStart + 7);
    EXPECT_EQ(reading->inputVoltage, 230.4);
    EXPECT_EQ(reading->inputFaultVoltage, 140.0);
    EXPECT_EQ(reading->outputVoltage, 229.9);
    EXPECT_EQ(reading->loadPercent, 37);
    EXPECT_EQ(reading->inputFrequency, 50.1);
    EXPECT_EQ(reading->batteryVoltage, 13.5);
    EXPECT_FALSE(reading->temperature.has_value());
    EXPECT_FALSE(reading->batteryCharge.has_value());
    EXPECT_EQ(reading->flags, "10001001");
    EXPECT_TRUE(reading->powerFail);

    // Before the first reply, and after a poll that got none, there is nothing to keep.
    readings.StatusBits.clear();
    // A poll that succeeded without status bits still gives a reading; only its flags are unset.
    EXPECT_FALSE(ReadingFromSnapshot(snapshot)->flags.has_value());
    snapshot.LastPollSucceeded = false;
    EXPECT_FALSE(ReadingFromSnapshot(snapshot).has_value());
    EXPECT_FALSE(ReadingFromSnapshot(zorvanta::monitoring::ReadingsSnapshot{}).has_value());
}

} // namespace

// What the battery is learned from: each outage that has ended and each test until battery low,
// with its polls, or with its minute rows once the polls are thinned out; an outage in progress
// and the short tests are not among them. The tests and the health warnings stay in the file.
TEST_F(HistoryStoreTest, DischargesComeWithTheirReadingsAndTestsAndWarningsAreKept) {
    {
        auto store = openStore();
        EXPECT_EQ(store->LastHealthWarning(), std::nullopt);
        // 201 readings, 3 s apart: 200 on battery, with the voltage falling from 12.8 towards
        // 11.8, and a last one on mains that ends the outage at second 600.
        for (std::int64_t second = 0; second <= 600; second += 3) {
            clock.set(kStart + second);
            store->Record(second < 600
                              ? batteryReading(kStart + second,
                                               12.8 - static_cast<double>(second) / 600.0, 90)
                              : mainsReading(kStart + second));
        }
        store->RecordBatteryTest({kStart + 700, kStart + 710, kShortBatteryTest, 13.6, 12.9, 30.0});
        store->RecordBatteryTest(
            {kStart + 800, kStart + 2000, kBatteryTestUntilLow, 13.6, 10.8, 40.0});
        store->RecordHealthWarning(kStart + 2100, 79);
        // Both warnings are kept, and the later one is the answer to LastHealthWarning.
        store->RecordHealthWarning(kStart + 2200, 74);
        // An outage still in progress is no discharge yet.
        clock.set(kStart + 3000);
        store->Record(batteryReading(kStart + 3000, 12.7, 90));
        store->Flush();

        const auto discharges = store->Discharges();
        // The ended outage and the test until battery low, oldest first. The 10 s test and the
        // outage that began at second 3000 are left out.
        ASSERT_EQ(discharges.size(), 2u);
        EXPECT_EQ(discharges[0].started, kStart);
        EXPECT_EQ(discharges[0].ended, kStart + 600);
        ASSERT_EQ(discharges[0].readings.size(), 200u);
        EXPECT_EQ(discharges[0].readings[0].loadPercent, 37);
        EXPECT_DOUBLE_EQ(*discharges[0].readings[0].batteryVoltage, 12.8);
        EXPECT_TRUE(discharges[0].readings[0].powerFail);
        EXPECT_EQ(discharges[1].started, kStart + 800);
        EXPECT_EQ(store->BatteryTests().size(), 2u);
        EXPECT_EQ(store->BatteryTests()[0].kind, kShortBatteryTest);
        EXPECT_EQ(store->BatteryTests()[1].lowestVoltage, 10.8);
        EXPECT_EQ(store->LastHealthWarning(), 74);
    }
    // Three days on, the polls are gone: the minute rows stand for them.
    clock.set(kStart + 3 * 86400);
    auto store = openStore();
    store->Record(mainsReading(kStart + 3 * 86400));
    store->Flush();
    const auto discharges = store->Discharges();
    // The outage from second 3000 has ended by now, since the run that saw it is over, and it
    // joins the other two.
    ASSERT_EQ(discharges.size(), 3u);
    ASSERT_EQ(discharges[0].readings.size(), 10u);
    // A reading made from a minute row carries the middle of its minute, so the first of the ten
    // stands at second 30.
    EXPECT_EQ(discharges[0].readings[0].time, kStart + 30);
    EXPECT_EQ(discharges[0].readings[0].loadPercent, 37);
    // The polls of the second minute average about 12.65 V and the row is kept to a tenth, so the
    // tolerance is half a tenth and a little more.
    EXPECT_NEAR(*discharges[0].readings[1].batteryVoltage, 12.7, 0.051);
    EXPECT_EQ(discharges[0].readings[0].flags, "10001001");
    EXPECT_EQ(store->LastHealthWarning(), 74);
    EXPECT_EQ(Peer(path()).value("SELECT lowest_voltage FROM battery_tests WHERE kind = '10 s'"),
              "12.9");
}
