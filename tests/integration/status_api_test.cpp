// /api/status of the status server over real sockets on 127.0.0.1, asked by curl.
#include "CurlClient.h"
#include "Fakes.h"
#include "HttpStatusServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

using namespace zorvanta::monitoring;
using namespace zorvanta::notify;
using zorvanta::testing::curl;
using zorvanta::testing::CurlReply;

namespace {

// A USB UPS on battery that answers, with its runtime learned and the machine protected.
ReadingsSnapshot onBattery() {
    ReadingsSnapshot snapshot;
    snapshot.USBUPSFound = true;
    snapshot.Link = LinkKind::Usb;
    UpsReadings& readings = snapshot.Readings;
    readings.VID = QStringLiteral("0665");
    readings.PID = QStringLiteral("5161");
    // The quotes inside the name have to be escaped in the JSON reply; copied in raw, they would
    // end the string early and the body would not parse.
    readings.Product = QStringLiteral("Office UPS \"A\"");
    readings.InputVoltage = QStringLiteral("000.0");
    readings.InputFaultVoltage = QStringLiteral("000.0");
    readings.OutputVoltage = QStringLiteral("220.0");
    // Leading zeros are not allowed in a JSON number, so "041" has to be converted and is expected
    // as 41.
    readings.OutputCurrent = QStringLiteral("041");
    readings.InputFrequency = QStringLiteral("00.0");
    readings.BatteryVoltage = QStringLiteral("12.30");
    // Holds no digits, and the reply is expected to give null for it, whereas "000.0" above is a
    // real reading and has to stay 0.
    readings.Temperature = QStringLiteral("--.-");
    readings.BatteryCharge = QStringLiteral("72.5");
    // The text and the array below describe the same state: positions 0, 4 and 7 are set, which
    // the reply names utility_fail, standby and beeper_on.
    readings.StatusBits = QStringLiteral("10001001");
    readings.StatusFlags = {true, false, false, false, true, false, false, true};
    // The offset is 3600 seconds east of UTC, so 08:00:05 here has to appear in the reply as
    // 07:00:05Z.
    snapshot.ReadingTime = QDateTime(QDate(2027, 1, 15), QTime(8, 0, 5), QTimeZone(3600));
    snapshot.LastPollSucceeded = true;
    snapshot.RuntimeSeconds = 540;
    snapshot.Protected = true;
    snapshot.Protection = QStringLiteral("Protected: Shutdown 10 min after a power failure");
    return snapshot;
}

// A body that is not JSON gives an empty object instead of an error. A key looked up in it is then
// undefined, which isNull() does not accept as null.
QJsonObject parsed(const CurlReply& reply) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(reply.body)).object();
}

class StatusApiTest : public ::testing::Test {
protected:
    // The snapshot is published before the server listens, so the first request already finds it.
    // Port 0 lets the system pick a free port, which url() reads back. The check is EXPECT because
    // gtest's ASSERT returns from the function, which a constructor does not allow.
    StatusApiTest() {
        snapshots.Publish(onBattery());
        const std::optional<QString> error = server.Listen(0, QStringLiteral("127.0.0.1"));
        EXPECT_FALSE(error.has_value()) << error->toStdString();
    }

    // The quotes are part of the returned text, so a test can append further curl arguments after
    // them.
    std::string url() const {
        return "'http://127.0.0.1:" + std::to_string(server.Port()) + "/api/status'";
    }

    zorvanta::testing::FixedClock clock{QDateTime(QDate(2027, 1, 15), QTime(8, 0, 9))};
    SnapshotStore snapshots;
    LatestValue<HttpPageSettings> settings;
    // Declared last because it is built from the three members above; members are destroyed in
    // reverse order, so it also goes first.
    HttpStatusServer server{snapshots, settings, clock, QLocale(QLocale::English)};
};

TEST_F(StatusApiTest, TheWholeStatusOfAnAnsweringUpsOnBattery) {
    const CurlReply reply = curl(url());
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.values("Content-Type"),
              std::vector<std::string>{"application/json; charset=utf-8"});
    EXPECT_EQ(reply.values("Cache-Control"), std::vector<std::string>{"no-store"});
    // Comparing parsed objects ignores key order and spacing, but a missing, extra or differently
    // typed value still fails.
    const QJsonObject expected = QJsonDocument::fromJson(R"({
        "ups": "Office UPS \"A\"",
        "answering": true,
        "since": "2027-01-15T07:00:05Z",
        "on_battery": true,
        "battery_low": false,
        "readings": {"input_voltage": 0, "output_voltage": 220, "load_percent": 41,
                     "input_frequency": 0, "battery_voltage": 12.3, "temperature": null,
                     "battery_charge": 72.5},
        "runtime_seconds": 540,
        "protected": true,
        "protection": "Protected: Shutdown 10 min after a power failure",
        "flags": {"utility_fail": true, "battery_low": false, "avr": false,
                  "ups_failed": false, "standby": true, "test_in_progress": false,
                  "shutdown_active": false, "beeper_on": true}
    })")
                                     .object();
    // A slip in the literal above would parse to an empty object, which would equal an unreadable
    // reply and let the comparison pass.
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(parsed(reply), expected) << reply.body;
}

// Each published snapshot is read anew; what is unknown or not current is null.
TEST_F(StatusApiTest, UnknownAndOldValuesAreNull) {
    // Each call starts from a new onBattery(), so changes made for one step do not carry over to
    // the next.
    const auto with = [](auto change) {
        ReadingsSnapshot snapshot = onBattery();
        change(snapshot);
        return snapshot;
    };
    snapshots.Publish(with([](ReadingsSnapshot& s) {
        s.RuntimeSeconds.reset();
        s.Protected = false;
        s.Protection = QStringLiteral("Not protected: the UPS is not answering");
        s.NotAnswering = true;
        s.LastPollSucceeded = false;
    }));
    QJsonObject status = parsed(curl(url()));
    EXPECT_FALSE(status.value(QStringLiteral("answering")).toBool());
    EXPECT_TRUE(status.value(QStringLiteral("runtime_seconds")).isNull());
    EXPECT_FALSE(status.value(QStringLiteral("protected")).toBool());
    EXPECT_EQ(status.value(QStringLiteral("protection")).toString(),
              QStringLiteral("Not protected: the UPS is not answering"));
    // The last good reading is still the one of the snapshot before.
    EXPECT_EQ(status.value(QStringLiteral("since")).toString(),
              QStringLiteral("2027-01-15T07:00:05Z"));
    // The snapshot still holds texts such as "220.0"; they have to be withheld because the last
    // poll failed, not because they are empty.
    for (const QJsonValue value : status.value(QStringLiteral("readings")).toObject()) {
        EXPECT_TRUE(value.isNull());
    }

    // A remote UPS is named as the page names it; no UPS at all gives no name and no time.
    snapshots.Publish(with([](ReadingsSnapshot& s) {
        s.USBUPSFound = false;
        s.Link = LinkKind::Remote;
        s.Readings.RemoteUps = QStringLiteral("ups@nas");
    }));
    EXPECT_EQ(parsed(curl(url())).value(QStringLiteral("ups")).toString(),
              QStringLiteral("ups@nas"));
    // Nothing is published to this store, so the server answers from its initial state. It listens
    // beside the fixture's server on a port of its own, which is why url() cannot be used here.
    SnapshotStore empty;
    HttpStatusServer fresh{empty, settings, clock, QLocale(QLocale::English)};
    ASSERT_FALSE(fresh.Listen(0, QStringLiteral("127.0.0.1")).has_value());
    status = parsed(curl("'http://127.0.0.1:" + std::to_string(fresh.Port()) + "/api/status'"));
    EXPECT_TRUE(status.value(QStringLiteral("ups")).isNull());
    EXPECT_TRUE(status.value(QStringLiteral("since")).isNull());
    EXPECT_FALSE(status.value(QStringLiteral("answering")).toBool());
}

TEST_F(StatusApiTest, BehindThePagesLogin) {
    // Published while the server is already listening, so the login has to take effect without a
    // restart. The other tests publish no settings and are answered without credentials.
    settings.Publish(HttpPageSettings{true, QStringLiteral("admin"), QStringLiteral("pw"), false});
    const struct {
        const char* name;
        const char* arguments;
        int status;
    } cases[] = {
        {"no credentials", "", 401},
        {"wrong password", " -u 'admin:PW'", 401},
        {"right pair", " -u 'admin:pw'", 200},
    };
    for (const auto& test : cases) {
        const CurlReply reply = curl(url() + test.arguments);
        EXPECT_EQ(reply.status, test.status) << test.name;
        // The key has to be in the body exactly when the status is 200; a refusal that still
        // carried the UPS state would fail here.
        EXPECT_EQ(reply.body.find("\"protection\"") != std::string::npos, test.status == 200)
            << test.name << ": " << reply.body;
    }
}

} // namespace
