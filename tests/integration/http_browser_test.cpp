// The status page as a real browser sees it: headless Chromium loads it from the server on
// 127.0.0.1 and hands back the document it built.
#include "Fakes.h"
#include "HttpStatusServer.h"
#include "UpsSimulatorProcess.h"

#include <QLocale>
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

} // namespace
