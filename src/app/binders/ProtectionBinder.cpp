/*
 * Works out one protection state from a snapshot, the window's power-fail settings and the
 * system's answer for the chosen action. input() gathers these for both Evaluate() and
 * PolicyText(), so the state and the text rest on the same facts. After Attach(), a changed
 * setting or answer runs the republish callback, which is expected to lead back to Evaluate().
 * Evaluate() keeps the last state and emits Changed when the new one differs.
 */
#include "ProtectionBinder.h"

#include "MainForm.h"
#include "UpDown.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <mutex>

namespace zorvanta::app {

// Nothing is the result when NothingRB is checked and also when no button is.
power::PowerFailAction ChosenPowerFailAction(const TMainForm& form) {
    if (form.ShutdownRB->isChecked()) {
        return power::PowerFailAction::Shutdown;
    }
    if (form.SleepRB->isChecked()) {
        return power::PowerFailAction::Suspend;
    }
    if (form.HibernateRB->isChecked()) {
        return power::PowerFailAction::Hibernate;
    }
    return power::PowerFailAction::Nothing;
}

ProtectionBinder::ProtectionBinder(TMainForm& form, monitoring::SharedUpsState& state,
                                   ActionPermissionWatch& permission,
                                   std::function<bool()> serviceOwnsUps, QObject* parent)
    : QObject(parent), form_(form), state_(state), permission_(permission),
      serviceOwnsUps_(std::move(serviceOwnsUps)) {}

// Call once: a second call would connect everything again, and one change would then republish
// twice.
void ProtectionBinder::Attach(std::function<void()> republish) {
    republish_ = std::move(republish);
    const auto settingChanged = [this] {
        if (republish_) {
            republish_();
        }
    };
    // A new action is asked about at once; the answer's change publishes.
    for (QRadioButton* action :
         {form_.ShutdownRB, form_.SleepRB, form_.HibernateRB, form_.NothingRB}) {
        // Going from Shutdown to Sleep toggles both buttons. The one being released is ignored, so
        // the permission is asked for once.
        connect(action, &QRadioButton::toggled, this, [this](bool checked) {
            if (checked) {
                permission_.Check();
            }
        });
    }
    for (QCheckBox* trigger : {form_.DelayCB, form_.MinVoltageCB, form_.MinRuntimeCB}) {
        connect(trigger, &QCheckBox::toggled, this, settingChanged);
    }
    // Announced before the position is taken: evaluated once it is.
    connect(form_.DelayUD, &UpDown::changing, this, settingChanged, Qt::QueuedConnection);
    connect(form_.MinRuntimeUD, &UpDown::changing, this, settingChanged, Qt::QueuedConnection);
    connect(form_.MinVoltageE, &QLineEdit::textChanged, this, settingChanged);
    connect(&permission_, &ActionPermissionWatch::AnswerChanged, this, settingChanged);
}

power::ProtectionInput ProtectionBinder::input(const monitoring::ReadingsSnapshot& snapshot) const {
    power::ProtectionInput input;
    {
        // The lock covers this one flag; the snapshot and the widgets are read outside it.
        const std::lock_guard lock(state_.DataZRVTMutex);
        input.MonitoringActive = state_.MonitoringActive;
    }
    switch (snapshot.Link) {
    case monitoring::LinkKind::None:
        input.Source = power::UpsSource::None;
        break;
    case monitoring::LinkKind::Usb:
    case monitoring::LinkKind::Com:
        input.Source = power::UpsSource::Local;
        break;
    case monitoring::LinkKind::Remote:
        // A remote link alone does not tell whose UPS it is, so the callback decides between
        // Service and Remote. It is called without a check and must not be empty.
        input.Source = serviceOwnsUps_() ? power::UpsSource::Service : power::UpsSource::Remote;
        break;
    }
    input.Answering = !snapshot.NotAnswering;
    input.Action = ChosenPowerFailAction(form_);
    input.DelayAction = form_.DelayCB->isChecked();
    input.DelaySeconds = form_.DelayUD->position();
    input.VoltageAction = form_.MinVoltageCB->isChecked();
    input.MinimumVoltage = form_.MinVoltageE->text();
    input.RuntimeAction = form_.MinRuntimeCB->isChecked();
    input.MinimumRuntimeMinutes = form_.MinRuntimeUD->position();
    // An answer about another action than the one now chosen does not count.
    if (permission_.AskedAction() == input.Action) {
        // Otherwise SystemAnswer keeps its default. With Hibernate chosen and the last answer
        // still about Suspend, that answer is not carried over.
        input.SystemAnswer = permission_.Answer();
    }
    return input;
}

QString ProtectionBinder::PolicyText(const monitoring::ReadingsSnapshot& snapshot) const {
    return power::PowerFailPolicyText(input(snapshot));
}

power::ProtectionState ProtectionBinder::Evaluate(const monitoring::ReadingsSnapshot& snapshot) {
    const power::ProtectionState state = power::EvaluateProtection(input(snapshot));
    // evaluated_ makes the first result be announced even if it equals the default state. current_
    // is set before the signal, so a slot calling Current() gets the new state.
    if (!evaluated_ || state != current_) {
        evaluated_ = true;
        current_ = state;
        emit Changed(current_);
    }
    return current_;
}

} // namespace zorvanta::app
