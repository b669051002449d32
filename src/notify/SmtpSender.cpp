/*
 * Sends a report as a base64 text mail through libcurl, with TLS from the first byte. SendEMail
 * checks the settings, composes the message and hands it to PerformOnce, in one case a second time
 * without login. While curl runs, it pulls the message through OnCurlRead and reports the SMTP
 * lines to OnCurlDebug, which feeds them to Dialogue. SendEMail then judges the attempt by curl's
 * result together with what Dialogue learned.
 */
#include "SmtpSender.h"

#include "CurlHandle.h"

#include <QUrl>
#include <curl/curl.h>

namespace zorvanta::notify {

namespace {

const QString kSentText = QStringLiteral("Report sending O.K.");
const QString kNotSentText = QStringLiteral("Report sending failed");

// The address inside angle brackets when the text has them ("Name <a@b>"), else the text.
QString EnvelopeAddress(const QString& text) {
    // The last pair of brackets counts. In "Name <a@b>" they stand at 5 and 9, so three characters
    // from position 6 are taken: "a@b".
    const qsizetype open = text.lastIndexOf(u'<');
    const qsizetype close = text.lastIndexOf(u'>');
    if (open >= 0 && close > open) {
        return text.mid(open + 1, close - open - 1).trimmed();
    }
    return text.trimmed();
}

// Control characters pass as ASCII here; line breaks are kept out earlier, by SendEMail's check of
// the settings and by ComposeMessage for the subject.
bool IsAscii(const QString& text) {
    for (const QChar character : text) {
        if (character.unicode() > 0x7E) {
            return false;
        }
    }
    return true;
}

// A header value of printable ASCII as it stands; anything else as one UTF-8 encoded word.
QByteArray HeaderValue(const QString& text) {
    if (IsAscii(text)) {
        return text.toLatin1();
    }
    return "=?UTF-8?B?" + text.toUtf8().toBase64() + "?=";
}

// What one send learns of the SMTP dialogue, from the lines curl exchanges with the server.
// Only command verbs are kept: the login and password lines are never stored.
struct Dialogue {
    // Replies carry no hint of what they answer, so they are judged by the last command noted
    // here.
    QByteArray lastVerb;
    // The texts of the reply being received, without their codes; emptied once its last line is
    // in.
    QStringList replyLines;
    // True once the server has accepted EHLO or HELO. SendEMail uses it to tell a failed mail from
    // one that was not sent at all.
    bool connectionStands = false;
    bool offersLogin = false;
    bool authSent = false;
    // True from AUTH until the next MAIL, QUIT or RSET; in between, outgoing lines are ignored.
    bool inAuthExchange = false;
    QString lastErrorReply;

    void commandSent(const QByteArray& line) {
        // The first word in upper case, so "MAIL FROM:<a@b>" gives "MAIL".
        const QByteArray verb = line.trimmed().split(' ').value(0).toUpper();
        // The lines that follow AUTH are the encoded name and password, not commands.
        if (inAuthExchange && verb != "MAIL" && verb != "QUIT" && verb != "RSET") {
            return;
        }
        inAuthExchange = verb == "AUTH";
        authSent = authSent || inAuthExchange;
        lastVerb = verb;
    }

    void replyLineReceived(const QByteArray& rawLine) {
        const QByteArray line = rawLine.trimmed();
        if (line.size() < 3) {
            return;
        }
        // In a reply of several lines a hyphen follows the code on all but the last: "250-SIZE"
        // goes on, while "250 OK" or a bare "250" ends it.
        const bool final = line.size() == 3 || line.at(3) != '-';
        const QString text = QString::fromUtf8(line.mid(4));
        replyLines << text;
        if ((lastVerb == "EHLO") && text.toUpper().startsWith(QStringLiteral("AUTH"))) {
            // Skips "AUTH" and the one character after it: "AUTH PLAIN LOGIN" leaves PLAIN and
            // LOGIN, and the older form "AUTH=LOGIN" works too.
            const QStringList mechanisms = text.toUpper().mid(5).split(u' ', Qt::SkipEmptyParts);
            offersLogin = offersLogin || mechanisms.contains(QStringLiteral("LOGIN"));
        }
        if (!final) {
            return;
        }
        const char codeClass = line.at(0);
        if ((lastVerb == "EHLO" || lastVerb == "HELO") && codeClass == '2') {
            connectionStands = true;
            // A server may refuse EHLO and then accept HELO; that first refusal must not be shown
            // later as the cause of another failure.
            lastErrorReply.clear();
        } else if (codeClass == '4' || codeClass == '5') {
            // Later good replies do not clear this, so the answer to a closing QUIT leaves the
            // error in place.
            lastErrorReply = replyLines.join(u' ');
        }
        replyLines.clear();
    }
};

// Only SMTP commands and replies are taken. The mail's data, the TLS records and curl's own
// remarks come through the same callback and are ignored. Incoming bytes can hold several lines,
// so they are split first.
int OnCurlDebug(CURL*, curl_infotype type, char* data, size_t size, void* context) {
    auto& dialogue = *static_cast<Dialogue*>(context);
    const QByteArray bytes(data, static_cast<qsizetype>(size));
    if (type == CURLINFO_HEADER_OUT) {
        dialogue.commandSent(bytes);
    } else if (type == CURLINFO_HEADER_IN) {
        for (const QByteArray& line : bytes.split('\n')) {
            if (!line.trimmed().isEmpty()) {
                dialogue.replyLineReceived(line);
            }
        }
    }
    return 0;
}

struct Upload {
    QByteArray message;
    qsizetype sent = 0;
};

// Hands out the message piece by piece. With 100000 bytes and a buffer of 65536, the calls return
// 65536, then 34464, then 0, which tells curl that the mail is complete.
size_t OnCurlRead(char* buffer, size_t size, size_t count, void* context) {
    auto& upload = *static_cast<Upload*>(context);
    const qsizetype room = static_cast<qsizetype>(size * count);
    const qsizetype length = std::min(room, upload.message.size() - upload.sent);
    std::copy_n(upload.message.constData() + upload.sent, length, buffer);
    upload.sent += length;
    return static_cast<size_t>(length);
}

// A value other than 0 ends the transfer with CURLE_ABORTED_BY_CALLBACK, the code SendEMail looks
// for to tell an abandoned mail from a failed one.
int OnCurlProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* abandon = static_cast<const std::atomic<bool>*>(context);
    return abandon != nullptr && abandon->load() ? 1 : 0;
}

struct Attempt {
    CURLcode result = CURLE_OK;
    Dialogue dialogue;
    QString curlError;
};

// Each call makes its own handle, upload position and dialogue, so a second attempt sends the
// message from its start and nothing learned in the first one carries over.
Attempt PerformOnce(const QByteArray& url, const SMTPSettings& settings,
                    const QStringList& recipients, const QByteArray& message,
                    const SmtpTransport& transport, const std::atomic<bool>* abandon,
                    bool withLogin) {
    // Declared before the handle and therefore destroyed after it, as curl holds a pointer to the
    // dialogue inside.
    Attempt attempt;
    const CurlHandle curl = MakeCurlHandle();
    if (!curl) {
        attempt.result = CURLE_FAILED_INIT;
        return attempt;
    }
    CURL* handle = curl.get();
    char errorBuffer[CURL_ERROR_SIZE] = {};
    Upload upload{message};
    CurlList recipientList(nullptr, &curl_slist_free_all);
    for (const QString& recipient : recipients) {
        // The envelope takes the bare address in brackets, without the display name. The list
        // copies the text, so address may go at the end of each round.
        const QByteArray address = '<' + EnvelopeAddress(recipient).toUtf8() + '>';
        recipientList.reset(curl_slist_append(recipientList.release(), address.constData()));
    }
    const QByteArray from = '<' + EnvelopeAddress(settings.From).toUtf8() + '>';
    const QByteArray login = settings.Login.toUtf8();
    const QByteArray password = settings.Password.toUtf8();
    const QByteArray caFile = transport.CaFile.toLocal8Bit();

    curl_easy_setopt(handle, CURLOPT_URL, url.constData());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "smtps");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.isEmpty()) {
        curl_easy_setopt(handle, CURLOPT_CAINFO, caFile.constData());
    }
    const long timeoutMs = static_cast<long>(transport.Timeout.count());
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    if (withLogin) {
        curl_easy_setopt(handle, CURLOPT_USERNAME, login.constData());
        curl_easy_setopt(handle, CURLOPT_PASSWORD, password.constData());
        // Limits curl to the LOGIN mechanism. When the server does not offer it, curl gives up
        // with CURLE_LOGIN_DENIED before sending AUTH, which is the case SendEMail repeats without
        // login.
        curl_easy_setopt(handle, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN");
    }
    curl_easy_setopt(handle, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(handle, CURLOPT_MAIL_RCPT, recipientList.get());
    // Makes curl send a mail, taking its text from the read function.
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, &OnCurlRead);
    curl_easy_setopt(handle, CURLOPT_READDATA, &upload);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    // curl calls the debug function only in verbose mode. Without this the dialogue would stay
    // empty and no server reply would reach the outcome.
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, &OnCurlDebug);
    curl_easy_setopt(handle, CURLOPT_DEBUGDATA, &attempt.dialogue);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &OnCurlProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, abandon);

    attempt.result = curl_easy_perform(handle);
    attempt.curlError = QString::fromUtf8(
        errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(attempt.result));
    return attempt;
}

} // namespace

// Only a failed mail shows its own error text. One that was not sent gives the fixed text, and its
// ErrorText has to be read separately.
QString SendOutcome::StatusText() const {
    switch (Result) {
    case Kind::Sent:
        return kSentText;
    case Kind::Failed:
        return ErrorText;
    case Kind::NotSent:
        break;
    }
    return kNotSentText;
}

QStringList RecipientList(const QString& mail) {
    QStringList recipients;
    // Empty entries drop out, so "a@b, ,c@d" gives two recipients and " , " gives none.
    for (const QString& entry : mail.split(u',')) {
        const QString trimmed = entry.trimmed();
        if (!trimmed.isEmpty()) {
            recipients << trimmed;
        }
    }
    return recipients;
}

// Besides CR and LF this refuses every other control character, tabs included, and the Unicode
// line and paragraph separators.
bool IsSafeHeaderText(const QString& text) {
    for (const QChar character : text) {
        if (character.category() == QChar::Other_Control ||
            character.category() == QChar::Separator_Line ||
            character.category() == QChar::Separator_Paragraph) {
            return false;
        }
    }
    return true;
}

QByteArray ComposeMessage(const SMTPSettings& settings, const ReportText& report,
                          const QDateTime& sendingTime) {
    // The subject comes from our own texts; a line break in it is dropped all the same, so
    // that it can never start a header.
    QString subject = report.Subject;
    subject.remove(u'\r').remove(u'\n');
    QByteArray message;
    message += "Date: " + sendingTime.toString(Qt::RFC2822Date).toLatin1() + "\r\n";
    message += "From: " + HeaderValue(settings.From) + "\r\n";
    // Built from the same list as the envelope, so stray commas and spaces in the setting do not
    // reach the header.
    message +=
        "To: " + HeaderValue(RecipientList(settings.Mail).join(QStringLiteral(", "))) + "\r\n";
    message += "Subject: " + HeaderValue(subject) + "\r\n";
    message += "X-Mailer: Zorvanta\r\n";
    message += "MIME-Version: 1.0\r\n";
    message += "Content-Type: text/plain; charset=UTF-8\r\n";
    message += "Content-Transfer-Encoding: base64\r\n";
    message += "\r\n";
    // Base64 keeps the body to plain ASCII with no dots, whatever the report's text holds, so no
    // line of it can be taken for the end of the mail.
    const QByteArray body = report.Body.toUtf8().toBase64();
    // MIME allows at most 76 characters in a base64 line. A body of 100 bytes becomes 136
    // characters, sent as lines of 76 and 60; an empty body adds no line.
    for (qsizetype at = 0; at < body.size(); at += 76) {
        message += body.mid(at, 76) + "\r\n";
    }
    return message;
}

SendOutcome SendEMail(const SMTPSettings& settings, const ReportText& report,
                      const QDateTime& sendingTime, const SmtpTransport& transport,
                      const std::atomic<bool>* abandon) {
    SendOutcome outcome;
    bool portIsNumber = false;
    const int port = settings.Port.toInt(&portIsNumber, 10);
    // Text such as "abc" fails the conversion, while "0" and "70000" convert but fall outside 1 to
    // 65535.
    if (!portIsNumber || port <= 0 || port > 65535) {
        outcome.ErrorText = QStringLiteral("the port is not a port number");
        return outcome;
    }
    QUrl url;
    url.setScheme(QStringLiteral("smtps"));
    url.setHost(settings.Host, QUrl::StrictMode);
    url.setPort(port);
    // Strict mode leaves the host empty when the setting is malformed, so testing the URL's host
    // catches more than an empty setting.
    if (settings.Host.isEmpty() || !url.isValid() || url.host().isEmpty()) {
        outcome.ErrorText = QStringLiteral("no valid host is set");
        return outcome;
    }
    // A line break in any of these would start a header or an SMTP command of its own: such
    // settings are refused before anything goes out.
    const QStringList recipients = RecipientList(settings.Mail);
    if (recipients.isEmpty()) {
        outcome.ErrorText = QStringLiteral("no recipient is set");
        return outcome;
    }
    if (!IsSafeHeaderText(settings.From) || !IsSafeHeaderText(settings.Mail) ||
        !IsSafeHeaderText(settings.Login)) {
        outcome.ErrorText = QStringLiteral("a setting holds a line break");
        return outcome;
    }

    const QByteArray urlText = url.toString(QUrl::FullyEncoded).toUtf8();
    const QByteArray message = ComposeMessage(settings, report, sendingTime);
    // Login needs both the switch and a name; without a name the mail goes unauthenticated even
    // when the switch is on.
    const bool withLogin = settings.Auth && !settings.Login.isEmpty();
    Attempt attempt =
        PerformOnce(urlText, settings, recipients, message, transport, abandon, withLogin);
    // The server offers other mechanisms but not LOGIN: nothing was sent but the greeting, and
    // the mail goes without login on a fresh connection.
    if (withLogin && attempt.result == CURLE_LOGIN_DENIED && attempt.dialogue.connectionStands &&
        !attempt.dialogue.authSent && !attempt.dialogue.offersLogin) {
        // Replaces the first attempt entirely, so the outcome below rests on the second alone. It
        // has a time-out of its own, so the two together can take up to twice the transport's.
        attempt = PerformOnce(urlText, settings, recipients, message, transport, abandon, false);
    }

    if (attempt.result == CURLE_OK) {
        outcome.Result = SendOutcome::Kind::Sent;
    } else if (attempt.dialogue.connectionStands && attempt.result != CURLE_ABORTED_BY_CALLBACK) {
        outcome.Result = SendOutcome::Kind::Failed;
        outcome.ErrorText = attempt.dialogue.lastErrorReply.isEmpty()
                                ? attempt.curlError
                                : attempt.dialogue.lastErrorReply;
    } else {
        // Not sent: the status bar says so; the log tells why.
        outcome.ErrorText = attempt.curlError;
    }
    return outcome;
}

} // namespace zorvanta::notify
