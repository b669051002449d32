/*
 * Shapes a notice into one HTTP POST for the chosen push service and sends it with libcurl.
 * BuildPushRequest does the shaping without touching the network; SendPush calls it first, copies
 * the headers into a curl list and runs the transfer. During the transfer curl calls back
 * keepAnswer with the server's answer and onProgress to ask whether to stop. Everything a send
 * needs lives in SendPush's own frame, except the caller's abandon flag, which must stay alive
 * until the call returns.
 */
#include "PushNotice.h"

#include "CurlHandle.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <curl/curl.h>

namespace zorvanta::notify {

namespace {

struct EventName {
    const char* NoticeText;
    const char* Name;
};

// PushEventName compares the whole text, case included, so a reworded notice text has to be
// changed here too or it no longer yields an event name.
constexpr EventName kEventNames[] = {
    {"Power fail", "power_fail"},
    {"Power O.K.", "power_ok"},
    {"Battery Low", "battery_low"},
    {"AVR On", "avr_on"},
    {"AVR Off", "avr_off"},
    {"UPS failed", "ups_failed"},
    {"UPS not answering", "not_answering"},
    {"UPS answering again", "answering"},
};

// The answer kept for the status text: enough for a server's error message.
constexpr qsizetype kAnswerLimit = 2048;
constexpr int kGotifyHighPriority = 8;
constexpr int kGotifyDefaultPriority = 5;

// Decides the priority for both services that have one: "high" for ntfy and 8 for Gotify, against
// "default" and 5 for the rest.
bool isUrgent(const QString& event) {
    return event == kPowerFailEvent || event == QStringLiteral("battery_low");
}

// A phone shows a line break as one: the mail's CR LF becomes LF.
QString pushText(const QString& text) {
    QString lines = text;
    return lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// A header value from our own texts: control characters dropped, so that none can end the
// header; anything beyond ASCII as one UTF-8 encoded word, which ntfy reads.
QByteArray headerValue(const QString& text) {
    QString kept;
    bool ascii = true;
    for (const QChar character : text) {
        if (character.category() == QChar::Other_Control) {
            continue;
        }
        // Control characters were skipped above, so a tab alone does not force the encoded form,
        // while a single character above 0x7E switches the whole value to it.
        ascii = ascii && character.unicode() <= 0x7E;
        kept.append(character);
    }
    if (ascii) {
        return kept.toLatin1();
    }
    return "=?UTF-8?B?" + kept.toUtf8().toBase64() + "?=";
}

// The symbol tag comes first, then the event name: a notice with the event "power_fail" and a
// subject starting with "Warning" gives "warning,power_fail". The report is tested first, so its
// subject does not matter.
QString ntfyTags(const PushNotice& notice) {
    QString emoji = QStringLiteral("information_source");
    if (notice.Event == kReportEvent) {
        emoji = QStringLiteral("bar_chart");
    } else if (notice.Text.Subject.startsWith(kWarningKind)) {
        emoji = QStringLiteral("warning");
    }
    return emoji + u',' + notice.Event;
}

size_t keepAnswer(char* data, size_t size, size_t count, void* context) {
    auto& answer = *static_cast<QByteArray*>(context);
    const auto length = static_cast<qsizetype>(size * count);
    // Long answers arrive in several calls. With 2000 bytes kept and 500 more arriving, room is 48
    // and only the first 48 are added; after that room is 0 and nothing is.
    const qsizetype room = kAnswerLimit - answer.size();
    if (room > 0) {
        answer.append(data, std::min(room, length));
    }
    // The full length is reported even when bytes were dropped: curl takes a smaller count for a
    // write error and would fail a transfer that went well.
    return size * count;
}

// A value other than 0 makes curl end the transfer with an error, which SendPush reports as not
// sent. A null context means the caller gave no flag, so the transfer runs on.
int onProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* abandon = static_cast<const std::atomic<bool>*>(context);
    return abandon != nullptr && abandon->load() ? 1 : 0;
}

// The text without the token, in case a server or the library repeats it.
QString withoutToken(QString text, const QString& token) {
    // Replacing an empty string would insert the stars around every character of the text.
    if (!token.isEmpty()) {
        text.replace(token, QStringLiteral("***"));
    }
    return text;
}

// The answer on one line, as a log line shows it.
QString oneLine(const QByteArray& answer) {
    return QString::fromUtf8(answer).simplified();
}

} // namespace

QString PushEventName(const QString& noticeText) {
    for (const EventName& event : kEventNames) {
        if (noticeText == QLatin1StringView(event.NoticeText)) {
            return QString::fromLatin1(event.Name);
        }
    }
    return {};
}

std::optional<PushRequest> BuildPushRequest(const PushSettings& settings,
                                            const PushNotice& notice) {
    // Strict mode turns a malformed URL into an invalid one instead of repairing it, so that the
    // check below refuses it.
    QUrl url(settings.Url.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QStringLiteral("http") && scheme != QStringLiteral("https"))) {
        return std::nullopt;
    }
    const QByteArray bearer = "Bearer " + settings.Token.toUtf8();
    const bool urgent = isUrgent(notice.Event);
    const QString title = notice.Text.Subject;
    const QString message = pushText(notice.Text.Body);
    PushRequest request;
    switch (settings.Kind) {
    case PushKind::Ntfy:
        request.Headers = {{"Content-Type", "text/plain; charset=utf-8"},
                           {"Title", headerValue(title)},
                           {"Priority", urgent ? "high" : "default"},
                           {"Tags", headerValue(ntfyTags(notice))}};
        request.Body = message.toUtf8();
        break;
    case PushKind::Gotify: {
        // A base path with or without the closing slash leads to the same place: "/push" and
        // "/push/" both become "/push/message".
        url.setPath(url.path().endsWith(u'/') ? url.path() + QStringLiteral("message")
                                              : url.path() + QStringLiteral("/message"));
        request.Headers = {{"Content-Type", "application/json"},
                           {"X-Gotify-Key", headerValue(settings.Token)}};
        const QJsonObject body{
            {QStringLiteral("title"), title},
            {QStringLiteral("message"), message},
            {QStringLiteral("priority"), urgent ? kGotifyHighPriority : kGotifyDefaultPriority},
        };
        request.Body = QJsonDocument(body).toJson(QJsonDocument::Compact);
        break;
    }
    case PushKind::JsonWebhook: {
        request.Headers = {{"Content-Type", "application/json"}};
        // Unknown values are written as null rather than left out, so a receiver finds the same
        // seven keys in every notice. The time is converted to UTC first: 14:00 at UTC+2 is sent
        // as 12:00:00Z.
        const QJsonObject body{
            {QStringLiteral("event"), notice.Event},
            {QStringLiteral("title"), title},
            {QStringLiteral("message"), message},
            {QStringLiteral("ups"),
             notice.Ups.isEmpty() ? QJsonValue::Null : QJsonValue(notice.Ups)},
            {QStringLiteral("time"), notice.Time.isValid()
                                         ? QJsonValue(notice.Time.toUTC().toString(Qt::ISODate))
                                         : QJsonValue::Null},
            {QStringLiteral("charge"), notice.Charge},
            {QStringLiteral("runtime_seconds"),
             notice.RuntimeSeconds ? QJsonValue(*notice.RuntimeSeconds) : QJsonValue::Null},
        };
        request.Body = QJsonDocument(body).toJson(QJsonDocument::Compact);
        break;
    }
    }
    // Gotify already has the token in its own header. For the other two an empty token means no
    // Authorization header, not an empty one.
    if (settings.Kind != PushKind::Gotify && !settings.Token.isEmpty()) {
        request.Headers.emplace_back("Authorization", headerValue(QString::fromUtf8(bearer)));
    }
    request.Url = url.toString(QUrl::FullyEncoded).toUtf8();
    return request;
}

QString PushOutcome::StatusText() const {
    // Trimming removes the space left at the end when the server's answer was empty.
    if (Sent) {
        return QStringLiteral("Push sent: HTTP %1 %2").arg(HttpStatus).arg(Answer).trimmed();
    }
    return QStringLiteral("Push not sent: ") + Reason;
}

PushOutcome SendPush(const PushSettings& settings, const PushNotice& notice,
                     const PushTransport& transport, const std::atomic<bool>* abandon) {
    PushOutcome outcome;
    const std::optional<PushRequest> request = BuildPushRequest(settings, notice);
    if (!request) {
        outcome.Reason = QStringLiteral("the push URL is no http or https URL");
        return outcome;
    }
    const CurlHandle curl = MakeCurlHandle();
    if (!curl) {
        outcome.Reason = QStringLiteral("no connection could be prepared");
        return outcome;
    }
    CURL* handle = curl.get();
    // curl does not copy the header list, so this owner must live until the transfer is over.
    CurlList headers(nullptr, &curl_slist_free_all);
    for (const auto& [name, value] : request->Headers) {
        const QByteArray line = name + ": " + value;
        // The append returns the head of the list, normally the same node again. The owner has to
        // let go of it first, or reset would free the list that it is about to hold.
        headers.reset(curl_slist_append(headers.release(), line.constData()));
    }
    // A POST with a body of some size would otherwise wait for the server's 100 Continue.
    headers.reset(curl_slist_append(headers.release(), "Expect:"));
    // Starts empty, so that a first character of '\0' after a failure means curl left no detailed
    // message and the general text for the code is used.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    QByteArray answer;
    const QByteArray caFile = transport.CaFile.toLocal8Bit();
    // curl reads 0 as no limit for the whole transfer, so the transport's time-out has to be above
    // 0 to bound the call.
    const long timeoutMs = static_cast<long>(transport.Timeout.count());

    curl_easy_setopt(handle, CURLOPT_URL, request->Url.constData());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for its time-outs, which do not go together with a call on a
    // worker thread.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.isEmpty()) {
        curl_easy_setopt(handle, CURLOPT_CAINFO, caFile.constData());
    }
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    // curl keeps only the pointer to the body, so request must stay unchanged until the transfer
    // ends. The size is given as well, so that curl does not have to look for a terminating zero.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request->Body.constData());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(request->Body.size()));
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "Zorvanta");
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &keepAnswer);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    // curl calls the progress function only when this is 0; without it the abandon flag would have
    // no effect.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, abandon);

    const CURLcode result = curl_easy_perform(handle);
    // Catches failures of the transfer itself, an abandoned one included. An HTTP error status is
    // no failure to curl here, so a 404 passes on to the status check below.
    if (result != CURLE_OK) {
        outcome.Reason = withoutToken(
            QString::fromUtf8(errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(result)),
            settings.Token);
        return outcome;
    }
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &outcome.HttpStatus);
    outcome.Answer = withoutToken(oneLine(answer), settings.Token);
    // Only 200 to 299 count as sent. As redirects are not followed, a 301 ends here as not sent,
    // with "HTTP 301" and the answer as the reason.
    outcome.Sent = outcome.HttpStatus >= 200 && outcome.HttpStatus < 300;
    if (!outcome.Sent) {
        outcome.Reason =
            QStringLiteral("HTTP %1 %2").arg(outcome.HttpStatus).arg(outcome.Answer).trimmed();
    }
    return outcome;
}

} // namespace zorvanta::notify
