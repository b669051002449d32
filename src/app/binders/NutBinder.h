#pragma once

#include "Clock.h"
#include "NutServer.h"
#include "ReadingsSnapshot.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>

namespace zorvanta::app {

class TMainForm;

// The "NUT" page of the window and the NUT server it switches: other machines on the same UPS
// read our readings over the network and learn of a forced shut-down.
class NutBinder : public QObject {
    Q_OBJECT

public:
    // refreshInterval gives the polling period as it is now; readings older than three periods
    // (at least 15 s) are served as stale.
    NutBinder(TMainForm& form, const monitoring::SnapshotStore& snapshots,
              const platform::Clock& clock, QString serverVersion,
              std::function<std::chrono::milliseconds()> refreshInterval,
              QObject* parent = nullptr);
    ~NutBinder() override;

    // Connects the page's handlers (call once at start-up).
    void Attach();

    // Makes the server active exactly when NUTServerCB is ticked, listening on the address and
    // port of the page; address and port can be edited only while the server is stopped. When
    // the address cannot be taken (the LAN address is not up yet at logon, the port is still
    // held), it logs why and tries again every 30 s for as long as the box stays ticked.
    void NUTServerCBClick();

    // Every 30 s while a ticked server has not yet got its address: tries to listen again.
    const QTimer& ListenRetryTimer() const { return listenRetry_; }
    void ListenRetryTimerTimer();

    nut::NutServer& Server() { return server_; }
    std::chrono::seconds FsdWait() const;

    // Before this machine powers off or hibernates: sets FSD for the systems watching the UPS;
    // allGone runs from the event loop once none of them is logged in (at once when the
    // server is off or nobody is). The FSD wait of the page is the power-fail sequence's.
    void SetForcedShutdown(std::function<void()> allGone);
    // This machine stays on after all: FSD goes and nobody is waited for any longer.
    void LiftForcedShutdown();

    // Whether the stored "NUT Password" could not be decrypted and no new one was set; it is
    // asked each time the page's login is handed to the server.
    void SetPasswordUndecryptable(std::function<bool()> undecryptable);

signals:
    // A text for the status bar when the server cannot listen.
    void ServerFailed(const QString& text);

private:
    void applyUpsSettings();
    void showEditsLocked();

    TMainForm& form_;
    nut::NutServer server_;
    QTimer listenRetry_;
    QHostAddress listenAddress_;
    quint16 listenPort_ = 0;
    std::function<bool()> passwordUndecryptable_;
    // While a forced shut-down waits for the last logged-in system to go.
    QMetaObject::Connection allGoneWatch_;
};

} // namespace zorvanta::app
