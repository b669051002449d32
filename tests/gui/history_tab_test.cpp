// The "History" tab offscreen over a real history file: the ranges, the legend, the outages
// table, the tooltip, the CSV export, an empty history, and that it reads the file only while
// it is shown.
#include "DateTimeText.h"
#include "Dialogs.h"
#include "Fakes.h"
#include "HistoryServerFixture.h"
#include "HistoryTab.h"

#include <QApplication>
#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTimeAxis>
#include <QFile>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace zorvanta::testing {
namespace {

using app::HistoryTab;
using history::ChartRange;
using history::HistoryReading;
using history::HistoryStore;

// 2027-01-15 08:00:00 UTC
constexpr std::int64_t kStart = 1'800'000'000;
// Seconds, like the epoch times it is added to. It is also the spacing of the recorded polls, so
// an outage of n minutes covers n polls.
constexpr std::int64_t kMinute = 60;
// A day and two hours at one poll a minute, with two outages.
constexpr std::int64_t kEnd = kStart + 26 * 3600;
// Counted back from kEnd this is 25 hours, so the day range misses this outage and the week range
// holds it.
constexpr std::int64_t kFirstOutage = kStart + 3600;       // before the last 24 h
// Three hours before kEnd, so the day range holds this outage and the hour range doesn't.
constexpr std::int64_t kSecondOutage = kStart + 23 * 3600; // before the last hour

// Builds one reading in which every field that tells mains from battery follows onBattery, so
// voltage, flags and powerFail can't contradict each other.
HistoryReading pollAt(std::int64_t time, bool onBattery, double charge) {
    HistoryReading reading;
    reading.time = time;
    // On mains the voltage runs from 228 to 234 V. A minute's step moves time % 7 on by 4, so any
    // seven polls in a row on mains pass through all seven values, 228 included; the chart test
    // relies on that minimum for the last hour.
    reading.inputVoltage = onBattery ? 0.0 : 228.0 + static_cast<double>(time % 7);
    reading.outputVoltage = 230.0;
    reading.batteryVoltage = onBattery ? 12.1 : 13.6;
    reading.loadPercent = 35;
    reading.batteryCharge = charge;
    reading.flags = onBattery ? "10001001" : "00001001";
    reading.powerFail = onBattery;
    return reading;
}

// Fills a history file once for all the tests: the first outage lasts 5 minutes and ends with
// nothing done, the second lasts 12 minutes and the sequence shuts the machine down in it.
class HistoryTabTest : public ::testing::Test {
protected:
    // Runs once before the first test, because writing 1560 polls for each test would be wasteful.
    // The tests therefore share one history and must leave it unchanged.
    static void SetUpTestSuite() {
        folder = new QTemporaryDir();
        clock = new SettableClock(kStart);
        store = new HistoryStore(folder->filePath(QStringLiteral("history.sqlite3")), *clock, {});
        // The end is excluded: the last poll is at kEnd minus one minute, which makes 26 * 60 =
        // 1560 polls.
        for (std::int64_t time = kStart; time < kEnd; time += kMinute) {
            // Half-open as well, so five polls are on battery, at minutes 0 to 4, and the poll at
            // minute 5 is the first one back on mains.
            const bool first = time >= kFirstOutage && time < kFirstOutage + 5 * kMinute;
            const bool second = time >= kSecondOutage && time < kSecondOutage + 12 * kMinute;
            // The charge falls by one percent a minute during an outage. The first goes from 90
            // down to 86 at its fifth poll, the second from 80 down to 69 at its twelfth; these
            // are the lowest charges the table test expects. Outside the outages it is 100.
            const double charge =
                first
                    ? 90.0 - static_cast<double>(time - kFirstOutage) / kMinute
                    : (second ? 80.0 - static_cast<double>(time - kSecondOutage) / kMinute : 100.0);
            // The clock moves along with the polls, so that whatever the store takes from it
            // agrees with the reading's own time.
            clock->set(time);
            store->Record(pollAt(time, first || second, charge));
            // Ten minutes into the second outage, after that minute's poll is recorded and with
            // two polls still to go, so the action falls inside an outage that is still open.
            if (time == kSecondOutage + 10 * kMinute) {
                store->RecordAction(history::OutageAction::Shutdown);
            }
        }
        // The clock stays here for the tests. The chart's ranges end at the clock's time, so the
        // hour range starts at kEnd - 3600 and holds exactly 60 polls.
        clock->set(kEnd);
        store->Flush();
    }
    // Deletes in the reverse order of creation: the store was built on the clock and has its file
    // in the folder, and QTemporaryDir removes that folder from disk when it is deleted.
    static void TearDownTestSuite() {
        delete store;
        delete clock;
        delete folder;
    }

    // The prepared answers and recorded requests of ModalDialogs are static, so they are cleared
    // on both sides of a test; otherwise a file name left by one test could answer a dialog in
    // another.
    HistoryTabTest() { app::ModalDialogs::reset(); }
    ~HistoryTabTest() override { app::ModalDialogs::reset(); }

    std::unique_ptr<HistoryTab>
    showTab(const HistoryStore& from, std::chrono::milliseconds refresh = std::chrono::seconds(1)) {
        // The tab takes a function for the refresh interval, not a number, so the value is wrapped
        // in a lambda that holds its own copy.
        auto tab = std::make_unique<HistoryTab>(from, *clock, [refresh] { return refresh; });
        // A fixed locale keeps the expected texts, such as "69.0 %", independent of the machine
        // the tests run on.
        tab->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        tab->resize(1000, 700);
        tab->show();
        // Delivers the pending show and layout events, so that callers get a tab that is laid out
        // and loaded.
        QApplication::processEvents();
        return tab;
    }
    // Finds a marker by its label, which for a series is the series' name. Returns null if no
    // label matches, so callers assert on the result before using it.
    static QLegendMarker* markerOf(const HistoryTab& tab, const QString& name) {
        for (QLegendMarker* marker : tab.Chart->legend()->markers()) {
            if (marker->label() == name) {
                return marker;
            }
        }
        return nullptr;
    }
    // Exports through the button and reads the file back. The name has to be set before the click,
    // because the click opens the dialog and writes the file before it returns. An empty result
    // means that the file could not be opened or holds nothing.
    static QString exported(HistoryTab& tab, const QString& path) {
        app::ModalDialogs::setNextFileName(path);
        tab.ExportB->click();
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Static, since SetUpTestSuite and TearDownTestSuite run without a test object; all tests of
    // the suite use the same three objects.
    static inline QTemporaryDir* folder = nullptr;
    static inline SettableClock* clock = nullptr;
    static inline HistoryStore* store = nullptr;
};

TEST_F(HistoryTabTest, EachRangeDrawsItsTimeSpanInAtMostTwoPointsPerBucket) {
    const auto tab = showTab(*store);
    ASSERT_EQ(tab->RangeCB->count(), 5);
    EXPECT_EQ(tab->RangeCB->currentText(), QStringLiteral("24 h"));
    struct Case {
        int index;
        std::int64_t seconds;
        // Polls a minute apart within the range, the rest of the range is empty.
        std::size_t polls;
    };
    // The hour comes first because the tab opens on index 1: setting the index a combo box already
    // has emits no change, and the reload count below would not move. The week, month and year all
    // hold 1560 polls, as the history is only 26 hours long.
    for (const Case& test : {Case{0, 3600, 60}, Case{1, 86400, 1440}, Case{2, 7 * 86400, 1560},
                             Case{3, 30 * 86400, 1560}, Case{4, 365 * 86400, 1560}}) {
        SCOPED_TRACE(test.index);
        const int reloads = tab->Reloads();
        tab->RangeCB->setCurrentIndex(test.index);
        EXPECT_EQ(tab->Reloads(), reloads + 1);
        // The axis is fetched anew for each case, after the reload, so the check doesn't depend on
        // the tab keeping the same axis object.
        const auto* axis = qobject_cast<QDateTimeAxis*>(tab->Chart->axes(Qt::Horizontal).first());
        ASSERT_NE(axis, nullptr);
        EXPECT_EQ(axis->max().toSecsSinceEpoch(), kEnd);
        EXPECT_EQ(axis->min().toSecsSinceEpoch(), kEnd - test.seconds);
        const QLineSeries* input = tab->SeriesLines[0];
        EXPECT_EQ(input->name(), QStringLiteral("Input voltage"));
        EXPECT_GT(input->count(), 0);
        EXPECT_LE(input->count(), 2 * HistoryTab::kMostBuckets);
        EXPECT_LE(static_cast<std::size_t>(input->count()), 2 * test.polls);
        // The chart's x values are milliseconds since the epoch, hence the factor of 1000. The
        // first point must not lie before the range's start.
        EXPECT_GE(input->at(0).x(), static_cast<double>(kEnd - test.seconds) * 1000.0);
        // Within the range the outages' dips to 0 V show, however wide the columns.
        double lowest = 1e9;
        // If the series had no points, lowest would stay at 1e9 and the check after the loop would
        // fail.
        for (const QPointF& point : input->points()) {
            lowest = std::min(lowest, point.y());
        }
        EXPECT_DOUBLE_EQ(lowest, test.index == 0 ? 228.0 : 0.0);
        // The outages are shaded over the range they fall in: none in the last hour, the
        // second in the last day, both from 7 days on.
        const int shaded = tab->OutagesArea->upperSeries()->count() / 4;
        EXPECT_EQ(shaded, test.index == 0 ? 0 : (test.index == 1 ? 1 : 2));
        EXPECT_FALSE(tab->EmptyL->isVisible());
    }
}

TEST_F(HistoryTabTest, ALegendClickHidesItsSeriesAndASecondShowsItAgain) {
    const auto tab = showTab(*store);
    ASSERT_EQ(tab->Chart->legend()->markers().size(), 6);
    // Each series is shown again before the next one is hidden, so at any time one line at most is
    // hidden and the inner loop can expect all the others to be visible.
    for (std::size_t index = 0; index < history::kChartSeries.size(); ++index) {
        QLineSeries* line = tab->SeriesLines[index];
        QLegendMarker* marker = markerOf(*tab, line->name());
        ASSERT_NE(marker, nullptr) << line->name().toStdString();
        // Emits the marker's signal directly, which runs the tab's handler without a simulated
        // mouse click at a computed position.
        emit marker->clicked();
        EXPECT_FALSE(line->isVisible()) << line->name().toStdString();
        // Qt hides a marker together with its series by default, so the tab has to show the marker
        // again itself; without it the user could not bring the series back.
        EXPECT_TRUE(marker->isVisible()) << "the marker stays to be clicked again";
        for (std::size_t other = 0; other < history::kChartSeries.size(); ++other) {
            EXPECT_EQ(tab->SeriesLines[other]->isVisible(), other != index);
        }
        emit marker->clicked();
        EXPECT_TRUE(line->isVisible());
    }
    QLegendMarker* outages = markerOf(*tab, QStringLiteral("Outages"));
    ASSERT_NE(outages, nullptr);
    emit outages->clicked();
    EXPECT_FALSE(tab->OutagesArea->isVisible());
}

TEST_F(HistoryTabTest, TheOutagesTableListsEveryOutageNewestFirst) {
    const auto tab = showTab(*store);
    const QTableWidget& table = *tab->OutagesTable;
    ASSERT_EQ(table.columnCount(), 5);
    QStringList headers;
    for (int column = 0; column < table.columnCount(); ++column) {
        headers << table.horizontalHeaderItem(column)->text();
    }
    EXPECT_EQ(headers, (QStringList{QStringLiteral("Start"), QStringLiteral("End"),
                                    QStringLiteral("Duration"), QStringLiteral("Lowest charge"),
                                    QStringLiteral("Action")}));
    // Both outages are listed although the tab is on its 24 h range and the first began 25 hours
    // ago: the table isn't cut to the chart's range.
    ASSERT_EQ(table.rowCount(), 2);
    const QLocale locale(QLocale::English, QLocale::UnitedStates);
    const auto row = [&table](int index) {
        QStringList cells;
        for (int column = 0; column < table.columnCount(); ++column) {
            cells << table.item(index, column)->text();
        }
        return cells;
    };
    // Formats with the same function and locale as the expected cells need, so the test checks
    // which times are shown and doesn't fix the date format.
    const auto at = [&locale](std::int64_t time) {
        return monitoring::DateTimeText(QDateTime::fromSecsSinceEpoch(time), locale);
    };
    // The end is the first poll back on mains, not the last one on battery: the last battery poll
    // is at minute 11, the end at minute 12, which gives the duration of 12 min. The lowest charge
    // is 80 - 11 = 69.
    EXPECT_EQ(row(0), (QStringList{at(kSecondOutage), at(kSecondOutage + 12 * kMinute),
                                   QStringLiteral("12 min"), QStringLiteral("69.0 %"),
                                   QStringLiteral("Shutdown")}));
    // No action was recorded in this outage, so its last cell is empty. The lowest charge is 90 -
    // 4 = 86.
    EXPECT_EQ(row(1), (QStringList{at(kFirstOutage), at(kFirstOutage + 5 * kMinute),
                                   QStringLiteral("5 min"), QStringLiteral("86.0 %"), QString()}));
}

TEST_F(HistoryTabTest, TheTooltipShowsTheValuesUnderTheCursorAndNothingOffThePlot) {
    const auto tab = showTab(*store);
    // The last hour has no outage, so the charge is 100 % wherever the cursor lands in the plot.
    tab->RangeCB->setCurrentIndex(static_cast<int>(ChartRange::Hour));
    const QRectF plot = tab->Chart->plotArea();
    // The plot area is in the chart's coordinates while ToolTipAt takes a position in the view, so
    // the point goes through the scene to get there.
    const QPointF middle = tab->ChartView->mapFromScene(tab->Chart->mapToScene(plot.center()));
    const QString text = tab->ToolTipAt(middle);
    EXPECT_TRUE(text.contains(QStringLiteral("Input voltage: "))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Battery charge: 100.0 %"))) << text.toStdString();
    // The view's top left corner lies in the margin outside the plot area.
    EXPECT_TRUE(tab->ToolTipAt(QPointF(1, 1)).isEmpty());
}

TEST_F(HistoryTabTest, ExportWritesTheShownRangeAtTheFinestStepKept) {
    const auto tab = showTab(*store);
    QTemporaryDir target;
    struct Case {
        ChartRange range;
        qsizetype rows;
        const char* firstTime;
    };
    // The hour: its 60 polls; the week: the 1 560 minutes there are; the year: 26 hours.
    for (const Case& test : {Case{ChartRange::Hour, 60, "2027-01-16T09:00:00Z"},
                             Case{ChartRange::Week, 1560, "2027-01-15T08:00:00Z"},
                             Case{ChartRange::Year, 26, "2027-01-15T08:00:00Z"}}) {
        SCOPED_TRACE(history::RangeText(test.range).toStdString());
        tab->RangeCB->setCurrentIndex(static_cast<int>(test.range));
        const QString csv = exported(*tab, target.filePath(QStringLiteral("range.csv")));
        // Skipping empty parts drops the one after the last line break, which leaves the header
        // and the data rows; hence the + 1 below.
        const QStringList lines = csv.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), test.rows + 1);
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("time,input_voltage,input_voltage_min,")));
        EXPECT_TRUE(lines[1].startsWith(QString::fromLatin1(test.firstTime)))
            << lines[1].toStdString();
        // A row must have as many fields as the header, even where a field is empty, or its
        // columns would shift.
        EXPECT_EQ(lines[1].count(QLatin1Char(',')), lines[0].count(QLatin1Char(',')));
    }
    const auto request = app::ModalDialogs::lastFileRequest();
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->title, QStringLiteral("Export CSV"));
    EXPECT_TRUE(request->proposedName.endsWith(QStringLiteral(".csv")));

    // A cancelled dialog writes nothing; a file that cannot be written says so.
    app::ModalDialogs::setNextFileName(QString());
    tab->ExportB->click();
    // The folder "missing" is never created, and opening a file for writing doesn't create its
    // folder, so the write fails.
    const QString unwritable = target.filePath(QStringLiteral("missing/range.csv"));
    // Set before the export, as the error message opens during the click and needs its answer
    // ready.
    app::ModalDialogs::setNextAnswer(QMessageBox::Ok);
    EXPECT_TRUE(exported(*tab, unwritable).isEmpty());
    const auto message = app::ModalDialogs::lastMessage();
    ASSERT_TRUE(message.has_value());
    EXPECT_TRUE(message->text.startsWith(QStringLiteral("The history could not be written to ") +
                                         unwritable))
        << message->text.toStdString();
}

TEST_F(HistoryTabTest, AnEmptyHistoryDrawsNothingAndSaysSo) {
    QTemporaryDir empty;
    // A store of its own in a new folder, with the shared clock still at kEnd, so the ranges are
    // the same as in the other tests and just the readings are absent.
    HistoryStore none(empty.filePath(QStringLiteral("history.sqlite3")), *clock, {});
    const auto tab = showTab(none);
    for (const QLineSeries* line : tab->SeriesLines) {
        EXPECT_EQ(line->count(), 0);
    }
    EXPECT_EQ(tab->OutagesArea->upperSeries()->count(), 0);
    EXPECT_TRUE(tab->EmptyL->isVisible());
    EXPECT_EQ(tab->EmptyL->text(), QStringLiteral("No readings in this range"));
    EXPECT_EQ(tab->OutagesTable->rowCount(), 0);
    // The centre of the view would be over the plot, so the empty text comes from the lack of
    // values and not from the position.
    EXPECT_TRUE(tab->ToolTipAt(tab->ChartView->rect().center()).isEmpty());
    const QString csv = exported(*tab, empty.filePath(QStringLiteral("empty.csv")));
    // One line break means that the header is written even without data.
    EXPECT_EQ(csv.count(QStringLiteral("\r\n")), 1);
}

TEST_F(HistoryTabTest, TheFileIsReadOnlyWhileTheTabIsShownAndNoMoreOftenThanTheStoreCommits) {
    // Built directly and not with showTab, because the checks before show() need a tab that has
    // never been visible.
    auto tab =
        std::make_unique<HistoryTab>(*store, *clock, [] { return std::chrono::milliseconds(500); });
    tab->RangeCB->setCurrentIndex(static_cast<int>(ChartRange::Week));
    EXPECT_EQ(tab->Reloads(), 0) << "hidden, a change of range reads nothing";
    EXPECT_FALSE(tab->RefreshTimer.isActive());
    EXPECT_EQ(tab->Chart, nullptr) << "a tab never shown has no chart";
    tab->show();
    QApplication::processEvents();
    // The first show loads once, although the range was changed before it.
    EXPECT_EQ(tab->Reloads(), 1);
    EXPECT_TRUE(tab->RefreshTimer.isActive());
    // A minute is the lower limit of the interval: 500 ms is raised to 60 000 ms, while the 90 000
    // ms of the second tab below is above the limit and is used as it is.
    EXPECT_EQ(tab->RefreshTimer.interval(), 60'000) << "a refresh of 0.5 s";
    tab->hide();
    EXPECT_FALSE(tab->RefreshTimer.isActive());

    auto slow = std::make_unique<HistoryTab>(*store, *clock,
                                             [] { return std::chrono::milliseconds(90'000); });
    slow->show();
    EXPECT_EQ(slow->RefreshTimer.interval(), 90'000);
}

} // namespace
} // namespace zorvanta::testing

namespace zorvanta::testing {
namespace {

// The desktop program as the service's window: its own file is empty, and the tab shows what
// the service's status server serves of the service's file.
TEST(HistoryTabOfTheService, ShowsTheServicesHistoryFromItsStatusServer) {
    // Declared first so that it is destroyed last: the store and the tab below both use its clock.
    HistoryServerFixture service;
    QTemporaryDir own;
    HistoryStore ownStore(own.filePath(QStringLiteral("history.sqlite3")), service.clock, {});
    app::HistoryTab tab(ownStore, service.clock, {});
    tab.resize(900, 600);
    tab.show();
    QApplication::processEvents();
    EXPECT_EQ(tab.OutagesTable->rowCount(), 0);

    // Picks a range that the service doesn't serve, so that the switch to the service has to move
    // the selection to the day.
    tab.RangeCB->setCurrentIndex(static_cast<int>(ChartRange::Hour));
    tab.ShowServiceHistory(notify::HistoryServer{QStringLiteral("127.0.0.1"), service.server.Port(),
                                                 QStringLiteral("admin"),
                                                 QStringLiteral("s3cret")});
    EXPECT_EQ(tab.Range(), ChartRange::Day) << "the service serves a day, a week and a month";
    // Ranges that aren't served stay in the list but are disabled, so a row's index still equals
    // its ChartRange value.
    const auto* ranges = qobject_cast<QStandardItemModel*>(tab.RangeCB->model());
    EXPECT_FALSE(ranges->item(static_cast<int>(ChartRange::Year))->isEnabled());
    EXPECT_TRUE(ranges->item(static_cast<int>(ChartRange::Month))->isEnabled());
    // Checked right after the call, without processing events, so ShowServiceHistory has to have
    // fetched and shown the data by the time it returns.
    ASSERT_EQ(tab.OutagesTable->rowCount(), 1);
    EXPECT_EQ(tab.OutagesTable->item(0, 2)->text(), QStringLiteral("25 min"));
    EXPECT_EQ(tab.OutagesTable->item(0, 4)->text(), QStringLiteral("Shutdown"));
    EXPECT_GT(tab.SeriesLines[0]->count(), 100);
    EXPECT_FALSE(tab.EmptyL->isVisible());
    EXPECT_FALSE(tab.ExportB->isEnabled());

    tab.ShowServiceHistory(notify::HistoryServer{QStringLiteral("127.0.0.1"), service.server.Port(),
                                                 QStringLiteral("admin"), QStringLiteral("wrong")});
    // A failed request must clear what the previous successful one showed, so that old outages
    // don't stand beside the error.
    EXPECT_EQ(tab.OutagesTable->rowCount(), 0);
    EXPECT_TRUE(tab.EmptyL->isVisible());
    EXPECT_EQ(tab.EmptyL->text(),
              QStringLiteral("The service's history cannot be read: it answered 401"));

    // Without a server the tab goes back to its own store, which is empty. The label must
    // therefore change from the error to the plain text for no readings, and the year and the
    // export become available again.
    tab.ShowServiceHistory(std::nullopt);
    EXPECT_TRUE(ranges->item(static_cast<int>(ChartRange::Year))->isEnabled());
    EXPECT_TRUE(tab.ExportB->isEnabled());
    EXPECT_EQ(tab.EmptyL->text(), QStringLiteral("No readings in this range"));
}

} // namespace
} // namespace zorvanta::testing
