// The power-fail policy, the system power actions and the UPS command buttons on the window,
// with simulated power and program services and a recorded UPS exchange.
#include "Dialogs.h"
#include "FormFixture.h"
#include "MainForm.h"
#include "PowerFailBinder.h"
#include "SystemPowerBinder.h"
#include "TestTForm.h"
#include "UpDown.h"
#include "UpsCommandsBinder.h"
#include "sim/SimPowerManagement.h"
#include "sim/SimProcessRunner.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace {

using zorvanta::app::ModalDialogs;
using zorvanta::app::PowerFailBinder;
using zorvanta::app::SystemPowerBinder;
using zorvanta::app::UpsCommandsBinder;
using zorvanta::platform::SimPowerAnswers;

// Fixture for the tests below. It wires the three binders to one form, a simulated power service
// and program runner, and a UPS exchange that records what is sent. A test calls attach() first,
// then feeds replies with evaluated() or lowBattery() and reads the counters, the log and `sent`.
// Nothing polls in the background, so each reply comes from the test itself.
class PowerResponseTest : public zorvanta::testing::MainFormTest {
protected:
    // The timers run from the start so that a test can tell whether an action stopped them. A
    // minute is long enough that they don't time out during a test.
    PowerResponseTest() {
        smtpReports.start(60000);
        lanReports.start(60000);
    }

    // Builds the binders on the current form. A test that replaces the form has to call this
    // again, because the binders hold on to the form they were given. SystemPowerBinder comes
    // before PowerFailBinder, which takes a reference to it.
    void attach(SimPowerAnswers answers = {}) {
        // The answers are set before the binder attaches, because the power controls are expected
        // to match them as soon as attach() returns.
        power.setAnswers(answers);
        systemPower = std::make_unique<SystemPowerBinder>(
            *form,
            zorvanta::app::SystemPowerServices{power, processes, state, smtpReports, lanReports,
                                               [this](std::function<void()> afterStop) {
                                                   ++pollingStops;
                                                   // The hook runs before the stop is reported as done,
                                                   // so a test sees the state at the very moment
                                                   // polling is being stopped.
                                                   if (onPollingStop) {
                                                       onPollingStop();
                                                   }
                                                   // Polling counts as stopped at once, so whatever the
                                                   // binder left for after the stop runs inside the
                                                   // same call. That is why a power-off can be checked
                                                   // without serving the event loop.
                                                   afterStop();
                                               },
                                               [this] {
                                                   ++pollingStarts;
                                               }});
        systemPower->Attach();
        // Both the power-fail sequence and the command buttons use this exchange, so `sent` holds
        // the commands of both in the order they went out.
        const zorvanta::app::UpsExchange exchange = [this](std::string_view command) {
            // The caller holds the data mutex for the exchange.
            EXPECT_TRUE(mutexTaken());
            sent.emplace_back(command);
            return reply;
        };
        powerFail = std::make_unique<PowerFailBinder>(*form, *systemPower, state, exchange);
        // Three steps are replaced: setting the forced shutdown, lifting it, and the length of the
        // wait. The 15000 ms are far longer than settle() serves the loop, so a held sequence
        // stays held until the test releases it.
        powerFail->SetForcedShutdownSteps(
            [this](std::function<void()> allGone) {
                ++forcedShutdowns;
                if (duringForcedShutdown) {
                    duringForcedShutdown();
                }
                // When held, the continuation is kept for releaseForcedShutdown(), and the
                // sequence stands still between the forced shutdown and the UPS command.
                if (holdForcedShutdown) {
                    heldAllGone = std::move(allGone);
                } else {
                    // The answer goes through the event loop and not straight back into the
                    // caller, so the sequence goes on only once settle() serves the loop.
                    QTimer::singleShot(0, std::move(allGone));
                }
            },
            [this] { ++forcedShutdownsLifted; }, [] { return std::chrono::milliseconds(15000); });
        upsCommands = std::make_unique<UpsCommandsBinder>(*form, state, exchange);
        upsCommands->Attach();
    }

    // An evaluated reply: on battery or not, with the battery low or not.
    void evaluated(bool mainsFailed, bool batteryLow = false) {
        // Only the two fields the tests vary are set; the others keep their defaults. The event
        // goes straight to the binder, on the test's own thread.
        zorvanta::power::event::ReplyEvaluated event;
        event.mainsFailed = mainsFailed;
        event.batteryLow = batteryLow;
        powerFail->ReplyEvaluated(event);
    }
    // Serves the event loop a moment, so that the simulated answers come in.
    void settle() {
        // One step often posts the next, so a single pass would not be enough. Twenty passes of up
        // to 5 ms each carry a whole sequence through, and a pass with nothing pending returns
        // early.
        for (int turn = 0; turn < 20; ++turn) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }
    // A reply with the battery below the minimum, its 100 ms run out, and what follows.
    void lowBattery() {
        evaluated(true, true);
        // The timer is inactive when the policy declined to arm, for example after a failed
        // attempt in the same outage. The reply then has no further effect, which lets a test
        // repeat this call to prove that nothing is tried again.
        if (powerFail->DelayTimer().isActive()) {
            // The handler is called directly, so no test has to wait for the interval to pass.
            powerFail->DelayTimerTimer();
        }
        settle();
    }
    void releaseForcedShutdown() {
        if (heldAllGone) {
            // The member is emptied before the call, so the continuation runs once at most and a
            // later release does nothing.
            std::exchange(heldAllGone, {})();
        }
        holdForcedShutdown = false;
    }

    // Whether another thread finds the data mutex taken (by this one).
    bool mutexTaken() {
        // The question is put from a second thread because a thread that already owns a std::mutex
        // must not try to lock it again. The async policy matters: a deferred call would run on
        // this thread inside get().
        return !std::async(std::launch::async, [this] {
                    const bool free = state.DataZRVTMutex.try_lock();
                    if (free) {
                        // A lock gained by the probe is given back at once, on the thread that
                        // took it, so asking leaves the mutex as it was.
                        state.DataZRVTMutex.unlock();
                    }
                    return free;
                }).get();
    }

    // The log messages without what stands before them on each line. section() drops the first
    // three fields separated by spaces, so "a b c Suspend Mode" becomes "Suspend Mode".
    QStringList logMessages() const {
        QStringList messages;
        for (const QString& line : form->LogM->toPlainText().split(u'\n', Qt::SkipEmptyParts)) {
            messages << line.section(u' ', 3);
        }
        return messages;
    }

    // The state and the services are declared before the binders that refer to them. Members are
    // destroyed in reverse order, so the binders go first.
    zorvanta::monitoring::SharedUpsState state;
    zorvanta::platform::SimPowerManagement power;
    zorvanta::platform::SimProcessRunner processes;
    QTimer smtpReports;
    QTimer lanReports;
    int pollingStops = 0;
    int pollingStarts = 0;
    // Optional; runs inside the polling stop, before the binder is told that polling has stopped.
    std::function<void()> onPollingStop;
    // The NUT server's forced shutdown before powering down, its wait, and its lifting.
    int forcedShutdowns = 0;
    // Optional; runs when the forced shutdown is set, before its continuation is held or posted.
    std::function<void()> duringForcedShutdown;
    // The systems that follow stay logged in until released.
    bool holdForcedShutdown = false;
    // The continuation of a held sequence, empty when nothing is waiting.
    std::function<void()> heldAllGone;
    int forcedShutdownsLifted = 0;
    // Grows across the cases of a looping test, which therefore clears it before each case.
    std::vector<std::string> sent;
    // What the exchange returns to each command. Empty unless a test sets it, and an empty reply
    // counts as acceptance.
    std::string reply;
    std::unique_ptr<SystemPowerBinder> systemPower;
    std::unique_ptr<PowerFailBinder> powerFail;
    std::unique_ptr<UpsCommandsBinder> upsCommands;
};

// The timer is checked through its state and interval alone and never runs out here. An outage
// arms it, a low battery shortens it, and the return of the mains stops it.
TEST_F(PowerResponseTest, DelayTimerFollowsTheOutage) {
    attach();
    const QTimer& timer = powerFail->DelayTimer();
    EXPECT_FALSE(timer.isActive());
    EXPECT_TRUE(timer.isSingleShot());

    evaluated(true);
    EXPECT_TRUE(timer.isActive());
    // The form's default delay: a position of 600 in seconds gives 600000 ms, just as 10800 gives
    // 10800000 ms below.
    EXPECT_EQ(timer.interval(), 600000);
    evaluated(true, true);
    EXPECT_TRUE(timer.isActive());
    EXPECT_EQ(timer.interval(), 100) << "the low battery replaces the delay";
    evaluated(false);
    EXPECT_FALSE(timer.isActive());

    // The position changes while the timer is stopped, so the new delay is read when the next
    // outage arms it.
    form->DelayUD->setPosition(10800);
    evaluated(true);
    EXPECT_EQ(timer.interval(), 10800000);
    evaluated(false);

    form->DelayCB->setChecked(false);
    evaluated(true);
    EXPECT_FALSE(timer.isActive()) << "the delay trigger is off";
    evaluated(true, true);
    EXPECT_TRUE(timer.isActive()) << "the low battery does not depend on the delay";
}

// Which steps the sequence runs for each action, with everything ticked that could add one.
TEST_F(PowerResponseTest, SequenceRunsProgramUpsCommandAndSystemStep) {
    struct Case {
        // A pointer to member, not to a button: each case builds a new form, and the button has to
        // be looked up in that one.
        QRadioButton* zorvanta::app::TMainForm::*action;
        bool upsShutdown;
        std::vector<std::string> commands;
        int powerOffs, suspends, hibernates;
    };
    using Form = zorvanta::app::TMainForm;
    // The Sleep and Nothing rows have UPS Shutdown ticked and still expect no command, since the
    // UPS is told to cut its output only for Shutdown and Hibernate.
    const Case cases[] = {
        {&Form::ShutdownRB, true, {"S05\r"}, 1, 0, 0},  {&Form::ShutdownRB, false, {}, 1, 0, 0},
        {&Form::HibernateRB, true, {"S05\r"}, 0, 0, 1}, {&Form::SleepRB, true, {}, 0, 1, 0},
        {&Form::NothingRB, true, {}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((form.get()->*c.action)->text().toStdString() +
                     (c.upsShutdown ? " with UPS Shutdown" : ""));
        // A new form brings back the default settings, so no tick from the case before carries
        // over.
        form = std::make_unique<zorvanta::testing::TestMainForm>(clock);
        sent.clear();
        processes.started.clear();
        pollingStops = forcedShutdowns = 0;
        attach();
        systemPower->SetExternalProgram(QStringLiteral("/opt/ups/on-battery.sh"));
        form->ExCB->setChecked(true);
        (form.get()->*c.action)->setChecked(true);
        form->UPSShutdownCB->setChecked(c.upsShutdown);
        // The power service lives through all the cases and its counts run on, so each case
        // compares against the counts it started with.
        const int powerOffs = power.powerOffCount();
        const int suspends = power.suspendCount();
        const int hibernates = power.hibernateCount();
        // The program stays running until EndRunning(), which gives the checks a moment when the
        // sequence has to be waiting for it.
        processes.keepRunning = true;
        // Stays empty if the forced shutdown never comes, as for Sleep and Nothing. That differs
        // from a forced shutdown at which nothing had been sent yet.
        std::optional<std::vector<std::string>> sentAtForcedShutdown;
        duringForcedShutdown = [&] {
            sentAtForcedShutdown = sent;
        };

        lowBattery();
        EXPECT_EQ(processes.started, QStringList{QStringLiteral("/opt/ups/on-battery.sh")});
        EXPECT_TRUE(sent.empty()) << "the program runs first";
        EXPECT_EQ(power.powerOffCount() + power.suspendCount() + power.hibernateCount(),
                  powerOffs + suspends + hibernates);
        processes.EndRunning();
        settle();
        EXPECT_EQ(sent, c.commands);
        EXPECT_EQ(forcedShutdowns, c.powerOffs + c.hibernates)
            << "the forced shut-down is for Shutdown and Hibernate only";
        if (sentAtForcedShutdown) {
            EXPECT_TRUE(sentAtForcedShutdown->empty()) << "before the UPS command";
        }
        EXPECT_EQ(power.powerOffCount() - powerOffs, c.powerOffs);
        EXPECT_EQ(power.suspendCount() - suspends, c.suspends);
        EXPECT_EQ(power.hibernateCount() - hibernates, c.hibernates);
        // Of the four actions, only Shutdown stops polling and lets the window close.
        EXPECT_EQ(pollingStops, c.powerOffs);
        EXPECT_EQ(form->CloseAllowed, c.powerOffs == 1);
    }
}

// The program runner and the power service outlive the binder: a program that ends, or a
// question or request answered, after the binder is gone reaches nothing.
TEST_F(PowerResponseTest, LateRepliesAfterTheBinderIsGoneDoNothing) {
    // How far the sequence has come when the binder is destroyed: the program still running, the
    // system asked whether it allows the action, or the action itself requested.
    enum class Stage { ProgramRunning, QuestionOut, RequestOut };
    for (const Stage stage : {Stage::ProgramRunning, Stage::QuestionOut, Stage::RequestOut}) {
        SCOPED_TRACE(static_cast<int>(stage));
        form = std::make_unique<zorvanta::testing::TestMainForm>(clock);
        attach();
        form->HibernateRB->setChecked(true);
        // With the program off, the sequence goes straight to the question, so the two later
        // stages can be reached.
        form->ExCB->setChecked(stage == Stage::ProgramRunning);
        systemPower->SetExternalProgram(QStringLiteral("/opt/ups/on-battery.sh"));
        processes.keepRunning = true;
        holdForcedShutdown = stage == Stage::RequestOut;
        const int hibernates = power.hibernateCount();
        // lowBattery() is not used here because it serves the event loop, which would let the
        // answer in before the binder is destroyed.
        evaluated(true, true);
        powerFail->DelayTimerTimer();
        if (stage == Stage::RequestOut) {
            settle();
            ASSERT_TRUE(heldAllGone) << "waiting for the systems that follow";
            // The release sends the hibernate request. The loop is not served again before the
            // binder goes, so its answer is still outstanding.
            releaseForcedShutdown();
        }
        powerFail.reset();
        processes.EndRunning();
        settle();
        // A request already made can't be taken back, so that hibernate still counts. In the two
        // earlier stages the request must never be made.
        EXPECT_EQ(power.hibernateCount() - hibernates, stage == Stage::RequestOut ? 1 : 0);
    }
}

TEST_F(PowerResponseTest, UpsShutdownCommandCarriesTheMinutes) {
    attach();
    form->UPSShutdownCB->setChecked(true);
    form->HibernateRB->setChecked(true);
    // The minutes are padded to two digits: 9 gives S09, while 10 and 60 go out as they are.
    for (const auto& [minutes, command] : {std::pair{9, "S09\r"}, {10, "S10\r"}, {60, "S60\r"}}) {
        form->UPSShutdownUD->setPosition(minutes);
        sent.clear();
        lowBattery();
        EXPECT_EQ(sent, (std::vector<std::string>{command}));
        // The sleep and wake also end the attempt, so the low battery of the next round can start
        // a new sequence.
        power.simulatePrepareForSleep(true);
        power.simulatePrepareForSleep(false);
        settle();
        EXPECT_EQ(sent, (std::vector<std::string>{command, "C\r"})) << "the wake cancels it";
    }
}

TEST_F(PowerResponseTest, ProgramThatCannotStartIsLoggedAndTheSequenceGoesOn) {
    attach();
    form->ExCB->setChecked(true);
    form->HibernateRB->setChecked(true);
    // The runner reports a start failure for the paths listed here.
    processes.missing << QStringLiteral("/nowhere/gone.sh");
    systemPower->SetExternalProgram(QStringLiteral("/nowhere/gone.sh"));
    lowBattery();
    EXPECT_EQ(logMessages(), (QStringList{QStringLiteral("External program not started: "
                                                         "/nowhere/gone.sh No such file "
                                                         "or directory"),
                                          QStringLiteral("Hibernate")}));
    EXPECT_EQ(power.hibernateCount(), 1);

    // No program chosen: straight on, without a line.
    power.simulatePrepareForSleep(true);
    // The completed sleep lets the second low battery act again, since no return of the mains is
    // simulated between the two.
    power.simulatePrepareForSleep(false);
    form->LogM->clear();
    systemPower->SetExternalProgram(QString());
    lowBattery();
    EXPECT_EQ(logMessages().filter(QStringLiteral("External")), QStringList{});
    EXPECT_EQ(power.hibernateCount(), 2);
}

// An action the system does not allow is found out before anyone is told to go down: no
// forced shutdown, no UPS command. One it refuses when asked is called off: the UPS is told
// to keep its output on, the forced shutdown is lifted, and polling starts again. Either way
// the low-battery replies that follow in the same outage do not try again; the next outage
// does.
TEST_F(PowerResponseTest, ActionNotAllowedOrRefusedLeavesEverythingRunning) {
    // One action with the system's answers, and what the first outage must leave behind in
    // commands, log lines and polling stops.
    struct Case {
        const char* name;
        QRadioButton* zorvanta::app::TMainForm::*action;
        SimPowerAnswers answers;
        std::vector<std::string> commands;
        QStringList log;
        int pollingStopsAndStarts;
    };
    using Form = zorvanta::app::TMainForm;
    // The system says the action is allowed and then refuses the request, so the refusal comes
    // only after the UPS command has gone out.
    const SimPowerAnswers refusing{.refuseRequests = true};
    // Only a refused shutdown has a polling stop to undo. Hibernate and Suspend log their name
    // before the request, so a refusal gives them two lines, while a refused shutdown gives one.
    const Case cases[] = {
        {"shutdown not allowed",
         &Form::ShutdownRB,
         {.shutdownAllowed = false},
         {},
         {QStringLiteral("Shutdown not allowed: no")},
         0},
        {"shutdown refused",
         &Form::ShutdownRB,
         refusing,
         {"S05\r", "C\r"},
         {QStringLiteral("Shutdown refused: Access denied")},
         1},
        {"hibernate not allowed",
         &Form::HibernateRB,
         {.hibernateAllowed = false},
         {},
         {QStringLiteral("Hibernate not allowed: no")},
         0},
        {"hibernate refused",
         &Form::HibernateRB,
         refusing,
         {"S05\r", "C\r"},
         {QStringLiteral("Hibernate"), QStringLiteral("Hibernate refused: Access denied")},
         0},
        {"suspend refused",
         &Form::SleepRB,
         refusing,
         {},
         {QStringLiteral("Suspend Mode"), QStringLiteral("Suspend refused: Access denied")},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form = std::make_unique<zorvanta::testing::TestMainForm>(clock);
        sent.clear();
        pollingStops = pollingStarts = forcedShutdowns = forcedShutdownsLifted = 0;
        attach(c.answers);
        (form.get()->*c.action)->setChecked(true);
        form->UPSShutdownCB->setChecked(true);
        const bool suspends = c.action == &Form::SleepRB;
        const auto poweredDown = [this] {
            return power.powerOffCount() + power.hibernateCount() + power.suspendCount();
        };
        const int poweredDownBefore = poweredDown();
        // The first reply makes the attempt and the other three must change nothing. A second try
        // would double the commands and log lines checked below.
        for (int replies = 0; replies < 4; ++replies) {
            lowBattery();
        }
        EXPECT_FALSE(powerFail->DelayTimer().isActive());
        // The rows that expect UPS commands are the same ones that get as far as the forced
        // shutdown, so the command list tells both.
        const bool askedToGoDown = !c.commands.empty();
        EXPECT_EQ(sent, c.commands);
        EXPECT_EQ(logMessages(), c.log);
        EXPECT_EQ(forcedShutdowns, askedToGoDown ? 1 : 0);
        EXPECT_EQ(forcedShutdownsLifted, forcedShutdowns);
        EXPECT_EQ(pollingStops, c.pollingStopsAndStarts);
        EXPECT_EQ(pollingStarts, c.pollingStopsAndStarts);
        EXPECT_FALSE(form->CloseAllowed);
        EXPECT_EQ(poweredDown(), poweredDownBefore);

        // The mains comes back and fails again: the next outage tries again, and once the
        // system allows the action it goes through.
        evaluated(false);
        lowBattery();
        // The second outage repeats the first exactly: a refused shutdown has sent S05, C, S05, C
        // by now, four commands for the two in its row.
        EXPECT_EQ(sent.size(), 2 * c.commands.size());
        EXPECT_EQ(logMessages().size(), 2 * c.log.size());
        evaluated(false);
        // The answers change without attaching again, so this holds only if the system is asked
        // anew for each sequence.
        power.setAnswers({});
        sent.clear();
        lowBattery();
        // No C follows this time, because the request is accepted and there is nothing to call
        // off.
        EXPECT_EQ(sent, suspends ? std::vector<std::string>{} : std::vector<std::string>{"S05\r"});
        EXPECT_EQ(poweredDown(), poweredDownBefore + 1);
    }
}

// Once the program closes, the mains comes back or the machine sleeps, a running sequence
// stops at its next step: no UPS command, no system action, and a forced shutdown already set
// is lifted.
TEST_F(PowerResponseTest, SequenceStopsWhenOvertaken) {
    enum class Overtake { Close, PowerBack, Sleep };
    // Each way of being overtaken is tried at both points where the sequence waits for something
    // outside it.
    struct Case {
        const char* name;
        bool duringProgram; // otherwise while the other systems are waited for
        Overtake overtake;
    };
    const Case cases[] = {
        {"close during the program", true, Overtake::Close},
        {"close during the forced shutdown", false, Overtake::Close},
        {"mains back during the program", true, Overtake::PowerBack},
        {"mains back during the forced shutdown", false, Overtake::PowerBack},
        {"sleep during the program", true, Overtake::Sleep},
        {"sleep during the forced shutdown", false, Overtake::Sleep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form = std::make_unique<zorvanta::testing::TestMainForm>(clock);
        sent.clear();
        pollingStops = forcedShutdowns = forcedShutdownsLifted = 0;
        attach();
        form->ShutdownRB->setChecked(true);
        form->UPSShutdownCB->setChecked(true);
        form->ExCB->setChecked(true);
        systemPower->SetExternalProgram(QStringLiteral("/opt/ups/on-battery.sh"));
        // Exactly one of the two waits is held in each case, so lowBattery() returns with the
        // sequence standing at the chosen point.
        processes.keepRunning = c.duringProgram;
        holdForcedShutdown = !c.duringProgram;
        const int powerOffs = power.powerOffCount();
        lowBattery();
        switch (c.overtake) {
        case Overtake::Close:
            powerFail->CloseRequested();
            break;
        case Overtake::PowerBack:
            evaluated(false);
            break;
        case Overtake::Sleep:
            power.simulatePrepareForSleep(true);
            break;
        }
        // Both waits are now ended; the one that was not in use has nothing to release. The
        // sequence gets its chance to go on and must not take it.
        processes.EndRunning();
        releaseForcedShutdown();
        settle();
        EXPECT_TRUE(sent.empty());
        EXPECT_EQ(power.powerOffCount(), powerOffs);
        EXPECT_EQ(pollingStops, 0);
        // During the program the forced shutdown has not been set yet, so there is nothing to
        // lift. In the later wait it was set once and must be lifted once.
        EXPECT_EQ(forcedShutdowns, c.duringProgram ? 0 : 1);
        EXPECT_EQ(forcedShutdownsLifted, forcedShutdowns);
        // In the sleep cases this gives back the data mutex taken at the suspend. In the others it
        // is a resume without a suspend, which leaves the mutex free.
        power.simulatePrepareForSleep(false);
        settle();
    }
}

// Going to sleep drops what the outage before it had armed, and nothing arms until the
// wake-up; polling resumes at the wake.
TEST_F(PowerResponseTest, NoTriggerActsAcrossASleep) {
    attach();
    const QTimer& timer = powerFail->DelayTimer();
    evaluated(true);
    ASSERT_TRUE(timer.isActive());
    power.simulatePrepareForSleep(true);
    EXPECT_FALSE(timer.isActive());
    // A low battery normally arms the 100 ms timer even with the delay off, so this is the
    // strongest trigger to hold back during a sleep.
    evaluated(true, true);
    EXPECT_FALSE(timer.isActive()) << "readings evaluated while going to sleep";
    // The count is compared with its value just before the wake, so only a start caused by the
    // wake is accepted.
    const int startsBefore = pollingStarts;
    power.simulatePrepareForSleep(false);
    EXPECT_EQ(pollingStarts, startsBefore + 1);
    evaluated(true, true);
    EXPECT_TRUE(timer.isActive()) << "a fresh reply after the wake-up arms again";
}

TEST_F(PowerResponseTest, RefusedActionsDoNothing) {
    // The values are, in order: service available, suspend, hibernate and shutdown allowed. The
    // actions are called directly because their buttons are disabled with these answers.
    attach({true, false, false, false});
    systemPower->ShutdownComputer();
    systemPower->SuspendComputer();
    systemPower->HibernateComputer();
    EXPECT_EQ(pollingStops, 0);
    EXPECT_FALSE(form->CloseAllowed);
    EXPECT_EQ(power.powerOffCount() + power.suspendCount() + power.hibernateCount(), 0);
    // A direct call that is not allowed ends without a log line, unlike the power-fail sequence,
    // which logs that the action is not allowed.
    EXPECT_TRUE(logMessages().isEmpty());
    EXPECT_TRUE(smtpReports.isActive());
}

TEST_F(PowerResponseTest, PowerControlsFollowTheSystemsAnswers) {
    struct Case {
        SimPowerAnswers answers;
        bool suspend, hibernate, shutdown;
    };
    // The middle rows allow one action each, which shows that no control follows the wrong answer.
    // In the last row everything is allowed but the service is unavailable, and that alone
    // disables all the controls.
    for (const Case& c : {Case{{true, true, true, true}, true, true, true},
                          Case{{true, true, false, false}, true, false, false},
                          Case{{true, false, true, false}, false, true, false},
                          Case{{true, false, false, true}, false, false, true},
                          Case{{false, true, true, true}, false, false, false}}) {
        form = std::make_unique<zorvanta::testing::TestMainForm>(clock);
        attach(c.answers);
        EXPECT_EQ(form->SleepSB->isEnabled(), c.suspend);
        EXPECT_EQ(form->SleepRB->isEnabled(), c.suspend);
        EXPECT_EQ(form->HibernateSB->isEnabled(), c.hibernate);
        EXPECT_EQ(form->HibernateRB->isEnabled(), c.hibernate);
        EXPECT_EQ(form->ShutdownSB->isEnabled(), c.shutdown);
        EXPECT_EQ(form->ShutdownRB->isEnabled(), c.shutdown);
        // The sleep delay can be held only through an available service, whatever the other
        // answers say.
        EXPECT_EQ(power.SleepDelayHeld(), c.answers.available);
    }
}

// The boxes for the program and the UPS command are ticked on purpose: they belong to the
// power-fail sequence, and the buttons must pass them by. The event loop is not served, so each
// action has to be requested within the click.
TEST_F(PowerResponseTest, ToolbarPowerButtonsActAtOnce) {
    attach();
    form->ExCB->setChecked(true);
    form->UPSShutdownCB->setChecked(true);
    form->SleepSB->click();
    EXPECT_EQ(power.suspendCount(), 1);
    EXPECT_EQ(logMessages(), QStringList{QStringLiteral("Suspend Mode")});
    EXPECT_FALSE(smtpReports.isActive());
    EXPECT_FALSE(lanReports.isActive());
    form->HibernateSB->click();
    EXPECT_EQ(power.hibernateCount(), 1);
    EXPECT_EQ(logMessages().last(), QStringLiteral("Hibernate"));
    form->ShutdownSB->click();
    EXPECT_EQ(power.powerOffCount(), 1);
    EXPECT_TRUE(form->CloseAllowed);
    EXPECT_TRUE(processes.started.isEmpty()) << "no program and no UPS command from the toolbar";
    EXPECT_TRUE(sent.empty());
}

TEST_F(PowerResponseTest, SleepHoldsTheDataMutexUntilResume) {
    attach();
    // The delay is held from the moment of attaching, so that the first sleep already waits for
    // the mutex to be taken.
    ASSERT_TRUE(power.SleepDelayHeld());
    power.simulatePrepareForSleep(true);
    EXPECT_TRUE(mutexTaken());
    EXPECT_TRUE(systemPower->SuspendHoldTaken());
    EXPECT_FALSE(power.SleepDelayHeld()) << "the system may sleep once the mutex is taken";
    EXPECT_FALSE(smtpReports.isActive());
    EXPECT_FALSE(lanReports.isActive());

    power.simulatePrepareForSleep(false);
    EXPECT_FALSE(mutexTaken());
    EXPECT_TRUE(power.SleepDelayHeld()) << "ready for the next sleep";
    // One line for the suspend and one for the resume, in that order.
    EXPECT_EQ(logMessages(), (QStringList{QStringLiteral("WM_POWERBROADCAST 0x0004"),
                                          QStringLiteral("WM_POWERBROADCAST 0x0012")}));

    // A resume without a suspend, and a hold given up at shut-down, leave the mutex free.
    power.simulatePrepareForSleep(false);
    EXPECT_FALSE(mutexTaken());
    power.simulatePrepareForSleep(true);
    // Gives up the mutex while the machine still counts as going to sleep, with no resume to do
    // it.
    systemPower->ReleaseSuspendHold();
    EXPECT_FALSE(mutexTaken());
}

// The polling thread may be waiting for the mutex taken at a suspend: it is given up first.
TEST_F(PowerResponseTest, ShutdownGivesUpTheSuspendHoldBeforeStoppingPolling) {
    attach();
    power.simulatePrepareForSleep(true);
    ASSERT_TRUE(mutexTaken());
    // Starts as true so that the test also fails if the polling stop never happens.
    bool takenAtStop = true;
    onPollingStop = [&] {
        takenAtStop = mutexTaken();
    };
    systemPower->ShutdownComputer();
    EXPECT_FALSE(takenAtStop);
    EXPECT_EQ(power.powerOffCount(), 1);
}

TEST_F(PowerResponseTest, ExternalProgramLabelShowsAtMostTwentyFiveCharacters) {
    attach();
    const QString path24 = QStringLiteral("/opt/ups/shutdown-now.sh");
    // One character longer than the path above, so exactly 25, the longest text the label shows
    // uncut.
    const QString path25 = QStringLiteral("/opt/ups/shutdown-now2.sh");
    ASSERT_EQ(path24.size(), 24);
    ModalDialogs::setNextFileName(path24);
    form->ExSB->click();
    EXPECT_EQ(form->ExL->text(), path24);
    EXPECT_EQ(form->ExL->toolTip(), path24);
    EXPECT_EQ(systemPower->ExternalProgram(), path24);

    // 27 characters: the label keeps the first 25 and adds three dots, while the tool tip and the
    // stored program keep the whole path.
    ModalDialogs::setNextFileName(path25 + QStringLiteral("/x"));
    form->ExSB->click();
    EXPECT_EQ(form->ExL->text(), path25 + QStringLiteral("..."));
    EXPECT_EQ(form->ExL->toolTip(), path25 + QStringLiteral("/x"));

    // An empty file name stands for a dialog that was cancelled.
    ModalDialogs::setNextFileName(QString());
    form->ExSB->click();
    EXPECT_EQ(systemPower->ExternalProgram(), path25 + QStringLiteral("/x"))
        << "a cancelled dialog keeps the program";
    ASSERT_TRUE(ModalDialogs::lastFileRequest());
    EXPECT_TRUE(ModalDialogs::lastFileRequest()->filter.contains(QStringLiteral("*.sh")));
}

TEST_F(PowerResponseTest, EchoedCommandDisablesItsButtonWithAStatusText) {
    attach();
    struct Case {
        void (UpsCommandsBinder::*handler)();
        QToolButton* zorvanta::app::TMainForm::*button;
        std::string command;
        std::string reply;
        const char* status; // nullptr: accepted
    };
    using Binder = UpsCommandsBinder;
    using Form = zorvanta::app::TMainForm;
    // A UPS that does not know a command sends it back unchanged. Only an exact echo counts: TL
    // answered with T is accepted, and so are an empty reply and a line of readings.
    const Case cases[] = {
        {&Binder::Test10sSBClick, &Form::Test10sSB, "T\r", "", nullptr},
        {&Binder::Test10sSBClick, &Form::Test10sSB, "T\r", "T\r",
         "\"Test for 10 seconds\" command not supported!"},
        {&Binder::TestLowSBClick, &Form::TestLowSB, "TL\r", "T\r", nullptr},
        {&Binder::TestLowSBClick, &Form::TestLowSB, "TL\r", "TL\r",
         "\"Test until battery low\" command not supported!"},
        {&Binder::CancelTestSBClick, &Form::CancelTestSB, "CT\r", "(230.0 ", nullptr},
        {&Binder::UPSBeeperSBClick, &Form::UPSBeeperSB, "Q\r", "Q\r",
         "\"Toggle the UPS beeper\" command not supported!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " answered " + c.reply);
        // A rejected command leaves its button disabled, so the next case needs a new form to have
        // something to click.
        form = std::make_unique<zorvanta::testing::TestMainForm>(clock);
        attach();
        // A known text shows whether the status was left alone: an accepted command must not write
        // to it.
        form->SetStatusText(QStringLiteral("before"));
        reply = c.reply;
        sent.clear();
        // This button asks for confirmation before it sends; the other commands go out without a
        // question.
        if (c.button == &Form::TestLowSB) {
            ModalDialogs::setNextAnswer(QMessageBox::Yes);
        }
        (form.get()->*c.button)->click();
        EXPECT_EQ(sent, std::vector<std::string>{c.command});
        EXPECT_EQ((form.get()->*c.button)->isEnabled(), c.status == nullptr);
        EXPECT_EQ(form->StatusText(),
                  c.status ? QString::fromLatin1(c.status) : QStringLiteral("before"));
    }
}

// The test until battery low empties the battery: it is sent only when the user confirms it,
// after a question that says so.
TEST_F(PowerResponseTest, TestUntilLowAsksBeforeItStarts) {
    attach();
    // Both an explicit No and a question closed without a choice have to count as a refusal.
    for (const QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::NoButton}) {
        ModalDialogs::setNextAnswer(answer);
        form->TestLowSB->click();
        EXPECT_TRUE(sent.empty());
    }
    // Reads back the last question shown, to check that the user was told what the test does to
    // the battery.
    const auto question = ModalDialogs::lastMessage();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->icon, QMessageBox::Question);
    EXPECT_EQ(question->title, QStringLiteral("Test until battery low"));
    EXPECT_TRUE(question->text.contains(QStringLiteral("on its battery until the battery is low")));
    ModalDialogs::setNextAnswer(QMessageBox::Yes);
    form->TestLowSB->click();
    EXPECT_EQ(sent, std::vector<std::string>{"TL\r"});
}

TEST_F(PowerResponseTest, TimedTestSendsTheChosenMinutes) {
    attach();
    // Prepares the next dialog: the minutes are typed into its field and it closes with the given
    // result. The values are captured by copy because the inner function runs only when the button
    // is clicked.
    const auto answer = [](const QString& minutes, int result) {
        ModalDialogs::setNextDialogAnswer([minutes, result](QDialog& dialog) {
            dialog.findChild<QLineEdit*>(QStringLiteral("TestTE"))->setText(minutes);
            return result;
        });
    };
    answer(QStringLiteral("7"), QDialog::Rejected);
    form->TestTSB->click();
    EXPECT_TRUE(sent.empty()) << "a cancelled dialog sends nothing";
    EXPECT_TRUE(form->TestTSB->isEnabled());

    answer(QStringLiteral("0"), QDialog::Accepted);
    form->TestTSB->click();
    EXPECT_TRUE(sent.empty()) << "no test of 0 minutes";

    // Differs from the command about to be sent by one digit, to show that the whole reply is
    // compared and not just its first letter.
    reply = "T08\r";
    answer(QStringLiteral("7"), QDialog::Accepted);
    form->TestTSB->click();
    EXPECT_EQ(sent, std::vector<std::string>{"T07\r"});
    EXPECT_TRUE(form->TestTSB->isEnabled()) << "T08 is not the echo of T07";
    EXPECT_EQ(upsCommands->TestTForm().TestTE->text(), QStringLiteral("7")) << "kept for next time";

    // Now the reply matches the command exactly, so the same click that was accepted before
    // disables the button.
    reply = "T07\r";
    answer(QStringLiteral("7"), QDialog::Accepted);
    form->TestTSB->click();
    EXPECT_FALSE(form->TestTSB->isEnabled());
    EXPECT_EQ(form->StatusText(),
              QStringLiteral("\"Test for specified time period\" command not supported!"));
}

// The dialog is tested by itself, without attach(). Its upper limit of 99 is the largest period
// that fits the two digits of the T command.
TEST_F(PowerResponseTest, TestPeriodDialogStartsAtFiveMinutes) {
    zorvanta::app::TTestTForm dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Test for specified time period"));
    EXPECT_EQ(dialog.TestTE->text(), QStringLiteral("5"));
    EXPECT_EQ(dialog.TestTUD->minimum(), 1);
    EXPECT_EQ(dialog.TestTUD->maximum(), 99);
    EXPECT_FALSE(dialog.TestTE->isReadOnly());
    EXPECT_EQ(dialog.TestNL->text(), QStringLiteral("Time Period:"));
    EXPECT_EQ(dialog.TestUL->text(), QStringLiteral("minutes"));
    EXPECT_EQ(dialog.TestTSB->toolTip(), QStringLiteral("O.K."));
    EXPECT_EQ(dialog.CancelSB->toolTip(), QStringLiteral("Cancel"));
    // One step up from the default 5 gives 6, and Minutes() must follow the arrows as well as
    // typed text.
    dialog.TestTUD->click(zorvanta::app::UpDown::Direction::Up);
    EXPECT_EQ(dialog.Minutes(), 6);
}

} // namespace
