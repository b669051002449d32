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

    bool operator==(const HttpPageSettings&) const = default;
};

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

// The status page: what the window shows in the snapshot, its lines chosen by the value check
// boxes, stamped with dateTime. While the UPS does not answer, one line saying since when
// stands in place of the readings. Values that come from the UPS are HTML-escaped: they are
// device input, and ordinary readings look the same escaped or not.
QString BuildStatusPage(const monitoring::ReadingsSnapshot& snapshot, bool autoRefresh,
                        const QString& dateTime);

// The 401 reply when the page asks for a login and credentials are not the one it asks for.
std::optional<HttpReply> RefusedLogin(const std::optional<BasicCredentials>& credentials,
                                      const HttpPageSettings& settings);

// The answer to one GET, HEAD or POST request: the status page at "/", the metrics at
// "/metrics" (MetricsText.h) and the status as JSON at "/api/status" (StatusJson.h), all
// behind the same login. path is the request's path without
// its query; credentials are absent when the request carries none (it then counts as an empty
// user name and password); dateTime is the one date and time of this request.
HttpReply IdHTTPSCommandGet(std::string_view path,
                            const std::optional<BasicCredentials>& credentials,
                            const monitoring::ReadingsSnapshot& snapshot,
                            const HttpPageSettings& settings, const QString& dateTime);

} // namespace zorvanta::notify
