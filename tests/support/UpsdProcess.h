#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>

namespace zorvanta::testing {

// Debian's upsd (nut-server) on 127.0.0.1 with one UPS, "ups", served by the dummy-ups driver
// from a .dev file that the test rewrites: a NUT primary's server as a remote UPS client sees
// it. Its configuration, state and driver socket live in a private folder. Users: "primary"
// (upsmon primary) and "secondary" (upsmon secondary, may run every instant command), with
// the passwords kPrimaryPassword and kSecondaryPassword. Stopped when it goes out of scope.
//
// With a certificate, the server offers STARTTLS with it, from an NSS database of its own
// (upsd's TLS library). The certificates are the mail tests' (make_test_certs.sh): "server"
// for 127.0.0.1 and localhost, "other-host" for another name, both from the authority in
// TrustedAuthorityFile(), and "stranger" from an authority nobody trusts.
class UpsdProcess {
public:
    enum class Tls { Off, Server, OtherHost, Stranger };

    static constexpr const char* kUpsName = "ups";
    static constexpr const char* kPrimaryPassword = "primary-pass";
    static constexpr const char* kSecondaryPassword = "secondary-pass";

    // A small UPS with this ups.status: input 231.0 V, output 230.0 V, load 27 %, charge 96 %,
    // battery 13.4 V, beeper enabled; no frequency and no temperature.
    static QStringList DeviceWithStatus(const char* status);

    // The device's variables, one "name: value" line each.
    explicit UpsdProcess(const QStringList& deviceLines, Tls tls = Tls::Off);
    ~UpsdProcess();
    UpsdProcess(const UpsdProcess&) = delete;
    UpsdProcess& operator=(const UpsdProcess&) = delete;

    // Whether the driver and the server run and the server gives the UPS's status.
    bool Started() const { return started_; }
    quint16 Port() const { return port_; }

    // Rewrites the device's variables; the driver, which reads the file in a loop, serves them
    // within about a second.
    void SetDevice(const QStringList& deviceLines);
    // Waits until the server gives this value for the variable (through Debian's upsc).
    bool WaitForValue(const QString& variable, const QString& value,
                      std::chrono::milliseconds limit = std::chrono::seconds(10));

    // The authority that signed "server" and "other-host", and the certificate the server
    // offers (with Tls::Off, "server"'s, which it does not use).
    QString TrustedAuthorityFile() const;
    QString ServerCertificateFile() const;
    // What the server has printed so far: its connections, logins and TLS handshakes.
    QString ServerOutput();

    // Stops the server (the driver keeps running), and starts it again on the same port.
    void StopServer();
    bool StartServer();

private:
    bool startDriver();
    // The certificates, and the NSS database holding the named one with its key; upsd.conf's
    // lines that make the server use it.
    bool makeCertificateDatabase(const QString& name, QString& configuration);
    static void stop(QProcess& process);

    QTemporaryDir directory_;
    QProcess driver_;
    QProcess server_;
    quint16 port_ = 0;
    bool started_ = false;
    QString certificateName_ = QStringLiteral("server");
    QString serverOutput_;
};

} // namespace zorvanta::testing
