#include "PowerFailSequence.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace zorvanta::power {
namespace {

using namespace std::chrono_literals;
using State = PowerFailSequence::State;

std::string timerName(SequenceTimer timer) {
    switch (timer) {
    case SequenceTimer::Delay:
        return "delay";
    case SequenceTimer::Program:
        return "program";
    case SequenceTimer::Logind:
        return "logind";
    case SequenceTimer::Secondaries:
        return "secondaries";
    case SequenceTimer::Overdue:
        return "overdue";
    case SequenceTimer::DeadTime:
        return "dead";
    case SequenceTimer::WakeWatch:
        return "wake watch";
    }
    return "?";
}

// The actions as short words, timers left out unless asked for: what the binder would do.
std::string describe(const SequenceAction& action) {
    return std::visit(
        [](const auto& a) -> std::string {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, action::ArmTimer>) {
                return "arm " + timerName(a.timer) + " " + std::to_string(a.after.count());
            } else if constexpr (std::is_same_v<A, action::StopTimer>) {
                return "stop " + timerName(a.timer);
            } else if constexpr (std::is_same_v<A, action::RunProgram>) {
                return "program";
            } else if constexpr (std::is_same_v<A, action::AboutToAct>) {
                return "record";
            } else if constexpr (std::is_same_v<A, action::AskPermission>) {
                return "ask " + std::string(RequestName(a.request));
            } else if constexpr (std::is_same_v<A, action::SetForcedShutdown>) {
                return "FSD";
            } else if constexpr (std::is_same_v<A, action::LiftForcedShutdown>) {
                return "lift FSD";
            } else if constexpr (std::is_same_v<A, action::SendUpsShutdown>) {
                // The command without its CR.
                return a.command.substr(0, a.command.find('\r'));
            } else if constexpr (std::is_same_v<A, action::SendUpsCancel>) {
                return "C";
            } else if constexpr (std::is_same_v<A, action::StopPolling>) {
                return "stop polling";
            } else if constexpr (std::is_same_v<A, action::StartPolling>) {
                return "start polling";
            } else if constexpr (std::is_same_v<A, action::Request>) {
                return "request " + std::string(RequestName(a.request));
            } else if constexpr (std::is_same_v<A, action::ResumeWithoutNotice>) {
                return "resume";
            } else {
                return "log " + a.line;
            }
        },
        action);
}

using Words = std::vector<std::string>;

event::ReplyEvaluated replyOf(bool mainsFailed, bool batteryLow = false,
                              std::optional<int> runtimeSeconds = std::nullopt) {
    event::ReplyEvaluated reply;
    reply.mainsFailed = mainsFailed;
    reply.batteryLow = batteryLow;
    reply.runtimeSeconds = runtimeSeconds;
    return reply;
}

event::ReplyEvaluated silence() {
    event::ReplyEvaluated reply;
    reply.answering = false;
    return reply;
}

event::ReplyEvaluated countdownFlag(bool set) {
    event::ReplyEvaluated reply;
    reply.upsShutdownActive = set;
    return reply;
}

class Sequence {
public:
    explicit Sequence(SequenceSettings settings) : machine(settings) {}

    // The actions of one event after `pause`, timers included only when `timers` is set.
    std::vector<std::string> feed(const SequenceEvent& event, std::chrono::milliseconds pause = 0ms,
                                  bool timers = false) {
        now += pause;
        std::vector<std::string> words;
        for (const SequenceAction& action : machine.Handle(event, now)) {
            if (const auto* ask = std::get_if<action::AskPermission>(&action)) {
                call = ask->call;
            }
            if (const auto* request = std::get_if<action::Request>(&action)) {
                call = request->call;
            }
            const bool timer = std::holds_alternative<action::ArmTimer>(action) ||
                               std::holds_alternative<action::StopTimer>(action);
            if (timers || !timer) {
                words.push_back(describe(action));
            }
        }
        return words;
    }
    std::vector<std::string> reply(bool mainsFailed, bool batteryLow = false,
                                   std::chrono::milliseconds pause = 3s) {
        return feed(replyOf(mainsFailed, batteryLow), pause);
    }
    std::vector<std::string> fire(SequenceTimer timer, std::chrono::milliseconds pause) {
        return feed(event::TimerFired{timer}, pause);
    }
    std::vector<std::string> answer(const std::string& text,
                                    std::chrono::milliseconds pause = 10ms) {
        return feed(event::LogindAnswered{call, text}, pause);
    }
    // A low battery at once: through the 100 ms trigger, up to logind's question.
    void lowBatteryToQuestion() {
        reply(true, true);
        EXPECT_EQ(fire(SequenceTimer::Delay, 100ms), std::vector<std::string>{"ask Shutdown"});
    }

    PowerFailSequence machine;
    TimePoint now{0};
    int call = 0;
};

SequenceSettings shutdownWithUpsCommand() {
    SequenceSettings settings;
    settings.upsShutdown = true;
    return settings;
}

TEST(PowerSequenceTest, OutageArmsTheDelayAndALowBatteryActsAtOnce) {
    Sequence sequence(shutdownWithUpsCommand());
    EXPECT_EQ(sequence.feed(replyOf(true), 0ms, true),
              (Words{"arm delay 600000", "arm dead 15000"}));
    EXPECT_EQ(sequence.feed(replyOf(true, true), 3s, true),
              (Words{"arm dead 15000", "arm delay 100"}));
    EXPECT_EQ(sequence.fire(SequenceTimer::Delay, 100ms), Words{"ask Shutdown"});
    EXPECT_EQ(sequence.answer("yes"), Words{"FSD"});
    EXPECT_EQ(sequence.feed(event::SecondariesGone{}),
              (Words{"record", "S05", "stop polling", "request Shutdown"}));
    EXPECT_EQ(sequence.answer(""), Words{});
    EXPECT_EQ(sequence.machine.CurrentState(), State::GoingDown);
    // Nothing more happens: the machine goes down.
    EXPECT_EQ(sequence.reply(true, true), Words{});
    EXPECT_EQ(sequence.feed(event::CloseRequested{}), Words{});
}

// With "UPS Restart" the UPS's shutdown carries its restore time.
TEST(PowerSequenceTest, UpsRestartGivesTheShutdownItsRestoreTime) {
    SequenceSettings settings = shutdownWithUpsCommand();
    settings.upsRestartMinutes = 3;
    Sequence sequence(settings);
    sequence.lowBatteryToQuestion();
    EXPECT_EQ(sequence.answer("yes"), Words{"FSD"});
    EXPECT_EQ(sequence.feed(event::SecondariesGone{}),
              (Words{"record", "S05R0003", "stop polling", "request Shutdown"}));
}

// The UPS is told to switch off only ahead of a shutdown or hibernation: a suspended computer
// would lose its memory. "Nothing" asks nobody.
TEST(PowerSequenceTest, TheActionDecidesTheQuestionTheUpsCommandAndTheRequest) {
    struct Case {
        PowerFailAction action;
        Words afterYes;
    };
    for (const Case& c :
         {Case{PowerFailAction::Shutdown, {"FSD"}}, Case{PowerFailAction::Hibernate, {"FSD"}},
          Case{PowerFailAction::Suspend, {"record", "request Suspend"}},
          Case{PowerFailAction::Nothing, {}}}) {
        SCOPED_TRACE(static_cast<int>(c.action));
        SequenceSettings settings = shutdownWithUpsCommand();
        settings.action = c.action;
        Sequence sequence(settings);
        sequence.reply(true, true);
        const Words asked = sequence.fire(SequenceTimer::Delay, 100ms);
        if (c.action == PowerFailAction::Nothing) {
            EXPECT_EQ(asked, Words{});
            continue;
        }
        EXPECT_EQ(asked.size(), 1U);
        EXPECT_EQ(sequence.answer("yes"), c.afterYes);
    }
}

TEST(PowerSequenceTest, MainsBackStopsTheDelayAndTheSequenceBeforeItsRequest) {
    Sequence sequence(shutdownWithUpsCommand());
    sequence.reply(true);
    EXPECT_EQ(sequence.feed(replyOf(false), 3s, true), (Words{"stop delay", "stop dead"}));

    // Back during the wait for the systems that follow: FSD is lifted, nothing else is sent.
    sequence.lowBatteryToQuestion();
    sequence.answer("yes");
    EXPECT_EQ(sequence.reply(false), Words{"lift FSD"});
    EXPECT_EQ(sequence.feed(event::SecondariesGone{}), Words{});
    EXPECT_EQ(sequence.machine.CurrentState(), State::Idle);
}

// A CanPowerOff slower than its limit is no refusal: it is asked again while the outage
// lasts, and the action follows once logind says yes.
TEST(PowerSequenceTest, AQuestionNotAnsweredInTimeIsAskedAgain) {
    Sequence sequence(shutdownWithUpsCommand());
    sequence.lowBatteryToQuestion();
    EXPECT_EQ(sequence.fire(SequenceTimer::Logind, 2s),
              Words{"log Shutdown: logind did not answer within 2 s, asking again"});
    EXPECT_EQ(sequence.machine.CurrentState(), State::WaitingToAskAgain);
    EXPECT_EQ(sequence.reply(true, true), Words{});
    EXPECT_EQ(sequence.fire(SequenceTimer::Logind, 2s), Words{"ask Shutdown"});
    // Asked again and late again: no second log line.
    EXPECT_EQ(sequence.feed(event::LogindDidNotAnswer{sequence.call}, 2s), Words{});
    EXPECT_EQ(sequence.fire(SequenceTimer::Logind, 5s), Words{"ask Shutdown"});
    EXPECT_EQ(sequence.answer("yes"), Words{"FSD"});
    EXPECT_EQ(sequence.fire(SequenceTimer::Secondaries, 15s),
              (Words{"record", "S05", "stop polling", "request Shutdown"}));
}

// A PowerOff whose reply is late is under way: no "C", FSD kept, polling on; only 120 s
// later does it count as not done.
TEST(PowerSequenceTest, APowerRequestWithALateReplyIsUnderWay) {
    for (const bool refusedLater : {false, true}) {
        SCOPED_TRACE(refusedLater);
        Sequence sequence(shutdownWithUpsCommand());
        sequence.lowBatteryToQuestion();
        sequence.answer("yes");
        sequence.feed(event::SecondariesGone{});
        EXPECT_EQ(sequence.fire(SequenceTimer::Logind, 2s),
                  (Words{"log Shutdown request not answered within 2 s: taken as under way",
                         "start polling"}));
        EXPECT_EQ(sequence.machine.CurrentState(), State::UnderWay);
        EXPECT_EQ(sequence.reply(true, true), Words{});
        if (refusedLater) {
            EXPECT_EQ(sequence.feed(event::LogindRefused{sequence.call, "Access denied"}, 3s),
                      (Words{"log Shutdown refused: Access denied", "C", "lift FSD"}));
        } else {
            EXPECT_EQ(
                sequence.fire(SequenceTimer::Overdue, 117s),
                (Words{"log Shutdown not done after 120 s: monitoring goes on", "C", "lift FSD"}));
        }
        // Once per outage: the low replies that follow do nothing.
        EXPECT_EQ(sequence.reply(true, true), Words{});
        EXPECT_TRUE(sequence.machine.DoneForThisOutage());
    }
}

TEST(PowerSequenceTest, ACloseWhileTheRequestIsOutSendsNothing) {
    Sequence sequence(shutdownWithUpsCommand());
    sequence.lowBatteryToQuestion();
    sequence.answer("yes");
    sequence.feed(event::SecondariesGone{});
    sequence.fire(SequenceTimer::Logind, 2s);
    EXPECT_EQ(sequence.feed(event::CloseRequested{}), Words{});

    // Closing before the request lifts the forced shut-down.
    Sequence early(shutdownWithUpsCommand());
    early.lowBatteryToQuestion();
    early.answer("yes");
    EXPECT_EQ(early.feed(event::CloseRequested{}), Words{"lift FSD"});
}

// "no", "challenge", "na" or an error: given up for the outage; the next outage tries again.
TEST(PowerSequenceTest, AnActionRefusedForRealIsNotTriedAgainInThatOutage) {
    Sequence sequence(shutdownWithUpsCommand());
    sequence.lowBatteryToQuestion();
    EXPECT_EQ(sequence.answer("challenge"), Words{"log Shutdown not allowed: challenge"});
    EXPECT_EQ(sequence.reply(true, true), Words{});
    EXPECT_EQ(sequence.fire(SequenceTimer::Delay, 600s), Words{});
    sequence.reply(false);
    sequence.lowBatteryToQuestion();
    EXPECT_EQ(sequence.feed(event::LogindRefused{sequence.call, "Access denied"}),
              Words{"log Shutdown not allowed: Access denied"});

    // A refused request calls off what went before it.
    sequence.reply(false);
    sequence.lowBatteryToQuestion();
    sequence.answer("yes");
    sequence.feed(event::SecondariesGone{});
    EXPECT_EQ(
        sequence.feed(event::LogindRefused{sequence.call, "Interactive authentication required."}),
        (Words{"log Shutdown refused: Interactive authentication required.", "C", "lift FSD",
               "start polling"}));
}

// The fault of a hibernation with "S01": at the wake "C" goes out, and again while the UPS
// still reports its countdown, in case the link was not back yet.
TEST(PowerSequenceTest, TheWakeAfterAHibernationCancelsTheUpsShutdown) {
    SequenceSettings settings = shutdownWithUpsCommand();
    settings.action = PowerFailAction::Hibernate;
    settings.upsShutdownMinutes = 1;
    Sequence sequence(settings);
    sequence.reply(true, true);
    EXPECT_EQ(sequence.fire(SequenceTimer::Delay, 100ms), Words{"ask Hibernate"});
    sequence.answer("yes");
    EXPECT_EQ(sequence.feed(event::SecondariesGone{}),
              (Words{"record", "S01", "request Hibernate"}));
    EXPECT_EQ(sequence.answer(""), Words{});
    EXPECT_EQ(sequence.feed(event::Sleep{}), Words{});
    EXPECT_EQ(sequence.feed(event::Wake{}, 30s), (Words{"C", "lift FSD", "start polling"}));
    const auto flag7 = [&](bool set) {
        return sequence.feed(countdownFlag(set), 3s);
    };
    EXPECT_EQ(flag7(true), Words{"C"});
    EXPECT_EQ(flag7(false), Words{});
    EXPECT_EQ(flag7(true), Words{}) << "a countdown that is not ours is left alone";

    // An accepted sleep that never comes counts as not done.
    Sequence stuck(settings);
    stuck.reply(true, true);
    stuck.fire(SequenceTimer::Delay, 100ms);
    stuck.answer("yes");
    stuck.feed(event::SecondariesGone{});
    stuck.answer("");
    EXPECT_EQ(stuck.fire(SequenceTimer::Overdue, 120s),
              (Words{"log Hibernate not done after 120 s: monitoring goes on", "C", "lift FSD"}));
}

TEST(PowerSequenceTest, ASleepDropsWhatWasSetGoingAndPollingResumesAtTheWake) {
    Sequence sequence(shutdownWithUpsCommand());
    sequence.reply(true);
    EXPECT_EQ(sequence.feed(event::Sleep{}, 1s, true),
              (Words{"stop delay", "stop dead", "arm wake watch 120000"}));
    EXPECT_EQ(sequence.reply(true, true), Words{}) << "nothing from before the wake acts";
    EXPECT_EQ(sequence.feed(event::Wake{}), Words{"start polling"});
    // The outage that went on through the sleep is a new one.
    EXPECT_EQ(sequence.feed(replyOf(true), 3s, true),
              (Words{"arm delay 600000", "arm dead 15000"}));

    // A wake-up notice that never comes: the running time shows the machine is up.
    Sequence lost(shutdownWithUpsCommand());
    lost.feed(event::Sleep{});
    EXPECT_EQ(lost.fire(SequenceTimer::WakeWatch, 120s),
              (Words{"log No wake-up notice 120 s after the sleep notice: taken as awake", "resume",
                     "start polling"}));
    EXPECT_EQ(lost.machine.CurrentState(), State::Idle);
    // A sleep during the wait for the systems that follow lifts FSD at once.
    Sequence waiting(shutdownWithUpsCommand());
    waiting.lowBatteryToQuestion();
    waiting.answer("yes");
    EXPECT_EQ(waiting.feed(event::Sleep{}), Words{"lift FSD"});
}

// As upsmon's DEADTIME: a UPS on battery that stays silent counts as battery low, whether
// failed polls come or the polling thread itself is stuck.
TEST(PowerSequenceTest, AUpsOnBatterySilentPastTheDeadTimeCountsAsBatteryLow) {
    for (const bool pollsCome : {true, false}) {
        SCOPED_TRACE(pollsCome);
        Sequence sequence(shutdownWithUpsCommand());
        sequence.reply(true);
        const std::string line = "log UPS on battery not answering for 15 s: taken as battery low";
        if (pollsCome) {
            for (int poll = 0; poll < 4; ++poll) {
                EXPECT_EQ(sequence.feed(silence(), 3s), Words{});
            }
            EXPECT_EQ(sequence.feed(silence(), 3s), Words{line});
            EXPECT_EQ(sequence.fire(SequenceTimer::DeadTime, 0ms), Words{});
        } else {
            EXPECT_EQ(sequence.fire(SequenceTimer::DeadTime, 15s), Words{line});
        }
        EXPECT_EQ(sequence.fire(SequenceTimer::Delay, 100ms), Words{"ask Shutdown"});
    }
    // Monitoring stopped by the user: the UPS is not asked, its silence says nothing; the delay
    // goes on.
    Sequence stopped(shutdownWithUpsCommand());
    stopped.reply(true);
    EXPECT_EQ(stopped.feed(event::MonitoringStopped{}, 1s, true), Words{"stop dead"});
    EXPECT_EQ(stopped.feed(silence(), 60s), Words{});
    EXPECT_EQ(stopped.fire(SequenceTimer::Delay, 540s), Words{"ask Shutdown"});
    // Not on battery: silence changes nothing.
    Sequence online(shutdownWithUpsCommand());
    online.reply(false);
    EXPECT_EQ(online.feed(silence(), 60s), Words{});
}

TEST(PowerSequenceTest, TheRuntimeTriggerActsOnlyOnAnEstimateBelowTheMinimum) {
    struct Case {
        bool runtimeAction;
        std::optional<int> runtime;
        bool acts;
    };
    for (const Case& c : {Case{true, 299, true}, Case{true, 300, false},
                          Case{true, std::nullopt, false}, Case{false, 10, false}}) {
        SCOPED_TRACE(c.runtime.value_or(-1));
        SequenceSettings settings = shutdownWithUpsCommand();
        settings.runtimeAction = c.runtimeAction;
        Sequence sequence(settings);
        sequence.reply(true);
        const Words words = sequence.feed(replyOf(true, false, c.runtime), 3s, true);
        const bool armed = std::find(words.begin(), words.end(), "arm delay 100") != words.end();
        EXPECT_EQ(armed, c.acts);
        if (c.acts) {
            EXPECT_NE(std::find(words.begin(), words.end(), "log Runtime left 299 s, below 5 min"),
                      words.end());
        }
    }
    // Only during an outage.
    SequenceSettings settings;
    settings.runtimeAction = true;
    Sequence online(settings);
    EXPECT_EQ(online.feed(replyOf(false, false, 10)), Words{});
}

// A hung program holds nothing: at its limit it is left running and the sequence goes on.
TEST(PowerSequenceTest, TheProgramHasATimeLimit) {
    SequenceSettings settings = shutdownWithUpsCommand();
    settings.runProgram = true;
    settings.programTimeLimitSeconds = 30;
    Sequence sequence(settings);
    sequence.reply(true, true);
    EXPECT_EQ(sequence.fire(SequenceTimer::Delay, 100ms), (Words{"record", "program"}));
    EXPECT_EQ(sequence.reply(true, true), Words{});
    EXPECT_EQ(sequence.fire(SequenceTimer::Program, 30s),
              (Words{"log External program still running after 30 s: left running, the "
                     "power-fail action goes on",
                     "ask Shutdown"}));
    EXPECT_EQ(sequence.feed(event::ProgramEnded{}), Words{});
}

// "Nothing" with the program: it runs again after the low replies that follow, one run after
// the running one however many came meanwhile.
TEST(PowerSequenceTest, NothingRunsTheProgramAgainButNeverNested) {
    SequenceSettings settings;
    settings.action = PowerFailAction::Nothing;
    settings.runProgram = true;
    Sequence sequence(settings);
    sequence.reply(true, true);
    EXPECT_EQ(sequence.fire(SequenceTimer::Delay, 100ms), (Words{"record", "program"}));
    sequence.reply(true, true);
    sequence.reply(true, true);
    EXPECT_EQ(sequence.feed(event::ProgramEnded{}, 1s, true),
              (Words{"stop program", "arm delay 100"}));
    EXPECT_EQ(sequence.fire(SequenceTimer::Delay, 100ms), (Words{"record", "program"}));
    EXPECT_EQ(sequence.feed(event::ProgramEnded{}, 1s, true), Words{"stop program"});
}

// A reply to a call that is no longer awaited changes nothing.
TEST(PowerSequenceTest, AnswersToStaleCallsAreIgnored) {
    Sequence sequence(shutdownWithUpsCommand());
    sequence.lowBatteryToQuestion();
    const int firstCall = sequence.call;
    sequence.fire(SequenceTimer::Logind, 2s);
    sequence.fire(SequenceTimer::Logind, 5s);
    sequence.answer("yes");
    sequence.feed(event::SecondariesGone{});
    EXPECT_EQ(sequence.feed(event::LogindAnswered{firstCall, "yes"}), Words{});
    EXPECT_EQ(sequence.machine.CurrentState(), State::Requesting);
}

} // namespace
} // namespace zorvanta::power
