#pragma once

#include "PowerFailPolicy.h"

#include <bitset>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zorvanta::power {

// The power-fail sequence as one state machine: the armed delay, the low battery (voltage,
// the server's own low battery or forced shut-down, the runtime left, a UPS on battery gone
// silent), the external program, logind's permission, the forced shut-down of the systems
// that follow this one, the UPS's shutdown command, the power request and its outcome.
//
// It performs nothing. Each event, stamped with the time of the injected clock, returns the
// actions to carry out in their order; the binder carries them out and feeds every outcome
// back as an event. Rules it keeps whatever order the events come in (docs/power.md):
//  a. after "S<nn>" the power request is accepted or under way, or "C" follows; a sequence
//     that sent "S<nn>" before a sleep sends "C" at the wake;
//  b. the forced shut-down is set only after logind allowed the action, and lifted whenever
//     this machine does not go down;
//  c. a logind call that does not answer in time is no refusal: a question is asked again,
//     a late power request is under way for kRequestOverdue; a close meanwhile sends nothing;
//  d. every waiting step has a time limit;
//  e. a UPS that was on battery and stays silent for the dead time counts as battery low;
//  f. one power request per outage; an action refused for real is not tried again in it.

using TimePoint = std::chrono::milliseconds; // on any monotonic scale

enum class PowerRequest { PowerOff, Suspend, Hibernate };

// The name the log gives the request: "Shutdown", "Suspend", "Hibernate".
std::string_view RequestName(PowerRequest request);

// How long a logind call may take before it counts as not answered.
inline constexpr std::chrono::milliseconds kLogindCallLimit{2000};
// A question that was not answered in time is asked again this often while its trigger holds.
inline constexpr std::chrono::milliseconds kAskAgainInterval{5000};
// A power request with a late reply that has not taken this machine down by then is not done.
inline constexpr std::chrono::milliseconds kRequestOverdue{120000};
// Running time after the sleep notice without a wake-up notice: the notice was lost. The
// timer counts only time the machine is awake, so a real sleep never runs it out.
inline constexpr std::chrono::milliseconds kLostWakeLimit{120000};

inline constexpr int kProgramTimeLimitMinimum = 5;
inline constexpr int kDeadTimeMinimum = 5;
inline constexpr int kMinRuntimeMinimum = 1;
inline constexpr int kMinRuntimeMaximum = 60;

// The "Power Fail" group as the sequence reads it at each event.
struct SequenceSettings {
    bool delayAction = true;
    int delaySeconds = 600;
    bool runtimeAction = false;
    int minRuntimeMinutes = 5;
    bool runProgram = false;
    int programTimeLimitSeconds = 120;
    PowerFailAction action = PowerFailAction::Shutdown;
    // False for a remote UPS, which belongs to its primary.
    bool upsShutdown = false;
    int upsShutdownMinutes = 5;
    // "UPS Restart": the UPS switches its output on again this many minutes after it went off.
    std::optional<int> upsRestartMinutes;
    int deadTimeSeconds = 15;
    // How long the systems that follow this one get to log out after the forced shut-down.
    std::chrono::milliseconds secondariesWait{15000};
};

enum class SequenceTimer { Delay, Program, Logind, Secondaries, Overdue, DeadTime, WakeWatch };
inline constexpr std::size_t kSequenceTimerCount =
    static_cast<std::size_t>(SequenceTimer::WakeWatch) + 1;

namespace event {
// One status reply evaluated, or one poll without a reply (answering false, the rest unset).
struct ReplyEvaluated {
    bool answering = true;
    bool mainsFailed = false;
    // The evaluation's low-battery test held: the voltage below the minimum, or the remote
    // server's low battery or forced shut-down.
    bool batteryLow = false;
    // Status flag 7 of a local UPS: it is counting down to switching its output off.
    bool upsShutdownActive = false;
    std::optional<int> runtimeSeconds;
};
struct TimerFired {
    SequenceTimer timer;
};
struct ProgramEnded {};
// The outcomes of a logind call, named by the number its action carried: a call that is no
// longer awaited is ignored. The answer to the question (its text) or to the request (taken).
struct LogindAnswered {
    int call = 0;
    std::string answer;
};
// An error reply: polkit's or logind's refusal, with its reason.
struct LogindRefused {
    int call = 0;
    std::string reason;
};
struct LogindDidNotAnswer {
    int call = 0;
};
struct SecondariesGone {};
// The user stopped monitoring: the UPS is no longer asked, so its silence says nothing.
struct MonitoringStopped {};
struct Sleep {};
struct Wake {};
struct CloseRequested {};
} // namespace event

using SequenceEvent =
    std::variant<event::ReplyEvaluated, event::TimerFired, event::ProgramEnded,
                 event::LogindAnswered, event::LogindRefused, event::LogindDidNotAnswer,
                 event::SecondariesGone, event::MonitoringStopped, event::Sleep, event::Wake,
                 event::CloseRequested>;

namespace action {
struct ArmTimer {
    SequenceTimer timer;
    std::chrono::milliseconds after;
};
struct StopTimer {
    SequenceTimer timer;
};
struct RunProgram {};
// Before the program (a plan of the program alone) and before the UPS command and the request.
struct AboutToAct {
    ActionPlan plan;
};
struct AskPermission {
    PowerRequest request;
    int call;
};
struct SetForcedShutdown {};
struct LiftForcedShutdown {};
// The plan's command, "S<nn>" or "S<nn>R<mmmm>" with its CR.
struct SendUpsShutdown {
    std::string command;
};
struct SendUpsCancel {};
// Bounded: the binder goes on after its limit with a log line.
struct StopPolling {};
struct StartPolling {};
struct Request {
    PowerRequest request;
    int call;
};
struct Log {
    std::string line;
};
// The machine runs although no wake-up notice came: what a wake-up would release is released.
struct ResumeWithoutNotice {};
} // namespace action

using SequenceAction =
    std::variant<action::ArmTimer, action::StopTimer, action::RunProgram, action::AboutToAct,
                 action::AskPermission, action::SetForcedShutdown, action::LiftForcedShutdown,
                 action::SendUpsShutdown, action::SendUpsCancel, action::StopPolling,
                 action::StartPolling, action::Request, action::Log, action::ResumeWithoutNotice>;
using SequenceActions = std::vector<SequenceAction>;

class PowerFailSequence {
public:
    enum class State {
        Idle,           // no sequence; an outage may be on, its delay armed
        RunningProgram, // the external program runs, within its time limit
        AskingPermission,
        WaitingToAskAgain, // logind did not answer the question in time
        WaitingForSecondaries,
        Requesting, // the power request is out, its reply awaited
        UnderWay,   // accepted sleep, or a request whose reply came late: the machine goes
        GoingDown,  // logind accepted the power-off
        Asleep,
        Closed,
    };

    explicit PowerFailSequence(SequenceSettings settings = {}) : settings_(settings) {}

    // The controls as they are now; the delay is read only at the start of an outage.
    void Configure(const SequenceSettings& settings) { settings_ = settings; }

    SequenceActions Handle(const SequenceEvent& event, TimePoint now);

    State CurrentState() const { return state_; }
    // The action was refused for real in this outage, or its one request has gone out.
    bool DoneForThisOutage() const { return givenUp_ || requestMade_; }

private:
    void onReply(const event::ReplyEvaluated& reply, TimePoint now);
    void onTimer(SequenceTimer timer, TimePoint now);
    bool armed(SequenceTimer timer) const;
    void onProgramEnded(bool ranOutOfTime);
    void onAnswered(const std::string& answer);
    void onRefused(const std::string& reason);
    void onNoAnswer();
    void onSleep();
    void onWake();
    void onClose();

    void startOutage();
    void endOutage();
    // A trigger that acts about at once: through the delay timer's 100 ms, as the voltage's.
    void lowBattery(std::string_view why);
    void startSequence();
    void afterProgram();
    void askPermission();
    void afterPermission();
    void sendRequest();
    // The sequence stops before its power request: FSD lifted, back to waiting for a trigger.
    void dropSequence();
    // The machine stays on after all: "C" when "S<nn>" went out, FSD lifted, polling on.
    void callOff();
    void giveUp();
    void endSequence();
    bool triggersTaken() const;

    void arm(SequenceTimer timer, std::chrono::milliseconds after);
    void stop(SequenceTimer timer);
    void log(std::string line);
    PowerRequest chosenRequest() const;

    SequenceSettings settings_;
    SequenceActions out_;
    State state_ = State::Idle;
    PowerRequest request_ = PowerRequest::PowerOff;
    bool outage_ = false;
    bool givenUp_ = false;
    bool requestMade_ = false;
    // A trigger fired while a sequence ran: one more runs after it when it ends on its own.
    bool deferred_ = false;
    bool forcedShutdown_ = false;
    bool upsShutdownSent_ = false;
    // "C" went out at a wake; it is sent again while the UPS still reports its countdown.
    bool cancelOwed_ = false;
    bool pollingStopped_ = false;
    bool silentLowTaken_ = false;
    bool noAnswerLogged_ = false;
    bool runtimeLogged_ = false;
    int call_ = 0;
    // The timers armed and neither stopped nor fired since: a tick of another one is stale.
    std::bitset<kSequenceTimerCount> armed_;
    TimePoint lastAnswer_{0};
};

std::string_view StateName(PowerFailSequence::State state);

} // namespace zorvanta::power
