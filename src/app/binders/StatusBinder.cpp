/*
 * Carries a poll's outcome from the shared state through the evaluation rules into the window.
 * Each pass gathers an input from the mutex-guarded state and the controls, lets the rules decide,
 * records a summary for the power-fail sequence, and then applies the decision. The rules keep
 * what they must remember between passes in memory_, which both kinds of pass share. Actions such
 * as balloons, log lines, policy calls and notices are run in the order the rules list them.
 */
#include "StatusBinder.h"

#include "LedBar.h"
#include "MainForm.h"
#include "Overloaded.h"
#include "UpDown.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <mutex>

namespace zorvanta::app {

namespace {

QSystemTrayIcon::MessageIcon trayIcon(monitoring::BalloonIcon icon) {
    return icon == monitoring::BalloonIcon::Warning ? QSystemTrayIcon::Warning
                                                    : QSystemTrayIcon::Information;
}

// An absent text leaves the label as it was, while a present but empty one clears it. The overload
// for edits works the same way.
void setIfPresent(QLabel* label, const std::optional<QString>& text) {
    if (text) {
        label->setText(*text);
    }
}

void setIfPresent(QLineEdit* edit, const std::optional<QString>& text) {
    if (text) {
        edit->setText(*text);
    }
}

} // namespace

StatusBinder::StatusBinder(TMainForm& form, monitoring::SharedUpsState& state,
                           const platform::Clock& clock, EvaluationOutlets& outlets)
    : form_(form), state_(state), clock_(clock), outlets_(outlets) {}

// The summary in lastReply_ is rebuilt from defaults and completed before apply runs the actions,
// so an outlet called from there that asks for LastReply sees this reply and not the one before.
void StatusBinder::EvaluateStatus() {
    const monitoring::EvaluationInput input = readInput();
    const monitoring::EvaluationResult result =
        monitoring::EvaluateStatus(input, memory_, clock_, form_.locale());
    lastReply_ = power::event::ReplyEvaluated{};
    lastReply_.answering = result.UPSStatusCBChecked.has_value();
    if (result.UPSStatusCBChecked) {
        const auto& flags = *result.UPSStatusCBChecked;
        // Flag 0 is the one shown in UPSStatusCB1 and flag 6 the one in UPSStatusCB7. With both
        // set, a local UPS reports failed mains and an active shutdown, a remote one only the
        // failed mains.
        lastReply_.mainsFailed = flags[0];
        // The countdown flag of a remote UPS is its server's forced shut-down, a trigger.
        lastReply_.upsShutdownActive = !input.Stream.Remote && flags[6];
        // Low battery is taken from the rules' decision, not from a status flag. This loop only
        // looks for the call; it is carried out later, in run.
        for (const monitoring::EvaluationAction& action : result.Actions) {
            const auto* call = std::get_if<monitoring::PolicyCall>(&action);
            if (call != nullptr && *call == monitoring::PolicyCall::TriggerVoltageAction) {
                lastReply_.batteryLow = true;
            }
        }
    }
    apply(result);
}

// Only the tray icon and the actions are applied here, so the reading fields keep the values of
// the last reply.
void StatusBinder::PollWithoutReply() {
    lastReply_ = power::event::ReplyEvaluated{};
    lastReply_.answering = false;
    const monitoring::PollWithoutReplyResult result =
        monitoring::EvaluatePollWithoutReply(readInput(), memory_, clock_);
    applyTrayIcon(result.TrayIconIndex);
    run(result.Actions);
}

// The mutex covers just the copy of the shared state. The controls belong to the main thread and
// need no lock, and the polling thread is not held up while the rules run.
monitoring::EvaluationInput StatusBinder::readInput() {
    monitoring::EvaluationInput input;
    {
        const std::lock_guard lock(state_.DataZRVTMutex);
        input.Stream = {state_.DataStream, state_.DataTime, state_.RemoteReading};
        input.MonitoringActive = state_.MonitoringActive;
        input.Q1Supported = state_.Q1Supported;
        input.QSSupported = state_.QSSupported;
    }
    input.FullBatteryVoltageUD = form_.FullBatteryVoltageUD->position();
    input.EmptyBatteryVoltageUD = form_.EmptyBatteryVoltageUD->position();
    input.MinVoltageE = form_.MinVoltageE->text();
    input.MinVoltageCB = form_.MinVoltageCB->isChecked();
    input.PowerFailCB = form_.PowerFailCB->isChecked();
    input.AVRCB = form_.AVRCB->isChecked();
    input.BatteryLowCB = form_.BatteryLowCB->isChecked();
    input.SMTPWarningsCB = form_.SMTPWarningsCB->isChecked();
    input.LANWarningsCB = form_.LANWarningsCB->isChecked();
    // Both the push switch and its warnings switch must be on; either one alone gives no push
    // warnings.
    input.PushWarnings = form_.PushCB->isChecked() && form_.PushWarningsCB->isChecked();
    return input;
}

// The fields are written before the tray icon and the actions, so a balloon or policy call finds
// the window already showing the reading that caused it.
void StatusBinder::apply(const monitoring::EvaluationResult& result) {
    form_.ProgressL->setText(result.ProgressL);
    setIfPresent(form_.TimeL, result.TimeL);
    setIfPresent(form_.ReportStringE, result.ReportStringE);

    // The order must match that of FieldEdits in the result, as the two are paired by index alone;
    // entry 0 goes to the input voltage. A result with more entries than this list would read past
    // its end.
    QLineEdit* const fieldEdits[] = {
        form_.IPVoltageE,   form_.IPFaultVoltageE, form_.OPVoltageE,   form_.OPCurrentE,
        form_.IPFrequencyE, form_.BatteryVoltageE, form_.TemperatureE, form_.UPSStatusE};
    for (std::size_t i = 0; i < result.FieldEdits.size(); ++i) {
        setIfPresent(fieldEdits[i], result.FieldEdits[i]);
    }

    setIfPresent(form_.BatteryChargeL, result.BatteryChargeL);
    if (result.BatteryChargeRL) {
        form_.BatteryChargeRL->setPosition(*result.BatteryChargeRL);
    }
    setIfPresent(form_.IPVoltageMinL, result.IPVoltageMinL);
    setIfPresent(form_.IPVoltageMaxL, result.IPVoltageMaxL);
    setIfPresent(form_.UPSModeL, result.UPSModeL);
    if (result.AVRModeL) {
        form_.AVRModeL->setText(result.AVRModeL->Text);
        form_.AVRModeL->setEnabled(result.AVRModeL->Enabled);
    }
    if (result.UPSStatusCBChecked) {
        QCheckBox* const boxes[] = {form_.UPSStatusCB1, form_.UPSStatusCB2, form_.UPSStatusCB3,
                                    form_.UPSStatusCB4, form_.UPSStatusCB5, form_.UPSStatusCB6,
                                    form_.UPSStatusCB7, form_.UPSStatusCB8};
        // Uses the same numbering as the snapshot reader, which reads these boxes back: flag i
        // belongs to box i + 1.
        for (std::size_t i = 0; i < result.UPSStatusCBChecked->size(); ++i) {
            boxes[i]->setChecked((*result.UPSStatusCBChecked)[i]);
        }
    }
    if (result.UPSStatusCB5Caption) {
        form_.UPSStatusCB5->setText(*result.UPSStatusCB5Caption);
    }
    applyTrayIcon(result.TrayIconIndex);
    run(result.Actions);

    // This handles pending events inside the current call, so it comes last, when nothing of the
    // result is left to apply.
    if (result.HandleWaitingMessages) {
        QCoreApplication::processEvents();
    }
}

// No index means no change: the tray keeps its present icon.
void StatusBinder::applyTrayIcon(const std::optional<int>& index) {
    if (index) {
        form_.SetTrayIconIndex(*index);
    }
}

// The visit needs a handler for every kind of action, so a new kind added to EvaluationAction does
// not compile until it is handled here.
void StatusBinder::run(const std::vector<monitoring::EvaluationAction>& actions) {
    for (const monitoring::EvaluationAction& action : actions) {
        std::visit(Overloaded{
                       [&](const monitoring::BalloonAction& balloon) {
                           form_.ShowBalloon(balloon.Title, balloon.Text, trayIcon(balloon.Icon));
                       },
                       [&](const monitoring::LogAction& log) {
                           form_.AppendLogLine(log.Text, log.EventTime);
                       },
                       [&](monitoring::PolicyCall call) {
                           // There is no default branch, so a new policy call without its own case
                           // would pass through here without effect.
                           switch (call) {
                           case monitoring::PolicyCall::ArmDelayAction:
                               outlets_.ArmDelayAction();
                               break;
                           case monitoring::PolicyCall::CancelPowerFailAction:
                               outlets_.CancelPowerFailAction();
                               break;
                           case monitoring::PolicyCall::TriggerVoltageAction:
                               outlets_.TriggerVoltageAction();
                               break;
                           }
                       },
                       [&](const monitoring::NoticeAction& notice) {
                           outlets_.SendEventNotice(notice.Kind, notice.Text, notice.EventTime,
                                                    notice.SendEMail, notice.SendLAN,
                                                    notice.SendPush);
                       },
                   },
                   action);
    }
}

} // namespace zorvanta::app
