/*
 * Turns one readings snapshot into a single JSON object, with helpers that decide when a value
 * becomes null. BuildStatusJson first settles whether the UPS answers, then walks two tables, one
 * of member pointers for the numeric readings and one of names for the status bits, and nests both
 * results in the outer object. Nothing is kept between calls.
 */
#include "StatusJson.h"

#include "ReplyFormats.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

namespace zorvanta::notify {

namespace {

// Value is a pointer to member, so one loop can read each listed field from the snapshot at hand;
// a new row in kReadingFields is enough to add a reading.
struct ReadingField {
    const char* Name;
    QString monitoring::UpsReadings::*Value;
};

constexpr ReadingField kReadingFields[] = {
    {"input_voltage", &monitoring::UpsReadings::InputVoltage},
    {"output_voltage", &monitoring::UpsReadings::OutputVoltage},
    {"load_percent", &monitoring::UpsReadings::OutputCurrent},
    {"input_frequency", &monitoring::UpsReadings::InputFrequency},
    {"battery_voltage", &monitoring::UpsReadings::BatteryVoltage},
    {"temperature", &monitoring::UpsReadings::Temperature},
    {"battery_charge", &monitoring::UpsReadings::BatteryCharge},
};

// In the order of the status bits, named as /metrics names them.
constexpr const char* kFlagNames[] = {
    "utility_fail",     "battery_low",     "avr",       "ups_failed", "standby",
    "test_in_progress", "shutdown_active", "beeper_on",
};

} // namespace

QString UpsName(const monitoring::ReadingsSnapshot& snapshot) {
    const monitoring::UpsReadings& readings = snapshot.Readings;
    // A remote UPS is named without a look at USBUPSFound, so this test has to come before that
    // one.
    if (snapshot.Link == monitoring::LinkKind::Remote) {
        return readings.RemoteUps;
    }
    if (!snapshot.USBUPSFound) {
        return {};
    }
    if (!readings.Product.isEmpty()) {
        return readings.Product;
    }
    return readings.VID + u':' + readings.PID;
}

QJsonValue UtcTimeValue(const QDateTime& moment) {
    if (!moment.isValid()) {
        return QJsonValue::Null;
    }
    // ISODate drops the milliseconds: 12:00:05.700 at UTC+2 ends as "T10:00:05Z".
    return moment.toUTC().toString(Qt::ISODate);
}

QJsonValue ReadingValue(const QString& text) {
    const auto number = monitoring::ReadNumber(text.toStdString());
    // The test is on the value as a double, the form that is stored; JSON cannot write NaN or
    // infinity, so they become null too.
    if (!number || !std::isfinite(static_cast<double>(*number))) {
        return QJsonValue::Null;
    }
    return static_cast<double>(*number);
}

std::string BuildStatusJson(const monitoring::ReadingsSnapshot& snapshot) {
    // NotAnswering alone does not decide it: without a link there is no current reading either.
    const bool answering = snapshot.Link != monitoring::LinkKind::None && !snapshot.NotAnswering;
    const monitoring::UpsReadings& readings = snapshot.Readings;
    const QString name = UpsName(snapshot);

    QJsonObject values;
    for (const ReadingField& field : kReadingFields) {
        values.insert(QLatin1StringView(field.Name),
                      answering ? ReadingValue(readings.*field.Value) : QJsonValue::Null);
    }
    QJsonObject flags;
    for (std::size_t bit = 0; bit < std::size(kFlagNames); ++bit) {
        // The same index serves both lists, so StatusFlags needs an entry for each name in
        // kFlagNames.
        flags.insert(QLatin1StringView(kFlagNames[bit]), readings.StatusFlags.at(bit));
    }
    QJsonObject status{
        {QStringLiteral("ups"), name.isEmpty() ? QJsonValue::Null : QJsonValue(name)},
        {QStringLiteral("answering"), answering},
        {QStringLiteral("since"), UtcTimeValue(snapshot.LastGoodReadingTime)},
        {QStringLiteral("on_battery"), readings.PowerFail()},
        {QStringLiteral("battery_low"), readings.BatteryLow()},
        {QStringLiteral("readings"), values},
        {QStringLiteral("runtime_seconds"),
         snapshot.RuntimeSeconds ? QJsonValue(*snapshot.RuntimeSeconds) : QJsonValue::Null},
        {QStringLiteral("protected"), snapshot.Protected},
        {QStringLiteral("protection"), snapshot.Protection},
        {QStringLiteral("flags"), flags},
    };
    return QJsonDocument(status).toJson(QJsonDocument::Compact).toStdString() + '\n';
}

} // namespace zorvanta::notify
