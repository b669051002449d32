/*
 * Draws UPS readings as a chart with the outages shaded, lists the outages in a table and writes
 * readings as CSV. Showing the tab, a new range, the timer and a change of source all lead to
 * Reload, which sets the bounds of the range, fetches the outages and then redraws. The drawing
 * steps share rangeStart_, rangeEnd_ and buckets_; the tooltip and the export later use what the
 * last Reload left there. A service read may replace the bounds, so it has to come before the
 * drawing.
 */
#include "HistoryTab.h"

#include "Dialogs.h"

#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPushButton>
#include <QSaveFile>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <limits>

namespace zorvanta::app {

namespace {

using history::ChartRange;
using history::Series;

// Returns the pointer it was given, with its concrete type, so that a widget can be made, named
// and assigned in one expression.
template <typename T> T* named(T* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QDateTime chartTime(std::int64_t time) {
    return QDateTime::fromSecsSinceEpoch(time);
}

QString timeFormat(ChartRange range) {
    switch (range) {
    case ChartRange::Hour:
    case ChartRange::Day:
        return QStringLiteral("HH:mm");
    case ChartRange::Week:
        return QStringLiteral("ddd HH:mm");
    case ChartRange::Month:
    case ChartRange::Year:
        return QStringLiteral("MMM d");
    }
    return QStringLiteral("HH:mm");
}

// Fits an axis to the values drawn on it, on whole steps with a little room; `fallback` when
// there are none.
void fitAxis(QValueAxis& axis, const std::vector<QList<QPointF>>& lines, double step,
             double fallbackMin, double fallbackMax) {
    // The infinities stand for "no value yet": without any point low stays above high, and the
    // test below then picks the fallback.
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    for (const QList<QPointF>& points : lines) {
        for (const QPointF& point : points) {
            low = std::min(low, point.y());
            high = std::max(high, point.y());
        }
    }
    if (low > high) {
        low = fallbackMin;
        high = fallbackMax;
    }
    // Leaves at least a quarter step of room at each end, but never goes below zero. Values from
    // 228 to 236 with step 50 give 200 to 250; with step 10 they give 220 to 240. The fallback
    // gets the same room, so 0 to 250 with step 50 becomes 0 to 300.
    const double from = std::max(0.0, std::floor(low / step - 0.25) * step);
    const double to = std::ceil(high / step + 0.25) * step;
    axis.setRange(from, to);
    // One tick per step plus the one at the start, so that the labels fall on whole steps: 220 to
    // 240 with step 10 gets 3 ticks.
    axis.setTickCount(static_cast<int>(std::lround((to - from) / step)) + 1);
}

// The header labels and the cells in fillOutagesTable must both have this many entries, in the
// same order.
constexpr int kOutageColumns = 5;

} // namespace

HistoryTab::HistoryTab(const history::HistoryStore& store, const platform::Clock& clock,
                       RefreshInterval refreshInterval, QWidget* parent)
    : QWidget(parent), store_(store), clock_(clock), refreshInterval_(std::move(refreshInterval)) {
    setObjectName(QStringLiteral("HistoryTS"));
    auto* layout = new QVBoxLayout(this);

    auto* bar = new QHBoxLayout();
    bar->addWidget(new QLabel(QStringLiteral("Range:"), this));
    RangeCB = named(new QComboBox(this), "RangeCB");
    for (const ChartRange range : history::kChartRanges) {
        RangeCB->addItem(history::RangeText(range));
    }
    // An enumerator is cast to a row number here and in ShowServiceHistory, while Range() looks
    // the row up in kChartRanges, so that array has to keep the order of the enumeration.
    RangeCB->setCurrentIndex(static_cast<int>(ChartRange::Day));
    bar->addWidget(RangeCB);
    EmptyL = named(new QLabel(QStringLiteral("No readings in this range"), this), "EmptyL");
    EmptyL->hide();
    bar->addWidget(EmptyL);
    bar->addStretch();
    ExportB = named(new QPushButton(QStringLiteral("Export CSV..."), this), "ExportB");
    bar->addWidget(ExportB);
    layout->addLayout(bar);

    // The chart comes with the first Reload, so that a tab never shown costs no chart.
    layout->addStretch(3);

    OutagesTable = named(new QTableWidget(0, kOutageColumns, this), "OutagesTable");
    OutagesTable->setHorizontalHeaderLabels(
        {QStringLiteral("Start"), QStringLiteral("End"), QStringLiteral("Duration"),
         QStringLiteral("Lowest charge"), QStringLiteral("Action")});
    OutagesTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    OutagesTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    OutagesTable->verticalHeader()->hide();
    OutagesTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    layout->addWidget(OutagesTable, 1);

    // A hidden tab only keeps the choice; showEvent reloads with it later.
    connect(RangeCB, &QComboBox::currentIndexChanged, this, [this] {
        if (isVisible()) {
            Reload();
        }
    });
    connect(ExportB, &QPushButton::clicked, this, &HistoryTab::exportCsv);
    connect(&RefreshTimer, &QTimer::timeout, this, [this] {
        // Asked again at each tick, so that a changed refresh interval takes effect while the tab
        // stays open.
        RefreshTimer.setInterval(refreshPeriod());
        Reload();
    });
}

void HistoryTab::buildChart() {
    Chart = new QChart();
    Chart->legend()->setAlignment(Qt::AlignBottom);
    Chart->setMargins(QMargins(4, 4, 4, 4));
    ChartView = named(new QChartView(Chart, this), "ChartView");
    // Layout item 0 is the bar, 1 the stretch and 2 the table. takeAt only unhooks an item, so it
    // is deleted here, and the view takes over its index and its factor of 3, which keeps the
    // proportion to the table.
    auto* column = qobject_cast<QVBoxLayout*>(layout());
    // In the place the stretch held.
    delete column->takeAt(1);
    column->insertWidget(1, ChartView, 3);
    ChartView->setRenderHint(QPainter::Antialiasing);
    // Without tracking, moves arrive only while a mouse button is held. A graphics view gets its
    // mouse events through the viewport, so the filter has to sit there.
    ChartView->setMouseTracking(true);
    ChartView->viewport()->installEventFilter(this);

    timeAxis_ = new QDateTimeAxis(Chart);
    timeAxis_->setTickCount(7);
    voltsAxis_ = new QValueAxis(Chart);
    voltsAxis_->setTitleText(QStringLiteral("Mains V"));
    voltsAxis_->setLabelFormat(QStringLiteral("%.0f"));
    batteryAxis_ = new QValueAxis(Chart);
    batteryAxis_->setTitleText(QStringLiteral("Battery V"));
    batteryAxis_->setLabelFormat(QStringLiteral("%.1f"));
    percentAxis_ = new QValueAxis(Chart);
    percentAxis_->setTitleText(QStringLiteral("%"));
    percentAxis_->setRange(0, 100);
    percentAxis_->setLabelFormat(QStringLiteral("%.0f"));
    // attachAxis needs both the axis and the series to belong to the chart already, so the axes
    // are added before any series is attached.
    Chart->addAxis(timeAxis_, Qt::AlignBottom);
    Chart->addAxis(voltsAxis_, Qt::AlignLeft);
    Chart->addAxis(percentAxis_, Qt::AlignRight);
    Chart->addAxis(batteryAxis_, Qt::AlignRight);

    // The outages first, so that the lines are drawn over their shade.
    OutagesArea = new QAreaSeries(new QLineSeries(Chart));
    OutagesArea->setName(QStringLiteral("Outages"));
    // Its border too, so that an outage narrower than a pixel still shows.
    OutagesArea->setColor(QColor(220, 40, 40, 60));
    OutagesArea->setBorderColor(QColor(220, 40, 40, 90));
    Chart->addSeries(OutagesArea);
    OutagesArea->attachAxis(timeAxis_);
    // The percent axis is fixed at 0 to 100, so shade drawn between those values fills the full
    // height whatever the voltages do.
    OutagesArea->attachAxis(percentAxis_);

    for (std::size_t index = 0; index < history::kChartSeries.size(); ++index) {
        const Series series = history::kChartSeries[index];
        auto* line = new QLineSeries(Chart);
        line->setName(history::SeriesName(series));
        Chart->addSeries(line);
        line->attachAxis(timeAxis_);
        // Battery volts get an axis of their own because mains volts would flatten them; what is
        // neither battery voltage nor a percentage falls to the mains axis.
        switch (series) {
        case Series::BatteryVoltage:
            line->attachAxis(batteryAxis_);
            break;
        case Series::LoadPercent:
        case Series::BatteryCharge:
            line->attachAxis(percentAxis_);
            break;
        default:
            line->attachAxis(voltsAxis_);
            break;
        }
        SeriesLines[index] = line;
    }

    // A click on a legend marker hides or shows its series; the marker stays, dimmed.
    for (QLegendMarker* marker : Chart->legend()->markers()) {
        // The legend has markers only for series already added, so this loop must follow the ones
        // that add them.
        connect(marker, &QLegendMarker::clicked, this, [marker] {
            QAbstractSeries* series = marker->series();
            series->setVisible(!series->isVisible());
            // Hiding a series hides its legend marker too; without this line there would be
            // nothing left to click to bring the series back.
            marker->setVisible(true);
            const float opacity = series->isVisible() ? 1.0F : 0.4F;
            QColor label = marker->labelBrush().color();
            label.setAlphaF(opacity);
            marker->setLabelBrush(label);
            QColor fill = marker->brush().color();
            fill.setAlphaF(opacity);
            marker->setBrush(fill);
        });
    }
}

ChartRange HistoryTab::Range() const {
    // A combo box without a selection reports -1, which is taken as the first range instead of
    // indexing outside the array.
    return history::kChartRanges[static_cast<std::size_t>(std::max(0, RangeCB->currentIndex()))];
}

std::chrono::milliseconds HistoryTab::refreshPeriod() const {
    const std::chrono::milliseconds asked =
        refreshInterval_ ? refreshInterval_() : std::chrono::milliseconds(kShortestRefresh);
    // The floor applies to what the callback asks for: 10 seconds become 60, while 5 minutes stay.
    // Without a callback the period is 60 seconds.
    return std::max<std::chrono::milliseconds>(asked, kShortestRefresh);
}

void HistoryTab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Loads at once, since the timer's first tick comes only after a full period.
    Reload();
    RefreshTimer.start(refreshPeriod());
}

void HistoryTab::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    RefreshTimer.stop();
}

void HistoryTab::Reload() {
    if (Chart == nullptr) {
        buildChart();
    }
    ++reloads_;
    // These bounds are provisional when a service is shown: a successful readService below
    // replaces them with those of the reply. If it fails, they stay and give the empty chart its
    // time axis.
    rangeEnd_ = clock_.now().toSecsSinceEpoch();
    rangeStart_ = rangeEnd_ - history::RangeSeconds(Range());
    const std::vector<history::OutageRecord> outages =
        service_ ? readService(*service_) : store_.Outages();
    drawReadings();
    drawOutages(outages);
    fillOutagesTable(outages);
}

void HistoryTab::ShowServiceHistory(std::optional<notify::HistoryServer> server) {
    // Asked again at every look for the UPS: only a change reads anything.
    if (server == service_) {
        return;
    }
    // Set before the combo box is touched: a new index can run Reload at once, and that must
    // already read from the new source.
    service_ = std::move(server);
    // The service's server serves a day, a week and a month.
    auto* ranges = qobject_cast<QStandardItemModel*>(RangeCB->model());
    for (const ChartRange range : {ChartRange::Hour, ChartRange::Year}) {
        if (QStandardItem* item = ranges->item(static_cast<int>(range))) {
            item->setEnabled(!service_);
        }
    }
    if (service_ && (Range() == ChartRange::Hour || Range() == ChartRange::Year)) {
        RangeCB->setCurrentIndex(static_cast<int>(ChartRange::Day));
    }
    // exportCsv reads the local store, which is not what the chart shows while a service is the
    // source.
    ExportB->setEnabled(!service_);
    if (isVisible()) {
        Reload();
    }
}

// Returns only the outages; the readings, the bounds and the error text are left in members for
// drawReadings to pick up.
std::vector<history::OutageRecord> HistoryTab::readService(const notify::HistoryServer& server) {
    const notify::HistoryRange range = Range() == ChartRange::Week    ? notify::HistoryRange::Week
                                       : Range() == ChartRange::Month ? notify::HistoryRange::Month
                                                                      : notify::HistoryRange::Day;
    const auto fetched = notify::FetchHistory(server, range, kServiceReadLimit);
    // Cleared before the result is looked at, so that a failed read does not leave the previous
    // readings on the chart.
    serviceBuckets_.clear();
    const auto* view = std::get_if<notify::HistoryView>(&fetched);
    if (view == nullptr) {
        serviceProblem_ = QStringLiteral("The service's history cannot be read: %1")
                              .arg(std::get<QString>(fetched));
        return {};
    }
    serviceProblem_.clear();
    rangeStart_ = view->from;
    rangeEnd_ = view->to;
    // A bucket's series are indexed by enumerator value, unlike SeriesLines, which follows the
    // order of kChartSeries. drawReadings has its own lookup for that order.
    const auto index = [](Series series) {
        return static_cast<std::size_t>(series);
    };
    for (const notify::HistoryPoint& point : view->points) {
        history::ReadingBucket bucket;
        bucket.start = point.start;
        bucket.end = point.end;
        if (point.inputVoltage) {
            // Lowest, highest and mean, where the mean stands in for a missing extreme: a mean of
            // 230 with a minimum of 221 and no maximum gives 221, 230, 230.
            bucket.series[index(Series::InputVoltage)] = history::SeriesSpan{
                point.inputVoltageMin.value_or(*point.inputVoltage),
                point.inputVoltageMax.value_or(*point.inputVoltage), *point.inputVoltage};
        }
        const auto mean = [&](Series series, const std::optional<double>& value) {
            if (value) {
                // These series come with a single value per point, so the span collapses to it. A
                // missing value leaves the series of the bucket unset.
                bucket.series[index(series)] = history::SeriesSpan{*value, *value, *value};
            }
        };
        mean(Series::OutputVoltage, point.outputVoltage);
        mean(Series::BatteryVoltage, point.batteryVoltage);
        mean(Series::LoadPercent, point.loadPercent);
        mean(Series::BatteryCharge, point.batteryCharge);
        serviceBuckets_.push_back(bucket);
    }
    std::vector<history::OutageRecord> outages;
    for (const notify::HistoryOutage& outage : view->outages) {
        outages.push_back(history::OutageRecord{0, outage.started, outage.ended, std::nullopt,
                                                outage.lowestCharge, outage.action});
    }
    return outages;
}

void HistoryTab::drawReadings() {
    // One bucket per pixel column of the plot.
    const int columns = static_cast<int>(Chart->plotArea().width());
    // The plot area can still have no width before the chart is laid out, and the width of the
    // view is used then. The limits turn 30 columns into 100 and 3000 into 2000. Service readings
    // come already bucketed and ignore this number.
    const int buckets = std::clamp(columns > 0 ? columns : ChartView->width(), 100, kMostBuckets);
    buckets_ = service_
                   ? serviceBuckets_
                   : store_.ReadingsOver(rangeStart_, rangeEnd_, static_cast<std::size_t>(buckets));

    std::vector<QList<QPointF>> lines(history::kChartSeries.size());
    for (std::size_t index = 0; index < lines.size(); ++index) {
        for (const history::ChartPoint& point :
             history::MinMaxTrace(buckets_, history::kChartSeries[index])) {
            // Stored times are in seconds, but QDateTimeAxis counts in milliseconds. A double
            // holds such values exactly.
            lines[index].append(QPointF(static_cast<double>(point.time) * 1000.0, point.value));
        }
        // Hands over the whole line at once; appending point by point would make the chart react
        // to every point.
        SeriesLines[index]->replace(lines[index]);
    }
    timeAxis_->setFormat(timeFormat(Range()));
    timeAxis_->setRange(chartTime(rangeStart_), chartTime(rangeEnd_));
    // Finds a series' position in kChartSeries. The series must be in that array: otherwise the
    // result is its size, one past the last line.
    const auto indexOf = [](Series series) {
        return static_cast<std::size_t>(
            std::find(history::kChartSeries.begin(), history::kChartSeries.end(), series) -
            history::kChartSeries.begin());
    };
    // Mains volts in steps of 50 (10 where they hardly move), battery volts in steps of 1.
    const std::vector<QList<QPointF>> mains = {lines[indexOf(Series::InputVoltage)],
                                               lines[indexOf(Series::OutputVoltage)]};
    fitAxis(*voltsAxis_, mains, 50.0, 0.0, 250.0);
    // Mains between 228 and 236 V first fit 200 to 250, which is narrow enough to be fitted again
    // as 220 to 240. With a drop to 0 V the first fit is 0 to 250 and stays.
    if (voltsAxis_->max() - voltsAxis_->min() <= 100.0) {
        fitAxis(*voltsAxis_, mains, 10.0, 0.0, 250.0);
    }
    fitAxis(*batteryAxis_, {lines[indexOf(Series::BatteryVoltage)]}, 1.0, 10.0, 15.0);
    EmptyL->setText(service_ && !serviceProblem_.isEmpty()
                        ? serviceProblem_
                        : QStringLiteral("No readings in this range"));
    // Covers a failed service read as well, because that leaves the buckets empty.
    EmptyL->setVisible(buckets_.empty());
}

void HistoryTab::drawOutages(const std::vector<history::OutageRecord>& outages) {
    QList<QPointF> shade;
    const std::int64_t now = clock_.now().toSecsSinceEpoch();
    for (const history::TimeSpan& span :
         history::OutageSpans(outages, rangeStart_, rangeEnd_, now)) {
        const double from = static_cast<double>(span.start) * 1000.0;
        const double until = static_cast<double>(span.end) * 1000.0;
        // Four corners make one rectangle: an outage from second 1000 to 1600 runs from 1000000 to
        // 1600000 on the axis. Each one starts and ends at 0, so the line joining two outages runs
        // along the bottom and shades nothing between them.
        shade << QPointF(from, 0) << QPointF(from, 100) << QPointF(until, 100) << QPointF(until, 0);
    }
    OutagesArea->upperSeries()->replace(shade);
}

void HistoryTab::fillOutagesTable(const std::vector<history::OutageRecord>& outages) {
    const std::int64_t now = clock_.now().toSecsSinceEpoch();
    // Shrinking the count drops surplus rows with their items. In the rows that stay, setItem
    // takes ownership of the new item and deletes the old one, so refilling does not pile up
    // items.
    OutagesTable->setRowCount(static_cast<int>(outages.size()));
    for (int row = 0; row < OutagesTable->rowCount(); ++row) {
        const history::OutageTexts texts =
            history::OutageRowTexts(outages[static_cast<std::size_t>(row)], now, locale());
        const std::array<QString, kOutageColumns> cells = {texts.start, texts.end, texts.duration,
                                                           texts.lowestCharge, texts.action};
        for (int column = 0; column < kOutageColumns; ++column) {
            OutagesTable->setItem(row, column,
                                  new QTableWidgetItem(cells[static_cast<std::size_t>(column)]));
        }
    }
}

QString HistoryTab::ToolTipAt(const QPointF& viewPoint) const {
    // Goes from view to scene to chart coordinates, the ones plotArea uses. The chart must exist,
    // so a Reload has to come before the first call.
    const QPointF inChart = Chart->mapFromScene(ChartView->mapToScene(viewPoint.toPoint()));
    if (!Chart->plotArea().contains(inChart)) {
        return {};
    }
    // The readings of the column under the cursor, or of the nearest within a few pixels.
    constexpr double kReachPixels = 8.0;
    // Every line shares the time axis, so the first one serves to convert x for all of them; the
    // division turns milliseconds back into seconds.
    const double at = Chart->mapToValue(inChart, SeriesLines[0]).x() / 1000.0;
    // Converts the pixel reach into seconds at the current scale: with 86400 seconds drawn over
    // 800 pixels, 8 pixels are 864 seconds.
    const double reach =
        Chart->mapToValue(inChart + QPointF(kReachPixels, 0), SeriesLines[0]).x() / 1000.0 - at;
    const history::ReadingBucket* bucket = history::BucketNear(
        buckets_, static_cast<std::int64_t>(at), static_cast<std::int64_t>(reach));
    return bucket ? history::BucketText(*bucket, locale()) : QString();
}

bool HistoryTab::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ChartView->viewport() && event->type() == QEvent::MouseMove) {
        const auto* move = static_cast<QMouseEvent*>(event);
        const QString text = ToolTipAt(move->position());
        if (text.isEmpty()) {
            QToolTip::hideText();
        } else {
            QToolTip::showText(move->globalPosition().toPoint(), text, ChartView);
        }
    }
    // The move is passed on rather than consumed, so the chart view still handles it.
    return QWidget::eventFilter(watched, event);
}

void HistoryTab::exportCsv() {
    const QString path = ModalDialogs::getSaveFileName(
        this, QStringLiteral("Export CSV"),
        QStringLiteral("zorvanta-history-%1.csv")
            .arg(chartTime(rangeEnd_).toString(QStringLiteral("yyyyMMdd-HHmm"))),
        QStringLiteral("CSV files (*.csv)"), QStringLiteral("csv"));
    if (path.isEmpty()) {
        return;
    }
    // Uses the bounds of the last Reload instead of the current time, so that the file covers the
    // range on the chart. The division gives the number of rows to ask for, and the minimum of 1
    // keeps a span shorter than one step from asking for none.
    const std::int64_t span = rangeEnd_ - rangeStart_;
    const auto rows = store_.ReadingsOver(rangeStart_, rangeEnd_,
                                          static_cast<std::size_t>(std::max<std::int64_t>(
                                              1, span / history::ExportStepSeconds(Range()))));
    // QSaveFile writes to a temporary file and replaces the target only in commit, so a failed
    // export leaves an existing file as it was.
    QSaveFile file(path);
    const QByteArray csv = history::ReadingsCsv(rows).toUtf8();
    // The checks run in this order and stop at the first failure: a short write counts as an error
    // and is never committed.
    if (!file.open(QIODevice::WriteOnly) || file.write(csv) != csv.size() || !file.commit()) {
        ModalDialogs::message(this, QMessageBox::Warning, QStringLiteral("Export CSV"),
                              QStringLiteral("The history could not be written to %1 (%2)")
                                  .arg(path, file.errorString()));
    }
}

} // namespace zorvanta::app
