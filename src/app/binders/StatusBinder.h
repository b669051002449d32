#pragma once

#include "PowerFailSequence.h"
#include "StatusEvaluation.h"
#include "UpsState.h"

#include <QDateTime>
#include <QString>

namespace zorvanta::app {

class TMainForm;

// What an evaluation starts beyond the window: the power-fail policy and the event notices.
class EvaluationOutlets {
public:
    virtual ~EvaluationOutlets() = default;
    virtual void ArmDelayAction() = 0;
    virtual void TriggerVoltageAction() = 0;
    virtual void CancelPowerFailAction() = 0;
    // One event notice by e-mail, LAN message and/or push, built from the kind, text and event
    // time.
    virtual void SendEventNotice(const QString& kind, const QString& text,
                                 const QDateTime& eventTime, bool byEMail, bool byLAN,
                                 bool byPush) = 0;
};

// Applies each status evaluation to the main window: it reads the window's controls and the
// shared state, runs the rules, and shows what they decided, in their order.
class StatusBinder {
public:
    StatusBinder(TMainForm& form, monitoring::SharedUpsState& state, const platform::Clock& clock,
                 EvaluationOutlets& outlets);

    // The main thread's answer to every hand-off of the polling thread.
    void EvaluateStatus();
    // The main thread's answer to a poll that brought nothing to hand over.
    void PollWithoutReply();

    // The machine has woken from a sleep: the next power-fail reply starts an outage anew.
    void WokeUp() { monitoring::RecordWakeUp(memory_); }

    const monitoring::EvaluationMemory& memory() const { return memory_; }

    // What the last evaluation tells the power-fail sequence: a reply whose flags were not
    // evaluated (unreadable, zeros only) and a poll without a reply count as no answer.
    const power::event::ReplyEvaluated& LastReply() const { return lastReply_; }

private:
    monitoring::EvaluationInput readInput();
    void apply(const monitoring::EvaluationResult& result);
    void applyTrayIcon(const std::optional<int>& index);
    void run(const std::vector<monitoring::EvaluationAction>& actions);

    TMainForm& form_;
    monitoring::SharedUpsState& state_;
    const platform::Clock& clock_;
    EvaluationOutlets& outlets_;
    monitoring::EvaluationMemory memory_;
    power::event::ReplyEvaluated lastReply_;
};

} // namespace zorvanta::app
