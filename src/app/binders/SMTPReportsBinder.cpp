/*
 * Sends status reports by e-mail, on a repeating timer or at the press of a button, both along the
 * same path. The readings and the page's settings are collected on the window's thread, a worker
 * does the slow sending, and the status text comes back to the window. Each send sets one busy
 * pointer, which is given back when its result arrives or, failing that, when the workers are
 * destroyed.
 */
#include "SMTPReportsBinder.h"

#include "Clock.h"
#include "MainForm.h"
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

SMTPReportsBinder::SMTPReportsBinder(TMainForm& form, const platform::Clock& clock,
                                     notify::SmtpTransport transport, QObject* parent)
    : QObject(parent), form_(form), clock_(clock), transport_(std::move(transport)),
      workers_([] { QApplication::restoreOverrideCursor(); }) {
    // 1200000 ms are 20 minutes. The timer is not started here; ticking the box does that.
    SMTPReportsTimer.setInterval(kDefaultIntervalMs);
    connect(&SMTPReportsTimer, &QTimer::timeout, this, &SMTPReportsBinder::SMTPReportsTimerTimer);
    connect(form_.SMTPReportsCB, &QCheckBox::toggled, this, &SMTPReportsBinder::SMTPReportsCBClick);
    connect(form_.SMTPDelayUD, &UpDown::clicked, this, &SMTPReportsBinder::SMTPDelayUDClick);
    connect(form_.SendSMTPRepSB, &QToolButton::clicked, this,
            &SMTPReportsBinder::SendSMTPRepSBClick);
}

notify::SMTPSettings SMTPReportsBinder::SettingsFromPage() const {
    return notify::SMTPSettings{form_.SMTPHostE->text(),      form_.SMTPPortE->text(),
                                form_.SMTPLoginE->text(),     form_.SMTPPswE->text(),
                                form_.SMTPFromE->text(),      form_.SMTPMailE->text(),
                                form_.SMTPAuthCB->isChecked()};
}

void SMTPReportsBinder::SendEMailReport() {
    StartEMailSend(notify::BuildStatusReport(ReadSnapshotFromForm(form_).Readings, clock_.now(),
                                             form_.locale()));
}

void SMTPReportsBinder::StartEMailSend(notify::ReportText report) {
    // Qt stacks override cursors, so sends that overlap each need their own restore, and the
    // pointer stays busy until the last one ends.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    workers_.Start(
        [settings = SettingsFromPage(), report = std::move(report),
         transport = transport_](const std::atomic<bool>& abandon) {
            // Uses copies of the settings, report and transport, so edits on the page do not reach
            // a send under way.
            return notify::SendEMail(settings, report, QDateTime::currentDateTime(), transport,
                                     &abandon)
                .StatusText();
        },
        [this](const QString& statusText) {
            form_.SetStatusText(statusText);
            QApplication::restoreOverrideCursor();
            emit SendFinished(statusText);
        });
}

void SMTPReportsBinder::SMTPReportsCBClick() {
    if (form_.SMTPReportsCB->isChecked()) {
        // The first report comes one full interval after the tick, not at once.
        SMTPReportsTimer.start();
    } else {
        SMTPReportsTimer.stop();
    }
}

// The position counts minutes: 5 gives 5 * 60000 = 300000 ms.
void SMTPReportsBinder::SMTPDelayUDClick() {
    // Setting the interval of a running timer starts its period anew.
    SMTPReportsTimer.setInterval(form_.SMTPDelayUD->position() * kMillisecondsPerMinute);
    // Without this check an arrow click would start the reports while their box is unticked.
    if (SMTPReportsTimer.isActive()) {
        SMTPReportsTimer.start();
    }
}

void SMTPReportsBinder::SMTPReportsTimerTimer() {
    SendEMailReport();
}

void SMTPReportsBinder::SendSMTPRepSBClick() {
    SendEMailReport();
}

} // namespace zorvanta::app
