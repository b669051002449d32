#pragma once

#include "ReportText.h"
#include "SendWorkers.h"
#include "SmtpSender.h"

#include <QObject>
#include <QTimer>

namespace zorvanta::platform {
class Clock;
}

namespace zorvanta::app {

class TMainForm;

// The SMTP page: its report timer, its check boxes and button, and the e-mail sends, each on a
// worker thread of its own that touches no widget.
class SMTPReportsBinder : public QObject {
    Q_OBJECT

public:
    static constexpr int kDefaultIntervalMs = 1200000;

    SMTPReportsBinder(TMainForm& form, const platform::Clock& clock,
                      notify::SmtpTransport transport = {}, QObject* parent = nullptr);

    QTimer SMTPReportsTimer;

    // The page's settings as one send uses them.
    notify::SMTPSettings SettingsFromPage() const;

    void SendEMailReport();
    // Starts one send of report and returns at once.
    void StartEMailSend(notify::ReportText report);
    void SMTPReportsCBClick();
    void SMTPDelayUDClick();
    void SMTPReportsTimerTimer();
    void SendSMTPRepSBClick();

    int RunningSends() const { return workers_.Running(); }

signals:
    // A send has ended and its status text is shown.
    void SendFinished(const QString& statusText);

private:
    TMainForm& form_;
    const platform::Clock& clock_;
    notify::SmtpTransport transport_;
    SendWorkers workers_;
};

} // namespace zorvanta::app
