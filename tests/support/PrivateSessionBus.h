#pragma once

#include "UpsSimulatorProcess.h"

#include <QDBusConnection>
#include <QString>
#include <QVariantList>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zorvanta::testing {

// A dbus-daemon of the test's own on a UNIX socket in a temporary folder, playing the session
// bus, and optionally python-dbusmock's notification daemon on it. Both processes end with
// this object, and with the test process if it dies first.
class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    bool isUp() const { return connection_.isConnected(); }
    const std::string& address() const { return address_; }
    // A Qt connection of this test to the bus.
    QDBusConnection connection() const { return connection_; }

    // Starts the notification daemon mock and waits until it owns its name.
    bool startNotificationDaemon();
    // The arguments of every Notify call the mock received, in order.
    std::vector<QVariantList> notifyCalls() const;

private:
    struct Child {
        pid_t pid = -1;
        int outputFd = -1;
    };
    static Child spawn(const std::vector<std::string>& arguments, const std::string& busAddress);
    static void stop(Child& child);

    TempDirectory directory_;
    Child daemon_;
    Child notifications_;
    std::string address_;
    QString connectionName_;
    QDBusConnection connection_{QString()};
};

} // namespace zorvanta::testing
