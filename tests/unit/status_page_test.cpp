#include "SecretComparison.h"
#include "StatusPage.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

using namespace zorvanta::monitoring;
using namespace zorvanta::notify;

const QString kDateTime = QStringLiteral("12/15/26 10:30:05 AM");

// A USB UPS with every reading filled and the first four status boxes ticked.
ReadingsSnapshot usbSnapshot() {
    ReadingsSnapshot snapshot;
    snapshot.USBUPSFound = true;
    snapshot.Link = LinkKind::Usb;
    UpsReadings& readings = snapshot.Readings;
    readings.VID = QStringLiteral("0665");
    readings.PID = QStringLiteral("5161");
    readings.Product = QStringLiteral("USB UPS");
    readings.InputVoltage = QStringLiteral("231.0");
    readings.InputFaultVoltage = QStringLiteral("229.5");
    readings.OutputVoltage = QStringLiteral("230.0");
    readings.OutputCurrent = QStringLiteral("017");
    readings.InputFrequency = QStringLiteral("50.0");
    readings.BatteryVoltage = QStringLiteral("13.60");
    readings.Temperature = QStringLiteral("25.0");
    readings.StatusBits = QStringLiteral("11110000");
    readings.StatusFlags = {true, true, true, true, false, false, false, false};
    return snapshot;
}

PageLineSwitches allLines(bool on) {
    PageLineSwitches lines;
    for (bool* line :
         {&lines.InputVoltage, &lines.InputFaultVoltage, &lines.OutputVoltage, &lines.OutputCurrent,
          &lines.InputFrequency, &lines.BatteryVoltage, &lines.Temperature, &lines.UpsStatus,
          &lines.PowerFail, &lines.BatteryLow, &lines.Avr, &lines.UpsFail}) {
        *line = on;
    }
    return lines;
}

QString page(const QStringList& lines) {
    return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

const QStringList kHead = {
    QStringLiteral("<!DOCTYPE html>"),
    QStringLiteral("<html><head><title>Zorvanta HTTP Server</title>"),
    QStringLiteral("<meta charset=\"utf-8\">"),
    QStringLiteral("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"),
    QStringLiteral("<style>body { font-size: 1rem; line-height: 1.5; margin: 0.75em; "
                   "overflow-wrap: anywhere; -webkit-text-size-adjust: 100%; "
                   "text-size-adjust: 100%; } small { font-size: 0.875em; }</style>"),
    QStringLiteral("<meta http-equiv=\"Content-Language\" content=\"en-us\"></head>"),
    QStringLiteral("<body>"),
    QStringLiteral("<font face=\"Verdana, Arial, Helvetica, sans-serif\">"),
};
const QStringList kUsbHeading = {
    QStringLiteral("<font color=\"blue\">"),
    QStringLiteral("<small>"),
    QStringLiteral("<b>Report</b> - 12/15/26 10:30:05 AM</br>"),
    QStringLiteral("VID: 0x0665 PID: 0x5161 Product: USB UPS</br>"),
    QStringLiteral("</small>"),
    QStringLiteral("</font>"),
};
const QStringList kAllReadings = {
    QStringLiteral("I/P Voltage = 231.0 V</br>"),
    QStringLiteral("I/P Fault Voltage = 229.5 V</br>"),
    QStringLiteral("O/P Voltage = 230.0 V</br>"),
    QStringLiteral("O/P Current = 017 %</br>"),
    QStringLiteral("I/P Frequency = 50.0 Hz</br>"),
    QStringLiteral("Battery Voltage = 13.60 V</br>"),
    QStringLiteral("Temperature = 25.0 \u00B0C</br>"),
    QStringLiteral("UPS Status = 11110000</br>"),
    QStringLiteral("Power fail</br>"),
    QStringLiteral("Battery Low</br>"),
    QStringLiteral("AVR On</br>"),
    QStringLiteral("UPS failed</br>"),
};
const QStringList kTail = {QStringLiteral("</font>"), QStringLiteral("</body></html>")};

TEST(StatusPageTest, WholePagesForEachKindOfLink) {
    ReadingsSnapshot usbAllOn = usbSnapshot();
    ReadingsSnapshot usbAllOff = usbSnapshot();
    usbAllOff.Lines = allLines(false);
    // A UPS on a COM port: the readings are there, the page shows none of them.
    ReadingsSnapshot com = usbSnapshot();
    com.USBUPSFound = false;
    com.Link = LinkKind::Com;
    const QStringList notFound = {
        QStringLiteral("<font color=\"blue\">"),
        QStringLiteral("<small>"),
        QStringLiteral("12/15/26 10:30:05 AM<br>"),
        QStringLiteral("</small>"),
        QStringLiteral("</font>"),
        QStringLiteral("<font color=\"red\">"),
        QStringLiteral("UPS not found!</br>"),
        QStringLiteral("</font>"),
    };
    QStringList refreshedHead = kHead;
    refreshedHead.insert(5, QStringLiteral("<meta http-equiv=\"refresh\" content=\"5\">"));
    // A UPS that stopped answering: one line in place of the readings, whatever the switches.
    ReadingsSnapshot usbSilent = usbSnapshot();
    usbSilent.NotAnswering = true;
    usbSilent.NotAnsweringSince = QStringLiteral("12/15/26 10:29:47 AM");
    ReadingsSnapshot comSilent = com;
    comSilent.NotAnswering = true;
    comSilent.NotAnsweringSince = usbSilent.NotAnsweringSince;
    const QStringList notAnswering = {
        QStringLiteral("<font color=\"red\">"),
        QStringLiteral("UPS not answering since 12/15/26 10:29:47 AM</br>"),
        QStringLiteral("</font>"),
    };

    // A remote UPS: its readings, under a line that names it in place of the ids.
    ReadingsSnapshot remote = usbSnapshot();
    remote.USBUPSFound = false;
    remote.Link = LinkKind::Remote;
    remote.Readings.VID.clear();
    remote.Readings.PID.clear();
    remote.Readings.Product.clear();
    remote.Readings.RemoteUps = QStringLiteral("ups@<nas>");
    QStringList remoteHeading = kUsbHeading;
    remoteHeading[3] = QStringLiteral("Remote UPS: ups@&lt;nas&gt;</br>");

    const struct {
        const char* name;
        ReadingsSnapshot snapshot;
        bool autoRefresh;
        QString expected;
    } cases[] = {
        {"remote, every line", remote, false, page(kHead + remoteHeading + kAllReadings + kTail)},
        {"usb, every line", usbAllOn, false, page(kHead + kUsbHeading + kAllReadings + kTail)},
        {"usb, no line", usbAllOff, false, page(kHead + kUsbHeading + kTail)},
        {"usb, auto refresh", usbAllOff, true, page(refreshedHead + kUsbHeading + kTail)},
        {"com", com, false, page(kHead + notFound + kTail)},
        {"com, auto refresh", com, true, page(refreshedHead + notFound + kTail)},
        {"usb, not answering", usbSilent, false, page(kHead + kUsbHeading + notAnswering + kTail)},
        {"com, not answering", comSilent, false,
         page(kHead + notFound.mid(0, 5) + notAnswering + kTail)},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(BuildStatusPage(test.snapshot, test.autoRefresh, kDateTime), test.expected)
            << test.name;
    }
}

TEST(StatusPageTest, FlagLineNeedsItsSwitchAndItsStatusBox) {
    struct FlagCase {
        bool PageLineSwitches::*lineSwitch;
        std::size_t statusBox;
        QString line;
    };
    const FlagCase flags[] = {
        {&PageLineSwitches::PowerFail, 0, QStringLiteral("Power fail</br>\r\n")},
        {&PageLineSwitches::BatteryLow, 1, QStringLiteral("Battery Low</br>\r\n")},
        {&PageLineSwitches::Avr, 2, QStringLiteral("AVR On</br>\r\n")},
        {&PageLineSwitches::UpsFail, 3, QStringLiteral("UPS failed</br>\r\n")},
    };
    for (const FlagCase& flag : flags) {
        for (const bool switchOn : {false, true}) {
            for (const bool boxTicked : {false, true}) {
                ReadingsSnapshot snapshot = usbSnapshot();
                snapshot.Lines = allLines(false);
                snapshot.Lines.*flag.lineSwitch = switchOn;
                snapshot.Readings.StatusFlags = {};
                snapshot.Readings.StatusFlags[flag.statusBox] = boxTicked;
                EXPECT_EQ(BuildStatusPage(snapshot, false, kDateTime).contains(flag.line),
                          switchOn && boxTicked)
                    << flag.line.toStdString() << " switch " << switchOn << " box " << boxTicked;
            }
        }
    }
}

TEST(StatusPageTest, DeviceTextsAreEscapedAndOrdinaryReadingsUnchanged) {
    ReadingsSnapshot snapshot = usbSnapshot();
    snapshot.Readings.Product = QStringLiteral("<script>alert(\"x\")</script> & Co");
    snapshot.Readings.Temperature = QStringLiteral("<b>99</b>");
    const QString built = BuildStatusPage(snapshot, false, kDateTime);
    EXPECT_TRUE(built.contains(QStringLiteral(
        "Product: &lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; Co</br>")));
    EXPECT_TRUE(built.contains(QStringLiteral("Temperature = &lt;b&gt;99&lt;/b&gt; \u00B0C")));
    EXPECT_FALSE(built.contains(QStringLiteral("<script>")));
    EXPECT_TRUE(built.contains(QStringLiteral("I/P Voltage = 231.0 V</br>")));
}

TEST(StatusPageTest, SecretsCompareExactly) {
    const struct {
        const char* given;
        const char* expected;
        bool same;
    } cases[] = {
        {"", "", true},
        {"secret", "secret", true},
        {"Secret", "secret", false},
        {"secret ", "secret", false},
        {"", "secret", false},
        {"secre", "secret", false},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(zorvanta::platform::SameSecret(QString::fromUtf8(test.given),
                                                 QString::fromUtf8(test.expected)),
                  test.same)
            << test.given << " vs " << test.expected;
    }
}

using Headers = std::vector<std::pair<std::string, std::string>>;

const Headers kPageHeaders = {{"Content-Type", "text/html; charset=utf-8"},
                              {"Cache-Control", "no-store, no-cache, must-revalidate"},
                              {"Cache-Control", "post-check=0, pre-check=0"},
                              {"Pragma", "no-cache"}};

TEST(StatusRequestTest, OnlyTheRootPathGetsThePage) {
    const ReadingsSnapshot snapshot = usbSnapshot();
    const std::string expectedPage = BuildStatusPage(snapshot, false, kDateTime).toStdString();
    const struct {
        const char* path;
        HttpReply expected;
    } cases[] = {
        {"/", HttpReply{200, kPageHeaders, expectedPage}},
        {"/index.html", HttpReply{}},
        {"/favicon.ico", HttpReply{}},
        {"//", HttpReply{}},
        {"", HttpReply{}},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(
            IdHTTPSCommandGet(test.path, std::nullopt, snapshot, HttpPageSettings{}, kDateTime),
            test.expected)
            << test.path;
    }
}

TEST(StatusRequestTest, AutoRefreshAddsItsHeaderBeforePragma) {
    HttpPageSettings settings;
    settings.AutoRefresh = true;
    const HttpReply reply =
        IdHTTPSCommandGet("/", std::nullopt, usbSnapshot(), settings, kDateTime);
    Headers expected = kPageHeaders;
    expected.insert(expected.end() - 1, {"Refresh", "30"});
    EXPECT_EQ(reply.Headers, expected);
    EXPECT_NE(reply.Body.find("<meta http-equiv=\"refresh\" content=\"5\">"), std::string::npos);
}

TEST(StatusRequestTest, AuthenticationAcceptsOnlyTheConfiguredPair) {
    const HttpReply refused{401,
                            {{"WWW-Authenticate", "Basic realm=\"Zorvanta HTTP Server\""},
                             {"Content-Type", "text/html; charset=utf-8"}},
                            "<html>Invalid username or password!</html>"};
    const auto credentials = [](const char* user, const char* password) {
        return std::optional<BasicCredentials>(
            BasicCredentials{QString::fromUtf8(user), QString::fromUtf8(password)});
    };
    const struct {
        const char* name;
        bool authentication;
        const char* user;
        const char* password;
        std::optional<BasicCredentials> given;
        bool accepted;
    } cases[] = {
        {"authentication off", false, "admin", "pw", std::nullopt, true},
        {"right pair", true, "admin", "pw", credentials("admin", "pw"), true},
        {"no credentials", true, "admin", "pw", std::nullopt, false},
        {"wrong user", true, "admin", "pw", credentials("Admin", "pw"), false},
        {"wrong password", true, "admin", "pw", credentials("admin", "PW"), false},
        {"swapped", true, "admin", "pw", credentials("pw", "admin"), false},
        {"empty pair, none given", true, "", "", std::nullopt, true},
        {"empty pair, some given", true, "", "", credentials("x", "y"), false},
        {"empty pair, empty given", true, "", "", credentials("", ""), true},
        {"empty password only", true, "admin", "", credentials("admin", ""), true},
    };
    for (const auto& test : cases) {
        HttpPageSettings settings;
        settings.Authentication = test.authentication;
        settings.User = QString::fromUtf8(test.user);
        settings.Password = QString::fromUtf8(test.password);
        const HttpReply reply =
            IdHTTPSCommandGet("/", test.given, usbSnapshot(), settings, kDateTime);
        if (test.accepted) {
            EXPECT_EQ(reply.Status, 200) << test.name;
            EXPECT_EQ(reply.Headers, kPageHeaders) << test.name;
        } else {
            EXPECT_EQ(reply, refused) << test.name;
        }
    }
}

} // namespace
