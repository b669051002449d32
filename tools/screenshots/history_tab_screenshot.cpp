// Renders the "History" tab offscreen over a generated week of history for the documentation:
//   zorvanta-history-screenshot docs/images/history-tab.png        the week
//   zorvanta-history-screenshot docs/images/history-tab-day.png day  the day of the shutdown
//   zorvanta-history-screenshot docs/images page   the status server's "/history" of the
//       week, as headless Chromium draws it at a desktop's and a phone's width
//       (history-page.png, history-page-phone.png)
// The week is made up, not recorded: mains with a daily swing and a short sag, a working-day
// load, a short outage the UPS rode through and a longer one that ended in a shutdown.

#include "HistoryStore.h"
#include "HistoryTab.h"
#include "HistoryWebSource.h"
#include "HttpStatusServer.h"

#include <QApplication>
#include <QComboBox>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTimeZone>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <string_view>

namespace {

using namespace zorvanta;

class FixedClock final : public platform::Clock {
public:
    QDateTime now() const override { return QDateTime::fromSecsSinceEpoch(time, QTimeZone::utc()); }
    std::int64_t time = 0;
};

constexpr std::int64_t kMinute = 60;
constexpr std::int64_t kDay = 86400;
// 2027-01-11 00:00:00 UTC, a Monday.
constexpr std::int64_t kWeekStart = 1'799'625'600;
// The longer outage, the one that ends in a shutdown.
constexpr std::int64_t kShutdownOutage = kWeekStart + 4 * kDay + 3 * 3600 + 40 * kMinute;

struct Outage {
    std::int64_t start;
    std::int64_t minutesOnBattery;
    std::int64_t minutesOff; // no readings after the action: the machine was down
    bool shutdown;
};

void fillWeek(history::HistoryStore& store, FixedClock& clock) {
    const Outage outages[] = {
        {kWeekStart + 1 * kDay + 19 * 3600 + 12 * kMinute, 6, 0, false},
        {kShutdownOutage, 14, 50, true},
    };
    const std::int64_t sag = kWeekStart + 3 * kDay + 11 * 3600 + 5 * kMinute;
    double charge = 100.0;
    for (std::int64_t time = kWeekStart; time < kWeekStart + 7 * kDay; time += kMinute) {
        const Outage* outage = nullptr;
        for (const Outage& candidate : outages) {
            if (time >= candidate.start &&
                time < candidate.start +
                           (candidate.minutesOnBattery + candidate.minutesOff) * kMinute) {
                outage = &candidate;
            }
        }
        if (outage && time >= outage->start + outage->minutesOnBattery * kMinute) {
            continue; // shut down
        }
        const double hour = static_cast<double>(time % kDay) / 3600.0;
        const bool workingHours = hour >= 8.0 && hour < 18.0 && (time - kWeekStart) / kDay < 5;
        const double noise = static_cast<double>((time * 7919) % 17) / 10.0;
        history::HistoryReading reading;
        reading.time = time;
        reading.flags = outage ? "10001001" : "00001001";
        reading.powerFail = outage != nullptr;
        reading.loadPercent = (workingHours ? 42 : 27) + static_cast<int>(time % 5);
        if (outage) {
            charge = std::max(20.0, charge - (outage->shutdown ? 4.5 : 2.5));
            reading.inputVoltage = 0.0;
            reading.outputVoltage = 229.0;
            reading.batteryVoltage = 11.4 + charge / 100.0 * 1.6;
        } else {
            charge = std::min(100.0, charge + 0.8);
            const double swing = 5.0 * std::sin(2.0 * std::numbers::pi * (hour - 9.0) / 24.0);
            reading.inputVoltage = time == sag ? 193.6 : 229.0 - swing + noise;
            reading.outputVoltage = 229.5 + noise / 4.0;
            reading.batteryVoltage = charge < 100.0 ? 13.9 : 13.6;
        }
        reading.inputFaultVoltage = reading.inputVoltage;
        reading.inputFrequency = 50.0;
        reading.temperature = 27.0;
        reading.batteryCharge = std::round(charge * 10.0) / 10.0;
        clock.time = time;
        store.Record(reading);
        if (outage && outage->shutdown &&
            time == outage->start + (outage->minutesOnBattery - 1) * kMinute) {
            store.RecordAction(history::OutageAction::Shutdown);
        }
    }
    clock.time = kWeekStart + 7 * kDay;
    store.Flush();
}

// The page of the week at the end of the week, from the server as the program runs it.
int shootPage(const QString& historyFile, const platform::Clock& clock, const std::string& folder) {
    monitoring::SnapshotStore snapshots;
    notify::LatestValue<notify::HttpPageSettings> settings;
    settings.Publish(notify::HttpPageSettings{});
    app::HistoryWebSource source(historyFile);
    notify::HttpStatusServer server(snapshots, settings, clock,
                                    QLocale(QLocale::English, QLocale::UnitedStates));
    server.ServeHistory(&source);
    if (const auto error = server.Listen(0, QStringLiteral("127.0.0.1"))) {
        std::fprintf(stderr, "zorvanta-history-screenshot: %s\n", qPrintable(*error));
        return 1;
    }
    QTemporaryDir profile;
    const std::string url =
        "http://127.0.0.1:" + std::to_string(server.Port()) + "/history?range=7d";
    struct Shot {
        const char* name;
        int width;
        int height;
        const char* scale;
    };
    for (const Shot& shot : {Shot{"history-page.png", 1100, 760, "1"},
                             Shot{"history-page-phone.png", 390, 800, "2"}}) {
        const std::string command =
            "chromium --headless --no-sandbox --disable-gpu --no-first-run --hide-scrollbars "
            "--user-data-dir='" +
            profile.path().toStdString() + "' --force-device-scale-factor=" + shot.scale +
            " --window-size=" + std::to_string(shot.width) + "," + std::to_string(shot.height) +
            " --screenshot='" + folder + "/" + shot.name + "' '" + url + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "zorvanta-history-screenshot: chromium failed for %s\n",
                         shot.name);
            return 1;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const bool day = argc == 3 && std::string_view(argv[2]) == "day";
    const bool page = argc == 3 && std::string_view(argv[2]) == "page";
    if (argc != 2 && !day && !page) {
        std::fprintf(stderr, "usage: zorvanta-history-screenshot <picture.png> [day]\n"
                             "       zorvanta-history-screenshot <folder> page\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TZ", "UTC");
    QApplication application(argc, argv);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QTemporaryDir folder;
    FixedClock clock;
    clock.time = kWeekStart;
    history::HistoryStore store(folder.filePath(QStringLiteral("history.sqlite3")), clock, {});
    fillWeek(store, clock);
    if (page) {
        return shootPage(folder.filePath(QStringLiteral("history.sqlite3")), clock, argv[1]);
    }

    if (day) {
        clock.time = kShutdownOutage + 9 * 3600;
    }
    app::HistoryTab tab(store, clock, [] { return std::chrono::milliseconds(1000); });
    tab.setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    tab.RangeCB->setCurrentIndex(
        static_cast<int>(day ? history::ChartRange::Day : history::ChartRange::Week));
    tab.resize(960, 640);
    tab.show();
    QApplication::processEvents();
    // The chart knows its plot width only once laid out: draw again at that width.
    tab.Reload();
    QApplication::processEvents();
    if (!tab.grab().save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "zorvanta-history-screenshot: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
