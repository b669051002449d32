#pragma once

#include "ReportText.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>

namespace zorvanta::notify {

// The SMTP page as one send sees it: copied on the main thread when the send starts, so that
// edits made meanwhile take effect with the next send.
struct SMTPSettings {
    QString Host;
    QString Port; // parsed as a decimal whole number at each send
    QString Login;
    QString Password;
    QString From;
    QString Mail; // one address or several separated by commas
    bool Auth = true;
};

// How the connection is made. The program uses the defaults; tests point CaFile at their own
// certificate authority and shorten the time-out.
struct SmtpTransport {
    // Empty: the system's trusted certificates. Verification itself is never switched off.
    QString CaFile;
    // Bounds the whole attempt, connection included, so that a silent server cannot hold a
    // send for ever.
    std::chrono::milliseconds Timeout{60000};
};

// How a send ended. NotSent: the connection never stood (or the settings were refused before
// connecting), the reason in the error text; Failed: the server or the connection failed
// while sending, with the error text.
struct SendOutcome {
    enum class Kind { NotSent, Sent, Failed };
    Kind Result = Kind::NotSent;
    QString ErrorText;

    // What the status bar shows for this outcome.
    QString StatusText() const;
};

// The recipients of the "E-Mail:" text: the comma-separated entries, trimmed, empty ones left
// out.
QStringList RecipientList(const QString& mail);

// Whether a text may go into a mail header or an SMTP command: it must not hold a line break
// or any other control character, which could start a header or a command of its own.
bool IsSafeHeaderText(const QString& text);

// The whole message as it goes to the server: the headers (Date, From, To, Subject, X-Mailer
// and the MIME headers of one text/plain part in UTF-8) and the body in Base64.
QByteArray ComposeMessage(const SMTPSettings& settings, const ReportText& report,
                          const QDateTime& sendingTime);

// One send over SMTP with implicit TLS: connect, TLS from the first byte with the server's
// certificate and host name verified, AUTH LOGIN when asked for, the message, close. Blocks
// for at most the transport's time-out; call it on a worker thread. When abandon becomes true
// the attempt stops within about a second and ends as NotSent.
SendOutcome SendEMail(const SMTPSettings& settings, const ReportText& report,
                      const QDateTime& sendingTime, const SmtpTransport& transport = {},
                      const std::atomic<bool>* abandon = nullptr);

} // namespace zorvanta::notify
