/*
 * Sends status reports as LAN messages, on a timer or at the press of a button. Both ways build
 * the text from the form's current readings and meet in StartLANSend, which hands the sending to a
 * worker and shows the outcome in the status bar when it ends. Nothing here waits for an earlier
 * send, so several can run at once.
 */
#include "LANReportsBinder.h"

#include "Clock.h"
#include "LanSender.h"
#include "MainForm.h"
#include "ReportText.h"
#include "SnapshotReader.h"
#include "UpDown.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QToolButton>

namespace zorvanta::app {

namespace {
constexpr int kMillisecondsPerMinute = 60000;
} // namespace

LANReportsBinder::LANReportsBinder(TMainForm& form, const platform::Clock& clock,
                                   platform::Messenger* messenger, bool modernPlatform,
                                   QObject* parent)
    : QObject(parent), form_(form), clock_(clock), messenger_(messenger),
      modernPlatform_(modernPlatform), workers_([] { QApplication::restoreOverrideCursor(); }) {
    // Only the interval is set here; the timer starts when LANReportsCB is ticked.
    LANReportsTimer.setInterval(kDefaultIntervalMs);
    connect(&LANReportsTimer, &QTimer::timeout, this, &LANReportsBinder::LANReportsTimerTimer);
    connect(form_.LANReportsCB, &QCheckBox::toggled, this, &LANReportsBinder::LANReportsCBClick);
    connect(form_.LANDelayUD, &UpDown::clicked, this, &LANReportsBinder::LANDelayUDClick);
    connect(form_.LANRepSB, &QToolButton::clicked, this, &LANReportsBinder::LANRepSBClick);
}

void LANReportsBinder::SendLANReport() {
    StartLANSend(notify::BuildStatusReport(ReadSnapshotFromForm(form_).Readings, clock_.now(),
                                           form_.locale())
                     .Body);
}

void LANReportsBinder::StartLANSend(const QString& body) {
    // Qt stacks override cursors, so each send needs exactly one restore. With two sends running,
    // the wait cursor stays until both have ended.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The target name is read from its edit while the closure is built, on the calling thread, and
    // the body is copied, so the worker touches no widget. The closure ignores the flag it is
    // passed: a send that has begun runs to its end.
    workers_.Start(
        [messenger = messenger_, modern = modernPlatform_, target = form_.LANServerNameE->text(),
         body](const std::atomic<bool>&) {
            return notify::SendLANMessage(messenger, modern, target, body);
        },
        [this](const QString& statusText) {
            form_.SetStatusText(statusText);
            QApplication::restoreOverrideCursor();
            emit SendFinished(statusText);
        });
}

void LANReportsBinder::LANReportsCBClick() {
    if (form_.LANReportsCB->isChecked()) {
        // The first report goes out one full interval after the tick, not at once.
        LANReportsTimer.start();
    } else {
        LANReportsTimer.stop();
    }
}

// The position counts minutes: 5 gives 300000 ms. A stopped timer just keeps the new interval for
// its next start.
void LANReportsBinder::LANDelayUDClick() {
    // Setting the interval of a running timer starts its period anew.
    LANReportsTimer.setInterval(form_.LANDelayUD->position() * kMillisecondsPerMinute);
    if (LANReportsTimer.isActive()) {
        LANReportsTimer.start();
    }
}

void LANReportsBinder::LANReportsTimerTimer() {
    SendLANReport();
}

void LANReportsBinder::LANRepSBClick() {
    SendLANReport();
}

} // namespace zorvanta::app
