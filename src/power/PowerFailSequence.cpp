/*
 * Decides what happens when the mains fail and the battery runs down, but performs nothing itself:
 * Handle takes one event with the current time and returns the queued actions for the caller to
 * carry out. An outage delay, a low battery, a short runtime or silence while on battery arms the
 * Delay timer, whose tick starts the path of external program, logind's permission, wait for the
 * secondaries and request. Returning mains drop that path until the request is out, but not
 * afterwards. Timer ticks and logind answers can arrive late, so an armed bit per timer and a
 * running call number tell current events from stale ones.
 */
#include "PowerFailSequence.h"

#include "Overloaded.h"

#include <utility>

namespace zorvanta::power {

namespace {

// The enumerator's value is its bit in armed_, and onClose casts numbers back to timers, so the
// values must run from 0 to kSequenceTimerCount - 1 without gaps.
std::size_t index(SequenceTimer timer) {
    return static_cast<std::size_t>(timer);
}

// True while the sequence can still be dropped without trace at the UPS: the shutdown command and
// the request go out only in sendRequest, which leaves these states.
bool beforeRequest(PowerFailSequence::State state) {
    using State = PowerFailSequence::State;
    return state == State::RunningProgram || state == State::AskingPermission ||
           state == State::WaitingToAskAgain || state == State::WaitingForSecondaries;
}

// Cuts off the fraction instead of rounding: 2999 ms reads "2 s".
std::string seconds(std::chrono::milliseconds duration) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(duration).count()) +
           " s";
}

} // namespace

// The switch has no default, so a compiler can warn about an enumerator left out; the return after
// it serves values outside the enumeration.
std::string_view RequestName(PowerRequest request) {
    switch (request) {
    case PowerRequest::PowerOff:
        return "Shutdown";
    case PowerRequest::Suspend:
        return "Suspend";
    case PowerRequest::Hibernate:
        return "Hibernate";
    }
    return "Shutdown";
}

std::string_view StateName(PowerFailSequence::State state) {
    using State = PowerFailSequence::State;
    switch (state) {
    case State::Idle:
        return "Idle";
    case State::RunningProgram:
        return "RunningProgram";
    case State::AskingPermission:
        return "AskingPermission";
    case State::WaitingToAskAgain:
        return "WaitingToAskAgain";
    case State::WaitingForSecondaries:
        return "WaitingForSecondaries";
    case State::Requesting:
        return "Requesting";
    case State::UnderWay:
        return "UnderWay";
    case State::GoingDown:
        return "GoingDown";
    case State::Asleep:
        return "Asleep";
    case State::Closed:
        return "Closed";
    }
    return "Idle";
}

// The handlers queue their actions in out_, which is emptied at the start and handed over at the
// end, so each call returns just what its own event caused, in queued order. Once Closed, every
// event is ignored.
SequenceActions PowerFailSequence::Handle(const SequenceEvent& event, TimePoint now) {
    out_.clear();
    if (state_ == State::Closed) {
        return {};
    }
    // call_ goes up with each new call and whenever a sequence is dropped, given up or overtaken
    // by sleep. If call 3 is outstanding and the sequence is dropped, call_ becomes 4 and a late
    // answer to 3 no longer matches.
    const auto current = [this](int call) {
        return call == call_;
    };
    std::visit(Overloaded{
                   [&](const event::ReplyEvaluated& reply) { onReply(reply, now); },
                   [&](const event::TimerFired& fired) { onTimer(fired.timer, now); },
                   [&](const event::ProgramEnded&) {
                       if (state_ == State::RunningProgram) {
                           onProgramEnded(false);
                       }
                   },
                   [&](const event::LogindAnswered& answered) {
                       if (current(answered.call)) {
                           onAnswered(answered.answer);
                       }
                   },
                   [&](const event::LogindRefused& refused) {
                       if (current(refused.call)) {
                           onRefused(refused.reason);
                       }
                   },
                   [&](const event::LogindDidNotAnswer& late) {
                       if (current(late.call)) {
                           onNoAnswer();
                       }
                   },
                   [&](const event::SecondariesGone&) {
                       if (state_ == State::WaitingForSecondaries) {
                           stop(SequenceTimer::Secondaries);
                           sendRequest();
                       }
                   },
                   [&](const event::MonitoringStopped&) {
                       // A delay that runs goes on; only the silence is no longer watched.
                       stop(SequenceTimer::DeadTime);
                       // Marks the silence as already used, so replies without an answer raise no
                       // low battery until an answering one clears the flag.
                       silentLowTaken_ = true;
                   },
                   [&](const event::Sleep&) { onSleep(); },
                   [&](const event::Wake&) { onWake(); },
                   [&](const event::CloseRequested&) { onClose(); },
               },
               event);
    return std::exchange(out_, {});
}

// Takes both the polled replies and the silent one that onTimer makes up when DeadTime runs out.
// The order matters: silence returns early, so lastAnswer_ and the outage state change only on a
// real answer.
void PowerFailSequence::onReply(const event::ReplyEvaluated& reply, TimePoint now) {
    if (state_ == State::Asleep || state_ == State::GoingDown) {
        return;
    }
    const std::chrono::milliseconds deadTime = std::chrono::seconds(settings_.deadTimeSeconds);
    if (!reply.answering) {
        // Silence counts only during a known outage and once per silence. With a dead time of 30
        // s, 29 s without an answer does nothing and 30 s is taken as battery low.
        if (outage_ && !silentLowTaken_ && now - lastAnswer_ >= deadTime) {
            silentLowTaken_ = true;
            lowBattery("UPS on battery not answering for " + seconds(now - lastAnswer_) +
                       ": taken as battery low");
        }
        return;
    }
    // Ours was the countdown, and the cancel at the wake may have gone to a link not yet back.
    if (cancelOwed_) {
        if (reply.upsShutdownActive) {
            // Sent again at each answering reply that still shows the countdown; the first reply
            // without it settles the matter.
            out_.emplace_back(action::SendUpsCancel{});
        } else {
            cancelOwed_ = false;
        }
    }
    lastAnswer_ = now;
    silentLowTaken_ = false;
    if (!reply.mainsFailed && !reply.batteryLow) {
        endOutage();
        return;
    }
    if (reply.mainsFailed && !outage_) {
        startOutage();
    }
    if (outage_) {
        // Each answering reply during the outage starts the dead time afresh, so the timer runs
        // out only after a full interval without one.
        arm(SequenceTimer::DeadTime, deadTime);
    }
    if (reply.batteryLow) {
        lowBattery({});
        return;
    }
    // The comparison is strict and needs a runtime reading: with a minimum of 5 minutes, 299 s
    // triggers and 300 s does not.
    const bool runtimeLow = settings_.runtimeAction && reply.mainsFailed && reply.runtimeSeconds &&
                            *reply.runtimeSeconds < settings_.minRuntimeMinutes * 60;
    if (runtimeLow) {
        // Every low reading is passed on, but with an empty reason after the first, so the log
        // gets the line at most once per outage.
        lowBattery(runtimeLogged_
                       ? std::string{}
                       : "Runtime left " + std::to_string(*reply.runtimeSeconds) + " s, below " +
                             std::to_string(settings_.minRuntimeMinutes) + " min");
        runtimeLogged_ = true;
    }
}

void PowerFailSequence::startOutage() {
    outage_ = true;
    runtimeLogged_ = false;
    if (settings_.delayAction && state_ == State::Idle) {
        arm(SequenceTimer::Delay, DelayTriggerInterval(settings_.delaySeconds));
    }
}

// Called at every good reply, not only at the first after an outage, so it must do no harm when
// nothing is going on. stop queues nothing for a timer that is not armed.
void PowerFailSequence::endOutage() {
    outage_ = false;
    deferred_ = false;
    stop(SequenceTimer::Delay);
    stop(SequenceTimer::DeadTime);
    if (beforeRequest(state_)) {
        dropSequence();
    }
    // Triggers are accepted again only with mains back and no request still out. A request that is
    // Requesting or UnderWay keeps requestMade_, so a second outage cannot start another sequence
    // beside it.
    if (state_ == State::Idle) {
        givenUp_ = false;
        requestMade_ = false;
    }
}

// After a failed or completed attempt the same outage must not start another one; endOutage or
// onWake clears the two flags.
bool PowerFailSequence::triggersTaken() const {
    return !givenUp_ && !requestMade_ && state_ != State::Asleep && state_ != State::Closed;
}

// From Idle this arms the same Delay timer as the outage delay, now with 100 ms, so a low battery
// does not wait for a longer delay to run out. While a sequence is already on its way to the
// request, the trigger is only remembered in deferred_, which endSequence looks at.
void PowerFailSequence::lowBattery(std::string_view why) {
    if (!triggersTaken()) {
        return;
    }
    if (state_ == State::Idle) {
        if (!why.empty()) {
            log(std::string(why));
        }
        arm(SequenceTimer::Delay, kVoltageTriggerDelay);
    } else if (beforeRequest(state_)) {
        deferred_ = true;
    }
}

void PowerFailSequence::onTimer(SequenceTimer timer, TimePoint now) {
    // A tick of a timer that was stopped or never armed is stale.
    if (!armed(timer)) {
        return;
    }
    // Cleared before the handlers run, so that they can arm the same timer again and a later stop
    // does not ask for a timer that has already fired.
    armed_.reset(index(timer));
    switch (timer) {
    case SequenceTimer::Delay:
        if (state_ == State::Idle && triggersTaken()) {
            startSequence();
        }
        break;
    case SequenceTimer::Program:
        if (state_ == State::RunningProgram) {
            onProgramEnded(true);
        }
        break;
    case SequenceTimer::Logind:
        // One timer serves three waits: for the permission answer, for the pause before asking
        // again, and for the answer to the request. The state tells which one ended.
        if (state_ == State::WaitingToAskAgain) {
            askPermission();
        } else {
            onNoAnswer();
        }
        break;
    case SequenceTimer::Secondaries:
        if (state_ == State::WaitingForSecondaries) {
            sendRequest();
        }
        break;
    case SequenceTimer::Overdue:
        if (state_ == State::UnderWay) {
            log(std::string(RequestName(request_)) + " not done after " + seconds(kRequestOverdue) +
                ": monitoring goes on");
            giveUp();
        }
        break;
    case SequenceTimer::WakeWatch:
        if (state_ == State::Asleep) {
            log("No wake-up notice " + seconds(kLostWakeLimit) +
                " after the sleep notice: taken as awake");
            out_.emplace_back(action::ResumeWithoutNotice{});
            onWake();
        }
        break;
    case SequenceTimer::DeadTime:
        // A silent reply goes through the same check as a polled one, so the timer and the polling
        // cannot both take one silence as battery low.
        event::ReplyEvaluated silence;
        silence.answering = false;
        onReply(silence, now);
        break;
    }
}

// Triggers that came before the start are used up by it, so deferred_ then records only those
// arriving during the run. Without a program the sequence goes straight on to the action, within
// the same event.
void PowerFailSequence::startSequence() {
    deferred_ = false;
    noAnswerLogged_ = false;
    stop(SequenceTimer::Delay);
    if (settings_.runProgram) {
        out_.emplace_back(
            action::AboutToAct{ActionPlan{true, std::nullopt, ActionPlan::SystemStep::None}});
        out_.emplace_back(action::RunProgram{});
        arm(SequenceTimer::Program, std::chrono::seconds(settings_.programTimeLimitSeconds));
        state_ = State::RunningProgram;
        return;
    }
    afterProgram();
}

// Reached by the program's end or by its time limit, whichever comes first. The state then moves
// on, so the other one finds RunningProgram gone and is ignored.
void PowerFailSequence::onProgramEnded(bool ranOutOfTime) {
    stop(SequenceTimer::Program);
    if (ranOutOfTime) {
        log("External program still running after " +
            std::to_string(settings_.programTimeLimitSeconds) +
            " s: left running, the power-fail action goes on");
    }
    afterProgram();
}

PowerRequest PowerFailSequence::chosenRequest() const {
    switch (settings_.action) {
    case PowerFailAction::Suspend:
        return PowerRequest::Suspend;
    case PowerFailAction::Hibernate:
        return PowerRequest::Hibernate;
    case PowerFailAction::Shutdown:
    case PowerFailAction::Nothing:
        break;
    }
    return PowerRequest::PowerOff;
}

void PowerFailSequence::afterProgram() {
    // The settings as they are now: the user may have changed them while the program ran.
    if (settings_.action == PowerFailAction::Nothing) {
        endSequence();
        return;
    }
    request_ = chosenRequest();
    askPermission();
}

// Each question gets its own number, so when logind is asked again, a late answer to the earlier
// question is dropped.
void PowerFailSequence::askPermission() {
    ++call_;
    out_.emplace_back(action::AskPermission{request_, call_});
    arm(SequenceTimer::Logind, kLogindCallLimit);
    state_ = State::AskingPermission;
}

void PowerFailSequence::onAnswered(const std::string& answer) {
    switch (state_) {
    case State::AskingPermission:
    // Until the question is repeated, call_ is unchanged, so an answer arriving during the pause
    // still counts and ends the pause.
    case State::WaitingToAskAgain:
        stop(SequenceTimer::Logind);
        if (answer == "yes") {
            afterPermission();
        } else {
            log(std::string(RequestName(request_)) + " not allowed: " + answer);
            giveUp();
        }
        break;
    case State::Requesting:
    case State::UnderWay:
        stop(SequenceTimer::Logind);
        // An accepted power-off ends in GoingDown with no Overdue timer, since nothing is left to
        // wait for. A suspend or hibernate answered while already UnderWay keeps the Overdue time
        // that is running.
        if (request_ == PowerRequest::PowerOff) {
            stop(SequenceTimer::Overdue);
            state_ = State::GoingDown;
        } else if (state_ == State::Requesting) {
            // Taken: the sleep notice follows, or the request counts as not done.
            arm(SequenceTimer::Overdue, kRequestOverdue);
            state_ = State::UnderWay;
        }
        break;
    default:
        break;
    }
}

void PowerFailSequence::onRefused(const std::string& reason) {
    switch (state_) {
    case State::AskingPermission:
    case State::WaitingToAskAgain:
        log(std::string(RequestName(request_)) + " not allowed: " + reason);
        giveUp();
        break;
    case State::Requesting:
    case State::UnderWay:
        log(std::string(RequestName(request_)) + " refused: " + reason);
        giveUp();
        break;
    default:
        break;
    }
}

// The two silences are treated differently: a question can be repeated without effect, but a
// request may have been carried out already, so it is not sent twice and is watched through
// Overdue instead.
void PowerFailSequence::onNoAnswer() {
    if (state_ == State::AskingPermission) {
        stop(SequenceTimer::Logind);
        if (!noAnswerLogged_) {
            noAnswerLogged_ = true;
            log(std::string(RequestName(request_)) + ": logind did not answer within " +
                seconds(kLogindCallLimit) + ", asking again");
        }
        arm(SequenceTimer::Logind, kAskAgainInterval);
        state_ = State::WaitingToAskAgain;
    } else if (state_ == State::Requesting) {
        stop(SequenceTimer::Logind);
        log(std::string(RequestName(request_)) + " request not answered within " +
            seconds(kLogindCallLimit) + ": taken as under way");
        // The machine may stay up after all: it stays watched until then.
        if (pollingStopped_) {
            out_.emplace_back(action::StartPolling{});
            pollingStopped_ = false;
        }
        arm(SequenceTimer::Overdue, kRequestOverdue);
        state_ = State::UnderWay;
    }
}

void PowerFailSequence::afterPermission() {
    // Suspend never sends the UPS shutdown command, so the secondaries keep their supply and need
    // no notice. The other requests wait until the secondaries are gone or their time is up.
    if (request_ == PowerRequest::Suspend) {
        sendRequest();
        return;
    }
    forcedShutdown_ = true;
    out_.emplace_back(action::SetForcedShutdown{});
    arm(SequenceTimer::Secondaries, settings_.secondariesWait);
    state_ = State::WaitingForSecondaries;
}

// The order is part of the job: the plan is announced first, then the UPS gets its command while
// the link is still polled, and the system request comes last because the machine may go down on
// it.
void PowerFailSequence::sendRequest() {
    ActionPlan plan;
    plan.systemStep = request_ == PowerRequest::PowerOff    ? ActionPlan::SystemStep::Shutdown
                      : request_ == PowerRequest::Hibernate ? ActionPlan::SystemStep::Hibernate
                                                            : ActionPlan::SystemStep::Suspend;
    // A suspended computer would lose its memory when the output goes off.
    if (settings_.upsShutdown && request_ != PowerRequest::Suspend) {
        plan.upsCommand =
            UpsShutdownCommand(settings_.upsShutdownMinutes, settings_.upsRestartMinutes);
    }
    out_.emplace_back(action::AboutToAct{plan});
    if (plan.upsCommand) {
        out_.emplace_back(action::SendUpsShutdown{*plan.upsCommand});
        upsShutdownSent_ = true;
        // This countdown is wanted. A cancel still owed from an earlier wake would otherwise make
        // onReply call off the new one.
        cancelOwed_ = false;
    }
    if (request_ == PowerRequest::PowerOff) {
        out_.emplace_back(action::StopPolling{});
        pollingStopped_ = true;
    }
    ++call_;
    out_.emplace_back(action::Request{request_, call_});
    requestMade_ = true;
    arm(SequenceTimer::Logind, kLogindCallLimit);
    state_ = State::Requesting;
}

// For a sequence overtaken by returning mains or by sleep. Unlike giveUp it leaves givenUp_ alone,
// so the next outage triggers as usual, and it needs no UPS cancel because no command has been
// sent in these states.
void PowerFailSequence::dropSequence() {
    stop(SequenceTimer::Program);
    stop(SequenceTimer::Logind);
    stop(SequenceTimer::Secondaries);
    ++call_;
    if (forcedShutdown_) {
        out_.emplace_back(action::LiftForcedShutdown{});
        forcedShutdown_ = false;
    }
    state_ = State::Idle;
}

// Undoes what afterPermission and sendRequest set going. Each flag is cleared with its action, so
// calling this twice sends nothing twice.
void PowerFailSequence::callOff() {
    if (upsShutdownSent_) {
        out_.emplace_back(action::SendUpsCancel{});
        upsShutdownSent_ = false;
    }
    if (forcedShutdown_) {
        out_.emplace_back(action::LiftForcedShutdown{});
        forcedShutdown_ = false;
    }
    if (pollingStopped_) {
        out_.emplace_back(action::StartPolling{});
        pollingStopped_ = false;
    }
}

// For a request that was refused, not allowed or overdue. The new call number shuts out late
// answers, and givenUp_ blocks further triggers for the rest of the outage.
void PowerFailSequence::giveUp() {
    callOff();
    stop(SequenceTimer::Program);
    stop(SequenceTimer::Logind);
    stop(SequenceTimer::Secondaries);
    stop(SequenceTimer::Overdue);
    stop(SequenceTimer::Delay);
    ++call_;
    givenUp_ = true;
    deferred_ = false;
    state_ = State::Idle;
}

// Reached when the chosen action is Nothing. A battery low reported while the program ran starts a
// new sequence after 100 ms; the state must be Idle by then, or the Delay tick would be ignored.
void PowerFailSequence::endSequence() {
    state_ = State::Idle;
    if (deferred_ && triggersTaken()) {
        arm(SequenceTimer::Delay, kVoltageTriggerDelay);
    }
    deferred_ = false;
}

void PowerFailSequence::onSleep() {
    if (state_ == State::GoingDown || state_ == State::Asleep) {
        return;
    }
    // Nothing set going before the sleep acts after it.
    stop(SequenceTimer::Delay);
    stop(SequenceTimer::DeadTime);
    deferred_ = false;
    // The outage is forgotten because its clock stood still with the machine: after the wake,
    // silence counts only once a fresh reply has shown the mains failed.
    outage_ = false;
    if (beforeRequest(state_)) {
        dropSequence();
    }
    // A request that is out stays what it was: the wake decides.
    stop(SequenceTimer::Logind);
    stop(SequenceTimer::Overdue);
    ++call_;
    arm(SequenceTimer::WakeWatch, kLostWakeLimit);
    state_ = State::Asleep;
}

// Idle is accepted as well as Asleep, since the real notice may come after WakeWatch has already
// taken the machine as awake. In that case the flags are clear and little more than StartPolling
// is repeated.
void PowerFailSequence::onWake() {
    if (state_ != State::Asleep && state_ != State::Idle) {
        return;
    }
    stop(SequenceTimer::WakeWatch);
    if (upsShutdownSent_) {
        out_.emplace_back(action::SendUpsCancel{});
        upsShutdownSent_ = false;
        // onReply checks later whether this cancel took effect and repeats it if the countdown
        // still shows.
        cancelOwed_ = true;
    }
    if (forcedShutdown_) {
        out_.emplace_back(action::LiftForcedShutdown{});
        forcedShutdown_ = false;
    }
    // However the sleep came and whatever was stopped before it, polling resumes.
    out_.emplace_back(action::StartPolling{});
    pollingStopped_ = false;
    outage_ = false;
    givenUp_ = false;
    requestMade_ = false;
    silentLowTaken_ = false;
    state_ = State::Idle;
}

void PowerFailSequence::onClose() {
    // A request that is out belongs to the system's own shutdown now, which may be the very
    // reason for this close: the UPS and the other systems are left as they were told.
    const bool requestOut = state_ == State::Requesting || state_ == State::UnderWay ||
                            state_ == State::GoingDown || state_ == State::Asleep;
    if (!requestOut && forcedShutdown_) {
        out_.emplace_back(action::LiftForcedShutdown{});
        forcedShutdown_ = false;
    }
    for (std::size_t timer = 0; timer < kSequenceTimerCount; ++timer) {
        stop(static_cast<SequenceTimer>(timer));
    }
    state_ = State::Closed;
}

bool PowerFailSequence::armed(SequenceTimer timer) const {
    return armed_.test(index(timer));
}

// Arming a running timer queues no StopTimer first, so the receiver has to let the new interval
// replace the old one; DeadTime relies on this at each reply.
void PowerFailSequence::arm(SequenceTimer timer, std::chrono::milliseconds after) {
    armed_.set(index(timer));
    out_.emplace_back(action::ArmTimer{timer, after});
}

// Safe to call for a timer that is not running, which lets the callers stop whole groups without
// checking the state.
void PowerFailSequence::stop(SequenceTimer timer) {
    if (armed(timer)) {
        armed_.reset(index(timer));
        out_.emplace_back(action::StopTimer{timer});
    }
}

void PowerFailSequence::log(std::string line) {
    out_.emplace_back(action::Log{std::move(line)});
}

} // namespace zorvanta::power
