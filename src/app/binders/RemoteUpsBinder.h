#pragma once

#include "Clock.h"
#include "RemoteUpsLink.h"
#include "SendWorkers.h"
#include "UpsState.h"

#include <QObject>
#include <functional>
#include <memory>

namespace zorvanta::app {

class TMainForm;

// The "Remote UPS" page and the link to a UPS that another machine's NUT server shares: the
// settings become the link, "Test" shows what the server answers (asked on a thread of its
// own, given up at close), and while the box is ticked the start of monitoring takes the
// remote UPS in place of a USB or serial one.
class RemoteUpsBinder : public QObject {
    Q_OBJECT

public:
    RemoteUpsBinder(TMainForm& form, monitoring::SharedUpsState& state,
                    const platform::Clock& clock,
                    std::function<void(long double nominalBatteryVoltage)> applyBatteryScale,
                    QObject* parent = nullptr);

    // Connects the page's handlers (call once at start-up).
    void Attach();

    // The link as the page describes it.
    links::RemoteUpsSettings ReadSettings() const;
    bool Wanted() const;

    // The start of monitoring with "Remote UPS" ticked: makes the link the active one. Its
    // first polls ask the server; the UPS's maker, model and nominal battery voltage are shown
    // when one has reached it. Monitoring starts even when the server is away: the link keeps
    // trying. The caller holds the data mutex; the server is not asked while it is held.
    bool StartRemoteLink();
    // The same for a server the page does not hold (the service on this machine).
    bool StartRemoteLink(const links::RemoteUpsSettings& settings);

    // Sends an instant command over the remote link, on a thread of its own; false when no
    // remote link is up.
    bool SendInstantCommand(const QString& command);

    void RemoteUPSTestBClick();
    void RemoteUPSCBClick();

private:
    links::LogSink logSink();
    // What the first polls of the link found: the UPS's maker and model, or why it is not
    // reached yet.
    void showFirstLook(const links::RemoteUpsProbe& probe);

    TMainForm& form_;
    monitoring::SharedUpsState& state_;
    const platform::Clock& clock_;
    std::function<void(long double)> applyBatteryScale_;
    std::shared_ptr<links::RemoteUpsLink> link_;
    // "Test" runs here, so that a slow or silent server does not hold the window.
    SendWorkers tests_;
    // And the instant commands, which wait for the link while a poll is under way.
    SendWorkers commands_;
};

} // namespace zorvanta::app
