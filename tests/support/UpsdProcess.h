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
class UpsdProcess {
public:
    static constexpr const char* kUpsName = "ups";
    static constexpr const char* kPrimaryPassword = "primary-pass";
    static constexpr const char* kSecondaryPassword = "secondary-pass";

    // A small UPS with this ups.status: input 231.0 V, output 230.0 V, load 27 %, charge 96 %,
    // battery 13.4 V, beeper enabled; no frequency and no temperature.
    static QStringList DeviceWithStatus(const char* status);

    // The device's variables, one "name: value" line each.
    explicit UpsdProcess(const QStringList& deviceLines);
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

    // Stops the server (the driver keeps running), and starts it again on the same port.
    void StopServer();
    bool StartServer();

private:
    bool startDriver();
    static void stop(QProcess& process);

    QTemporaryDir directory_;
    QProcess driver_;
    QProcess server_;
    quint16 port_ = 0;
    bool started_ = false;
};

} // namespace zorvanta::testing
