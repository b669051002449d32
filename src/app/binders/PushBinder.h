#pragma once

#include "PushNotice.h"
#include "PushOutageGate.h"
#include "ReadingsSnapshot.h"
#include "SendWorkers.h"

#include <QObject>
#include <QTimer>
#include <functional>

namespace zorvanta::platform {
class Clock;
}

namespace zorvanta::app {

class TMainForm;

// The Push page: its report timer, its presets and Test button, and the push notices, each
// sent once on a worker thread of its own that touches no widget, so that a slow or absent
// server never holds a poll. A power failure waits in the outage gate until it has lasted the
// minimum outage; a timer looks at it each second while it waits.
class PushBinder : public QObject {
    Q_OBJECT

public:
    using LogSink = std::function<void(const QString&)>;

    PushBinder(TMainForm& form, const monitoring::SnapshotStore& snapshots,
               const platform::Clock& clock, LogSink log, notify::PushTransport transport = {},
               QObject* parent = nullptr);

    QTimer PushReportsTimer;
    QTimer HeldNoticeTimer;

    // The page's settings as one send uses them.
    notify::PushSettings SettingsFromPage() const;
    // Whether pushing is on at all.
    bool Enabled() const;

    // An event notice as the evaluation raises it.
    void SendEventNotice(const QString& kind, const QString& text, const QDateTime& eventTime);
    // Pushes the held power failure once it has lasted the minimum outage.
    void CheckHeldNotice();
    void SendPushReport();
    void PushTestBClick();
    void PushReportsCBClick();
    void PushDelayUDClick();
    // The URL's placeholder shows the chosen kind's form ...
    void PushKindLBChange(int index);
    // ... and the user's choice of a kind puts it into an empty URL.
    void PushKindLBActivated(int index);

    int RunningSends() const { return workers_.Running(); }
    // Whether a power failure waits for its minimum outage.
    bool Holding() const { return gate_.Holding(); }

signals:
    // A send has ended with this outcome.
    void SendFinished(const QString& statusText);

private:
    notify::PushNotice makeNotice(const QString& event, notify::ReportText text,
                                  const QDateTime& time) const;
    // report: a failure costs a log line; else (the Test button) the answer shows on the page.
    void startSend(notify::PushNotice notice, bool test);

    TMainForm& form_;
    const monitoring::SnapshotStore& snapshots_;
    const platform::Clock& clock_;
    LogSink log_;
    notify::PushTransport transport_;
    notify::PushOutageGate gate_;
    SendWorkers workers_;
};

// The form of the URL each kind expects.
QString PushUrlPreset(notify::PushKind kind);

} // namespace zorvanta::app
