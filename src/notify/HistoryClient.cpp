/*
 * Fetches the recorded history from another machine's server over HTTP and turns its JSON reply
 * into a HistoryView. FetchHistory blocks its thread while libcurl passes the reply piece by piece
 * to collect, then checks size, transfer and HTTP status in that order before ParseHistoryJson
 * sees the text. Parsing is strict about times and the range but lets single numbers be missing.
 * Failures come back as a text in place of the view.
 */
#include "HistoryClient.h"

#include "CurlHandle.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <curl/curl.h>
#include <string>

namespace zorvanta::notify {

namespace {

// A value that is no string reads as an empty text, which is no valid time, so missing and null
// members give nullopt as well.
std::optional<std::int64_t> timeOf(const QJsonValue& value) {
    const QDateTime time = QDateTime::fromString(value.toString(), Qt::ISODate);
    if (!time.isValid()) {
        return std::nullopt;
    }
    return time.toSecsSinceEpoch();
}

// Null or missing stays empty instead of turning into 0, which would look like a real reading.
std::optional<double> numberOf(const QJsonValue& value) {
    return value.isDouble() ? std::optional<double>(value.toDouble()) : std::nullopt;
}

struct Body {
    std::string text;
    bool tooLong = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* target) {
    auto& body = *static_cast<Body*>(target);
    const std::size_t bytes = size * count;
    // Checked before appending, so the text never grows past the limit; a reply of exactly
    // kMostHistoryBytes is still accepted.
    if (body.text.size() + bytes > kMostHistoryBytes) {
        body.tooLong = true;
        // Returning fewer bytes than were offered makes libcurl abort the transfer. It reports
        // that as a write error, hence the separate tooLong mark.
        return 0;
    }
    body.text.append(data, bytes);
    return bytes;
}

} // namespace

std::optional<HistoryView> ParseHistoryJson(QByteArrayView json) {
    const QJsonDocument document = QJsonDocument::fromJson(json.toByteArray());
    if (!document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    const auto range = ParseHistoryRange(object[QStringLiteral("range")].toString().toStdString());
    const auto from = timeOf(object[QStringLiteral("from")]);
    const auto to = timeOf(object[QStringLiteral("to")]);
    if (!range || !from || !to) {
        return std::nullopt;
    }
    HistoryView view;
    view.range = *range;
    view.from = *from;
    view.to = *to;
    // A missing or wrong "readings" member acts as an empty list, but one entry without a valid
    // start and end refuses the whole reply.
    for (const QJsonValue& value : object[QStringLiteral("readings")].toArray()) {
        const QJsonObject reading = value.toObject();
        const auto start = timeOf(reading[QStringLiteral("start")]);
        const auto end = timeOf(reading[QStringLiteral("end")]);
        if (!start || !end) {
            return std::nullopt;
        }
        view.points.push_back(HistoryPoint{*start, *end,
                                           numberOf(reading[QStringLiteral("input_voltage_min")]),
                                           numberOf(reading[QStringLiteral("input_voltage_max")]),
                                           numberOf(reading[QStringLiteral("input_voltage")]),
                                           numberOf(reading[QStringLiteral("battery_charge")]),
                                           numberOf(reading[QStringLiteral("load_percent")]),
                                           numberOf(reading[QStringLiteral("output_voltage")]),
                                           numberOf(reading[QStringLiteral("battery_voltage")])});
    }
    for (const QJsonValue& value : object[QStringLiteral("outages")].toArray()) {
        const QJsonObject outage = value.toObject();
        const auto start = timeOf(outage[QStringLiteral("start")]);
        if (!start) {
            return std::nullopt;
        }
        const QJsonValue action = outage[QStringLiteral("action")];
        // Only the start is required. An outage may come without an end, a lowest charge or an
        // action, and each then stays empty.
        view.outages.push_back(HistoryOutage{
            *start, timeOf(outage[QStringLiteral("end")]),
            numberOf(outage[QStringLiteral("lowest_charge")]),
            action.isString() ? std::optional<std::string>(action.toString().toStdString())
                              : std::nullopt});
    }
    return view;
}

std::variant<HistoryView, QString> FetchHistory(const HistoryServer& server, HistoryRange range,
                                                std::chrono::milliseconds limit) {
    const CurlHandle handle = MakeCurlHandle();
    if (!handle) {
        return QStringLiteral("no memory for the request");
    }
    CURL* curl = handle.get();
    // A colon marks an IPv6 host, which must stand in brackets so that its colons are not taken
    // for the port separator.
    const bool v6 = server.Host.contains(QLatin1Char(':'));
    const QByteArray url =
        QStringLiteral("http://%1:%2/api/history?range=%3")
            .arg(v6 ? QLatin1Char('[') + server.Host + QLatin1Char(']') : server.Host)
            .arg(server.Port)
            .arg(QLatin1String(HistoryRangeName(range).data(),
                               static_cast<qsizetype>(HistoryRangeName(range).size())))
            .toUtf8();
    Body body;
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    // Keeps libcurl from using signals for its timeouts, which does not suit a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // The asterisk matches every host, so a proxy set in the environment is not used.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    // Covers the whole transfer including the connection; libcurl takes 0 as no limit at all.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    const QByteArray user = server.User.toUtf8();
    const QByteArray password = server.Password.toUtf8();
    // Without a user name no credentials are sent, even if a password is set.
    if (!server.User.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
    }
    const CURLcode code = curl_easy_perform(curl);
    // Must come before the check of the code, or the abort in collect would show as a general
    // write error.
    if (body.tooLong) {
        return QStringLiteral("its reply is too long");
    }
    if (code != CURLE_OK) {
        return QString::fromUtf8(error[0] != '\0' ? error : curl_easy_strerror(code));
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // An HTTP error is still a successful transfer for libcurl, so a 401 arrives here and gives
    // "it answered 401".
    if (status != 200) {
        return QStringLiteral("it answered %1").arg(status);
    }
    auto view = ParseHistoryJson(
        QByteArrayView(body.text.data(), static_cast<qsizetype>(body.text.size())));
    if (!view) {
        return QStringLiteral("its reply is not the history");
    }
    return std::move(*view);
}

} // namespace zorvanta::notify
