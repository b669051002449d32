#pragma once

// A history file written by the store over two made-up days, read by the status server the way
// the program wires it: a read-only connection of the server's own threads.
#include "Fakes.h"
#include "HistoryStore.h"
#include "HistoryWebSource.h"
#include "HttpStatusServer.h"

#include <QLocale>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace zorvanta::testing {

class HistoryServerFixture {
public:
    // 2027-01-15 08:00:00 UTC: the end of the recorded days.
    static constexpr std::int64_t kNow = 1'800'000'000;
    // One outage, three hours before the end, of 25 minutes with a shutdown.
    static constexpr std::int64_t kOutageStart = kNow - 3 * 3600;
    static constexpr std::int64_t kOutageEnd = kOutageStart + 25 * 60;

    explicit HistoryServerFixture(bool authentication = true) {
        RecordDays(2);
        HttpPageSettings login;
        login.Authentication = authentication;
        login.User = QStringLiteral("admin");
        login.Password = QStringLiteral("s3cret");
        settings.Publish(login);
        server.ServeHistory(&source);
        EXPECT_FALSE(server.Listen(0, QStringLiteral("127.0.0.1")).has_value());
    }

    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(server.Port()) + path;
    }
    QString HistoryFile() const { return folder.filePath(QStringLiteral("history.sqlite3")); }

    QTemporaryDir folder;
    SettableClock clock{kNow - 2 * 86400};
    std::unique_ptr<history::HistoryStore> store =
        std::make_unique<history::HistoryStore>(HistoryFile(), clock, nullptr);
    monitoring::SnapshotStore snapshots;
    notify::LatestValue<notify::HttpPageSettings> settings;
    app::HistoryWebSource source{HistoryFile()};
    notify::HttpStatusServer server{snapshots, settings, clock, QLocale(QLocale::English)};

private:
    using HttpPageSettings = notify::HttpPageSettings;

    // A poll every 30 s: the mains swing with the time of day, the load follows, and the
    // outage drains the battery.
    void RecordDays(int days) {
        for (std::int64_t time = kNow - days * 86400; time <= kNow; time += 30) {
            clock.set(time);
            const double hour = static_cast<double>(time % 86400) / 3600.0;
            history::HistoryReading reading;
            reading.time = time;
            const bool outage = time >= kOutageStart && time < kOutageEnd;
            reading.inputVoltage = outage ? 0.0 : 228.0 + 6.0 * std::sin(hour / 24.0 * 6.283);
            reading.outputVoltage = outage ? 228.0 : reading.inputVoltage;
            reading.loadPercent = static_cast<int>(30.0 + 15.0 * std::sin(hour / 24.0 * 6.283));
            const double drained = outage ? static_cast<double>(time - kOutageStart) / 30.0 : 0.0;
            reading.batteryCharge = std::max(20.0, 100.0 - drained);
            reading.batteryVoltage = 13.6 - drained * 0.02;
            reading.flags = outage ? "10001001" : "00001001";
            reading.powerFail = outage;
            store->Record(reading);
            if (time == kOutageStart + 20 * 60) {
                store->RecordAction(history::OutageAction::Shutdown);
            }
        }
        store->Flush();
    }
};

} // namespace zorvanta::testing
