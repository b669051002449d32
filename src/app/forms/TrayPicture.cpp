/*
 * Turns a TrayStatus into a small image, and wraps that image in a QIcon for the tray. Plug and
 * silent-UPS pictures come from the icon resources, the greyed plug is derived from one of them,
 * and the battery is painted from scratch at its charge level. Nothing is cached, so a call loads
 * or paints its picture anew.
 */
#include "TrayPicture.h"

#include <QPainter>
#include <QPixmap>
#include <algorithm>

namespace zorvanta::app {

namespace {

constexpr int kSide = 16;
// The inside of the battery's body, which its charge fills from the left.
constexpr QRect kBatteryInside{3, 4, 10, 8};
constexpr int kLowPercent = 20;
constexpr int kHalfPercent = 50;

QImage resource(const char* name) {
    QImage image(QStringLiteral(":/icons/") + QString::fromLatin1(name) + QStringLiteral(".xpm"));
    // The fixed 32-bit format is what lets noUpsPicture treat a scan line as an array of QRgb.
    return image.convertToFormat(QImage::Format_ARGB32);
}

QImage noUpsPicture() {
    QImage image = resource("tray_plug");
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Averaging with white fades as well as greys: black becomes 127 and white stays 255.
            // Alpha is kept, so the background stays transparent.
            const int grey = (qGray(line[x]) + 255) / 2;
            line[x] = qRgba(grey, grey, grey, qAlpha(line[x]));
        }
    }
    QPainter painter(&image);
    painter.setPen(QPen(QColor(0x60, 0x60, 0x60), 2));
    painter.drawLine(2, 13, 13, 2);
    return image;
}

QImage batteryPicture(const TrayStatus& status) {
    QImage image(kSide, kSide, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    // Body and terminal, black, with a white inside.
    painter.fillRect(QRect(1, 2, 13, 12), Qt::black);
    painter.fillRect(QRect(14, 5, 2, 6), Qt::black);
    painter.fillRect(QRect(2, 3, 11, 10), Qt::white);
    // An unknown charge is drawn like an empty battery: red, one column wide.
    const int percent = status.BatteryPercent.value_or(0);
    QColor fill(0x20, 0xA0, 0x20);
    // Both limits are inclusive: 20 is red, 21 to 50 orange, 51 green. BatteryLow gives red at
    // whatever percentage.
    if (status.BatteryLow || percent <= kLowPercent) {
        fill = QColor(0xD0, 0x20, 0x20);
    } else if (percent <= kHalfPercent) {
        fill = QColor(0xE0, 0x90, 0x00);
    }
    // At least one column, so that an empty battery still reads as a battery on battery.
    const int width = std::max(1, (percent * kBatteryInside.width() + 50) / 100);
    painter.fillRect(
        QRect(kBatteryInside.left(), kBatteryInside.top(), width, kBatteryInside.height()), fill);
    return image;
}

} // namespace

QImage DrawTrayPicture(const TrayStatus& status) {
    switch (status.Picture) {
    case TrayPicture::NoUps:
        return noUpsPicture();
    case TrayPicture::OnMains:
        return resource("tray_plug");
    case TrayPicture::Avr:
        return resource("tray_plug_avr");
    case TrayPicture::OnBattery:
        return batteryPicture(status);
    // Shares the return after the switch, which also covers a value that matches no case.
    case TrayPicture::NotAnswering:
        break;
    }
    return resource("tray_not_answering");
}

QIcon TrayPictureIcon(const TrayStatus& status) {
    return QIcon(QPixmap::fromImage(DrawTrayPicture(status)));
}

} // namespace zorvanta::app
