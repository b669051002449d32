/*
 * Answers requests for the history page and its JSON twin. AnswerHistory checks the login, then
 * the range, then asks the HistorySource for a view, and hands that view to BuildHistoryPage or
 * BuildHistoryJson depending on the path. The page is put together as strings: ChartBuilder turns
 * the view into SVG with HTML labels around it, and the outage table, the style and the frame are
 * added to that. One table, kRanges, ties a range to its query name, its length and its caption,
 * and both outputs draw on it. Nothing here changes shared state, so a reply depends on the
 * arguments and on what the source returns.
 */
#include "HistoryRoutes.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <limits>

namespace zorvanta::notify {

namespace {

constexpr auto kJsonContentType = "application/json";

// Name is the spelling used in queries and JSON; Caption is the wording for people and goes into
// the HTML unescaped, so it must stay free of markup characters.
struct RangeName {
    HistoryRange Range;
    std::string_view Name;
    std::int64_t Seconds;
    const char* Caption;
};

// The row order is the order of the links on the page, and the first row is what rangeName falls
// back to. A new range needs a row here, and also a place in the error texts of AnswerHistory,
// which spell out the names, and a look at the step widths in timeTicks.
constexpr RangeName kRanges[] = {
    {HistoryRange::Day, "24h", 24 * 3600, "24 hours"},
    {HistoryRange::Week, "7d", 7 * 86400, "7 days"},
    {HistoryRange::Month, "30d", 30 * 86400, "30 days"},
};

const RangeName& rangeName(HistoryRange range) {
    for (const RangeName& entry : kRanges) {
        if (entry.Range == range) {
            return entry;
        }
    }
    // Reached only by an enum value that has no row. Returning a row even then keeps the reference
    // valid for callers, which use it unchecked.
    return kRanges[0];
}

// The quoted T and Z are literal characters in the format; the Z is true because the time is
// converted to UTC first.
QString isoTime(std::int64_t time) {
    return QDateTime::fromSecsSinceEpoch(time, QTimeZone::utc())
        .toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

// A tenth is as fine as the file keeps its minutes and hours.
QJsonValue number(const std::optional<double>& value) {
    // JSON has no way to write NaN or infinity, so these become null just as a missing value does.
    if (!value || !std::isfinite(*value)) {
        return QJsonValue::Null;
    }
    // 230.46 becomes 2304.6, is rounded to 2305 and leaves as 230.5.
    return std::round(*value * 10.0) / 10.0;
}

// A missing text becomes null, while a text that is present but empty stays an empty string, so a
// reader can tell the two apart.
QJsonValue text(const std::optional<std::string>& value) {
    return value ? QJsonValue(QString::fromStdString(*value)) : QJsonValue(QJsonValue::Null);
}

// An outage without an end is counted up to now, for which the callers pass the end of the view.
// The floor of 0 covers an end that lies before the start, as after a clock was set back.
std::int64_t durationOf(const HistoryOutage& outage, std::int64_t now) {
    return std::max<std::int64_t>(0, outage.ended.value_or(now) - outage.started);
}

// Expects a length of 0 or more, as durationOf gives it. The units grow coarser with the length:
// 59 gives "59 s", 90 gives "1 min 30 s", and 3725 gives "1 h 02 min" with its 5 seconds dropped.
QString durationText(std::int64_t seconds) {
    if (seconds < 60) {
        return QStringLiteral("%1 s").arg(seconds);
    }
    if (seconds < 3600) {
        return QStringLiteral("%1 min %2 s").arg(seconds / 60).arg(seconds % 60);
    }
    return QStringLiteral("%1 h %2 min")
        .arg(seconds / 3600)
        .arg((seconds % 3600) / 60, 2, 10, QLatin1Char('0'));
}

// The chart's plot, in the units of its SVG: 1000 wide and 1000 high, stretched to the box
// the style gives it; the labels are HTML around it, so that they keep their size on a phone.
constexpr double kPlotSize = 1000.0;

// Maps a value to a height in the plot. SVG counts y downwards, so high lands at 0 and low at
// 1000: on a scale of 200 to 250, 240 lands at 200. high must be greater than low, or y divides by
// zero.
struct Scale {
    double low = 0.0;
    double high = 1.0;
    double y(double value) const { return kPlotSize * (high - value) / (high - low); }
};

// Values outside the plot are pinned one unit beyond its edge, so a line leaves the picture there
// instead of carrying huge numbers into the SVG. QString::number ignores the locale, which keeps
// the decimal point a point, as SVG needs it.
QString coordinate(double value) {
    return QString::number(std::clamp(value, -1.0, kPlotSize + 1.0), 'f', 1);
}

// The runs of columns without a gap: the lines break where the program was not recording.
std::vector<std::vector<const HistoryPoint*>>
runsOf(const std::vector<HistoryPoint>& points, const std::optional<double> HistoryPoint::*member) {
    // The runs point into the points vector, so it must outlive them and stay unchanged meanwhile.
    std::vector<std::vector<const HistoryPoint*>> runs;
    const HistoryPoint* previous = nullptr;
    for (const HistoryPoint& point : points) {
        // A column that exists but lacks this value ends the run, however short it is; the next
        // column with a value then starts a new one.
        if (!(point.*member)) {
            previous = nullptr;
            continue;
        }
        const std::int64_t width = point.end - point.start;
        // Columns may also be absent from the vector altogether. A hole wider than the column
        // after it breaks the line: with columns of 120 s and a previous end at 1000, a start at
        // 1120 still joins, while one at 1240 opens a new run.
        if (previous == nullptr || point.start - previous->end > width) {
            runs.emplace_back();
        }
        runs.back().push_back(&point);
        previous = &point;
    }
    return runs;
}

// Draws one view. It keeps references to the view, the locale and the zone, so all three must
// outlive it; BuildHistoryPage uses it as a temporary within one expression. The constructor
// settles the voltage scale first, because both the band and the axis labels are placed by it.
class ChartBuilder {
public:
    ChartBuilder(const HistoryView& view, const QLocale& locale, const QTimeZone& zone)
        : view_(view), locale_(locale), zone_(zone) {
        double low = std::numeric_limits<double>::infinity();
        double high = -std::numeric_limits<double>::infinity();
        for (const HistoryPoint& point : view.points) {
            if (point.inputVoltageMin && point.inputVoltageMax) {
                low = std::min(low, *point.inputVoltageMin);
                high = std::max(high, *point.inputVoltageMax);
            }
        }
        if (low > high) {
            low = 200.0;
            high = 250.0;
        }
        // The limits move outwards to whole tens: 228.4 to 236.1 V gives 220 to 240. A constant
        // 230 V would give 230 to 230, so the upper limit is held at least 10 above the lower one,
        // which keeps Scale::y from dividing by zero.
        volts_.low = std::floor(low / 10.0) * 10.0;
        volts_.high = std::max(volts_.low + 10.0, std::ceil(high / 10.0) * 10.0);
        percent_ = {0.0, 100.0};
    }

    // SVG paints in document order, so the sequence here decides what covers what: grid lines at
    // the bottom, then outages, the voltage band, and the charge and load lines on top.
    QString Build() const {
        QString svg = QStringLiteral("<svg viewBox=\"0 0 1000 1000\" preserveAspectRatio=\"none\" "
                                     "role=\"img\" aria-label=\"Chart of the last %1\">")
                          .arg(QLatin1String(rangeName(view_.range).Caption));
        QString timeLabels;
        for (const auto& [time, label, minor] : timeTicks()) {
            // The same position serves twice: in plot units for the grid line and, divided by 10,
            // as a percentage for the HTML label, so 250 units become 25.00%.
            const double position = x(time);
            svg += QStringLiteral("<line class=\"grid\" x1=\"%1\" x2=\"%1\" y1=\"0\" y2=\"1000\"/>")
                       .arg(coordinate(position));
            timeLabels += QStringLiteral("<span class=\"tick%1\" style=\"left:%2%\">%3</span>")
                              .arg(minor ? QStringLiteral(" minor") : QString(),
                                   QString::number(position / 10.0, 'f', 2), label);
        }
        for (const HistoryOutage& outage : view_.outages) {
            // An outage may begin before the range or still be going on, so both ends are cut to
            // the view. The minimum width of 4 units, about 346 s on a chart of one day, keeps a
            // short outage visible.
            const double from = x(std::max(outage.started, view_.from));
            const double to = x(std::min(outage.ended.value_or(view_.to), view_.to));
            svg += QStringLiteral("<rect class=\"outage\" x=\"%1\" y=\"0\" width=\"%2\" "
                                  "height=\"1000\"/>")
                       .arg(coordinate(from), coordinate(std::max(4.0, to - from)));
        }
        // Each run becomes one closed outline. The upper edge is collected from left to right, and
        // the lower one is prepended so that it reads from right to left: for columns A and B the
        // lower part is B end, B start, A end, A start. Appending it instead would make the
        // outline cross itself.
        for (const auto& run : runsOf(view_.points, &HistoryPoint::inputVoltageMin)) {
            QStringList upper;
            QStringList lower;
            for (const HistoryPoint* point : run) {
                const QString top = coordinate(volts_.y(*point->inputVoltageMax));
                upper << coordinate(x(point->start)) + QLatin1Char(',') + top
                      << coordinate(x(point->end)) + QLatin1Char(',') + top;
                const QString bottom = coordinate(volts_.y(*point->inputVoltageMin));
                lower.prepend(coordinate(x(point->start)) + QLatin1Char(',') + bottom);
                lower.prepend(coordinate(x(point->end)) + QLatin1Char(',') + bottom);
            }
            svg += QStringLiteral("<polygon class=\"voltage\" points=\"%1\"/>")
                       .arg((upper + lower).join(QLatin1Char(' ')));
        }
        // The second argument is the CSS class, which gives the line its colour in kHistoryStyle.
        svg += line(&HistoryPoint::batteryCharge, QStringLiteral("charge"));
        svg += line(&HistoryPoint::loadPercent, QStringLiteral("load"));
        svg += QStringLiteral("</svg>");

        QString voltLabels;
        QString percentLabels;
        // Five labels per axis, at quarters of the height. On a scale of 220 to 240 V, step 1 is
        // 225 V at 75% from the top, level with the 25% label on the other side.
        for (int step = 0; step <= 4; ++step) {
            const double volts = volts_.low + (volts_.high - volts_.low) * step / 4.0;
            voltLabels += QStringLiteral("<span style=\"top:%1%\">%2 V</span>")
                              .arg(QString::number(volts_.y(volts) / 10.0, 'f', 2),
                                   locale_.toString(volts, 'f', 0));
            percentLabels +=
                QStringLiteral("<span style=\"top:%1%\">%2 %</span>")
                    .arg(QString::number(100.0 - step * 25.0, 'f', 2), locale_.toString(step * 25));
        }
        // This form of arg fills all the places in one pass. The inserted texts are full of
        // percent signs, which a chain of single calls would search again for places to fill.
        return QStringLiteral("<div class=\"chart\"><div class=\"axis left\">%1</div>"
                              "<div class=\"plot\">%2%3</div>"
                              "<div class=\"axis right\">%4</div></div>")
            .arg(voltLabels, svg, timeLabels, percentLabels);
    }

private:
    // The label is ready for display; minor becomes a CSS class that the style hides on a narrow
    // screen.
    struct Tick {
        std::int64_t time;
        QString label;
        bool minor;
    };

    // Turns a unix time into plot units: 6 hours into a view of 24 gives 250. The result may lie
    // outside 0 to 1000, which coordinate takes care of. The divisor is at least 1, so a view
    // without any length does not divide by zero.
    double x(std::int64_t time) const {
        return kPlotSize * static_cast<double>(time - view_.from) /
               static_cast<double>(std::max<std::int64_t>(1, view_.to - view_.from));
    }

    // Gives a column two points at the same height, its start and its end, so a mean is drawn
    // level across the time it stands for. A run of a single column is therefore still a visible
    // line.
    QString line(const std::optional<double> HistoryPoint::*member, const QString& name) const {
        QString text;
        for (const auto& run : runsOf(view_.points, member)) {
            QStringList points;
            for (const HistoryPoint* point : run) {
                const QString y = coordinate(percent_.y(*(point->*member)));
                points << coordinate(x(point->start)) + QLatin1Char(',') + y
                       << coordinate(x(point->end)) + QLatin1Char(',') + y;
            }
            text += QStringLiteral("<polyline class=\"%1\" points=\"%2\"/>")
                        .arg(name, points.join(QLatin1Char(' ')));
        }
        return text;
    }

    // Every 3 hours over a day, every day over a week, every 5 days over a month, at whole
    // hours and midnights of the zone; every other one is left out on a narrow screen.
    std::vector<Tick> timeTicks() const {
        const QDateTime from = QDateTime::fromSecsSinceEpoch(view_.from, zone_);
        std::vector<Tick> ticks;
        const bool day = view_.range == HistoryRange::Day;
        // Starts at the local midnight on or before the view's beginning, which puts the ticks on
        // round times; those before the view are passed over in the loop.
        QDateTime tick = QDateTime(from.date(), QTime(0, 0), zone_);
        const int stepDays = view_.range == HistoryRange::Month ? 5 : 1;
        int index = 0;
        // The ranges need far fewer steps than 64; the guard bounds the loop when a view's from
        // and to lie much further apart than its range says.
        for (int guard = 0; guard < 64 && tick.toSecsSinceEpoch() < view_.to; ++guard) {
            // A label at either end would stand beside the plot.
            const std::int64_t margin = (view_.to - view_.from) / 50;
            // Over a day the margin is 1728 s, so a tick 28 minutes after the beginning is dropped
            // and one 29 minutes after it is kept.
            if (tick.toSecsSinceEpoch() > view_.from + margin &&
                tick.toSecsSinceEpoch() < view_.to - margin) {
                ticks.push_back({tick.toSecsSinceEpoch(),
                                 day ? locale_.toString(tick.time(), QStringLiteral("HH:mm"))
                                     : locale_.toString(tick.date(), QStringLiteral("d MMM")),
                                 index % 2 == 1});
                // Counts only the ticks that are kept, so the first one shown is a major one
                // whatever was skipped before it.
                ++index;
            }
            // addSecs moves by elapsed time, while addDays keeps to local midnight even when a day
            // in between has 23 or 25 hours.
            tick = day ? tick.addSecs(3 * 3600) : tick.addDays(stepDays);
        }
        return ticks;
    }

    // References, not copies: see the lifetimes the class asks for.
    const HistoryView& view_;
    const QLocale& locale_;
    const QTimeZone& zone_;
    // Two scales share the one plot: volts_ belongs to the left axis, percent_ to the right one.
    Scale volts_;
    Scale percent_;
};

// Sent inside the page, so it needs no request of its own. The class names must match those
// written by ChartBuilder and BuildHistoryPage, and the narrow layout takes its captions from the
// data-label attributes of the table cells, since it hides the table head.
constexpr auto kHistoryStyle = R"css(
body { font-family: sans-serif; font-size: 1rem; line-height: 1.4; margin: 0 auto;
       max-width: 60rem; padding: 0.75rem; color: #222; }
h1 { font-size: 1.4rem; margin: 0 0 0.5rem; }
h2 { font-size: 1.15rem; margin: 1.5rem 0 0.5rem; }
nav a { display: inline-block; padding: 0.35rem 0.7rem; margin: 0 0.25rem 0.25rem 0;
        border: 1px solid #888; border-radius: 0.3rem; text-decoration: none; color: #124; }
nav a[aria-current] { background: #124; color: #fff; }
.chart { display: grid; grid-template-columns: 3.4rem 1fr 3rem; height: 18rem;
         margin: 0.75rem 0 2rem; font-size: 0.8rem; }
.plot { position: relative; border: 1px solid #999; }
.plot svg { position: absolute; inset: 0; width: 100%; height: 100%; }
.axis { position: relative; }
.axis span { position: absolute; transform: translateY(-50%); white-space: nowrap; }
.left span { right: 0.3rem; }
.right span { left: 0.3rem; }
.tick { position: absolute; top: 100%; transform: translateX(-50%); white-space: nowrap;
        padding-top: 0.2rem; }
.grid { stroke: #ddd; stroke-width: 1; vector-effect: non-scaling-stroke; }
.outage { fill: #e53935; fill-opacity: 0.3; }
.voltage { fill: #1e88e5; fill-opacity: 0.45; stroke: #1e88e5; stroke-width: 1;
           vector-effect: non-scaling-stroke; }
.charge, .load { fill: none; stroke-width: 2; vector-effect: non-scaling-stroke; }
.charge { stroke: #2e7d32; }
.load { stroke: #ef6c00; }
.legend span { display: inline-block; margin-right: 1rem; }
.legend i { display: inline-block; width: 1.2rem; height: 0.7rem; margin-right: 0.3rem;
            vertical-align: middle; }
.table { overflow-x: auto; }
table { border-collapse: collapse; width: 100%; }
th, td { text-align: left; padding: 0.35rem 0.5rem; border-bottom: 1px solid #ccc;
         white-space: nowrap; }
td span { white-space: nowrap; }
@media (max-width: 40rem) {
  .chart { height: 14rem; grid-template-columns: 2.9rem 1fr 2.5rem; }
  .tick.minor { display: none; }
  thead { display: none; }
  tr, td { display: block; }
  tr { border-bottom: 1px solid #ccc; padding: 0.3rem 0; }
  td { border: none; padding: 0.1rem 0.25rem; white-space: normal; }
  td::before { content: attr(data-label); display: inline-block; width: 8.5rem;
               font-weight: bold; }
}
)css";

// no-store tells browsers and proxies to keep no copy: the page lies behind a login and its
// content moves on with time.
HttpReply pageReply(int status, const QString& page) {
    return HttpReply{status,
                     {{"Content-Type", kHtmlContentType}, {"Cache-Control", "no-store"}},
                     page.toStdString()};
}

// The body is sent as it is, so callers pass complete JSON.
HttpReply jsonReply(int status, const std::string& body) {
    return HttpReply{
        status, {{"Content-Type", kJsonContentType}, {"Cache-Control", "no-store"}}, body};
}

// The body goes in unescaped, so whoever builds it must escape free text beforehand. Style and
// body are filled in together, which leaves the percent signs of both alone.
QString pageFrame(const QString& body) {
    return QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                          "<meta name=\"viewport\" content=\"width=device-width, "
                          "initial-scale=1\"><title>Zorvanta history</title><style>%1</style>"
                          "</head><body>%2</body></html>\n")
        .arg(QLatin1String(kHistoryStyle), body);
}

} // namespace

// The match is exact, in case and in length: "24H", an empty text or "24h" followed by a NUL give
// nothing, which AnswerHistory turns into status 400.
std::optional<HistoryRange> ParseHistoryRange(std::string_view text) {
    for (const RangeName& entry : kRanges) {
        if (entry.Name == text) {
            return entry.Range;
        }
    }
    return std::nullopt;
}

// The result points to a string literal in kRanges and stays valid for the whole run of the
// program.
std::string_view HistoryRangeName(HistoryRange range) {
    return rangeName(range).Name;
}

// Fixed lengths, not calendar ones: a month is 30 days, 2592000 s.
std::int64_t HistoryRangeSeconds(HistoryRange range) {
    return rangeName(range).Seconds;
}

// Missing values are written as null rather than left out, so every reading and outage has the
// same keys.
std::string BuildHistoryJson(const HistoryView& view) {
    QJsonArray readings;
    for (const HistoryPoint& point : view.points) {
        readings.append(QJsonObject{
            {QStringLiteral("start"), isoTime(point.start)},
            {QStringLiteral("end"), isoTime(point.end)},
            {QStringLiteral("input_voltage"), number(point.inputVoltage)},
            {QStringLiteral("input_voltage_min"), number(point.inputVoltageMin)},
            {QStringLiteral("input_voltage_max"), number(point.inputVoltageMax)},
            {QStringLiteral("battery_charge"), number(point.batteryCharge)},
            {QStringLiteral("load_percent"), number(point.loadPercent)},
            {QStringLiteral("output_voltage"), number(point.outputVoltage)},
            {QStringLiteral("battery_voltage"), number(point.batteryVoltage)},
        });
    }
    QJsonArray outages;
    // An outage still going on has a null end but a duration all the same, counted to the end of
    // the view: begun 100 s before it, it reports 100.
    for (const HistoryOutage& outage : view.outages) {
        outages.append(QJsonObject{
            {QStringLiteral("start"), isoTime(outage.started)},
            {QStringLiteral("end"),
             outage.ended ? QJsonValue(isoTime(*outage.ended)) : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("duration_seconds"), static_cast<qint64>(durationOf(outage, view.to))},
            {QStringLiteral("lowest_charge"), number(outage.lowestCharge)},
            {QStringLiteral("action"), text(outage.action)},
        });
    }
    const QJsonObject document{
        {QStringLiteral("range"), QString::fromLatin1(HistoryRangeName(view.range))},
        {QStringLiteral("from"), isoTime(view.from)},
        {QStringLiteral("to"), isoTime(view.to)},
        {QStringLiteral("readings"), readings},
        {QStringLiteral("outages"), outages},
    };
    return QJsonDocument(document).toJson(QJsonDocument::Compact).toStdString();
}

// Expects a view that is already cut to its range and only lays it out. Numbers, dates and times
// follow the locale, while the wording itself is fixed English.
QString BuildHistoryPage(const HistoryView& view, const QLocale& locale, const QTimeZone& zone) {
    const RangeName& shown = rangeName(view.range);
    QString nav = QStringLiteral("<nav>");
    // aria-current marks the range on show, for screen readers and for the style rule that
    // highlights it.
    for (const RangeName& entry : kRanges) {
        nav += QStringLiteral("<a href=\"/history?range=%1\"%2>%3</a>")
                   .arg(QLatin1String(entry.Name.data(), static_cast<qsizetype>(entry.Name.size())),
                        entry.Range == view.range ? QStringLiteral(" aria-current=\"page\"")
                                                  : QString(),
                        QLatin1String(entry.Caption));
    }
    nav += QStringLiteral("<a href=\"/\">Status</a></nav>");
    const auto timeText = [&](std::int64_t time) {
        // On a narrow screen the line breaks between the date and the time only.
        const QDateTime moment = QDateTime::fromSecsSinceEpoch(time, zone);
        return QStringLiteral("<span>%1</span> <span>%2</span>")
            .arg(locale.toString(moment, QStringLiteral("yyyy-MM-dd")),
                 locale.toString(moment, QStringLiteral("HH:mm")));
    };
    QString table;
    // Without outages a sentence takes the place of the table.
    if (view.outages.empty()) {
        table =
            QStringLiteral("<p>No outage in the last %1.</p>").arg(QLatin1String(shown.Caption));
    } else {
        table = QStringLiteral("<div class=\"table\"><table><thead><tr><th>Start</th><th>End</th>"
                               "<th>Duration</th><th>Lowest charge</th><th>Action</th></tr>"
                               "</thead><tbody>");
        // The action is free text from the history, so it is escaped before it enters the HTML. A
        // missing charge or action leaves its cell empty.
        for (const HistoryOutage& outage : view.outages) {
            // On a phone each outage is a block of its own, each value behind its caption.
            table += QStringLiteral("<tr><td data-label=\"Start\">%1</td><td data-label=\"End\">"
                                    "%2</td><td data-label=\"Duration\">%3</td>"
                                    "<td data-label=\"Lowest charge\">%4</td>"
                                    "<td data-label=\"Action\">%5</td></tr>")
                         .arg(timeText(outage.started),
                              outage.ended ? timeText(*outage.ended) : QStringLiteral("ongoing"),
                              durationText(durationOf(outage, view.to)),
                              outage.lowestCharge ? locale.toString(*outage.lowestCharge, 'f', 1) +
                                                        QStringLiteral(" %")
                                                  : QString(),
                              outage.action ? QString::fromStdString(*outage.action).toHtmlEscaped()
                                            : QString());
        }
        table += QStringLiteral("</tbody></table></div>");
    }
    // The colours are written out here a second time; a change to the chart colours in
    // kHistoryStyle has to be repeated.
    const QString legend = QStringLiteral(
        "<p class=\"legend\"><span><i style=\"background:#1e88e5\"></i>Input voltage (lowest to "
        "highest)</span><span><i style=\"background:#2e7d32\"></i>Battery charge</span>"
        "<span><i style=\"background:#ef6c00\"></i>Load</span><span><i "
        "style=\"background:#f4b4b3\"></i>Outage</span></p>");
    // The link at the foot carries the query name of the range on show, so the JSON covers the
    // same span as the page.
    return pageFrame(
        QStringLiteral("<h1>History of the last %1</h1>%2%3%4<h2>Outages</h2>%5"
                       "<p><a href=\"/api/history?range=%6\">These data as JSON</a>"
                       "</p>")
            .arg(QLatin1String(shown.Caption), nav, ChartBuilder(view, locale, zone).Build(),
                 legend, table,
                 QLatin1String(shown.Name.data(), static_cast<qsizetype>(shown.Name.size()))));
}

// Compares whole paths, so "/history/" is not one of them.
bool IsHistoryPath(std::string_view path) {
    return path == kHistoryPagePath || path == kHistoryApiPath;
}

// The order of the checks matters: the login comes first, so a refused client learns neither
// whether its range was valid nor whether there is a history.
HttpReply AnswerHistory(std::string_view path, const std::optional<std::string>& range,
                        const std::optional<BasicCredentials>& credentials,
                        const HttpPageSettings& settings, const HistorySource* source,
                        std::int64_t now, const QLocale& locale, const QTimeZone& zone) {
    if (auto refused = RefusedLogin(credentials, settings, LoginScope::History)) {
        return *refused;
    }
    // Decides the form of the errors below as well, so a client of the API gets JSON for status
    // 400 and 503 too.
    const bool api = path == kHistoryApiPath;
    // Only an absent range means a day. One that is present but unknown, even empty, leaves chosen
    // empty and is answered with 400.
    const std::optional<HistoryRange> chosen =
        range ? ParseHistoryRange(*range) : std::optional<HistoryRange>(HistoryRange::Day);
    if (!chosen) {
        return api ? jsonReply(400, R"({"error":"range must be 24h, 7d or 30d"})")
                   : pageReply(400, pageFrame(QStringLiteral(
                                        "<h1>Unknown range</h1><p>The range is one of "
                                        "<a href=\"/history?range=24h\">24h</a>, "
                                        "<a href=\"/history?range=7d\">7d</a> and "
                                        "<a href=\"/history?range=30d\">30d</a>.</p>")));
    }
    // No source at all and a source that can read nothing end the same way, in 503. The shared
    // pointer keeps the view alive while the reply is built from it, even if the source moves on
    // to a newer one.
    const std::shared_ptr<const HistoryView> view =
        source != nullptr ? source->Over(*chosen, now) : nullptr;
    if (view == nullptr) {
        return api ? jsonReply(503, R"({"error":"no history can be read"})")
                   : pageReply(503, pageFrame(QStringLiteral(
                                        "<h1>History</h1><p>No history can be read.</p>")));
    }
    // Covers the building of the reply, such as running out of memory; an exception from the
    // source's Over passes through to the caller.
    try {
        return api ? jsonReply(200, BuildHistoryJson(*view))
                   : pageReply(200, BuildHistoryPage(*view, locale, zone));
    } catch (const std::exception&) {
        // Without headers or body, this reply needs next to nothing to build after a failure.
        return HttpReply{500, {}, std::string()};
    }
}

} // namespace zorvanta::notify
