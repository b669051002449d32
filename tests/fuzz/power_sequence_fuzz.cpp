// Drives the power-fail sequence with a sequence of events and times read from the input, and
// checks the rules it keeps after every step. A broken rule aborts with the step that broke it.
//
// The input: a few bytes of settings, then steps of three bytes: what happens, a detail, and
// how much time passes first. Timers fire when they are due or later, never early (the binder's
// timers are precise), and stale ticks come of timers stopped or never armed; logind's replies
// name the last call or a stale one.

#include "PowerFailSequence.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <type_traits>

namespace {

using namespace zorvanta::power;
using State = PowerFailSequence::State;
using std::chrono::milliseconds;

// Hands out the input one byte at a time and gives zeros once it runs out, so an input cut off in
// the middle of a step still makes a complete step: a lone last byte of 9 becomes what 9, detail
// 0, pause 0. It keeps the caller's pointer without copying, so the data must outlive it.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

constexpr std::size_t kTimerCount = kSequenceTimerCount;

// Reports the broken rule with the step number and ends the process by abort, so nothing after a
// failed rule runs. The state shown is the one the caller passes in.
[[noreturn]] void broken(const char* rule, const char* what, int step, State state) {
    std::fprintf(stderr, "rule %s broken at step %d in %s: %s\n", rule, step,
                 std::string(StateName(state)).c_str(), what);
    std::abort();
}

// Takes exactly seven bytes, in this order, before the first step. A setting that reads one more
// byte shifts every step after it, so stored inputs change their meaning and the replay's seven
// leading bytes no longer line up.
SequenceSettings readSettings(Input& in) {
    SequenceSettings settings;
    const std::uint8_t flags = in.byte();
    settings.delayAction = (flags & 1U) != 0;
    settings.runtimeAction = (flags & 2U) != 0;
    settings.runProgram = (flags & 4U) != 0;
    // This bit counts the other way round: a flags byte of 0 leaves the UPS shutdown on while the
    // other three switches are off.
    settings.upsShutdown = (flags & 8U) == 0;
    // Bits 4 and 5 give 0 to 3 and the added 1 makes that 1 to 4, so the enumerator with value 0
    // is not reached from here.
    settings.action = static_cast<PowerFailAction>(1 + ((flags >> 4U) & 3U));
    // Steps of ten seconds from 10 to 200: a byte of 47 gives 47 % 20 = 7 and so 80 seconds.
    settings.delaySeconds = 10 + 10 * (in.byte() % 20);
    settings.minRuntimeMinutes = kMinRuntimeMinimum + in.byte() % kMinRuntimeMaximum;
    settings.programTimeLimitSeconds = kProgramTimeLimitMinimum + in.byte() % 200;
    settings.upsShutdownMinutes = 1 + in.byte() % 60;
    settings.deadTimeSeconds = kDeadTimeMinimum + in.byte() % 60;
    // From 0 to 29 seconds. With 0 the limit for the secondaries is due at the very moment it is
    // armed.
    settings.secondariesWait = std::chrono::seconds(in.byte() % 30);
    return settings;
}

// What the rules need to know, taken from the actions alone.
struct Model {
    // When each timer will fire, indexed by SequenceTimer; empty means not running. Arming sets an
    // entry, stopping or firing clears it.
    std::array<std::optional<TimePoint>, kTimerCount> due{};
    bool forcedShutdown = false;
    // True from the action that sends the UPS shutdown until the one that cancels it.
    bool upsShutdownPending = false;
    bool pollingStopped = false;
    // Call number of the latest question or power request, whichever came last. The simulated
    // replies of logind are numbered from it.
    int lastCall = 0;
    // One yes covers one request: it is cleared when a new question goes out and again when the
    // request is made.
    bool permitted = false;
    int questionCall = -1;
    int requestCall = -1;
    // The power request that was made and is not known to have ended. check() clears it when the
    // machine is back in a state without a request, but keeps it through the sleep that the
    // request may have caused.
    std::optional<PowerRequest> requestOut;
    TimePoint requestTime{0};
    // Counts up to the end of the outage, which is an answering reply with mains present and the
    // battery not low, or a wake.
    int requestsThisOutage = 0;
    bool refusedThisOutage = false;
    bool onBattery = false;
    // Monitoring runs: the silence of a UPS on battery is watched.
    bool watched = true;
    // Time of the last answering reply taken while awake; the dead time is measured from here.
    TimePoint lastAnswer{0};
};

class Run {
public:
    // The machine and the rules get the same settings, so the limits that check() works out are
    // the ones the machine was told to keep.
    explicit Run(const SequenceSettings& settings) : settings_(settings), machine_(settings) {}

    // Runs one event through the machine and then the rules. The state, the pending flag and
    // whether the timer was due are noted first, because Handle() changes the machine and check()
    // changes the model.
    void step(Input& in) {
        const std::uint8_t what = in.byte();
        const std::uint8_t detail = in.byte();
        // With the top bit clear this is 0 to 3175 ms in steps of 25. With it set, the low seven
        // bits are squared into seconds: 0x85 gives 25 seconds, 0xFF gives 16129, about four and a
        // half hours.
        const std::uint8_t pause = in.byte();
        // Mostly small steps, now and then minutes, so that every limit is passed sometimes.
        now_ += (pause & 0x80U) != 0 ? milliseconds(1000LL * (pause & 0x7FU) * (pause & 0x7FU))
                                     : milliseconds(25LL * pause);
        ++steps_;
        const State before = machine_.CurrentState();
        const bool pendingBefore = model_.upsShutdownPending;
        // This can move now_ forward to a timer's due time, so it has to come before now_ is
        // compared with the deadline or passed to Handle().
        const SequenceEvent event = makeEvent(what, detail);
        bool timerDue = false;
        if (const auto* fired = std::get_if<event::TimerFired>(&event)) {
            const auto& due = model_.due[static_cast<std::size_t>(fired->timer)];
            // Stays false for a stale tick, whose entry is empty. It must be worked out here,
            // since check() clears the entry of a fired timer.
            timerDue = due && *due <= now_;
        }
        const SequenceActions actions = machine_.Handle(event, now_);
        // Setting this environment variable prints each step with the time in milliseconds, the
        // state after it, and the event and actions as their positions in the variant types.
        // Reordering those types changes the printed numbers.
        if (std::getenv("POWER_SEQUENCE_TRACE") != nullptr) {
            std::fprintf(stderr, "%d t=%lld event %zu -> %s:", steps_,
                         static_cast<long long>(now_.count()), event.index(),
                         std::string(StateName(machine_.CurrentState())).c_str());
            for (const SequenceAction& action : actions) {
                std::fprintf(stderr, " %zu", action.index());
            }
            std::fprintf(stderr, "\n");
        }
        check(event, actions, before, pendingBefore, timerDue);
    }

private:
    // Picks the event by what % 16, which sets the weights: 4 in 16 are replies, 3 the next due
    // timer, 2 answers of logind, and one each goes to the other cases. It reads the model to know
    // which timers run and which call was last.
    SequenceEvent makeEvent(std::uint8_t what, std::uint8_t detail) {
        switch (what % 16) {
        case 0:
        case 1:
        case 2:
        case 3: {
            event::ReplyEvaluated reply;
            reply.answering = (detail & 1U) == 0;
            if (reply.answering) {
                reply.mainsFailed = (detail & 2U) != 0;
                // Needs both bits, so a quarter of the detail values give a low battery. The
                // replay's 0x0E is an answering reply with mains failed and battery low: bit 0
                // clear, bits 1, 2 and 3 set.
                reply.batteryLow = (detail & 0x0CU) == 0x0CU;
                reply.upsShutdownActive = (detail & 0x10U) != 0;
                if ((detail & 0x20U) != 0) {
                    // The top two bits give 0, 150, 300 or 450 seconds: 0xA0 gives 2 * 150 = 300.
                    // Without bit 0x20 the running time keeps its default.
                    reply.runtimeSeconds = (detail >> 6U) * 150;
                }
            }
            return reply;
        }
        case 4:
        case 5:
        case 6: {
            // The timer that is due first, at its time: the way timers really fire.
            std::optional<std::size_t> first;
            for (std::size_t i = 0; i < kTimerCount; ++i) {
                // The strict comparison lets the timer with the lower index go first when two are
                // due at the same time.
                if (model_.due[i] && (!first || *model_.due[i] < *model_.due[*first])) {
                    first = i;
                }
            }
            if (first) {
                // Time jumps forward to a later deadline but never back: at 1000 ms, a timer due
                // at 5000 fires at 5000, and one due at 400 fires late, at 1000.
                now_ = std::max(now_, *model_.due[*first]);
                return event::TimerFired{static_cast<SequenceTimer>(*first)};
            }
            return event::TimerFired{static_cast<SequenceTimer>(detail % kTimerCount)};
        }
        case 7: {
            // A stale tick: of a timer that was stopped or never armed. Ticks never come early.
            const std::size_t index = detail % kTimerCount;
            // A running timer must not tick here, as that could be before its time, so the step
            // becomes the end of the program instead.
            if (!model_.due[index]) {
                return event::TimerFired{static_cast<SequenceTimer>(index)};
            }
            return event::ProgramEnded{};
        }
        case 8:
            return event::ProgramEnded{};
        case 9:
        case 10: {
            static constexpr std::array<const char*, 5> answers{"yes", "no", "challenge", "na",
                                                                "yes"};
            // Bit 7 picks the call and the bits above bit 0 pick the answer: 0x04 gives index 2,
            // "challenge". "yes" stands in the list twice, which makes it more frequent than the
            // others.
            return event::LogindAnswered{callFor(detail), answers[(detail >> 1U) % answers.size()]};
        }
        case 11:
            return event::LogindRefused{callFor(detail), "Interactive authentication required."};
        case 12:
            return event::LogindDidNotAnswer{callFor(detail)};
        case 13:
            // Only 24 of the 256 values stop monitoring. After that the model expects no watch on
            // a silent UPS until the next answering reply.
            if (detail < 24) {
                return event::MonitoringStopped{};
            }
            return event::SecondariesGone{};
        case 14:
            return (detail & 1U) != 0 ? SequenceEvent{event::Sleep{}} : event::Wake{};
        default:
            if (detail < 16) {
                return event::CloseRequested{};
            }
            event::ReplyEvaluated onBattery;
            onBattery.mainsFailed = true;
            return onBattery;
        }
    }

    // Bit 7 names the call before the last one, a reply that comes too late and must not be taken
    // for the current call.
    int callFor(std::uint8_t detail) const {
        return (detail & 0x80U) != 0 ? model_.lastCall - 1 : model_.lastCall;
    }

    bool has(const SequenceActions& actions, auto predicate) const {
        for (const SequenceAction& action : actions) {
            if (predicate(action)) {
                return true;
            }
        }
        return false;
    }
    template <class Kind> bool hasKind(const SequenceActions& actions) const {
        return has(actions, [](const SequenceAction& action) {
            return std::holds_alternative<Kind>(action);
        });
    }

    // Works in three stages whose order matters: the event updates the model, then the actions are
    // checked and applied one by one, then the new state is held against the result. Rules on a
    // single action therefore see the effect of the event and of the actions before it.
    void check(const SequenceEvent& event, const SequenceActions& actions, State before,
               bool pendingBefore, bool timerDue) {
        const auto fail = [&](const char* rule, const char* what) {
            broken(rule, what, steps_, machine_.CurrentState());
        };
        if (before == State::Closed && !actions.empty()) {
            fail("close", "actions after the close");
        }
        const auto* reply = std::get_if<event::ReplyEvaluated>(&event);
        const auto* answered = std::get_if<event::LogindAnswered>(&event);
        const auto* refused = std::get_if<event::LogindRefused>(&event);
        const auto* late = std::get_if<event::LogindDidNotAnswer>(&event);
        const auto* fired = std::get_if<event::TimerFired>(&event);
        // The wake-up notice, or the running time that shows it was lost.
        const bool wake = std::holds_alternative<event::Wake>(event) ||
                          (fired != nullptr && fired->timer == SequenceTimer::WakeWatch &&
                           before == State::Asleep);
        const bool close = std::holds_alternative<event::CloseRequested>(event);
        // An answer still counts while the machine waits to ask again, as long as it names the
        // latest question.
        const bool asking = before == State::AskingPermission || before == State::WaitingToAskAgain;
        const bool requesting = before == State::Requesting || before == State::UnderWay;
        const bool awake =
            before != State::Asleep && before != State::GoingDown && before != State::Closed;
        // Together with overdue and wake, this is what permits lifting FSD or cancelling the UPS
        // shutdown while a request is out.
        const bool requestRefused =
            refused != nullptr && requesting && refused->call == model_.requestCall;
        const bool overdue = model_.requestOut && now_ - model_.requestTime >= kRequestOverdue;
        if (fired != nullptr) {
            // Cleared before the actions are applied, so that a timer armed again in the same step
            // keeps its new deadline.
            model_.due[static_cast<std::size_t>(fired->timer)].reset();
        }

        if (std::holds_alternative<event::MonitoringStopped>(event) && awake) {
            model_.watched = false;
        }
        if (reply != nullptr && reply->answering && awake) {
            model_.watched = true;
            // Mains present with a low battery takes neither branch: the outage is not over, and
            // onBattery stays as it was.
            if (!reply->mainsFailed && !reply->batteryLow) {
                model_.requestsThisOutage = 0;
                model_.refusedThisOutage = false;
                model_.onBattery = false;
            } else if (reply->mainsFailed) {
                model_.onBattery = true;
            }
            model_.lastAnswer = now_;
        }
        if (std::holds_alternative<event::Sleep>(event) && awake) {
            model_.onBattery = false;
        }
        // A wake notice while Idle starts afresh too, so a new question and a new request are
        // allowed afterwards.
        if (wake && (before == State::Asleep || before == State::Idle)) {
            model_.requestsThisOutage = 0;
            model_.refusedThisOutage = false;
            model_.onBattery = false;
        }
        if (answered != nullptr && asking && answered->call == model_.questionCall) {
            // Every other answer, "challenge" and "na" included, is a refusal that lasts for the
            // rest of the outage.
            if (answered->answer == "yes") {
                model_.permitted = true;
            } else {
                model_.refusedThisOutage = true;
            }
        }
        // Comparing with the last call covers a refused question and a refused power request
        // alike.
        if (refused != nullptr && (asking || requesting) && refused->call == model_.lastCall) {
            model_.refusedThisOutage = true;
        }

        bool sawLowArm = false;
        // Goes by index because the UPS shutdown has to look at the actions that follow it.
        for (std::size_t index = 0; index < actions.size(); ++index) {
            const SequenceAction& action = actions[index];
            if (const auto* arm = std::get_if<action::ArmTimer>(&action)) {
                // Zero is allowed, since the wait for secondaries can be 0 seconds; a negative
                // time or more than four hours is not.
                if (arm->after < milliseconds(0) || arm->after > std::chrono::hours(4)) {
                    fail("d", "a timer without a sensible bound");
                }
                model_.due[static_cast<std::size_t>(arm->timer)] = now_ + arm->after;
                if (arm->timer == SequenceTimer::Delay && arm->after == kVoltageTriggerDelay &&
                    fired == nullptr) {
                    sawLowArm = true;
                }
            } else if (const auto* stopped = std::get_if<action::StopTimer>(&action)) {
                model_.due[static_cast<std::size_t>(stopped->timer)].reset();
            } else if (const auto* ask = std::get_if<action::AskPermission>(&action)) {
                if (model_.refusedThisOutage) {
                    fail("f", "asked again after a refusal in the same outage");
                }
                model_.questionCall = ask->call;
                model_.lastCall = ask->call;
                model_.permitted = false;
            } else if (std::holds_alternative<action::SetForcedShutdown>(action)) {
                if (!model_.permitted) {
                    fail("b", "FSD set without logind's yes");
                }
                model_.forcedShutdown = true;
            } else if (std::holds_alternative<action::LiftForcedShutdown>(action)) {
                // The request may already be carried out, so FSD must stay unless logind refused
                // that very call, the request is overdue, or the machine has woken.
                if (model_.requestOut && !requestRefused && !overdue && !wake) {
                    fail("c", "FSD lifted while the power request is under way");
                }
                model_.forcedShutdown = false;
            } else if (std::holds_alternative<action::SendUpsShutdown>(action)) {
                if (!model_.permitted || model_.requestOut) {
                    fail("a", "S<nn> without logind's yes, or twice for one request");
                }
                // Only a single StopPolling may stand between the two: shutdown, stop, request
                // passes, while any other action in between fails.
                const bool requestNext =
                    index + 1 < actions.size() &&
                    (std::holds_alternative<action::Request>(actions[index + 1]) ||
                     (std::holds_alternative<action::StopPolling>(actions[index + 1]) &&
                      index + 2 < actions.size() &&
                      std::holds_alternative<action::Request>(actions[index + 2])));
                if (!requestNext) {
                    fail("a", "S<nn> not followed at once by the power request");
                }
                model_.upsShutdownPending = true;
            } else if (std::holds_alternative<action::SendUpsCancel>(action)) {
                if (model_.requestOut && !requestRefused && !overdue && !wake) {
                    fail("c", "C sent while the power request is under way");
                }
                model_.upsShutdownPending = false;
            } else if (std::holds_alternative<action::StopPolling>(action)) {
                model_.pollingStopped = true;
            } else if (std::holds_alternative<action::StartPolling>(action)) {
                model_.pollingStopped = false;
            } else if (const auto* request = std::get_if<action::Request>(&action)) {
                if (!model_.permitted) {
                    fail("b", "power request without logind's yes");
                }
                // Suspending is the one request that may go out without FSD being set.
                if (request->request != PowerRequest::Suspend && !model_.forcedShutdown) {
                    fail("b", "power-off or hibernation without the FSD step");
                }
                // The first request makes this 1 and passes; a second before the outage ends makes
                // it 2 and fails.
                if (++model_.requestsThisOutage > 1) {
                    fail("f", "a second power request in one outage");
                }
                if (model_.refusedThisOutage) {
                    fail("f", "a request after a refusal in the same outage");
                }
                model_.requestOut = request->request;
                model_.requestCall = request->call;
                model_.lastCall = request->call;
                model_.requestTime = now_;
                model_.permitted = false;
            }
        }

        const State state = machine_.CurrentState();
        if (state == State::Idle || state == State::Asleep || state == State::RunningProgram ||
            state == State::AskingPermission || state == State::WaitingToAskAgain) {
            // Asleep with a request out is the exception: the request stays on record, so that a
            // pending UPS shutdown and FSD remain allowed until the wake. This comes after the
            // loop, whose rules still need to know about the request.
            if (state != State::Asleep || !model_.requestOut) {
                model_.requestOut.reset();
            }
        }
        // a: "S<nn>" out means the request is out and not known to have failed.
        if (model_.upsShutdownPending) {
            const bool requestState = state == State::Requesting || state == State::UnderWay ||
                                      state == State::GoingDown || state == State::Asleep ||
                                      state == State::Closed;
            // The state alone is not enough, because the machine can also be asleep or closed
            // without having made a request.
            if (!requestState || !model_.requestOut) {
                fail("a", "S<nn> stands without a power request under way");
            }
        }
        if (wake && before == State::Asleep) {
            if (pendingBefore && model_.upsShutdownPending) {
                fail("a", "no C at the wake after S<nn>");
            }
            if (model_.forcedShutdown) {
                fail("b", "FSD kept after the wake");
            }
            // Looks for the action itself rather than the model's flag, so polling must be started
            // at the wake even if it was never stopped.
            if (!hasKind<action::StartPolling>(actions)) {
                fail("wake", "polling does not resume after the wake");
            }
        }
        // b: FSD only while this machine goes down.
        if (model_.forcedShutdown) {
            const bool goingDown =
                state == State::WaitingForSecondaries || state == State::Requesting ||
                state == State::UnderWay || state == State::GoingDown ||
                ((state == State::Asleep || state == State::Closed) && model_.requestOut);
            if (!goingDown) {
                fail("b", "FSD set while this machine stays on");
            }
        }
        // c: no answer in time is no refusal; a close with the request out touches nothing.
        const bool logindTimeUp =
            (late != nullptr && late->call == model_.lastCall) ||
            (fired != nullptr && fired->timer == SequenceTimer::Logind && timerDue);
        if (logindTimeUp) {
            if (before == State::AskingPermission && state != State::WaitingToAskAgain) {
                fail("c", "a question not answered in time counted as a refusal");
            }
            // Silence proves nothing about the request, so a UPS shutdown already sent must stand.
            // Polling that was stopped along with the request has to be running again by the end
            // of this step.
            if (before == State::Requesting &&
                (state != State::UnderWay || hasKind<action::SendUpsCancel>(actions) ||
                 hasKind<action::LiftForcedShutdown>(actions) || model_.pollingStopped)) {
                fail("c", "a late power request not taken as under way with polling on");
            }
            // Only the timer leads to the next question; a late notice about the old call does
            // not.
            if (before == State::WaitingToAskAgain && fired != nullptr &&
                !hasKind<action::AskPermission>(actions)) {
                fail("c", "the question not asked again");
            }
        }
        if (close &&
            (before == State::Requesting || before == State::UnderWay ||
             before == State::GoingDown) &&
            (hasKind<action::SendUpsCancel>(actions) || hasKind<action::SendUpsShutdown>(actions) ||
             hasKind<action::LiftForcedShutdown>(actions))) {
            fail("c", "the close with a request out changed the UPS or FSD");
        }
        // d: every waiting step has its limit armed.
        const auto armedWithin = [&](SequenceTimer timer, milliseconds limit) {
            // An upper bound on the time left: armed at 1000 ms for 500, the timer is due at 1500
            // and passes at 1200, where the latest allowed is 1700. A missing timer fails.
            const auto& due = model_.due[static_cast<std::size_t>(timer)];
            return due && *due <= now_ + limit;
        };
        const bool bounded = [&] {
            switch (state) {
            case State::RunningProgram:
                return armedWithin(SequenceTimer::Program,
                                   std::chrono::seconds(settings_.programTimeLimitSeconds));
            case State::AskingPermission:
            case State::Requesting:
                return armedWithin(SequenceTimer::Logind, kLogindCallLimit);
            case State::WaitingToAskAgain:
                return armedWithin(SequenceTimer::Logind, kAskAgainInterval);
            case State::WaitingForSecondaries:
                return armedWithin(SequenceTimer::Secondaries, settings_.secondariesWait);
            case State::UnderWay:
                return armedWithin(SequenceTimer::Overdue, kRequestOverdue);
            case State::Asleep:
                return armedWithin(SequenceTimer::WakeWatch, kLostWakeLimit);
            // Idle, GoingDown and Closed are not held to a time limit.
            default:
                return true;
            }
        }();
        if (!bounded) {
            fail("d", "a waiting step without its time limit");
        }
        // e and the runtime: a trigger that must act does, through the 100 ms delay.
        const bool mayAct = state == State::Idle && !machine_.DoneForThisOutage();
        // Also true when a longer delay armed earlier has no more than this time left. That is why
        // the opposite check, for a trigger without cause, uses sawLowArm, which is set only by an
        // arming in this very step.
        const bool lowArmed = armedWithin(SequenceTimer::Delay, kVoltageTriggerDelay);
        if (reply != nullptr && reply->answering && mayAct && before == State::Idle) {
            // Needs a reported running time strictly below the limit: with a limit of 5 minutes,
            // 150 seconds triggers and 300 does not. A low battery, in contrast, triggers with
            // mains present too.
            const bool runtimeLow = settings_.runtimeAction && reply->mainsFailed &&
                                    reply->runtimeSeconds &&
                                    *reply->runtimeSeconds < settings_.minRuntimeMinutes * 60;
            if ((reply->batteryLow || runtimeLow) && !lowArmed) {
                fail("low", "a low battery or runtime did not trigger the action");
            }
            if (!reply->batteryLow && !runtimeLow && sawLowArm) {
                fail("low", "the action triggered without a low battery or runtime");
            }
        }
        const bool silentCheck = (reply != nullptr && !reply->answering) ||
                                 (fired != nullptr && fired->timer == SequenceTimer::DeadTime);
        // With a dead time of 30 seconds and the last answer at 10 s, silence noticed at 40 s or
        // later must arm the short delay. It is only demanded on an unanswered poll or a dead-time
        // tick.
        if (silentCheck && model_.onBattery && model_.watched && mayAct && before == State::Idle &&
            now_ - model_.lastAnswer >= std::chrono::seconds(settings_.deadTimeSeconds) &&
            settings_.action != PowerFailAction::Nothing && !lowArmed) {
            fail("e", "a UPS on battery silent past the dead time not taken as battery low");
        }
        // Until the dead time has passed its timer must be running, otherwise a UPS that falls
        // silent would go unnoticed if no further reply event came.
        if (model_.onBattery && model_.watched && state != State::Asleep &&
            state != State::Closed && state != State::GoingDown &&
            !model_.due[static_cast<std::size_t>(SequenceTimer::DeadTime)] &&
            !(now_ - model_.lastAnswer >= std::chrono::seconds(settings_.deadTimeSeconds))) {
            fail("e", "a UPS on battery without its dead time watched");
        }
    }

    SequenceSettings settings_;
    PowerFailSequence machine_;
    Model model_;
    // Simulated time since the start of the input; it never runs backwards.
    TimePoint now_{0};
    int steps_ = 0;
};

} // namespace

// Builds a new machine and model for each input, so no input depends on an earlier one. An input
// of seven bytes or fewer sets up the machine and runs no step.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    Run run(readSettings(in));
    while (!in.empty()) {
        run.step(in);
    }
    return 0;
}
