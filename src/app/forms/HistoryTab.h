#pragma once

#include "Clock.h"
#include "HistoryChart.h"
#include "HistoryClient.h"
#include "HistoryStore.h"

#include <QTimer>
#include <QWidget>
#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class QAreaSeries;
class QChart;
class QChartView;
class QComboBox;
class QDateTimeAxis;
class QLabel;
class QLineSeries;
class QPushButton;
class QTableWidget;
class QValueAxis;

namespace zorvanta::app {

// The "History" tab: a chart of the voltages, the load and the battery charge over a chosen
// range with the outages shaded, the outages as a table, and the export of the range as CSV.
// It reads the store only while it is visible: when it is shown, when the range changes, and
// once per refresh interval (at most once a minute, as often as the store commits).
// While the program is the service's window it shows the service's history instead, read
// from the service's status server ("/api/history"), over the ranges that server serves.
class HistoryTab : public QWidget {
    Q_OBJECT

public:
    // The store commits its readings once a minute: reading it more often shows nothing new.
    static constexpr std::chrono::seconds kShortestRefresh{60};
    // The chart asks for no more buckets than this, whatever its width in pixels.
    static constexpr int kMostBuckets = 2000;

    using RefreshInterval = std::function<std::chrono::milliseconds()>;

    HistoryTab(const history::HistoryStore& store, const platform::Clock& clock,
               RefreshInterval refreshInterval, QWidget* parent = nullptr);

    // How long a read of the service's history may hold the window at most.
    static constexpr std::chrono::milliseconds kServiceReadLimit{1500};

    // The service's status server to show the history of; empty: the store's own history.
    void ShowServiceHistory(std::optional<notify::HistoryServer> server);
    bool ShowsServiceHistory() const { return service_.has_value(); }

    history::ChartRange Range() const;
    // Reads the chosen range from the store and draws it; makes the chart the first time.
    void Reload();
    // The tooltip text at a point of the chart view, empty off the drawn readings.
    QString ToolTipAt(const QPointF& viewPoint) const;

    QComboBox* RangeCB = nullptr;
    // The chart and its parts exist from the first Reload on.
    QChartView* ChartView = nullptr;
    QChart* Chart = nullptr;
    // In the order of history::kChartSeries.
    std::array<QLineSeries*, history::kChartSeries.size()> SeriesLines{};
    QAreaSeries* OutagesArea = nullptr;
    QLabel* EmptyL = nullptr;
    QTableWidget* OutagesTable = nullptr;
    QPushButton* ExportB = nullptr;
    // Runs Reload while the tab is visible.
    QTimer RefreshTimer;
    // How many times the store was read, for the tests of the idle cost.
    int Reloads() const { return reloads_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildChart();
    void drawReadings();
    // The readings and outages of the range from the service; empty with the label saying why
    // when it cannot be read.
    std::vector<history::OutageRecord> readService(const notify::HistoryServer& server);
    void drawOutages(const std::vector<history::OutageRecord>& outages);
    void fillOutagesTable(const std::vector<history::OutageRecord>& outages);
    void exportCsv();
    std::chrono::milliseconds refreshPeriod() const;

    const history::HistoryStore& store_;
    const platform::Clock& clock_;
    RefreshInterval refreshInterval_;
    QDateTimeAxis* timeAxis_ = nullptr;
    QValueAxis* voltsAxis_ = nullptr;
    QValueAxis* batteryAxis_ = nullptr;
    QValueAxis* percentAxis_ = nullptr;
    std::int64_t rangeStart_ = 0;
    std::int64_t rangeEnd_ = 0;
    std::vector<history::ReadingBucket> buckets_;
    std::optional<notify::HistoryServer> service_;
    std::vector<history::ReadingBucket> serviceBuckets_;
    QString serviceProblem_;
    int reloads_ = 0;
};

} // namespace zorvanta::app
