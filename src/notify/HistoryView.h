#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvanta::notify {

// The spans the history page and its API show, named as in their query: "24h", "7d", "30d".
enum class HistoryRange { Day, Week, Month };

std::optional<HistoryRange> ParseHistoryRange(std::string_view text);
std::string_view HistoryRangeName(HistoryRange range);
std::int64_t HistoryRangeSeconds(HistoryRange range);
// The columns of the chart: one value per series and column at most.
inline constexpr std::size_t kHistoryColumns = 720;

// One column of the chart: its time span and, where its readings have them, the input
// voltage's lowest, highest and mean value, the mean battery charge, load, output and battery
// voltage.
struct HistoryPoint {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::optional<double> inputVoltageMin;
    std::optional<double> inputVoltageMax;
    std::optional<double> inputVoltage;
    std::optional<double> batteryCharge;
    std::optional<double> loadPercent;
    // Means, for the window that draws the service's history.
    std::optional<double> outputVoltage;
    std::optional<double> batteryVoltage;
};

struct HistoryOutage {
    std::int64_t started = 0;
    std::optional<std::int64_t> ended; // empty while it lasts
    std::optional<double> lowestCharge;
    std::optional<std::string> action;
};

// The history of one range as the page and the API show it; times are unix seconds.
struct HistoryView {
    HistoryRange range = HistoryRange::Day;
    std::int64_t from = 0;
    std::int64_t to = 0;
    std::vector<HistoryPoint> points;
    std::vector<HistoryOutage> outages; // those that overlap the range, newest first
};

// Where the status server's threads get the history from. Called on those threads: it must
// neither take the data mutex nor wait long for the history file.
class HistorySource {
public:
    virtual ~HistorySource() = default;
    // The range that ends at `now`; empty when no history can be read.
    virtual std::shared_ptr<const HistoryView> Over(HistoryRange range, std::int64_t now) const = 0;
};

} // namespace zorvanta::notify
