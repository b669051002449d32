/*
 * Serves history views to concurrent requests and keeps the latest view of each range. Over
 * compares the file's version and the current minute with the kept view, and only on a difference
 * reads an extract and converts it with HistoryViewOf. One mutex guards both the reader and the
 * kept views.
 */
#include "HistoryWebSource.h"

namespace zorvanta::app {

namespace {

std::size_t indexOf(notify::HistoryRange range) {
    // The enum value is used directly as an index into kept_, so each range needs a slot there.
    return static_cast<std::size_t>(range);
}

std::optional<double> meanOf(const std::optional<history::SeriesSpan>& span) {
    return span ? std::optional<double>(span->mean) : std::nullopt;
}

} // namespace

notify::HistoryView HistoryViewOf(const history::HistoryExtract& extract,
                                  notify::HistoryRange range, std::int64_t from, std::int64_t to) {
    notify::HistoryView view;
    view.range = range;
    view.from = from;
    view.to = to;
    view.points.reserve(extract.buckets.size());
    for (const history::ReadingBucket& bucket : extract.buckets) {
        notify::HistoryPoint point;
        point.start = bucket.start;
        point.end = bucket.end;
        // Input voltage carries its extremes as well as its mean; the other series pass on the
        // mean alone.
        if (const auto& voltage = bucket[history::Series::InputVoltage]) {
            point.inputVoltageMin = voltage->min;
            point.inputVoltageMax = voltage->max;
            point.inputVoltage = voltage->mean;
        }
        point.batteryCharge = meanOf(bucket[history::Series::BatteryCharge]);
        point.loadPercent = meanOf(bucket[history::Series::LoadPercent]);
        point.outputVoltage = meanOf(bucket[history::Series::OutputVoltage]);
        point.batteryVoltage = meanOf(bucket[history::Series::BatteryVoltage]);
        view.points.push_back(point);
    }
    for (const history::OutageRecord& outage : extract.outages) {
        view.outages.push_back(notify::HistoryOutage{outage.started, outage.ended,
                                                     outage.lowestCharge, outage.action});
    }
    return view;
}

HistoryWebSource::HistoryWebSource(const QString& path) : reader_(path) {}

std::shared_ptr<const notify::HistoryView> HistoryWebSource::Over(notify::HistoryRange range,
                                                                  std::int64_t now) const {
    // Held during the read as well, so a second request for the same range waits and then finds
    // the finished view.
    const std::lock_guard lock(mutex_);
    // Taken before the read: if the file changes in between, the view is kept under the older
    // version and the next request reads again.
    const std::optional<std::int64_t> version = reader_.Version();
    if (!version) {
        return nullptr;
    }
    // Whole minutes since the epoch: 120 to 179 give 2, and 180 gives 3.
    const std::int64_t minute = now / 60;
    std::optional<Kept>& kept = kept_[indexOf(range)];
    if (kept && kept->version == *version && kept->minute == minute) {
        return kept->view;
    }
    // The range ends with the second after now, so that the reading of this second is in it.
    const std::int64_t to = now + 1;
    // With now at 10000 and a range of 3600 seconds, this reads from 6401 to 10001.
    const std::int64_t from = to - notify::HistoryRangeSeconds(range);
    const auto extract = reader_.Read(from, to, notify::kHistoryColumns);
    if (!extract) {
        return nullptr;
    }
    // Requests that still hold the replaced view keep it alive through their shared pointer.
    kept =
        Kept{*version, minute,
             std::make_shared<const notify::HistoryView>(HistoryViewOf(*extract, range, from, to))};
    return kept->view;
}

} // namespace zorvanta::app
