// The status page as a real browser sees it: headless Chromium loads it from the server on
// 127.0.0.1 and hands back the document it built.
#include "Fakes.h"
#include "HistoryServerFixture.h"
#include "HttpStatusServer.h"
#include "UpsSimulatorProcess.h"

#include <QColor>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTimeZone>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

using namespace zorvanta::monitoring;
using namespace zorvanta::notify;

namespace {

// The document Chromium built from url, serialized.
std::string renderedDocument(const std::string& url, const std::string& profileDirectory) {
    // The outer timeout ends a hanging browser after 90 seconds, and stderr is discarded so that
    // only the dumped document reaches the pipe. Both arguments stand in single quotes, so neither
    // may contain one.
    const std::string command = "timeout 90 chromium --headless --no-sandbox --disable-gpu "
                                "--no-first-run --user-data-dir='" +
                                profileDirectory + "' --dump-dom '" + url + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    std::array<char, 4096> buffer{};
    std::size_t read = 0;
    // Zero marks the end of the output. The count goes along with each append, so that a short
    // last read adds none of the bytes left over in the buffer.
    while ((read = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        output.append(buffer.data(), read);
    }
    pclose(pipe);
    return output;
}

// What Chromium drew of url in a window of the given size, as an image.
QImage screenshot(const std::string& url, const std::string& profileDirectory, int width,
                  int height) {
    const std::string file = profileDirectory + "/shot.png";
    const std::string command =
        "timeout 90 chromium --headless --no-sandbox --disable-gpu --no-first-run "
        "--hide-scrollbars --user-data-dir='" +
        profileDirectory + "/profile' --window-size=" + std::to_string(width) + "," +
        std::to_string(height) + " --screenshot='" + file + "' '" + url + "' >/dev/null 2>&1";
    std::system(command.c_str());
    return QImage(QString::fromStdString(file));
}

// Pixels of the picture whose colour is near `colour`.
int pixelsNear(const QImage& image, QColor colour, int tolerance = 40) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - colour.red()) + std::abs(pixel.green() - colour.green()) +
                    std::abs(pixel.blue() - colour.blue()) <=
                tolerance) {
                ++count;
            }
        }
    }
    return count;
}

TEST(HttpBrowserTest, TheHistoryPageDrawsItsChartAndListsTheOutageOnADesktopAndAPhone) {
    ASSERT_EQ(std::system("command -v chromium >/dev/null"), 0) << "chromium is not installed";
    zorvanta::testing::HistoryServerFixture fixture(false);
    zorvanta::testing::TempDirectory profile;
    const std::string url = fixture.Url("/history?range=7d");

    const std::string document = renderedDocument(url, profile.file("chromium"));
    const auto localTime = [](std::int64_t time) {
        const QDateTime moment = QDateTime::fromSecsSinceEpoch(time, QTimeZone::systemTimeZone());
        return "<span>" + moment.toString(QStringLiteral("yyyy-MM-dd")).toStdString() +
               "</span> <span>" + moment.toString(QStringLiteral("HH:mm")).toStdString() +
               "</span>";
    };
    EXPECT_NE(
        document.find("<tr><td data-label=\"Start\">" +
                      localTime(zorvanta::testing::HistoryServerFixture::kOutageStart) +
                      "</td><td data-label=\"End\">" +
                      localTime(zorvanta::testing::HistoryServerFixture::kOutageEnd) +
                      "</td><td data-label=\"Duration\">25 min 0 s</td><td data-label=\"Lowest "
                      "charge\">51.0 %</td><td data-label=\"Action\">Shutdown</td></tr>"),
        std::string::npos)
        << document;
    EXPECT_NE(document.find("<polygon class=\"voltage\" points=\""), std::string::npos);
    EXPECT_NE(document.find("aria-current=\"page\">7 days</a>"), std::string::npos);

    // The band of the input voltage, the charge, the load and the outage's shading are drawn,
    // in a window as wide as a desktop's and as a phone's.
    for (const auto& [width, height] : {std::pair{1280, 900}, std::pair{390, 844}}) {
        SCOPED_TRACE(width);
        const QImage image =
            screenshot(fixture.Url("/history?range=24h"), profile.file("shot"), width, height);
        ASSERT_FALSE(image.isNull());
        if (const char* keep = std::getenv("ZORVANTA_KEEP_SHOTS")) {
            image.save(QString::fromUtf8(keep) + QString::number(width) + QStringLiteral(".png"));
        }
        EXPECT_EQ(image.width(), width);
        EXPECT_GT(pixelsNear(image, QColor(0x1e, 0x88, 0xe5), 60), 200) << "the voltage band";
        EXPECT_GT(pixelsNear(image, QColor(0x2e, 0x7d, 0x32)), 50) << "the battery charge";
        EXPECT_GT(pixelsNear(image, QColor(0xef, 0x6c, 0x00)), 50) << "the load";
        EXPECT_GT(pixelsNear(image, QColor(0xf7, 0xc1, 0xc0), 24), 30) << "the outage";
    }
}

// What tests/support/phone_view.py reports of url as a phone shows it.
QJsonObject phoneView(const std::string& url) {
    const std::string command = std::string("timeout 90 /usr/bin/python3 '") +
                                ZORVANTA_TEST_SUPPORT_DIR + "/phone_view.py' '" + url + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    std::array<char, 4096> buffer{};
    std::size_t read = 0;
    while ((read = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        output.append(buffer.data(), read);
    }
    pclose(pipe);
    const QJsonObject view = QJsonDocument::fromJson(QByteArray::fromStdString(output)).object();
    EXPECT_FALSE(view.isEmpty()) << output;
    return view;
}

// Without a viewport a phone lays the page out 980 pixels wide and shrinks it to its screen,
// which leaves the text about 6 pixels high.
TEST(HttpBrowserTest, APhoneShowsThePageAtItsOwnWidthAndReadableSize) {
    ASSERT_EQ(std::system("command -v chromium >/dev/null"), 0) << "chromium is not installed";
    SnapshotStore snapshots;
    ReadingsSnapshot snapshot;
    snapshot.USBUPSFound = true;
    snapshot.Link = LinkKind::Usb;
    snapshot.Readings.VID = QStringLiteral("0665");
    snapshot.Readings.PID = QStringLiteral("5161");
    // One long word must not widen the page beyond the screen.
    snapshot.Readings.Product = QStringLiteral("UPS-with-a-product-string-longer-than-a-phone");
    snapshot.Readings.InputVoltage = QStringLiteral("231.0");
    snapshot.Readings.Temperature = QStringLiteral("25.0");
    snapshot.Readings.StatusBits = QStringLiteral("00001001");
    snapshots.Publish(snapshot);
    LatestValue<HttpPageSettings> settings;
    zorvanta::testing::FixedClock clock(QDateTime(QDate(2026, 12, 15), QTime(10, 30, 5)));
    HttpStatusServer server(snapshots, settings, clock, QLocale(QLocale::English));
    ASSERT_FALSE(server.Listen(0, QStringLiteral("127.0.0.1")).has_value());

    const QJsonObject view = phoneView("http://127.0.0.1:" + std::to_string(server.Port()) + "/");

    EXPECT_EQ(view.value(QStringLiteral("doctype")).toString(), QStringLiteral("html"));
    EXPECT_EQ(view.value(QStringLiteral("compat_mode")).toString(), QStringLiteral("CSS1Compat"));
    EXPECT_EQ(view.value(QStringLiteral("layout_width")).toInt(), 390);
    EXPECT_LE(view.value(QStringLiteral("scroll_width")).toInt(), 390);
    EXPECT_GE(view.value(QStringLiteral("seen_font_px")).toDouble(), 14.0);
    const QString text = view.value(QStringLiteral("text")).toString();
    for (const char* line :
         {"Report - 12/15/26", "VID: 0x0665 PID: 0x5161 Product: UPS-with", "I/P Voltage = 231.0 V",
          "Temperature = 25.0 \u00B0C", "UPS Status = 00001001"}) {
        EXPECT_TRUE(text.contains(QString::fromUtf8(line))) << line << "\n" << text.toStdString();
    }
}

TEST(HttpBrowserTest, ChromiumShowsTheDegreeSignAndNoInjectedMarkup) {
    ASSERT_EQ(std::system("command -v chromium >/dev/null"), 0) << "chromium is not installed";
    SnapshotStore snapshots;
    ReadingsSnapshot snapshot;
    snapshot.USBUPSFound = true;
    snapshot.Readings.VID = QStringLiteral("0665");
    snapshot.Readings.PID = QStringLiteral("5161");
    // Markup in a device's own text: if the page passed it through unescaped, the browser would
    // build a real element with this id.
    snapshot.Readings.Product = QStringLiteral("<b id=\"injected\">UPS</b>");
    snapshot.Readings.Temperature = QStringLiteral("25.0");
    snapshot.Readings.InputVoltage = QStringLiteral("231.0");
    snapshots.Publish(snapshot);
    LatestValue<HttpPageSettings> settings;
    zorvanta::testing::FixedClock clock(QDateTime(QDate(2026, 12, 15), QTime(10, 30, 5)));
    HttpStatusServer server(snapshots, settings, clock, QLocale(QLocale::English));
    // Port 0 lets the system pick a free port, which Port() tells afterwards.
    ASSERT_FALSE(server.Listen(0, QStringLiteral("127.0.0.1")).has_value());
    zorvanta::testing::TempDirectory profile;

    const std::string document = renderedDocument(
        "http://127.0.0.1:" + std::to_string(server.Port()) + "/", profile.file("chromium"));

    EXPECT_NE(document.find("I/P Voltage = 231.0 V"), std::string::npos) << document;
    // The literal is split because a hex escape takes in each hex digit that follows: an unbroken
    // "\xB0C" would be read as one number.
    EXPECT_NE(document.find("Temperature = 25.0 \xC2\xB0"
                            "C"),
              std::string::npos)
        << document;
    EXPECT_EQ(document.find("<b id=\"injected\">"), std::string::npos) << document;
    // In serialized text the angle brackets come back as entities while the quotes stay plain, so
    // this form shows that the product was parsed as text.
    EXPECT_NE(document.find("Product: &lt;b id=\"injected\"&gt;UPS&lt;/b&gt;"), std::string::npos)
        << document;
}

// The history page on a phone: laid out at the phone's width, nothing wider than the screen
// (the chart and the outages table included), its text at a size one reads.
TEST(HttpBrowserTest, APhoneShowsTheHistoryPageAtItsOwnWidthAndReadableSize) {
    ASSERT_EQ(std::system("command -v chromium >/dev/null"), 0) << "chromium is not installed";
    zorvanta::testing::HistoryServerFixture fixture(false);
    for (const char* range : {"24h", "30d"}) {
        SCOPED_TRACE(range);
        const QJsonObject view = phoneView(fixture.Url(std::string("/history?range=") + range));
        EXPECT_EQ(view.value(QStringLiteral("doctype")).toString(), QStringLiteral("html"));
        EXPECT_EQ(view.value(QStringLiteral("layout_width")).toInt(), 390);
        EXPECT_LE(view.value(QStringLiteral("scroll_width")).toInt(), 390);
        EXPECT_EQ(view.value(QStringLiteral("cells_beyond_screen")).toInt(), 0);
        EXPECT_GE(view.value(QStringLiteral("seen_font_px")).toDouble(), 14.0);
        EXPECT_TRUE(
            view.value(QStringLiteral("text")).toString().contains(QStringLiteral("Shutdown")));
    }
}

} // namespace
