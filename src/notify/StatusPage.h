#pragma once

#include "ReadingsSnapshot.h"

#include <QString>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvanta::notify {

// The HTTP page's settings as its controls hold them.
struct HttpPageSettings {
    bool Authentication = false;
    QString User;
    QString Password;
    bool AutoRefresh = false;
    // The stored password could not be decrypted and no new one has been typed: no login is
    // admitted (the empty field is not the password).
    bool PasswordUndecryptable = false;
    // The service's own login for the desktop program that shows the service's history, as the
    // service's access file gives it (user kHistoryReaderUser): it opens the history only, so
    // that the file never holds the page's password. Empty: there is none.
    QString HistoryReaderPassword = {};

    bool operator==(const HttpPageSettings&) const = default;
};

// The user name of the history-only login.
inline constexpr auto kHistoryReaderUser = "zorvanta-window";

// What a login opens: the status page, "/metrics" and "/api/status", or the history.
enum class LoginScope { Status, History };

// User name and password of a request's Basic credentials.
struct BasicCredentials {
    QString User;
    QString Password;
};

// One reply of the status server, complete but for what the HTTP layer adds itself (date,
// connection, content length).
struct HttpReply {
    int Status = 200;
    // In the order they are sent; a name may repeat.
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;

    bool operator==(const HttpReply&) const = default;
};

inline constexpr auto kHttpRealm = "Zorvanta HTTP Server";
// The page is sent as UTF-8 and says so, so that the degree sign reaches the browser intact.
inline constexpr auto kHtmlContentType = "text/html; charset=utf-8";

// The credentials of an Authorization header's value ("Basic " and the base64 of
// "user:password"), taken whole: a NUL or any other byte inside belongs to them. Absent when the
// value is not Basic credentials, is not strict base64, has no colon, or is not UTF-8.
std::optional<BasicCredentials> ParseBasicAuthorization(std::string_view headerValue);

// Whether a request with these credentials may have what the login guards: always with
// authentication off; else only the configured pair, compared in full and in a time that does
// not tell how much of a guess was right, and never while the stored password is undecryptable;
// for the history, the history-only login as well.
bool AdmitsLogin(const std::optional<BasicCredentials>& credentials,
                 const HttpPageSettings& settings, LoginScope scope = LoginScope::Status);

// The status page: what the window shows in the snapshot, its lines chosen by the value check
// boxes, stamped with dateTime. While the UPS does not answer, one line saying since when
// stands in place of the readings. Values that come from the UPS are HTML-escaped: they are
// device input, and ordinary readings look the same escaped or not.
QString BuildStatusPage(const monitoring::ReadingsSnapshot& snapshot, bool autoRefresh,
                        const QString& dateTime);

// The 401 reply when the page asks for a login and credentials are not the one it asks for.
std::optional<HttpReply> RefusedLogin(const std::optional<BasicCredentials>& credentials,
                                      const HttpPageSettings& settings,
                                      LoginScope scope = LoginScope::Status);

// The answer to one GET, HEAD or POST request: the status page at "/", the metrics at
// "/metrics" (MetricsText.h) and the status as JSON at "/api/status" (StatusJson.h), all
// behind the same login, and 404 for any other path once the login is passed. path is the
// request's path without its query; credentials are absent when the request carries none (it
// then counts as an empty user name and password); dateTime is the one date and time of this
// request.
HttpReply IdHTTPSCommandGet(std::string_view path,
                            const std::optional<BasicCredentials>& credentials,
                            const monitoring::ReadingsSnapshot& snapshot,
                            const HttpPageSettings& settings, const QString& dateTime);

} // namespace zorvanta::notify
