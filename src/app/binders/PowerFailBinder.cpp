/*
 * Turns what happens outside (UPS replies, timer ticks, sleep, answers of the power service) into
 * events for the power-fail sequence, and the sequence's decisions into work. Events pass through
 * feed() into one queue. For each of them drain() gives the sequence the settings and time of the
 * moment and queues the actions it returns, and carryOut() performs these before the next event is
 * taken. busy_ keeps that loop from running inside itself, and paused_ holds both queues while the
 * polling is being stopped. Answers that arrive later come back as new events.
 */
#include "PowerFailBinder.h"

#include "MainForm.h"
#include "Overloaded.h"
#include "PowerManagement.h"
#include "ProtectionBinder.h"
#include "SystemPowerBinder.h"
#include "UpDown.h"

#include <QCheckBox>
#include <QPointer>
#include <mutex>

namespace zorvanta::app {

namespace {

// PowerOff leaves the switch and shares the last return, which is also the result for a value
// outside the three enumerators.
platform::PowerAction platformAction(power::PowerRequest request) {
    switch (request) {
    case power::PowerRequest::Suspend:
        return platform::PowerAction::Suspend;
    case power::PowerRequest::Hibernate:
        return platform::PowerAction::Hibernate;
    case power::PowerRequest::PowerOff:
        break;
    }
    return platform::PowerAction::PowerOff;
}

// The steady clock is not moved when the wall time is set, so the sequence's waits keep their
// length. The cast cuts off fractions: 1999.9 ms becomes 1999 ms.
power::TimePoint steadyNow() {
    return std::chrono::duration_cast<power::TimePoint>(
        std::chrono::steady_clock::now().time_since_epoch());
}

// A question not answered within the sequence's limit may still be answered a little later,
// and the late answer counts; a request's reply is awaited as long as it may be under way.
constexpr std::chrono::milliseconds kQuestionReplyLimit = 2 * power::kLogindCallLimit;

} // namespace

PowerFailBinder::PowerFailBinder(TMainForm& form, SystemPowerBinder& systemPower,
                                 monitoring::SharedUpsState& state, UpsExchange exchange,
                                 QObject* parent)
    : QObject(parent), form_(form), systemPower_(systemPower), state_(state),
      exchange_(std::move(exchange)), clock_(steadyNow) {
    // A timer's place in timers_ is the number of its SequenceTimer. DelayTimer() hands out
    // timers_[0], so Delay has to stay the enumerator with the value 0.
    for (std::size_t index = 0; index < timers_.size(); ++index) {
        QTimer& timer = timers_[index];
        timer.setSingleShot(true);
        // The sequence takes a tick as the time being up: it must not come early.
        timer.setTimerType(Qt::PreciseTimer);
        // The index is captured by value: the tick comes long after the loop has ended and must
        // still name its own timer.
        connect(&timer, &QTimer::timeout, this, [this, index] {
            feed(power::event::TimerFired{static_cast<power::SequenceTimer>(index)});
        });
    }
    connect(&systemPower_.Power(), &platform::PowerManagement::PrepareForSleep, this,
            &PowerFailBinder::PrepareForSleep);
}

// An empty step is allowed. Without `set` the sequence is told at once that the secondaries are
// gone, without `lift` nothing is lifted, and without `wait` the settings keep their default wait.
void PowerFailBinder::SetForcedShutdownSteps(std::function<void(std::function<void()> allGone)> set,
                                             std::function<void()> lift,
                                             std::function<std::chrono::milliseconds()> wait) {
    setForcedShutdown_ = std::move(set);
    liftForcedShutdown_ = std::move(lift);
    secondariesWait_ = std::move(wait);
}

void PowerFailBinder::DelayTimerTimer() {
    // Stopped first because this can be called before the timer has run out; its own tick would
    // otherwise feed a second TimerFired for the same delay.
    timers_[0].stop();
    feed(power::event::TimerFired{power::SequenceTimer::Delay});
}

void PowerFailBinder::ReplyEvaluated(const power::event::ReplyEvaluated& reply) {
    feed(reply);
}

void PowerFailBinder::MonitoringStopped() {
    feed(power::event::MonitoringStopped{});
}

void PowerFailBinder::CloseRequested() {
    feed(power::event::CloseRequested{});
}

void PowerFailBinder::PrepareForSleep(bool suspending) {
    if (suspending) {
        feed(power::event::Sleep{});
    } else {
        feed(power::event::Wake{});
    }
}

// Read anew for each event, so an edit on the page counts from the next event on. A timer already
// running keeps the period it was armed with until it is armed again.
power::SequenceSettings PowerFailBinder::readSettings() const {
    power::SequenceSettings settings;
    settings.delayAction = form_.DelayCB->isChecked();
    settings.delaySeconds = form_.DelayUD->position();
    settings.runtimeAction = form_.MinRuntimeCB->isChecked();
    settings.minRuntimeMinutes = form_.MinRuntimeUD->position();
    settings.runProgram = form_.ExCB->isChecked();
    settings.programTimeLimitSeconds = form_.ExTimeLimitUD->position();
    settings.action = ChosenPowerFailAction(form_);
    // A remote UPS belongs to its primary: this machine sends it no command.
    bool remote = false;
    {
        // Locked just for copying the flag; the widgets are read without holding up other users of
        // the data.
        const std::lock_guard lock(state_.DataZRVTMutex);
        remote = state_.RemoteLinkActive;
    }
    settings.upsShutdown = form_.UPSShutdownCB->isChecked() && !remote;
    settings.upsShutdownMinutes = form_.UPSShutdownUD->position();
    // With the box unticked, upsRestartMinutes keeps the default of SequenceSettings instead of
    // the position shown on the page.
    if (form_.UPSRestartCB->isChecked()) {
        settings.upsRestartMinutes = form_.UPSRestartUD->position();
    }
    settings.deadTimeSeconds = form_.DeadTimeUD->position();
    if (secondariesWait_) {
        settings.secondariesWait = secondariesWait_();
    }
    return settings;
}

// May be called from within an action, as when a program does not start. drain() then returns at
// once because busy_ is set, and the outer loop takes the event after the actions already queued.
void PowerFailBinder::feed(power::SequenceEvent event) {
    events_.push_back(std::move(event));
    drain();
}

void PowerFailBinder::drain() {
    if (busy_) {
        return;
    }
    busy_ = true;
    // Actions left over from a pause go before new events. If the sequence returned StopPolling
    // and then Request, the first pass ends at StopPolling and the Request is done here when
    // drain() runs again.
    carryOut();
    // While paused_ is set, events just collect in the queue; the sequence sees them after the
    // remaining actions are done.
    while (!paused_ && !events_.empty()) {
        const power::SequenceEvent event = std::move(events_.front());
        events_.pop_front();
        // Must come before Handle(), so that the event is judged by the settings as they are now.
        sequence_.Configure(readSettings());
        for (power::SequenceAction& action : sequence_.Handle(event, clock_())) {
            actions_.push_back(std::move(action));
        }
        carryOut();
        followCloseAllowed();
    }
    busy_ = false;
}

void PowerFailBinder::carryOut() {
    while (!paused_ && !actions_.empty()) {
        const power::SequenceAction action = std::move(actions_.front());
        actions_.pop_front();
        if (std::holds_alternative<power::action::StopPolling>(action)) {
            // The stop is bounded; what follows it waits until it is over.
            paused_ = true;
            // The queued call resumes on a later turn of this object's event loop, when busy_ has
            // been released. Were drain() called directly from a callback that came during
            // StopPolling(), it would return at once and the remaining actions could stay in the
            // queue.
            systemPower_.StopPolling([this] {
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        paused_ = false;
                        drain();
                    },
                    Qt::QueuedConnection);
            });
            return;
        }
        perform(action);
    }
}

// Has an overload for each kind of action. Those with a result to report hand it back through
// feed(), so that the sequence learns it as an event and not as a return value.
void PowerFailBinder::perform(const power::SequenceAction& action) {
    using namespace power::action;
    // The power service and the program runner outlive this binder: a reply or an end that
    // comes after it is gone finds nobody to tell.
    const QPointer<PowerFailBinder> self(this);
    std::visit(
        Overloaded{
            [&](const ArmTimer& arm) {
                // Arming a timer that already runs starts its period anew.
                timers_[static_cast<std::size_t>(arm.timer)].start(arm.after);
            },
            [&](const StopTimer& stop) { timers_[static_cast<std::size_t>(stop.timer)].stop(); },
            [&](const RunProgram&) {
                // If run 1 is still going when run 2 starts, programRun_ is 2. The late end of run
                // 1 then compares 1 with 2 and is dropped, so the sequence does not take run 2 for
                // ended.
                const int run = ++programRun_;
                const bool started = systemPower_.StartExternalProgram([self, run] {
                    PowerFailBinder* binder = self.data();
                    if (binder != nullptr && run == binder->programRun_) {
                        binder->feed(power::event::ProgramEnded{});
                    }
                });
                // A program that did not start is reported as ended, so the sequence can go on
                // without waiting for it.
                if (!started) {
                    feed(power::event::ProgramEnded{});
                }
            },
            [&](const AboutToAct& about) {
                if (beforeAction_) {
                    beforeAction_(about.plan);
                }
            },
            [&](const AskPermission& ask) {
                // The call number travels with the reply, so the sequence can tell which question
                // was answered even when the reply comes late.
                systemPower_.Power().AskAllowed(
                    platformAction(ask.request), kQuestionReplyLimit,
                    [self, call = ask.call](const platform::PowerCallOutcome& result) {
                        if (PowerFailBinder* binder = self.data()) {
                            binder->outcome(call, result);
                        }
                    });
            },
            [&](const SetForcedShutdown&) {
                if (setForcedShutdown_) {
                    setForcedShutdown_([this] { feed(power::event::SecondariesGone{}); });
                } else {
                    feed(power::event::SecondariesGone{});
                }
            },
            [&](const LiftForcedShutdown&) {
                if (liftForcedShutdown_) {
                    liftForcedShutdown_();
                }
            },
            [&](const SendUpsShutdown& shutdown) { sendUpsShutdown(shutdown.command); },
            [&](const SendUpsCancel&) { sendUpsCancel(); },
            // Carried out by carryOut(), which waits for it.
            [&](const StopPolling&) {},
            [&](const StartPolling&) { systemPower_.StartPolling(); },
            [&](const Request& request) {
                // The old value is saved once per power-off. If CloseAllowed was false, the first
                // request saves false and sets true; a second request saving again would store
                // that true, and the window would stay closable after the machine had stayed on.
                if (request.request == power::PowerRequest::PowerOff && !closeAllowedBySequence_) {
                    closeAllowedBefore_ = form_.CloseAllowed;
                    closeAllowedBySequence_ = true;
                    // Set before the request goes out, since the session may begin to end before
                    // the reply arrives.
                    form_.CloseAllowed = true;
                }
                systemPower_.RequestPower(
                    platformAction(request.request),
                    [self, call = request.call](const platform::PowerCallOutcome& result) {
                        if (PowerFailBinder* binder = self.data()) {
                            binder->outcome(call, result);
                        }
                    });
            },
            [&](const Log& log) { form_.AppendLogLine(QString::fromStdString(log.line)); },
            [&](const ResumeWithoutNotice&) { systemPower_.ResumeWithoutNotice(); },
        },
        action);
}

// The lock is held for the whole exchange: this call waits for whoever is using the data, and they
// wait until the exchange is over.
void PowerFailBinder::sendUpsShutdown(const std::string& command) {
    // The reply does not matter: the computer goes down either way.
    const std::lock_guard lock(state_.DataZRVTMutex);
    exchange_(command);
}

void PowerFailBinder::sendUpsCancel() {
    const std::lock_guard lock(state_.DataZRVTMutex);
    exchange_(power::kUpsCancelShutdownCommand);
}

// Passes the result on with its call number. Refused and Answered carry the service's text;
// NoAnswer has none to carry.
void PowerFailBinder::outcome(int call, const platform::PowerCallOutcome& result) {
    using Kind = platform::PowerCallOutcome::Kind;
    switch (result.kind) {
    case Kind::Answered:
        feed(power::event::LogindAnswered{call, result.text.toStdString()});
        break;
    case Kind::Refused:
        feed(power::event::LogindRefused{call, result.text.toStdString()});
        break;
    case Kind::NoAnswer:
        feed(power::event::LogindDidNotAnswer{call});
        break;
    }
}

// Runs after each event's actions. In the four states listed the machine is still on its way down
// and CloseAllowed is left alone. In another state the saved value goes back once, and clearing
// the flag lets a later power-off save afresh.
void PowerFailBinder::followCloseAllowed() {
    using State = power::PowerFailSequence::State;
    const State state = sequence_.CurrentState();
    const bool goingDown = state == State::Requesting || state == State::UnderWay ||
                           state == State::GoingDown || state == State::Closed;
    if (closeAllowedBySequence_ && !goingDown) {
        closeAllowedBySequence_ = false;
        form_.CloseAllowed = closeAllowedBefore_;
    }
}

} // namespace zorvanta::app
