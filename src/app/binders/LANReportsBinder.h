#pragma once

#include "SendWorkers.h"

#include <QObject>
#include <QTimer>

namespace zorvanta::platform {
class Clock;
class Messenger;
} // namespace zorvanta::platform

namespace zorvanta::app {

class TMainForm;

// The LAN page: its report timer, its check boxes and button, and the LAN message sends, each
// on a worker thread of its own that touches no widget.
class LANReportsBinder : public QObject {
    Q_OBJECT

public:
    static constexpr int kDefaultIntervalMs = 1200000;

    // messenger may be null (no messaging at all); modernPlatform chooses the session-message
    // path over the user-message path.
    LANReportsBinder(TMainForm& form, const platform::Clock& clock, platform::Messenger* messenger,
                     bool modernPlatform, QObject* parent = nullptr);

    QTimer LANReportsTimer;

    void SendLANReport();
    // Starts one send of body and returns at once.
    void StartLANSend(const QString& body);
    void LANReportsCBClick();
    void LANDelayUDClick();
    void LANReportsTimerTimer();
    void LANRepSBClick();

    int RunningSends() const { return workers_.Running(); }

signals:
    // A send has ended and its status text is shown.
    void SendFinished(const QString& statusText);

private:
    TMainForm& form_;
    const platform::Clock& clock_;
    platform::Messenger* messenger_;
    bool modernPlatform_;
    SendWorkers workers_;
};

} // namespace zorvanta::app
