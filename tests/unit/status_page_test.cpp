/*
 * Checks the UPS status page as exact text and the HTTP reply that carries it. A test fills a
 * readings snapshot, changes the few fields it is about, and passes it with a fixed date text to
 * the page builder, so the output is the same on every run. The request tests go one layer up: a
 * path, optional credentials and settings go in, and status, headers and body come out. Login
 * rules are also tested directly, from the raw Authorization header through parsing to the admit
 * decision. The shared fixtures are constants or functions returning a fresh value, so no test
 * sees another's changes.
 */
#include "SecretComparison.h"
#include "StatusPage.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

// GoogleTest finds this overload by the argument's type, so it has to stay in the global namespace
// beside QString and not move into the unnamed one below. Without it a failed comparison would
// print the text as a list of single characters.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

using namespace zorvanta::monitoring;
using namespace zorvanta::notify;

// Passed in wherever a page is built, so no test reads the clock. The expected headings below
// repeat this text literally and have to change along with it.
const QString kDateTime = QStringLiteral("12/15/26 10:30:05 AM");

// A USB UPS with every reading filled and the first four status boxes ticked.
ReadingsSnapshot usbSnapshot() {
    // Lines, RuntimeSeconds and the protection fields keep their defaults. The whole-page test
    // relies on that: with the defaults every reading line is shown, and there is neither a
    // runtime nor a protection line.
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
    // The bit text and the flags are separate fields that the fixture keeps in step by hand: four
    // ones, then four zeros. The text feeds the "UPS Status" line, the flags feed the four lines
    // from "Power fail" to "UPS failed".
    readings.StatusBits = QStringLiteral("11110000");
    readings.StatusFlags = {true, true, true, true, false, false, false, false};
    return snapshot;
}

// Sets twelve switches through pointers to the members of one local object. A switch missing from
// this list would keep its default, and the "off" pages would then still show its line.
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

// Joining puts a CRLF between lines only, so one more is added to end the last line: the list {a,
// b} becomes "a\r\nb\r\n". The page has to end with that line break too.
QString page(const QStringList& lines) {
    return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

// The order matters beyond the comparison: the refresh tag is inserted by index, before element 5,
// the line that also closes the head. The style text is three adjacent literals forming one
// element. The font tag opened last here is closed by the first line of kTail.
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
// Element 3, the line with the ids, is replaced by index for a remote UPS, so lines added above it
// would shift that. The snapshot holds the bare "0665"; the page adds the "0x".
const QStringList kUsbHeading = {
    QStringLiteral("<font color=\"blue\">"),
    QStringLiteral("<small>"),
    QStringLiteral("<b>Report</b> - 12/15/26 10:30:05 AM</br>"),
    QStringLiteral("VID: 0x0665 PID: 0x5161 Product: USB UPS</br>"),
    QStringLiteral("</small>"),
    QStringLiteral("</font>"),
};
// One line for each switch, in page order. The readings are expected exactly as the snapshot
// spells them, "017" with its leading zero included, and the page adds the label and the unit.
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
    // With all switches off the heading still has to appear; only the reading and flag lines go.
    usbAllOff.Lines = allLines(false);
    // A UPS on a COM port: the readings are there, the page shows none of them.
    ReadingsSnapshot com = usbSnapshot();
    com.USBUPSFound = false;
    // The remote case below also has USBUPSFound false yet shows its readings, so it is the kind
    // of link that tells the two apart.
    com.Link = LinkKind::Com;
    // Two blocks in one list: the first five lines are the date, the last three the red message.
    // The silent COM case takes just the first block with mid(0, 5). The date line here ends in
    // "<br>", unlike the "</br>" elsewhere, and is compared as such.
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
    // Index 5 puts the tag between the style and the Content-Language line, and so still inside
    // the head.
    refreshedHead.insert(5, QStringLiteral("<meta http-equiv=\"refresh\" content=\"5\">"));
    // A UPS that stopped answering: one line in place of the readings, whatever the switches.
    ReadingsSnapshot usbSilent = usbSnapshot();
    usbSilent.NotAnswering = true;
    usbSilent.NotAnsweringSince = QStringLiteral("12/15/26 10:29:47 AM");
    // Copied after com has lost its USB flag and got its link, so it differs from com only in not
    // answering. Its page then shows the silence message in place of "UPS not found!".
    ReadingsSnapshot comSilent = com;
    comSilent.NotAnswering = true;
    comSilent.NotAnsweringSince = usbSilent.NotAnsweringSince;
    // The time shown is NotAnsweringSince, 10:29:47, not the page's own 10:30:05. The two differ
    // on purpose, so that a mix-up fails the comparison.
    const QStringList notAnswering = {
        QStringLiteral("<font color=\"red\">"),
        QStringLiteral("UPS not answering since 12/15/26 10:29:47 AM</br>"),
        QStringLiteral("</font>"),
    };

    // A remote UPS: its readings, under a line that names it in place of the ids.
    ReadingsSnapshot remote = usbSnapshot();
    remote.USBUPSFound = false;
    remote.Link = LinkKind::Remote;
    // The ids are emptied so that the heading can only be built from RemoteUps. The angle brackets
    // in that name show that it is escaped like other device texts.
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
    // Whole pages are compared, so a line that is missing, extra or out of order fails, as does a
    // wrong line ending. The case name in the message tells which page it was.
    for (const auto& test : cases) {
        EXPECT_EQ(BuildStatusPage(test.snapshot, test.autoRefresh, kDateTime), test.expected)
            << test.name;
    }
}

// The learned runtime follows the battery voltage, marked as an estimate, and goes with that
// line's switch; before anything is learned there is no such line.
TEST(StatusPageTest, RuntimeLineFollowsTheBatteryVoltageAsAnEstimate) {
    ReadingsSnapshot snapshot = usbSnapshot();
    const QString without = BuildStatusPage(snapshot, false, kDateTime);
    EXPECT_FALSE(without.contains(QStringLiteral("Runtime")));
    // Seconds are shown as minutes: 1380 / 60 = 23. The value is an exact multiple, so rounding
    // plays no part in the expected text.
    snapshot.RuntimeSeconds = 1380;
    EXPECT_TRUE(BuildStatusPage(snapshot, false, kDateTime)
                    .contains(QStringLiteral("Battery Voltage = 13.60 V</br>\r\n"
                                             "Runtime = 23 min (estimate)</br>\r\n"
                                             "Temperature = ")));
    // RuntimeSeconds is still set here, so the line can only vanish because of the battery voltage
    // switch.
    snapshot.Lines.BatteryVoltage = false;
    EXPECT_FALSE(BuildStatusPage(snapshot, false, kDateTime).contains(QStringLiteral("Runtime")));
}

// Under the UPS's line, in green or red, whether this machine is protected.
TEST(StatusPageTest, ProtectionLineFollowsTheUpsLine) {
    ReadingsSnapshot snapshot = usbSnapshot();
    snapshot.Lines = allLines(true);
    snapshot.Protected = true;
    snapshot.Protection = QStringLiteral("Protected: Shutdown 10 min after a power failure");
    QStringList lines = BuildStatusPage(snapshot, false, kDateTime).split(QStringLiteral("\r\n"));
    const qsizetype ups =
        lines.indexOf(QStringLiteral("VID: 0x0665 PID: 0x5161 Product: USB UPS</br>"));
    // indexOf gives -1 when the heading is missing. Stopping here keeps the next check from
    // reading a line that has nothing to do with it.
    ASSERT_GE(ups, 0);
    // Three lines down: after the ids come "</small>" and "</font>", then the protection line. It
    // carries its own font tag because the blue one is already closed.
    EXPECT_EQ(lines.at(ups + 3), QStringLiteral("<font color=\"green\">Protected: Shutdown 10 min "
                                                "after a power failure</br></font>"));
    // The same snapshot is reused with the flag turned over, which changes the colour to red. The
    // "<x>" in the new text checks that the reason is escaped. Only the line's presence is checked
    // this time, its place having been checked above.
    snapshot.Protected = false;
    snapshot.Protection = QStringLiteral("Not protected: the system does not allow Shutdown <x>");
    lines = BuildStatusPage(snapshot, false, kDateTime).split(QStringLiteral("\r\n"));
    EXPECT_TRUE(lines.contains(QStringLiteral("<font color=\"red\">Not protected: the system does "
                                              "not allow Shutdown &lt;x&gt;</br></font>")));
}

TEST(StatusPageTest, FlagLineNeedsItsSwitchAndItsStatusBox) {
    // The pointer to member lets one loop turn on a different switch for each row; statusBox is
    // the matching index into StatusFlags.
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
    // Four flags with two switch and two box states give sixteen pages. For each flag only the
    // page with both on may contain the line.
    for (const FlagCase& flag : flags) {
        for (const bool switchOn : {false, true}) {
            for (const bool boxTicked : {false, true}) {
                ReadingsSnapshot snapshot = usbSnapshot();
                // Everything is cleared first, so only the switch and box under test can produce
                // the line. StatusBits keeps its "11110000", which shows that the flag lines
                // follow StatusFlags and not the bit text.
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
    // Covers angle brackets, quotes and an ampersand in one text. Each has to be escaped exactly
    // once: "<" becomes "&lt;", not "&amp;lt;".
    snapshot.Readings.Product = QStringLiteral("<script>alert(\"x\")</script> & Co");
    snapshot.Readings.Temperature = QStringLiteral("<b>99</b>");
    const QString built = BuildStatusPage(snapshot, false, kDateTime);
    EXPECT_TRUE(built.contains(QStringLiteral(
        "Product: &lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; Co</br>")));
    // Readings are escaped as well as names, while the unit the page adds after them stays as it
    // is.
    EXPECT_TRUE(built.contains(QStringLiteral("Temperature = &lt;b&gt;99&lt;/b&gt; \u00B0C")));
    EXPECT_FALSE(built.contains(QStringLiteral("<script>")));
    EXPECT_TRUE(built.contains(QStringLiteral("I/P Voltage = 231.0 V</br>")));
}

// The near misses differ by case, by a trailing blank and by a missing last letter. Two empty
// texts count as equal, so a caller for whom an empty secret means "no such login" has to check
// that itself.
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

// A list of pairs and not a map, because Cache-Control occurs twice. Replies are compared with it
// in order, so moving a header fails the tests.
const Headers kPageHeaders = {{"Content-Type", "text/html; charset=utf-8"},
                              {"Cache-Control", "no-store, no-cache, must-revalidate"},
                              {"Cache-Control", "post-check=0, pre-check=0"},
                              {"Pragma", "no-cache"}};

TEST(StatusRequestTest, OnlyTheRootPathGetsThePageAndAnyOtherIsNotFoundAfterTheLogin) {
    const ReadingsSnapshot snapshot = usbSnapshot();
    // The builder's own output serves as the expected body, so this test checks the routing and
    // leaves the page text to the tests above.
    const std::string expectedPage = BuildStatusPage(snapshot, false, kDateTime).toStdString();
    // The not-found reply carries only its content type, without the page's cache headers.
    const HttpReply notFound{
        404, {{"Content-Type", "text/html; charset=utf-8"}}, "<html>Not found</html>"};
    const struct {
        const char* path;
        HttpReply expected;
    } cases[] = {
        {"/", HttpReply{200, kPageHeaders, expectedPage}},
        {"/index.html", notFound},
        {"/favicon.ico", notFound},
        {"//", notFound},
        {"", notFound},
    };
    HttpPageSettings guarded;
    guarded.Authentication = true;
    guarded.User = QStringLiteral("admin");
    guarded.Password = QStringLiteral("s3cret");
    const BasicCredentials right{QStringLiteral("admin"), QStringLiteral("s3cret")};
    // Each path is requested three times: with authentication off, with the right login and
    // without one. The first two have to give the same reply. An empty path and "//" are not taken
    // for the root.
    for (const auto& test : cases) {
        EXPECT_EQ(
            IdHTTPSCommandGet(test.path, std::nullopt, snapshot, HttpPageSettings{}, kDateTime),
            test.expected)
            << test.path;
        EXPECT_EQ(IdHTTPSCommandGet(test.path, right, snapshot, guarded, kDateTime), test.expected)
            << test.path;
        // Without the login, no path tells whether it exists.
        EXPECT_EQ(IdHTTPSCommandGet(test.path, std::nullopt, snapshot, guarded, kDateTime).Status,
                  401)
            << test.path;
    }
}

TEST(StatusRequestTest, BasicCredentialsAreTakenWholeFromTheHeader) {
    // The scheme is passed with its trailing blank, since the encoded pair is appended directly
    // after it.
    const auto header = [](std::string_view scheme, const QByteArray& pair) {
        return (QByteArray(scheme.data(), static_cast<qsizetype>(scheme.size())) + pair.toBase64())
            .toStdString();
    };
    const auto credentials = [](const char* user, const QString& password) {
        return std::optional<BasicCredentials>(BasicCredentials{QString::fromUtf8(user), password});
    };
    // The length is given because the literal would otherwise end at the NUL: 19 bytes for the
    // pair, 1 for the NUL and 8 after it make 28. Skipping the 6 bytes of "admin:" later leaves
    // the whole password, NUL included.
    const QByteArray withNul("admin:correct-horse\0anything", 28);
    // Splitting happens at the first colon, so "a:b:c" gives user "a" and password "b:c". A lone
    // ":" is a valid pair of empty texts, which differs from no credentials at all. Bytes that are
    // not UTF-8 reject the header as a whole instead of yielding replacement characters.
    const struct {
        const char* name;
        std::string value;
        std::optional<BasicCredentials> expected;
    } cases[] = {
        {"plain", header("Basic ", "admin:correct-horse"),
         credentials("admin", QStringLiteral("correct-horse"))},
        {"scheme in any case", header("bAsIc ", "a:b"), credentials("a", QStringLiteral("b"))},
        {"a colon in the password", header("Basic ", "a:b:c"),
         credentials("a", QStringLiteral("b:c"))},
        {"empty pair", header("Basic ", ":"), credentials("", QString())},
        {"a NUL stays in the password", header("Basic ", withNul),
         credentials("admin", QString::fromUtf8(withNul.mid(6)))},
        {"UTF-8", header("Basic ", "j\xC3\xBCrgen:\xE2\x82\xAC"),
         credentials("j\xC3\xBCrgen", QStringLiteral("\u20AC"))},
        {"not UTF-8", header("Basic ", "admin:\xFF\xFE"), std::nullopt},
        {"no colon", header("Basic ", "admin"), std::nullopt},
        {"not base64", "Basic YWRta W46eA=?", std::nullopt},
        {"another scheme", header("Bearer ", "admin:x"), std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const auto& test : cases) {
        const std::optional<BasicCredentials> parsed = ParseBasicAuthorization(test.value);
        // Once this holds, a parsed value implies an expected one, so both can be dereferenced
        // below. A mismatch ends the whole test, the login checks after the loop included.
        ASSERT_EQ(parsed.has_value(), test.expected.has_value()) << test.name;
        if (parsed) {
            EXPECT_EQ(parsed->User, test.expected->User) << test.name;
            EXPECT_EQ(parsed->Password, test.expected->Password) << test.name;
        }
    }

    // The pair with a NUL and more after the password is not the password.
    HttpPageSettings settings;
    settings.Authentication = true;
    settings.User = QStringLiteral("admin");
    settings.Password = QStringLiteral("correct-horse");
    EXPECT_FALSE(AdmitsLogin(ParseBasicAuthorization(header("Basic ", withNul)), settings));
    EXPECT_TRUE(
        AdmitsLogin(ParseBasicAuthorization(header("Basic ", "admin:correct-horse")), settings));
}

TEST(StatusRequestTest, AnUndecryptablePasswordAdmitsNobody) {
    HttpPageSettings settings;
    settings.Authentication = true;
    settings.User = QStringLiteral("admin");
    // Password stays empty here, as no text could be recovered. Without this flag the stored pair
    // would be "admin" with an empty password, which the last test shows to be a login that can
    // succeed.
    settings.PasswordUndecryptable = true;
    // Three ways of giving no password: no credentials, an empty pair, and the right user with an
    // empty password. The last would match the stored fields if the flag were ignored.
    for (const auto& given :
         {std::optional<BasicCredentials>(), std::optional<BasicCredentials>(BasicCredentials{}),
          std::optional<BasicCredentials>(BasicCredentials{QStringLiteral("admin"), QString()})}) {
        EXPECT_FALSE(AdmitsLogin(given, settings));
        EXPECT_EQ(IdHTTPSCommandGet("/", given, usbSnapshot(), settings, kDateTime).Status, 401);
    }
    // Without authentication there is no login to refuse.
    settings.Authentication = false;
    // The flag is still set, so this shows that switching authentication off takes precedence over
    // it.
    EXPECT_TRUE(AdmitsLogin(std::nullopt, settings));
}

// The service's history-only login opens the history and nothing else; the page's login opens
// both; neither opens anything once it is not the whole pair.
TEST(StatusRequestTest, TheHistoryReaderLoginOpensTheHistoryOnly) {
    HttpPageSettings settings;
    settings.Authentication = true;
    settings.User = QStringLiteral("admin");
    settings.Password = QStringLiteral("s3cret");
    // Only the reader's password is a setting. Its user name is not configured here, yet the cases
    // below expect one fixed name to go with it.
    settings.HistoryReaderPassword = QStringLiteral("r3ader");
    // The last two fields are the expected answers for the two scopes. Crossing the names and
    // passwords of the two logins has to fail for both, so each password counts only with its own
    // user.
    const struct {
        const char* name;
        BasicCredentials given;
        bool undecryptable;
        bool status;
        bool history;
    } cases[] = {
        {"the page's login",
         {QStringLiteral("admin"), QStringLiteral("s3cret")},
         false,
         true,
         true},
        {"the reader's login",
         {QStringLiteral("zorvanta-window"), QStringLiteral("r3ader")},
         false,
         false,
         true},
        {"the reader with the page's password",
         {QStringLiteral("zorvanta-window"), QStringLiteral("s3cret")},
         false,
         false,
         false},
        {"the page's user with the reader's password",
         {QStringLiteral("admin"), QStringLiteral("r3ader")},
         false,
         false,
         false},
        {"the reader's password cut short",
         {QStringLiteral("zorvanta-window"), QStringLiteral("r3ade")},
         false,
         false,
         false},
        // The reader's password is the service's own, not the one the key cannot open.
        {"the reader while the page's password is lost",
         {QStringLiteral("zorvanta-window"), QStringLiteral("r3ader")},
         true,
         false,
         true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Set in each round because all cases share one settings object; otherwise a value from an
        // earlier row would carry over.
        settings.PasswordUndecryptable = test.undecryptable;
        EXPECT_EQ(AdmitsLogin(test.given, settings, LoginScope::Status), test.status);
        EXPECT_EQ(AdmitsLogin(test.given, settings, LoginScope::History), test.history);
    }
    // Without a reader's password there is no such login, an empty password included.
    settings.PasswordUndecryptable = false;
    settings.HistoryReaderPassword.clear();
    EXPECT_FALSE(AdmitsLogin(BasicCredentials{QStringLiteral("zorvanta-window"), QString()},
                             settings, LoginScope::History));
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
    // The same reply is expected for every refusal, so it does not tell whether the user or the
    // password was wrong. The WWW-Authenticate header is what makes a browser ask for a login.
    const HttpReply refused{401,
                            {{"WWW-Authenticate", "Basic realm=\"Zorvanta HTTP Server\""},
                             {"Content-Type", "text/html; charset=utf-8"}},
                            "<html>Invalid username or password!</html>"};
    const auto credentials = [](const char* user, const char* password) {
        return std::optional<BasicCredentials>(
            BasicCredentials{QString::fromUtf8(user), QString::fromUtf8(password)});
    };
    // user and password are the configured pair, given is what the request brings. When both
    // configured texts are empty, a request without credentials passes even with authentication
    // on, but one with other credentials is refused. With only the password empty, the user still
    // has to match.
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
        // For an accepted login status and headers are enough, as the body is covered elsewhere; a
        // refusal is compared as a whole reply.
        if (test.accepted) {
            EXPECT_EQ(reply.Status, 200) << test.name;
            EXPECT_EQ(reply.Headers, kPageHeaders) << test.name;
        } else {
            EXPECT_EQ(reply, refused) << test.name;
        }
    }
}

} // namespace
