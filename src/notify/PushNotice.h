#pragma once

#include "ReportText.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QString>
#include <atomic>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

namespace zorvanta::notify {

// The push services a notice can go to, numbered as the "Push Kind" setting stores them.
enum class PushKind { Ntfy = 1, Gotify = 2, JsonWebhook = 3 };

// The Push page as one send sees it: copied on the main thread when the send starts.
struct PushSettings {
    PushKind Kind = PushKind::Ntfy;
    QString Url;
    QString Token; // empty: the request carries none
};

// How the connection is made. The program uses the defaults; tests point CaFile at their own
// certificate authority and shorten the time-out.
struct PushTransport {
    // Empty: the system's trusted certificates. Verification itself is never switched off.
    QString CaFile;
    // Bounds the whole attempt, connection included.
    std::chrono::milliseconds Timeout{15000};
};

// One notice as it is pushed: the event's name ("power_fail", ..., "report"), the texts the
// mail carries for it, and what a webhook adds.
struct PushNotice {
    QString Event;
    ReportText Text;
    QString Ups;
    QDateTime Time;
    QJsonValue Charge = QJsonValue::Null; // the battery charge in percent, null when unknown
    std::optional<int> RuntimeSeconds;

    bool operator==(const PushNotice&) const = default;
};

inline const QString kPowerFailEvent = QStringLiteral("power_fail");
inline const QString kPowerOkEvent = QStringLiteral("power_ok");
inline const QString kReportEvent = QStringLiteral("report");

// The event name of an event notice's text as the evaluation logs it ("Power fail" is
// "power_fail"); empty for a text that names no event.
QString PushEventName(const QString& noticeText);

// One HTTP request, complete but for what the HTTP layer adds itself.
struct PushRequest {
    QByteArray Url;
    std::vector<std::pair<QByteArray, QByteArray>> Headers;
    QByteArray Body;

    bool operator==(const PushRequest&) const = default;
};

// The POST request that carries notice to the service of settings; nothing when the URL is no
// http or https URL with a host.
//  - ntfy: the text to the URL, with Title, Priority (high for a power failure and a low
//    battery), Tags and the token as a bearer token;
//  - Gotify: {"title", "message", "priority"} to <URL>/message with the token as X-Gotify-Key;
//  - JSON webhook: {"event", "title", "message", "ups", "time", "charge", "runtime_seconds"}
//    with the token as a bearer token.
std::optional<PushRequest> BuildPushRequest(const PushSettings& settings, const PushNotice& notice);

// How one push ended: the HTTP status and the start of the server's answer when it answered,
// else why not. The reason never holds the token.
struct PushOutcome {
    bool Sent = false;
    long HttpStatus = 0;
    QString Answer;
    QString Reason;

    // One line: "Push sent: HTTP 200 ..." or "Push not sent: <reason>".
    QString StatusText() const;
};

// One POST of the notice, TLS with the server's certificate and host name verified, no
// redirect followed, never retried. Blocks for at most the transport's time-out; call it on a
// worker thread. When abandon becomes true the attempt stops within about a second.
PushOutcome SendPush(const PushSettings& settings, const PushNotice& notice,
                     const PushTransport& transport = {},
                     const std::atomic<bool>* abandon = nullptr);

} // namespace zorvanta::notify
