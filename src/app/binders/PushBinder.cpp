/*
 * Sends push notices about events, regular status reports and a test from the page. Each path
 * builds its notice in makeNotice() and hands it to startSend(), which sends it through a worker
 * and passes on the resulting status text. Event notices first go through gate_, which may hold
 * one back; while it does, HeldNoticeTimer keeps asking whether the notice is due. Unticking
 * PushCB stops both timers and resets the gate.
 */
#include "PushBinder.h"

#include "Clock.h"
#include "MainForm.h"
#include "SnapshotReader.h"
#include "StatusJson.h"
#include "UpDown.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <chrono>

namespace zorvanta::app {

namespace {
constexpr int kMillisecondsPerMinute = 60000;
// A held notice leaves about a second after it falls due at the latest.
constexpr int kHeldNoticeCheckMs = 1000;

// The cases follow the order of the entries in PushKindLB: 0 is ntfy, 1 Gotify, 2 the webhook. An
// index of -1, when nothing is selected, also gives ntfy.
notify::PushKind kindAt(int index) {
    switch (index) {
    case 1:
        return notify::PushKind::Gotify;
    case 2:
        return notify::PushKind::JsonWebhook;
    default:
        return notify::PushKind::Ntfy;
    }
}
} // namespace

// These texts serve as the placeholder and also as the mark of a URL nobody has edited. If one is
// changed, a field still holding the old text counts as the user's own and is no longer replaced.
QString PushUrlPreset(notify::PushKind kind) {
    switch (kind) {
    case notify::PushKind::Ntfy:
        return QStringLiteral("https://ntfy.sh/your-topic");
    case notify::PushKind::Gotify:
        return QStringLiteral("https://gotify.example.org");
    case notify::PushKind::JsonWebhook:
        return QStringLiteral("https://homeassistant.local:8123/api/webhook/your-webhook-id");
    }
    return {};
}

PushBinder::PushBinder(TMainForm& form, const monitoring::SnapshotStore& snapshots,
                       const platform::Clock& clock, LogSink log, notify::PushTransport transport,
                       QObject* parent)
    : QObject(parent), form_(form), snapshots_(snapshots), clock_(clock), log_(std::move(log)),
      transport_(std::move(transport)), workers_([] {}) {
    // The page counts in minutes: a position of 5 gives 300000 ms. The timer is not started here;
    // PushReportsCBClick() does that.
    PushReportsTimer.setInterval(form_.PushDelayUD->position() * kMillisecondsPerMinute);
    HeldNoticeTimer.setInterval(kHeldNoticeCheckMs);
    connect(&PushReportsTimer, &QTimer::timeout, this, &PushBinder::SendPushReport);
    connect(&HeldNoticeTimer, &QTimer::timeout, this, &PushBinder::CheckHeldNotice);
    connect(form_.PushCB, &QCheckBox::toggled, this, &PushBinder::PushReportsCBClick);
    connect(form_.PushReportsCB, &QCheckBox::toggled, this, &PushBinder::PushReportsCBClick);
    connect(form_.PushDelayUD, &UpDown::clicked, this, &PushBinder::PushDelayUDClick);
    connect(form_.PushTestB, &QPushButton::clicked, this, &PushBinder::PushTestBClick);
    // currentIndexChanged also comes when code sets the index, so the placeholder follows a loaded
    // setting as well; activated comes from the user alone.
    connect(form_.PushKindLB, &QComboBox::currentIndexChanged, this, &PushBinder::PushKindLBChange);
    connect(form_.PushKindLB, &QComboBox::activated, this, &PushBinder::PushKindLBActivated);
    // The signal tells of later changes, so the placeholder for the present index is set by hand.
    PushKindLBChange(form_.PushKindLB->currentIndex());
}

notify::PushSettings PushBinder::SettingsFromPage() const {
    return notify::PushSettings{kindAt(form_.PushKindLB->currentIndex()), form_.PushURLE->text(),
                                form_.PushTokenE->text()};
}

bool PushBinder::Enabled() const {
    return form_.PushCB->isChecked();
}

notify::PushNotice PushBinder::makeNotice(const QString& event, notify::ReportText text,
                                          const QDateTime& time) const {
    // The readings as the window shows them now (the mail's), the rest as last published.
    monitoring::ReadingsSnapshot snapshot = *snapshots_.Latest();
    // Kept aside because the next assignment replaces all the readings, and this one is to stay as
    // published.
    const QString remoteUps = snapshot.Readings.RemoteUps;
    snapshot.Readings = ReadSnapshotFromForm(form_).Readings;
    snapshot.Readings.RemoteUps = remoteUps;
    return notify::PushNotice{event,
                              std::move(text),
                              notify::UpsName(snapshot),
                              time,
                              notify::ReadingValue(snapshot.Readings.BatteryCharge),
                              snapshot.RuntimeSeconds};
}

void PushBinder::SendEventNotice(const QString& kind, const QString& text,
                                 const QDateTime& eventTime) {
    // The event name comes from the text, not from `kind`. A text without one is not pushed.
    const QString event = notify::PushEventName(text);
    if (!Enabled() || event.isEmpty()) {
        return;
    }
    gate_.SetMinimumOutage(std::chrono::seconds(form_.PushMinOutageUD->position()));
    notify::ReportText notice = notify::BuildEventNotice(
        kind, text, eventTime, ReadSnapshotFromForm(form_).Readings, form_.locale());
    // Offer() gives back a notice to send now, or nothing.
    if (auto now = gate_.Offer(makeNotice(event, std::move(notice), eventTime))) {
        startSend(std::move(*now), false);
    }
    // An offer can begin or end the holding, so the timer is set by the gate's state after each
    // one. Starting it while it runs begins its second anew.
    if (gate_.Holding()) {
        HeldNoticeTimer.start();
    } else {
        HeldNoticeTimer.stop();
    }
}

void PushBinder::CheckHeldNotice() {
    if (!Enabled()) {
        // Goes on without returning, so that the check of Holding() at the end still decides about
        // the timer.
        gate_.Reset();
    }
    gate_.SetMinimumOutage(std::chrono::seconds(form_.PushMinOutageUD->position()));
    if (auto due = gate_.Due(clock_.now())) {
        startSend(std::move(*due), false);
    }
    if (!gate_.Holding()) {
        HeldNoticeTimer.stop();
    }
}

// Reports bypass the gate. The time is taken once, so that the report's text and the notice carry
// the same moment.
void PushBinder::SendPushReport() {
    if (!Enabled()) {
        return;
    }
    const QDateTime now = clock_.now();
    startSend(makeNotice(notify::kReportEvent,
                         notify::BuildStatusReport(ReadSnapshotFromForm(form_).Readings, now,
                                                   form_.locale()),
                         now),
              false);
}

// Does not ask Enabled(), so a service can be tried out before PushCB is ticked.
void PushBinder::PushTestBClick() {
    const QDateTime now = clock_.now();
    form_.PushAnswerL->setText(QStringLiteral("Sending ..."));
    startSend(makeNotice(notify::kReportEvent,
                         notify::BuildStatusReport(ReadSnapshotFromForm(form_).Readings, now,
                                                   form_.locale()),
                         now),
              true);
}

// The settings are read here, before the job starts, and the job keeps its own copy: editing the
// page during a send does not affect it, and the sending itself reads no widgets.
void PushBinder::startSend(notify::PushNotice notice, bool test) {
    workers_.Start(
        [settings = SettingsFromPage(), notice = std::move(notice),
         transport = transport_](const std::atomic<bool>& abandon) {
            return notify::SendPush(settings, notice, transport, &abandon).StatusText();
        },
        [this, test](const QString& statusText) {
            // A test shows its result on the page, good or bad. For other sends the words "Push
            // sent" at the start mark success and keep the log quiet, so this prefix has to match
            // what StatusText() returns.
            if (test) {
                form_.PushAnswerL->setText(statusText);
            } else if (!statusText.startsWith(QStringLiteral("Push sent"))) {
                log_(statusText);
            }
            emit SendFinished(statusText);
        });
}

// Serves both boxes. Reports need both ticked, while the gate depends on PushCB alone: unticking
// just PushReportsCB leaves a held notice waiting.
void PushBinder::PushReportsCBClick() {
    if (form_.PushCB->isChecked() && form_.PushReportsCB->isChecked()) {
        PushReportsTimer.start();
    } else {
        PushReportsTimer.stop();
    }
    if (!form_.PushCB->isChecked()) {
        gate_.Reset();
        HeldNoticeTimer.stop();
    }
}

void PushBinder::PushDelayUDClick() {
    // Setting the interval of a running timer starts its period anew.
    PushReportsTimer.setInterval(form_.PushDelayUD->position() * kMillisecondsPerMinute);
    if (PushReportsTimer.isActive()) {
        PushReportsTimer.start();
    }
}

void PushBinder::PushKindLBChange(int index) {
    form_.PushURLE->setPlaceholderText(PushUrlPreset(kindAt(index)));
}

void PushBinder::PushKindLBActivated(int index) {
    const QString preset = PushUrlPreset(kindAt(index));
    // A URL still holding another kind's preset, or none, takes this kind's form. Only the
    // user's choice fills it: loading the settings leaves the stored URL as it is.
    const QString url = form_.PushURLE->text();
    const bool isPreset = url == PushUrlPreset(notify::PushKind::Ntfy) ||
                          url == PushUrlPreset(notify::PushKind::Gotify) ||
                          url == PushUrlPreset(notify::PushKind::JsonWebhook);
    // With ntfy's preset in the field, choosing Gotify puts in Gotify's. A preset with even one
    // character changed matches none of the three and is kept.
    if (url.isEmpty() || isPreset) {
        form_.PushURLE->setText(preset);
    }
}

} // namespace zorvanta::app
