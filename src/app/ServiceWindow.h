#pragma once

#include "HistoryClient.h"
#include "NutClient.h"
#include "ServiceAccess.h"

#include <QString>
#include <chrono>
#include <optional>

namespace zorvanta::app {

class TMainForm;

// Where the service on this machine writes its NUT access file.
QString DefaultServiceAccessFile();

// The desktop program as the window of the service (`zorvanta --headless`) on this machine.
// When the service's access file is readable and its NUT server answers, the desktop program
// watches the service as a remote UPS in place of opening the UPS itself, and leaves the
// power-fail action and every UPS command to the service, which acts whether or not anybody is
// logged in. The user's own "Remote UPS" settings are neither used nor changed for it.
class ServiceWindow {
public:
    // How long the check at a start waits for the connection at most, so that the window is
    // never held for long.
    static constexpr std::chrono::milliseconds kConnectTimeLimit{500};

    // `accessFile` empty: no service is looked for (the headless program is the service).
    ServiceWindow(TMainForm& form, QString accessFile);

    // At a start of monitoring without the user's own remote UPS: whether the access file is
    // usable and the server it names takes a connection. A file that is there but unusable, or a
    // server that does not answer, is logged (once while it stays so); the program then goes on as
    // without a service.
    bool ServiceAnswers();

    // The link to the service's NUT server: read only, without logging in, so that the service
    // never counts this program among the systems it waits for before powering off (this
    // program takes no action and would never log out in time).
    links::RemoteUpsSettings WatchSettings() const;

    // The remote link to the service has started: says so in the log and the status bar.
    void Joined();
    // A start that is not the service's.
    void Left() { ownsUps_ = false; }

    // Whether the monitoring watches the service, which then owns the UPS.
    bool ServiceOwnsUps() const { return ownsUps_; }

    // While the service owns the UPS and its access file names its status server, which the
    // service itself listens on: where the window reads the service's history.
    std::optional<notify::HistoryServer> ServiceHistory() const;

    // When the service owns the UPS: logs that `what` is left to it and returns true.
    bool LeaveToService(const QString& what);

private:
    void logOnce(const QString& text);

    TMainForm& form_;
    QString accessFile_;
    links::RemoteUpsSettings server_;
    std::optional<links::ServiceHttpAccess> http_;
    bool ownsUps_ = false;
    QString lastLogged_;
};

} // namespace zorvanta::app
