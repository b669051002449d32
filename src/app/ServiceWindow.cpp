#include "ServiceWindow.h"

#include "MainForm.h"
#include "NutSocketChannel.h"
#include "ServiceAccess.h"

#include <QDir>
#include <algorithm>

namespace zorvanta::app {

QString DefaultServiceAccessFile() {
    return QStringLiteral("/var/lib/zorvanta/nut-credentials");
}

ServiceWindow::ServiceWindow(TMainForm& form, QString accessFile)
    : form_(form), accessFile_(std::move(accessFile)) {}

bool ServiceWindow::ServiceAnswers() {
    ownsUps_ = false;
    if (accessFile_.isEmpty()) {
        return false;
    }
    const links::ServiceAccess access = links::ReadServiceAccess(accessFile_);
    if (!access.Present) {
        lastLogged_.clear();
        return false;
    }
    if (!access.Server) {
        logOnce(QStringLiteral("The service's access file %1 is not used: %2")
                    .arg(QDir::toNativeSeparators(accessFile_), access.Problem));
        return false;
    }
    server_ = *access.Server;
    // Only the service's own server is taken for it: a file that others may write, or a port
    // that another user's program has taken, could make this program show whatever someone
    // says and leave the power-fail action to nobody.
    if (access.WritableByOthers) {
        logOnce(QStringLiteral("The service's access file may be written by other users; this "
                               "program watches the UPS itself"));
        return false;
    }
    const auto listenersOf = [&](quint16 port) {
        return links::ListeningSocketOwners(server_.Host, port);
    };
    const auto strangerAmong = [&](const std::vector<uid_t>& listeners) {
        return std::any_of(listeners.begin(), listeners.end(),
                           [&](uid_t owner) { return owner != access.Owner; });
    };
    if (strangerAmong(listenersOf(server_.Port))) {
        logOnce(QStringLiteral(
            "Another program listens on the service's port; this program watches the UPS itself"));
        return false;
    }
    // A server that takes the connection is the service's: even one that is slow to reply, or
    // has not yet found its UPS, owns the UPS, and this program must not open it as well.
    QString failureText;
    if (links::NutSocketChannel::Connect(server_.Host, server_.Port, kConnectTimeLimit,
                                         failureText)) {
        // The history login goes only to a status server that the service itself holds.
        http_ = access.Http;
        const std::vector<uid_t> httpListeners =
            http_ ? listenersOf(http_->Port) : std::vector<uid_t>{};
        if (http_ && (httpListeners.empty() || strangerAmong(httpListeners))) {
            http_.reset();
            logOnce(QStringLiteral("The service's status port is not held by the service; this "
                                   "program does not read the service's history"));
            return true;
        }
        lastLogged_.clear();
        return true;
    }
    logOnce(QStringLiteral("The service's NUT server at %1 port %2 does not answer (%3): this "
                           "program watches the UPS itself")
                .arg(server_.Host, QString::number(server_.Port), failureText));
    return false;
}

// Only host, port and UPS name are taken over; the other settings keep their defaults.
links::RemoteUpsSettings ServiceWindow::WatchSettings() const {
    links::RemoteUpsSettings settings;
    settings.Host = server_.Host;
    settings.Port = server_.Port;
    settings.UpsName = server_.UpsName;
    return settings;
}

void ServiceWindow::Joined() {
    ownsUps_ = true;
    form_.AppendLogLine(QStringLiteral("The service owns the UPS: this program shows its "
                                       "readings and leaves the power-fail action to it"));
    form_.SetStatusText(
        QStringLiteral("The service owns the UPS: %1@%2").arg(server_.UpsName, server_.Host));
}

std::optional<notify::HistoryServer> ServiceWindow::ServiceHistory() const {
    if (!ownsUps_ || !http_) {
        return std::nullopt;
    }
    // The status server listens where the NUT server does, or on every address.
    return notify::HistoryServer{server_.Host, http_->Port, http_->User, http_->Password};
}

bool ServiceWindow::LeaveToService(const QString& what) {
    if (ownsUps_) {
        form_.AppendLogLine(what + QStringLiteral(" is left to the service"));
    }
    return ownsUps_;
}

// Only the latest text is compared: A, A, B, A is logged as A, B, A.
void ServiceWindow::logOnce(const QString& text) {
    if (text != lastLogged_) {
        lastLogged_ = text;
        form_.AppendLogLine(text);
    }
}

} // namespace zorvanta::app
