// Writes the status page of a made-up UPS on mains to stdout, for the phone screenshot of the
// documentation:
//   zorvanta-status-page-sample > page.html
//   /usr/bin/python3 tests/support/phone_view.py file://$PWD/page.html
//       --screenshot docs/images/http-status-phone.png       (one command line)
#include "StatusPage.h"

#include <cstdio>

int main() {
    using namespace zorvanta;
    monitoring::ReadingsSnapshot snapshot;
    snapshot.USBUPSFound = true;
    snapshot.Link = monitoring::LinkKind::Usb;
    monitoring::UpsReadings& readings = snapshot.Readings;
    readings.VID = QStringLiteral("0665");
    readings.PID = QStringLiteral("5161");
    readings.Product = QStringLiteral("USB UPS");
    readings.InputVoltage = QStringLiteral("231.0");
    readings.InputFaultVoltage = QStringLiteral("231.0");
    readings.OutputVoltage = QStringLiteral("230.0");
    readings.OutputCurrent = QStringLiteral("017");
    readings.InputFrequency = QStringLiteral("50.0");
    readings.BatteryVoltage = QStringLiteral("13.60");
    readings.Temperature = QStringLiteral("25.0");
    readings.StatusBits = QStringLiteral("00001001");
    const QByteArray page =
        notify::BuildStatusPage(snapshot, false, QStringLiteral("12/15/26 10:30:05 AM")).toUtf8();
    std::fwrite(page.constData(), 1, static_cast<std::size_t>(page.size()), stdout);
    return 0;
}
