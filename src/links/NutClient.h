#pragma once

#include "NutClientProtocol.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <map>
#include <optional>

namespace zorvanta::links {

// A connection to a NUT server, one line at a time.
class NutLineChannel {
public:
    virtual ~NutLineChannel() = default;
    // Starts the time limit of one request: its send and every line of its reply, taken
    // together, must be done within the channel's time limit, so that a server that answers
    // line by line without end cannot hold the caller.
    virtual void BeginRequest() = 0;
    // Sends the bytes whole within the request's time limit; false when the connection failed.
    virtual bool Send(QByteArrayView bytes) = 0;
    // The next reply line, without its line end, within the request's time limit.
    // std::nullopt when none came in time, the connection closed or failed, or the server sent
    // a line no NUT server sends (overlong, or holding a NUL): the channel is of no further use
    // then.
    virtual std::optional<QByteArray> ReadLine() = 0;
    // Why the last send or read failed, in words.
    virtual QString FailureText() const = 0;
    // Turns the connection into a TLS one, after the server agreed to STARTTLS: the handshake,
    // and the server's certificate checked against the trusted certificates (those in the
    // file, or else the system's) and the host name. std::nullopt when the connection is
    // encrypted and the server is the one it claims to be; else the reason in words, and the
    // channel is of no further use.
    virtual std::optional<QString> UpgradeToTls(const QString& host,
                                                const QString& certificateFile) = 0;
};

// Why a request failed.
struct NutFailure {
    // The connection is of no further use (lost, timed out, no NUT server on it): close it.
    bool ConnectionBroken = false;
    // In words, for the log and the "Test" button.
    QString Text;

    bool operator==(const NutFailure&) const = default;
};

// What the remote link needs to reach a UPS.
struct RemoteUpsSettings {
    static constexpr quint16 kDefaultPort = 3493;

    QString Host;
    quint16 Port = kDefaultPort;
    QString UpsName;
    QString User; // empty: watch without logging in
    QString Password;
    // The certificates trusted for the server's TLS: a PEM file with the server's own
    // certificate or its authority's; empty: the system's trusted authorities.
    QString CertificateFile;
    // With TLS required, a server that offers none is refused before anything else is sent.
    bool TlsRequired = false;

    // A certificate to trust is given only for TLS: with one, TLS is required as well.
    bool RequiresTls() const { return TlsRequired || !CertificateFile.isEmpty(); }

    bool operator==(const RemoteUpsSettings&) const = default;
};

// The requests of a remote UPS client, each one conversation of request and reply lines over
// a channel.
class NutClient {
public:
    explicit NutClient(NutLineChannel& channel) : channel_(channel) {}

    // Asks for TLS by STARTTLS and, when the server agrees, encrypts the connection and checks
    // the server's certificate. A server that refuses leaves the connection in clear (encrypted
    // false), unless the settings require TLS or name a certificate to trust. A failed handshake or
    // an untrusted certificate is a broken connection: nothing more is sent over it.
    std::optional<NutFailure> StartTls(const RemoteUpsSettings& settings, bool& encrypted);

    // With a user: USERNAME, PASSWORD and LOGIN <ups>, so that the server counts this machine
    // among the UPS's secondaries and its primary waits for it before powering the UPS off.
    // Without a user nothing is sent.
    std::optional<NutFailure> LogIn(const RemoteUpsSettings& settings);
    // Every variable of the UPS, by one LIST VAR, within one time limit for the whole list.
    std::optional<NutFailure> ListVariables(const QString& upsName,
                                            std::map<QString, QString>& variables);
    std::optional<NutFailure> InstantCommand(const QString& upsName, const QString& command);
    // Says goodbye; the answer does not matter.
    void LogOut();

private:
    std::optional<NutFailure> simpleRequest(const QByteArray& request);
    NutFailure broken() const;

    NutLineChannel& channel_;
};

} // namespace zorvanta::links
