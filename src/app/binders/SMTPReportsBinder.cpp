#include "SMTPReportsBinder.h"

#include "Clock.h"
#include "MainForm.h"
#include "SnapshotReader.h"
#include "UpDown.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QToolButton>
#include <memory>
#include <optional>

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
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Written by the worker before it hands its status text over, read after.
    auto failure = std::make_shared<std::optional<QString>>();
    workers_.Start(
        [settings = SettingsFromPage(), report = std::move(report), transport = transport_,
         failure](const std::atomic<bool>& abandon) {
            const notify::SendOutcome outcome = notify::SendEMail(
                settings, report, QDateTime::currentDateTime(), transport, &abandon);
            if (outcome.Result != notify::SendOutcome::Kind::Sent) {
                *failure = outcome.ErrorText.isEmpty() ? outcome.StatusText() : outcome.ErrorText;
            }
            return outcome.StatusText();
        },
        [this, failure](const QString& statusText) {
            // The status bar keeps only the last text: a failed mail stays in the log.
            if (*failure) {
                form_.AppendWarningLine(QStringLiteral("The mail was not sent: ") + **failure);
            }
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
