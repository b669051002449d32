// Renders the main window's protection banner and the tray pictures offscreen for the
// documentation, from made-up readings:
//   zorvanta-window-screenshot docs/images
// writes main-window.png (on mains, protected, with a few log lines), banner-protected.png (the
// same before any log line), banner-not-answering.png (a silent UPS, its last readings greyed)
// and tray-states.png (each tray picture with its tool tip).

#include "MainForm.h"
#include "TrayPicture.h"
#include "TrayStatus.h"
#include "WindowStatusPresenter.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTabWidget>
#include <QTimeZone>
#include <cstdio>

namespace {

using namespace zorvanta;

// Gives the same instant at each call, so the pictures do not depend on when the tool runs.
class FixedClock final : public platform::Clock {
public:
    QDateTime now() const override {
        // 2027-01-11 10:20:30 UTC.
        return QDateTime::fromSecsSinceEpoch(1'799'662'830, QTimeZone::utc());
    }
};

// The base state: the other snapshots, except the one without a UPS, are copies of it with a few
// fields changed. It leaves the status flags at their defaults.
monitoring::ReadingsSnapshot onMains() {
    monitoring::ReadingsSnapshot snapshot;
    snapshot.Link = monitoring::LinkKind::Usb;
    snapshot.USBUPSFound = true;
    snapshot.Readings.BatteryCharge = QStringLiteral("100.0");
    snapshot.Protected = true;
    snapshot.Protection =
        QStringLiteral("Protected: Shutdown 10 min after a power failure or below 11.0 V");
    return snapshot;
}

// Writes straight into the form's widgets. The report line and the single fields show the same
// values, 229.0 to 00001001, so change them together.
void fillReadings(app::TMainForm& form) {
    form.TimeL->setText(QStringLiteral("10:20:30 AM"));
    form.ReportStringE->setText(QStringLiteral("(229.0 229.0 229.5 027 50.0 13.6 25.0 00001001#"));
    const std::pair<QLineEdit*, const char*> values[] = {
        {form.IPVoltageE, "229.0"},  {form.IPFaultVoltageE, "229.0"},
        {form.OPVoltageE, "229.5"},  {form.OPCurrentE, "027"},
        {form.IPFrequencyE, "50.0"}, {form.BatteryVoltageE, "13.6"},
        {form.TemperatureE, "25.0"}, {form.UPSStatusE, "00001001"}};
    for (const auto& [edit, value] : values) {
        edit->setText(QString::fromLatin1(value));
    }
    form.BatteryChargeL->setText(QStringLiteral("100.0"));
    form.SetStatusText(
        QStringLiteral("Megatec protocol UPS detected: USB: VID: 0x0665 PID: 0x5161"));
}

// Leaves the widget shown, so the same form can be changed and saved again. The picture format
// follows from the suffix of the path.
bool save(QWidget& widget, const QString& path) {
    widget.show();
    // Lets Qt handle the pending show and layout events before the widget is grabbed.
    QApplication::processEvents();
    if (!widget.grab().save(path)) {
        std::fprintf(stderr, "zorvanta-window-screenshot: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

// Each tray state: its picture as the tray shows it (16 px) and larger, and its tool tip.
QImage trayStates() {
    // One entry for each row of the picture, from top to bottom in the order of the add calls.
    std::vector<app::TrayStatus> states;
    const auto add = [&](const monitoring::ReadingsSnapshot& snapshot) {
        states.push_back(app::ComposeTrayStatus(snapshot));
    };
    monitoring::ReadingsSnapshot noUps;
    noUps.Protection = QStringLiteral("Not protected: no UPS found");
    add(noUps);
    add(onMains());
    monitoring::ReadingsSnapshot avr = onMains();
    avr.Readings.StatusFlags[2] = true;
    add(avr);
    monitoring::ReadingsSnapshot battery = onMains();
    battery.Readings.StatusFlags[0] = true;
    battery.Readings.BatteryCharge = QStringLiteral("62.0");
    battery.RuntimeSeconds = 540;
    add(battery);
    monitoring::ReadingsSnapshot low = battery;
    // Copied from battery, so flag 0 stays set beside flag 1. Charge and runtime are replaced to
    // fit.
    low.Readings.StatusFlags[1] = true;
    low.Readings.BatteryCharge = QStringLiteral("14.0");
    low.RuntimeSeconds = 80;
    add(low);
    monitoring::ReadingsSnapshot silent = onMains();
    silent.NotAnswering = true;
    silent.NotAnsweringSince = QStringLiteral("1/11/27 10:20:30 AM");
    silent.Protected = false;
    silent.Protection = QStringLiteral("Not protected: the UPS is not answering");
    add(silent);

    constexpr int kRow = 64;
    constexpr int kWidth = 620;
    // Six states of 64 px each make an image 620 px wide and 384 px high.
    QImage image(kWidth, kRow * static_cast<int>(states.size()), QImage::Format_ARGB32);
    // A new QImage has undefined pixels, so it is filled before anything is drawn.
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font = QApplication::font();
    painter.setFont(font);
    int top = 0;
    for (const app::TrayStatus& state : states) {
        const QImage picture = app::DrawTrayPicture(state);
        // Centred in the row: (64 - 16) / 2 = 24 px below its top. The larger copy starts (64 -
        // 48) / 2 = 8 px below it.
        painter.drawImage(QPoint(12, top + (kRow - 16) / 2), picture);
        painter.drawImage(QRect(40, top + (kRow - 48) / 2, 48, 48), picture);
        painter.setPen(Qt::black);
        // The text starts 16 px right of the large picture, which ends at 88, and is 620 - 112 =
        // 508 px wide, so 8 px stay free at the right edge. Long tool tips wrap.
        painter.drawText(QRect(104, top, kWidth - 112, kRow), Qt::AlignVCenter | Qt::TextWordWrap,
                         state.ToolTip);
        painter.setPen(QColor(0xDD, 0xDD, 0xDD));
        // Drawn on the row's last pixel line, top + 63, so it does not touch the next row. The pen
        // is left grey, which is why each row sets black again for its text.
        painter.drawLine(0, top + kRow - 1, kWidth, top + kRow - 1);
        top += kRow;
    }
    return image;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zorvanta-window-screenshot <folder>\n");
        return 2;
    }
    // Both variables must be set before QApplication is built, since it picks its platform plugin
    // then. Offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TZ", "UTC");
    QApplication application(argc, argv);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    FixedClock clock;

    // The form uses the clock and the presenter uses the form, so they are declared in this order
    // and destroyed in reverse.
    app::TMainForm form(clock);
    form.setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    app::WindowStatusPresenter presenter(form);
    fillReadings(form);
    presenter.Show(onMains());
    if (!save(form, folder.filePath(QStringLiteral("banner-protected.png")))) {
        return 1;
    }

    for (const char* line : {"Start Monitoring", "Power Fail", "Power O.K."}) {
        form.AppendLogLine(QString::fromLatin1(line));
    }
    if (!save(form, folder.filePath(QStringLiteral("main-window.png")))) {
        return 1;
    }
    // The log lines are for main-window.png only.
    form.ClearLogSBClick();

    // The widgets still hold what fillReadings wrote, so this picture shows the last readings
    // under the new banner.
    monitoring::ReadingsSnapshot silent = onMains();
    silent.NotAnswering = true;
    silent.NotAnsweringSince = QStringLiteral("1/11/27 10:20:30 AM");
    silent.Protected = false;
    silent.Protection = QStringLiteral("Not protected: the UPS is not answering");
    presenter.Show(silent);
    if (!save(form, folder.filePath(QStringLiteral("banner-not-answering.png")))) {
        return 1;
    }

    const QString trayPath = folder.filePath(QStringLiteral("tray-states.png"));
    if (!trayStates().save(trayPath)) {
        std::fprintf(stderr, "zorvanta-window-screenshot: cannot write %s\n", qPrintable(trayPath));
        return 1;
    }
    return 0;
}
