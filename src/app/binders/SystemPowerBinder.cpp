/*
 * Connects the computer's power actions and sleep notices to the window and to the polling of the
 * UPS. The buttons lead to a shutdown, suspend or hibernation, each checked against the power
 * service first, and the power-fail sequence sends its requests through RequestPower instead.
 * Around a sleep, the suspend notice stops the report timers and locks the data mutex, and the
 * resume notice unlocks it. suspendHold_ records whether that lock is held, so each lock is
 * matched by one unlock.
 */
#include "SystemPowerBinder.h"

#include "Dialogs.h"
#include "MainForm.h"
#include "PowerFailSequence.h"
#include "PowerManagement.h"
#include "ProcessRunner.h"

#include <QCoreApplication>
#include <QLabel>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>

namespace zorvanta::app {

namespace {

// A reply as late as this still tells whether the request was taken.
constexpr std::chrono::milliseconds kRequestReplyLimit =
    power::kRequestOverdue + std::chrono::seconds(30);

} // namespace

SystemPowerBinder::SystemPowerBinder(TMainForm& form, SystemPowerServices services, QObject* parent)
    : QObject(parent), form_(form), services_(std::move(services)) {}

// A mutex must be unlocked by the thread that locked it, so this object has to be destroyed on the
// thread that served the suspend notice.
SystemPowerBinder::~SystemPowerBinder() {
    ReleaseSuspendHold();
    services_.power.ReleaseSleepDelay();
}

void SystemPowerBinder::Attach() {
    platform::PowerManagement& power = services_.power;
    // Without a reachable power service none of the actions could be carried out, and the
    // queries are not worth their time-outs.
    const bool available = power.isAvailable();
    // The && skips the query when the service cannot be reached, which leaves the button and the
    // matching radio button disabled.
    const bool suspend = available && power.IsPwrSuspendAllowed();
    const bool hibernate = available && power.IsPwrHibernateAllowed();
    const bool shutdown = available && power.IsPwrShutdownAllowed();
    form_.SleepSB->setEnabled(suspend);
    form_.SleepRB->setEnabled(suspend);
    form_.HibernateSB->setEnabled(hibernate);
    form_.HibernateRB->setEnabled(hibernate);
    form_.ShutdownSB->setEnabled(shutdown);
    form_.ShutdownRB->setEnabled(shutdown);

    connect(form_.SleepSB, &QToolButton::clicked, this, [this] { SuspendComputer(); });
    connect(form_.HibernateSB, &QToolButton::clicked, this, [this] { HibernateComputer(); });
    connect(form_.ShutdownSB, &QToolButton::clicked, this, [this] { ShutdownComputer(); });
    connect(form_.ExSB, &QToolButton::clicked, this, &SystemPowerBinder::ExSBClick);
    connect(&power, &platform::PowerManagement::PrepareForSleep, this,
            &SystemPowerBinder::PrepareForSleep);
    // Taken after the notice is connected, so that a sleep held back by the delay finds its
    // handler in place.
    if (available) {
        power.TakeSleepDelay();
    }
}

void SystemPowerBinder::ShutdownComputer() {
    if (!services_.power.IsPwrShutdownAllowed()) {
        return;
    }
    // The polling thread may be waiting for the mutex held since a suspend.
    ReleaseSuspendHold();
    services_.stopPolling([this] {
        // Remembers whether the program was closing already. If it was not, a refused power-off
        // sets CloseAllowed back to false and restarts polling; if it was, the flag stays true and
        // polling stays stopped.
        const bool closing = form_.CloseAllowed;
        form_.CloseAllowed = true;
        // The system ends the session next, and with it this program.
        QString error;
        if (!services_.power.PowerOff(error)) {
            // The machine stays on, so it stays watched over.
            form_.CloseAllowed = closing;
            logRefusal(QStringLiteral("Shutdown"), error);
            if (!closing) {
                services_.startPolling();
            }
        }
    });
}

// The log line and the stopping of the timers come before the request, because the machine may be
// asleep as soon as it is made.
void SystemPowerBinder::SuspendComputer() {
    if (services_.power.IsPwrSuspendAllowed()) {
        form_.AppendLogLine(QStringLiteral("Suspend Mode"));
        stopReportTimers();
        QString error;
        if (!services_.power.Suspend(error)) {
            logRefusal(QStringLiteral("Suspend"), error);
        }
    }
    QCoreApplication::processEvents();
}

void SystemPowerBinder::HibernateComputer() {
    if (!services_.power.IsPwrHibernateAllowed()) {
        return;
    }
    form_.AppendLogLine(QStringLiteral("Hibernate"));
    stopReportTimers();
    QString error;
    if (!services_.power.Hibernate(error)) {
        logRefusal(QStringLiteral("Hibernate"), error);
    }
    QCoreApplication::processEvents();
}

bool SystemPowerBinder::StartExternalProgram(std::function<void()> ended) {
    const QString path = ExternalProgram();
    QString error;
    if (!services_.processes.Start(path, std::move(ended), error)) {
        // With no program chosen the start fails without a log line; the caller still gets false.
        if (!path.isEmpty()) {
            form_.AppendLogLine(QStringLiteral("External program not started: ") + path + u' ' +
                                error);
        }
        return false;
    }
    return true;
}

// Unlike the button handlers, this does not ask whether the action is allowed; the outcome reaches
// the caller through done. Actions other than suspend and hibernation go straight to the request.
void SystemPowerBinder::RequestPower(platform::PowerAction action, platform::PowerCallDone done) {
    if (action == platform::PowerAction::Suspend) {
        form_.AppendLogLine(QStringLiteral("Suspend Mode"));
        stopReportTimers();
    } else if (action == platform::PowerAction::Hibernate) {
        form_.AppendLogLine(QStringLiteral("Hibernate"));
        stopReportTimers();
    }
    services_.power.Request(action, kRequestReplyLimit, std::move(done));
}

void SystemPowerBinder::ExSBClick() {
    const QString chosen = ModalDialogs::getOpenFileName(
        &form_, QStringLiteral("External Program Select..."), ExternalProgram(),
        QStringLiteral("Programs (*);;Shell scripts (*.sh)"));
    // A cancelled dialog returns an empty name, in which case the present path is set again
    // instead of being cleared.
    SetExternalProgram(chosen.isEmpty() ? ExternalProgram() : chosen);
}

void SystemPowerBinder::SetExternalProgram(const QString& path) {
    form_.SetExternalProgramName(path);
}

QString SystemPowerBinder::ExternalProgram() const {
    return form_.ExternalProgramName();
}

// The event is logged as at least four upper-case hex digits, so 18 appears as 0x0012. Events
// other than suspend and resume are logged and nothing more.
void SystemPowerBinder::WMPowerBroadcast(int event) {
    form_.AppendLogLine(QStringLiteral("WM_POWERBROADCAST 0x%1")
                            .arg(QString::number(event, 16).toUpper(), 4, u'0'));
    if (event == kSuspendEvent) {
        stopReportTimers();
        // A second suspend notice without a resume between must not lock again: this thread
        // already holds the mutex and would wait for itself.
        if (!suspendHold_) {
            // The polling thread now waits at its next access to the shared state.
            services_.state.DataZRVTMutex.lock();
            suspendHold_ = true;
        }
    } else if (event == kResumeEvent) {
        ReleaseSuspendHold();
        QCoreApplication::processEvents();
    }
}

// Does nothing when no hold is taken, so the resume, the shutdown and the destructor can each call
// it without checking first.
void SystemPowerBinder::ReleaseSuspendHold() {
    if (suspendHold_) {
        suspendHold_ = false;
        services_.state.DataZRVTMutex.unlock();
    }
}

// The order matters when going to sleep: the mutex is locked before the delay is released, since
// the system may sleep from that moment on. After waking, the delay is taken again so that the
// next sleep waits for its notice too.
void SystemPowerBinder::PrepareForSleep(bool suspending) {
    if (suspending) {
        WMPowerBroadcast(kSuspendEvent);
        // Everything is in place: the system may go to sleep now.
        services_.power.ReleaseSleepDelay();
    } else {
        WMPowerBroadcast(kResumeEvent);
        services_.power.TakeSleepDelay();
    }
}

void SystemPowerBinder::logRefusal(const QString& action, const QString& error) {
    form_.AppendLogLine(action + QStringLiteral(" refused: ") + error);
}

// The extra timers are kept as plain pointers and are not owned here, so each timer added must
// outlive its use in this loop.
void SystemPowerBinder::stopReportTimers() {
    services_.smtpReports.stop();
    services_.lanReports.stop();
    for (QTimer* timer : extraReportTimers_) {
        timer->stop();
    }
}

} // namespace zorvanta::app
