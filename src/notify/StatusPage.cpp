/*
 * Answers the status server's requests: it decodes the Basic credentials, checks them, and builds
 * the reply for the requested path. IdHTTPSCommandGet is the entry point and asks RefusedLogin
 * first, which relies on AdmitsLogin; only then is the path looked at and a body built from the
 * snapshot. ParseBasicAuthorization is not called from here, so the caller runs it beforehand and
 * passes in its result. The functions share no mutable state; two constant tables decide which
 * lines the status page can show and in what order.
 */
#include "StatusPage.h"

#include "MetricsText.h"
#include "RuntimeText.h"
#include "SecretComparison.h"
#include "StatusJson.h"

#include <QByteArrayView>
#include <QStringDecoder>
#include <QStringList>

namespace zorvanta::notify {

namespace {

constexpr auto kInvalidLoginPage = "<html>Invalid username or password!</html>";
constexpr auto kNotFoundPage = "<html>Not found</html>";
constexpr auto kViewportLine =
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
// Text at the size the reader chose, lines apart enough for a finger, and a long product
// name broken rather than widening the page.
constexpr auto kStyleLine = "<style>body { font-size: 1rem; line-height: 1.5; margin: 0.75em; "
                            "overflow-wrap: anywhere; -webkit-text-size-adjust: 100%; "
                            "text-size-adjust: 100%; } small { font-size: 0.875em; }</style>";

// One reading on the page, written as caption, value and unit: "I/P Voltage = ", "230.1" and " V"
// give "I/P Voltage = 230.1 V". Switch names the check box that lets the line appear.
struct ReadingLine {
    bool monitoring::PageLineSwitches::*Switch;
    QString monitoring::UpsReadings::*Value;
    const char* Caption;
    const char* Unit;
};

// The rows appear on the page in this order. The units are read back with fromUtf8, so the degree
// sign needs the literals compiled as UTF-8.
constexpr ReadingLine kReadingLines[] = {
    {&monitoring::PageLineSwitches::InputVoltage, &monitoring::UpsReadings::InputVoltage,
     "I/P Voltage = ", " V"},
    {&monitoring::PageLineSwitches::InputFaultVoltage, &monitoring::UpsReadings::InputFaultVoltage,
     "I/P Fault Voltage = ", " V"},
    {&monitoring::PageLineSwitches::OutputVoltage, &monitoring::UpsReadings::OutputVoltage,
     "O/P Voltage = ", " V"},
    {&monitoring::PageLineSwitches::OutputCurrent, &monitoring::UpsReadings::OutputCurrent,
     "O/P Current = ", " %"},
    {&monitoring::PageLineSwitches::InputFrequency, &monitoring::UpsReadings::InputFrequency,
     "I/P Frequency = ", " Hz"},
    {&monitoring::PageLineSwitches::BatteryVoltage, &monitoring::UpsReadings::BatteryVoltage,
     "Battery Voltage = ", " V"},
    {&monitoring::PageLineSwitches::Temperature, &monitoring::UpsReadings::Temperature,
     "Temperature = ", " \u00B0C"},
    {&monitoring::PageLineSwitches::UpsStatus, &monitoring::UpsReadings::StatusBits,
     "UPS Status = ", ""},
};

// A flag line appears when its value check box and the status box it names are both ticked.
struct FlagLine {
    bool monitoring::PageLineSwitches::*Switch;
    // Index into StatusFlags, so it must stay within that list.
    std::size_t StatusBox;
    const char* Text;
};

// Boxes 0 to 3 are the same bits that the JSON reply calls utility_fail, battery_low, avr and
// ups_failed. The texts carry their own markup and go to the page unescaped.
constexpr FlagLine kFlagLines[] = {
    {&monitoring::PageLineSwitches::PowerFail, 0, "Power fail</br>"},
    {&monitoring::PageLineSwitches::BatteryLow, 1, "Battery Low</br>"},
    {&monitoring::PageLineSwitches::Avr, 2, "AVR On</br>"},
    {&monitoring::PageLineSwitches::UpsFail, 3, "UPS failed</br>"},
};

// no-store keeps caches from handing out an old state as the present one.
HttpReply apiStatusReply(const monitoring::ReadingsSnapshot& snapshot) {
    return HttpReply{200,
                     {{"Content-Type", kJsonContentType}, {"Cache-Control", "no-store"}},
                     BuildStatusJson(snapshot)};
}

QString notAnsweringLine(const monitoring::ReadingsSnapshot& snapshot) {
    return QStringLiteral("UPS not answering since ") + snapshot.NotAnsweringSince +
           QStringLiteral("</br>");
}

} // namespace

// Gathers the page as a list of lines and joins them at the end. The body takes one of three
// shapes: a UPS with its readings, a UPS that does not answer, or no UPS at all.
QString BuildStatusPage(const monitoring::ReadingsSnapshot& snapshot, bool autoRefresh,
                        const QString& dateTime) {
    QStringList lines;
    // A phone lays out a page without a viewport as a desktop's, 980 pixels wide, and shrinks
    // it to its screen: the text would be a third of its size.
    lines << QStringLiteral("<!DOCTYPE html>")
          << QStringLiteral("<html><head><title>Zorvanta HTTP Server</title>")
          // The header says so too; a page saved to a file still knows its encoding.
          << QStringLiteral("<meta charset=\"utf-8\">") << QString::fromLatin1(kViewportLine)
          << QString::fromLatin1(kStyleLine);
    if (autoRefresh) {
        lines << QStringLiteral("<meta http-equiv=\"refresh\" content=\"5\">");
    }
    // This line closes the head, so anything that belongs there, such as the refresh line, has to
    // be added before it.
    lines << QStringLiteral("<meta http-equiv=\"Content-Language\" content=\"en-us\"></head>")
          << QStringLiteral("<body>")
          << QStringLiteral("<font face=\"Verdana, Arial, Helvetica, sans-serif\">");

    const monitoring::UpsReadings& readings = snapshot.Readings;
    const bool remote = snapshot.Link == monitoring::LinkKind::Remote;
    // A remote UPS counts as present even when USBUPSFound is false.
    if (snapshot.USBUPSFound || remote) {
        // Each device text is escaped before it goes into its template. The arg call with three
        // texts fills all places in one pass, so a product name that contains "%1" is left as it
        // is.
        lines
            << QStringLiteral("<font color=\"blue\">") << QStringLiteral("<small>")
            << QStringLiteral("<b>Report</b> - ") + dateTime + QStringLiteral("</br>")
            << (remote
                    ? QStringLiteral("Remote UPS: %1</br>").arg(readings.RemoteUps.toHtmlEscaped())
                    : QStringLiteral("VID: 0x%1 PID: 0x%2 Product: %3</br>")
                          .arg(readings.VID.toHtmlEscaped(), readings.PID.toHtmlEscaped(),
                               readings.Product.toHtmlEscaped()))
            << QStringLiteral("</small>") << QStringLiteral("</font>");
        // The protection line comes before the NotAnswering test and so is shown in both cases,
        // green when protected and red when not.
        if (!snapshot.Protection.isEmpty()) {
            lines << QStringLiteral("<font color=\"%1\">%2</br></font>")
                         .arg(snapshot.Protected ? QStringLiteral("green") : QStringLiteral("red"),
                              snapshot.Protection.toHtmlEscaped());
        }
        if (snapshot.NotAnswering) {
            // The last readings are not current: they are not shown as if they were.
            lines << QStringLiteral("<font color=\"red\">") << notAnsweringLine(snapshot)
                  << QStringLiteral("</font>");
        } else {
            for (const ReadingLine& line : kReadingLines) {
                if (snapshot.Lines.*line.Switch) {
                    lines << QString::fromUtf8(line.Caption) +
                                 (readings.*line.Value).toHtmlEscaped() +
                                 QString::fromUtf8(line.Unit) + QStringLiteral("</br>");
                }
                // The UPS gives no runtime: the line says that it is our estimate.
                if (line.Switch == &monitoring::PageLineSwitches::BatteryVoltage &&
                    snapshot.Lines.BatteryVoltage && snapshot.RuntimeSeconds) {
                    // This stands outside the switch test above, which is why the condition asks
                    // for Lines.BatteryVoltage again: without that, the runtime would show while
                    // the battery voltage is switched off. Tying it to that row puts it directly
                    // below the voltage.
                    lines << QStringLiteral("Runtime = ") +
                                 monitoring::RuntimeText(*snapshot.RuntimeSeconds) +
                                 QStringLiteral(" (estimate)</br>");
                }
            }
            for (const FlagLine& line : kFlagLines) {
                if (snapshot.Lines.*line.Switch && readings.StatusFlags[line.StatusBox]) {
                    lines << QString::fromUtf8(line.Text);
                }
            }
        }
    } else {
        // Without a UPS to name, only the time and one red line are left; NotAnswering decides
        // whether that line gives the time since when or says that none was found.
        lines << QStringLiteral("<font color=\"blue\">") << QStringLiteral("<small>")
              << dateTime + QStringLiteral("<br>") << QStringLiteral("</small>")
              << QStringLiteral("</font>") << QStringLiteral("<font color=\"red\">")
              << (snapshot.NotAnswering ? notAnsweringLine(snapshot)
                                        : QStringLiteral("UPS not found!</br>"))
              << QStringLiteral("</font>");
    }
    lines << QStringLiteral("</font>") << QStringLiteral("</body></html>");

    QString page;
    for (const QString& line : lines) {
        page += line + QStringLiteral("\r\n");
    }
    return page;
}

// Works in stages, and a failure in any of them gives nullopt: scheme, base64, colon, UTF-8.
// "Basic dXNlcjpwYXNz" decodes to "user:pass" and gives "user" and "pass".
std::optional<BasicCredentials> ParseBasicAuthorization(std::string_view headerValue) {
    constexpr std::string_view kScheme = "basic ";
    // The scheme is compared with its space and without regard to case: "BASIC " passes, a bare
    // "Basic" does not.
    if (headerValue.size() < kScheme.size() ||
        QByteArrayView(headerValue.substr(0, kScheme.size()))
                .compare(kScheme, Qt::CaseInsensitive) != 0) {
        return std::nullopt;
    }
    const std::string_view rest = headerValue.substr(kScheme.size());
    // Strict decoding stops at a blank, so extra blanks around the data are trimmed off first.
    const QByteArray encoded =
        QByteArray(rest.data(), static_cast<qsizetype>(rest.size())).trimmed();
    const QByteArray::FromBase64Result result = QByteArray::fromBase64Encoding(
        encoded, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!result) {
        return std::nullopt;
    }
    const QByteArray& decoded = *result;
    // The first colon separates the two, so a password may contain colons and a user name may not:
    // "a:b:c" gives "a" and "b:c".
    const qsizetype colon = decoded.indexOf(':');
    if (colon < 0) {
        return std::nullopt;
    }
    // Stateless makes a sequence cut off at the end count as an error instead of being held for a
    // next call. Splitting before decoding is sound because a colon byte never occurs inside a
    // multi-byte UTF-8 character.
    const auto utf8 = [](QByteArrayView bytes) -> std::optional<QString> {
        QStringDecoder toUtf16(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = toUtf16(bytes);
        return toUtf16.hasError() ? std::nullopt : std::optional<QString>(std::move(text));
    };
    // Either part may be empty: ":" gives two empty texts, which still count as credentials.
    std::optional<QString> user = utf8(QByteArrayView(decoded).first(colon));
    std::optional<QString> password = utf8(QByteArrayView(decoded).sliced(colon + 1));
    if (!user || !password) {
        return std::nullopt;
    }
    return BasicCredentials{std::move(*user), std::move(*password)};
}

bool AdmitsLogin(const std::optional<BasicCredentials>& credentials,
                 const HttpPageSettings& settings, LoginScope scope) {
    if (!settings.Authentication) {
        return true;
    }
    // Absent credentials become two empty texts, so they go through the same comparisons as given
    // ones.
    const BasicCredentials given = credentials.value_or(BasicCredentials{});
    // Every part is compared every time, so that the time does not tell which one was wrong.
    const bool passwordMatches = platform::SameSecret(given.Password, settings.Password);
    const bool userMatches = platform::SameSecret(given.User, settings.User);
    const bool readerPasswordMatches =
        platform::SameSecret(given.Password, settings.HistoryReaderPassword);
    const bool readerMatches =
        platform::SameSecret(given.User, QString::fromLatin1(kHistoryReaderUser));
    // The comparisons are finished before this line because && stops at the first false and would
    // skip the rest. PasswordUndecryptable bars the page's login only; the history login below
    // does not depend on it.
    const bool pageLogin = passwordMatches && userMatches && !settings.PasswordUndecryptable;
    // An empty HistoryReaderPassword means that this login does not exist. Without the isEmpty
    // test, the reader's name with an empty password would match it.
    const bool readerLogin = scope == LoginScope::History &&
                             !settings.HistoryReaderPassword.isEmpty() && readerPasswordMatches &&
                             readerMatches;
    return pageLogin || readerLogin;
}

// nullopt means that the request may go on. The WWW-Authenticate header in the 401 is what makes a
// browser ask for a user name and password.
std::optional<HttpReply> RefusedLogin(const std::optional<BasicCredentials>& credentials,
                                      const HttpPageSettings& settings, LoginScope scope) {
    if (AdmitsLogin(credentials, settings, scope)) {
        return std::nullopt;
    }
    HttpReply reply;
    reply.Status = 401;
    reply.Headers = {
        {"WWW-Authenticate", std::string("Basic realm=\"") + kHttpRealm + "\""},
        {"Content-Type", kHtmlContentType},
    };
    reply.Body = kInvalidLoginPage;
    return reply;
}

HttpReply IdHTTPSCommandGet(std::string_view path,
                            const std::optional<BasicCredentials>& credentials,
                            const monitoring::ReadingsSnapshot& snapshot,
                            const HttpPageSettings& settings, const QString& dateTime) {
    // Checked before the path, so a request without a valid login gets 401 for an unknown path as
    // well and does not learn which paths exist. The scope is left at Status, so the history-only
    // login does not open these pages.
    if (auto refused = RefusedLogin(credentials, settings)) {
        return *refused;
    }
    HttpReply reply;
    const bool metrics = path == kMetricsPath;
    const bool apiStatus = path == kApiStatusPath;
    // Paths are compared exactly: "/metrics/" gets 404.
    if (path != "/" && !metrics && !apiStatus) {
        reply.Status = 404;
        reply.Headers = {{"Content-Type", kHtmlContentType}};
        reply.Body = kNotFoundPage;
        return reply;
    }
    // All three bodies are built inside this try. The page's headers are added only after it, when
    // the body is complete.
    try {
        if (metrics) {
            reply.Body = BuildMetricsText(snapshot);
            reply.Headers = {{"Content-Type", kMetricsContentType}, {"Cache-Control", "no-store"}};
            return reply;
        }
        if (apiStatus) {
            return apiStatusReply(snapshot);
        }
        reply.Body = BuildStatusPage(snapshot, settings.AutoRefresh, dateTime).toStdString();
    } catch (const std::exception&) {
        // A page that cannot be built is dropped: the reply stays empty.
        return HttpReply{};
    }
    // Cache-Control appears twice on purpose of the list type: Headers is a vector of pairs, where
    // a map would keep only one of them.
    reply.Headers = {{"Content-Type", kHtmlContentType},
                     {"Cache-Control", "no-store, no-cache, must-revalidate"},
                     {"Cache-Control", "post-check=0, pre-check=0"}};
    // The same setting puts the refresh line into the page itself, so switching it off removes
    // both.
    if (settings.AutoRefresh) {
        reply.Headers.emplace_back("Refresh", "30");
    }
    reply.Headers.emplace_back("Pragma", "no-cache");
    return reply;
}

} // namespace zorvanta::notify
