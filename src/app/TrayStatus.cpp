/*
 * Turns one readings snapshot into the tray's picture, battery values and tool tip.
 * ComposeTrayStatus checks the link first, then whether the UPS answers, and only then looks at
 * the readings, so the battery fields keep their defaults in the first two cases. The state line
 * is joined from the parts that are known and becomes the second line of the tool tip.
 */
#include "TrayStatus.h"

#include "RuntimeText.h"

#include <QStringList>
#include <algorithm>
#include <cmath>

namespace zorvanta::app {

namespace {

std::optional<int> batteryPercent(const QString& charge) {
    bool isNumber = false;
    const double value = charge.trimmed().toDouble(&isNumber);
    if (!isNumber || !std::isfinite(value)) {
        return std::nullopt;
    }
    return static_cast<int>(std::lround(std::clamp(value, 0.0, 100.0)));
}

QString percentText(const std::optional<int>& percent) {
    return percent ? QStringLiteral("%1 %").arg(*percent) : QString();
}

// "about 9 min left"; "less than a minute left" below 60 s.
QString runtimeLeftText(int seconds) {
    if (seconds < 60) {
        return QStringLiteral("less than a minute left");
    }
    return QStringLiteral("about %1 left").arg(monitoring::RuntimeText(seconds));
}

} // namespace

TrayStatus ComposeTrayStatus(const monitoring::ReadingsSnapshot& snapshot) {
    TrayStatus status;
    const monitoring::UpsReadings& readings = snapshot.Readings;
    QString upsLine;
    if (snapshot.Link == monitoring::LinkKind::None) {
        status.Picture = TrayPicture::NoUps;
        upsLine = QStringLiteral("No UPS found");
    } else if (!snapshot.UpsAnswers()) {
        // Silent since a while, or a remote UPS whose server has not answered yet: no reading
        // is current.
        status.Picture = TrayPicture::NotAnswering;
        upsLine = snapshot.NotAnswering
                      ? QStringLiteral("UPS not answering since ") + snapshot.NotAnsweringSince
                      : QStringLiteral("UPS not answering");
    } else {
        status.BatteryPercent = batteryPercent(readings.BatteryCharge);
        // Set on mains too, although the tool tip mentions a low battery only during an outage.
        status.BatteryLow = readings.BatteryLow();
        QStringList parts;
        // Tested before AVR, so an outage decides the picture even if both are reported.
        if (readings.PowerFail()) {
            status.Picture = TrayPicture::OnBattery;
            parts << QStringLiteral("On battery");
            if (status.BatteryPercent) {
                parts << percentText(status.BatteryPercent);
            }
            if (status.BatteryLow) {
                parts << QStringLiteral("battery low");
            }
            // Tests whether a runtime is known, not its size: 0 seconds still gives "less than a
            // minute left".
            if (snapshot.RuntimeSeconds) {
                parts << runtimeLeftText(*snapshot.RuntimeSeconds);
            }
        } else {
            status.Picture = readings.AvrOn() ? TrayPicture::Avr : TrayPicture::OnMains;
            parts << (readings.AvrOn() ? QStringLiteral("On mains (AVR)")
                                       : QStringLiteral("On mains"));
            if (status.BatteryPercent) {
                parts << QStringLiteral("battery ") + percentText(status.BatteryPercent);
            }
            // The battery's time at the present load, should the mains fail now.
            if (snapshot.RuntimeSeconds) {
                parts << QStringLiteral("about %1 on battery")
                             .arg(monitoring::RuntimeText(*snapshot.RuntimeSeconds));
            }
        }
        // Unknown parts were never added, so no empty commas appear: 62 % with no runtime and no
        // low battery reads "On battery, 62 %".
        upsLine = parts.join(QStringLiteral(", "));
    }
    QStringList lines{QStringLiteral("Zorvanta"), upsLine};
    if (!snapshot.Protection.isEmpty()) {
        lines << snapshot.Protection;
    }
    status.ToolTip = lines.join(QLatin1Char('\n'));
    return status;
}

} // namespace zorvanta::app
