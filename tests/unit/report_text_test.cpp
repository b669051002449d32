// The texts of status reports and event notices, line by line.

#include "ReportText.h"

#include <QLocale>
#include <gtest/gtest.h>
#include <string>

namespace {

using zorvanta::monitoring::UpsReadings;
using zorvanta::notify::BuildEventNotice;
using zorvanta::notify::BuildStatusReport;
using zorvanta::notify::ReportText;

// A fixed locale keeps the expected date and time texts independent of the settings of the machine
// that runs the tests.
const QLocale kLocale(QLocale::English, QLocale::UnitedStates);
const QDateTime kMoment(QDate(2015, 3, 14), QTime(10, 20, 30));

UpsReadings UsbUpsReadings() {
    // RemoteUps and StatusFlags keep their defaults, so reports built from these readings name the
    // device by its ids and have no flag lines.
    UpsReadings readings;
    readings.VID = QStringLiteral("0665");
    readings.PID = QStringLiteral("5161");
    readings.Product = QStringLiteral("USB UPS");
    readings.InputVoltage = QStringLiteral("230.5");
    readings.InputFaultVoltage = QStringLiteral("140.0");
    readings.OutputVoltage = QStringLiteral("230.0");
    // Readings are text, not numbers; the leading zero here and the trailing zero of "13.60" show
    // whether a report reformats them.
    readings.OutputCurrent = QStringLiteral("013");
    readings.InputFrequency = QStringLiteral("50.1");
    readings.BatteryVoltage = QStringLiteral("13.60");
    readings.Temperature = QStringLiteral("25.0");
    readings.StatusBits = QStringLiteral("00001001");
    return readings;
}

// The result is UTF-8, in which the degree sign takes two bytes. The expected literals match only
// if the compiler also encodes narrow strings as UTF-8.
std::string Utf8(const QString& text) {
    return text.toStdString();
}

TEST(StatusReport, EmptyBeforeAnyReply) {
    const ReportText report = BuildStatusReport(UpsReadings{}, kMoment, kLocale);
    EXPECT_EQ(Utf8(report.Subject), "Report - 3/14/15 10:20:30 AM");
    // The subject is repeated as the first line. Labels, "0x" prefixes and units stay when a value
    // is empty, which leaves two spaces between '=' and the unit.
    EXPECT_EQ(Utf8(report.Body), "Report - 3/14/15 10:20:30 AM\r\n"
                                 "VID: 0x PID: 0x Product: \r\n"
                                 "I/P Voltage =  V\r\n"
                                 "I/P Fault Voltage =  V\r\n"
                                 "O/P Voltage =  V\r\n"
                                 "O/P Current =  %\r\n"
                                 "I/P Frequency =  Hz\r\n"
                                 "Battery Voltage =  V\r\n"
                                 "Temperature =  \u00B0C\r\n"
                                 "UPS Status = \r\n");
}

TEST(StatusReport, ValuesKeptAsSentWithTheDegreeSign) {
    const ReportText report = BuildStatusReport(UsbUpsReadings(), kMoment, kLocale);
    // Comparing the whole body also shows that the ones in "00001001" add no flag lines of their
    // own.
    EXPECT_EQ(Utf8(report.Body), "Report - 3/14/15 10:20:30 AM\r\n"
                                 "VID: 0x0665 PID: 0x5161 Product: USB UPS\r\n"
                                 "I/P Voltage = 230.5 V\r\n"
                                 "I/P Fault Voltage = 140.0 V\r\n"
                                 "O/P Voltage = 230.0 V\r\n"
                                 "O/P Current = 013 %\r\n"
                                 "I/P Frequency = 50.1 Hz\r\n"
                                 "Battery Voltage = 13.60 V\r\n"
                                 "Temperature = 25.0 \u00B0C\r\n"
                                 "UPS Status = 00001001\r\n");
    // The degree sign is one character, U+00B0.
    EXPECT_TRUE(report.Body.contains(QStringLiteral("25.0 \u00B0C\r\n")));
}

TEST(StatusReport, ARemoteUpsIsNamedInPlaceOfTheIds) {
    UpsReadings readings = UsbUpsReadings();
    // The ids are emptied along with the product, so the test does not settle which would win if
    // ids and a remote name were both filled.
    readings.VID.clear();
    readings.PID.clear();
    readings.Product.clear();
    readings.RemoteUps = QStringLiteral("ups@nas");
    const ReportText report = BuildStatusReport(readings, kMoment, kLocale);
    // The expected start runs into the voltage line, which proves that no id line stands between
    // the remote name and the values.
    EXPECT_TRUE(report.Body.startsWith(
        QStringLiteral("Report - 3/14/15 10:20:30 AM\r\nRemote UPS: ups@nas\r\nI/P Voltage")));
}

TEST(StatusReport, FlagLinesFollowInTheirOrderOnlyWhileTicked) {
    struct Case {
        std::array<bool, 8> flags;
        const char* tail; // what follows the "UPS Status = ..." line
    };
    // Flags left out of an initializer are false. The first four entries have a line each, in
    // array order: {true, false, true} gives "Power fail" and then "AVR On".
    const Case cases[] = {
        {{}, ""},
        {{true, true, true, true, true, true, true, true},
         "Power fail\r\nBattery Low\r\nAVR On\r\nUPS failed\r\n"},
        {{false, true, false, true}, "Battery Low\r\nUPS failed\r\n"},
        {{true, false, true}, "Power fail\r\nAVR On\r\n"},
        // Standby, test, shutdown and beeper show only inside the status bits.
        {{false, false, false, false, true, true, true, true}, ""},
    };
    for (const Case& testCase : cases) {
        UpsReadings readings = UsbUpsReadings();
        // The status bits stay "00001001" in all cases while the flags change, so the lines must
        // come from StatusFlags and not from the bits.
        readings.StatusFlags = testCase.flags;
        const std::string body = Utf8(BuildStatusReport(readings, kMoment, kLocale).Body);
        const std::string statusLine = "UPS Status = 00001001\r\n";
        const auto at = body.find(statusLine);
        // Without this stop a missing line would go unnoticed as such: npos plus the 23 characters
        // of statusLine wraps round to 22, and substr would return an unrelated part of the body.
        ASSERT_NE(at, std::string::npos);
        // The remainder is compared up to the end of the body, so an unexpected extra line fails
        // as well.
        EXPECT_EQ(body.substr(at + statusLine.size()), testCase.tail);
    }
}

// A time of exactly 00:00:00 is treated as no time, in the subject and in the body alike. A report
// made in that very second therefore shows the date alone.
TEST(StatusReport, MidnightLeavesTheTimeOut) {
    const ReportText report =
        BuildStatusReport(UpsReadings{}, QDateTime(QDate(2015, 3, 14), QTime(0, 0)), kLocale);
    EXPECT_EQ(Utf8(report.Subject), "Report - 3/14/15");
    EXPECT_TRUE(report.Body.startsWith(QStringLiteral("Report - 3/14/15\r\n")));
}

TEST(StatusReport, LineBreaksInsideAValueCannotStartALine) {
    UpsReadings readings = UsbUpsReadings();
    // Mixes "\r\n" pairs with a lone "\n", since each of them could break a line.
    readings.Product = QStringLiteral("UPS\r\nBcc: victim@example.org\n.\r\nQUIT");
    const std::string body = Utf8(BuildStatusReport(readings, kMoment, kLocale).Body);
    // The break characters are removed and nothing takes their place, so "UPS" and "Bcc" join into
    // one word and the value stays on the Product line.
    EXPECT_NE(body.find("Product: UPSBcc: victim@example.org.QUIT\r\n"), std::string::npos);
    EXPECT_EQ(body.find("\r\nBcc"), std::string::npos);
}

// The subject holds the kind and the text without the time; in the body the moment stands between
// the two.
TEST(EventNotice, SubjectAndTwoLines) {
    struct Case {
        QString kind;
        QString text;
        const char* subject;
        const char* firstLine;
    };
    const Case cases[] = {
        {QStringLiteral("Warning"), QStringLiteral("Power fail"), "Warning - Power fail",
         "Warning - 3/14/15 10:20:30 AM Power fail"},
        {QStringLiteral("Information"), QStringLiteral("Power O.K."), "Information - Power O.K.",
         "Information - 3/14/15 10:20:30 AM Power O.K."},
        {QStringLiteral("Warning"), QStringLiteral("Battery Low"), "Warning - Battery Low",
         "Warning - 3/14/15 10:20:30 AM Battery Low"},
    };
    for (const Case& testCase : cases) {
        const ReportText notice =
            BuildEventNotice(testCase.kind, testCase.text, kMoment, UsbUpsReadings(), kLocale);
        EXPECT_EQ(Utf8(notice.Subject), testCase.subject);
        // The full comparison shows that the device line is the last one: voltages and status bits
        // do not appear in a notice although the readings carry them.
        EXPECT_EQ(Utf8(notice.Body), std::string(testCase.firstLine) +
                                         "\r\nVID: 0x0665 PID: 0x5161 Product: USB UPS\r\n");
    }
}

TEST(EventNotice, ComUpsHasAnEmptyDeviceLine) {
    // The {} passes default readings. The device line is written even then, so a notice keeps its
    // two lines.
    const ReportText notice = BuildEventNotice(QStringLiteral("Information"),
                                               QStringLiteral("AVR Off"), kMoment, {}, kLocale);
    EXPECT_TRUE(notice.Body.endsWith(QStringLiteral("\r\nVID: 0x PID: 0x Product: \r\n")));
}

} // namespace
