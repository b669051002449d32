// The power queries against a real D-Bus peer: a private dbus-daemon stands in for the system
// bus, and python-dbusmock's logind template answers on it as org.freedesktop.login1.
//
// Run with --print-system-bus-answers, this binary prints what createLogindPowerManagement()
// answers and exits: the system bus connection is made once per process, so each system bus
// the tests want to try needs a fresh process.

#include "PowerManagement.h"
#include "PrivateSystemBus.h"
#include "linux/LogindPowerManagement.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QEventLoop>
#include <QSignalSpy>
#include <QString>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using zorvanta::platform::LogindPowerManagement;
using zorvanta::platform::PowerManagement;

// Checks LogindPowerManagement by setting the answers of a mock logind and comparing them with
// what the class reports. Most tests build the object directly on the connection of a private bus.
// The two LogindSystemBusTest cases go through createLogindPowerManagement() instead:
// probeSystemBus() starts this binary again with the flag below, main() hands over to
// printSystemBusAnswers(), and the parent compares the printed line as text. Within a test the
// order is bus up, logind started, methods replaced, and only then queries and actions.
constexpr std::string_view kProbeFlag = "--print-system-bus-answers";
// Spent up to twice by probeSystemBus(), once on reading the line and once on the exit, so a stuck
// probe can take about 20 s to fail.
constexpr auto kStartTimeout = 10s;

using zorvanta::testing::ChildProcess;
using zorvanta::testing::EnvironmentWithSystemBus;
using zorvanta::testing::PrivateSystemBus;

// This text is the whole protocol between the probe and its parent, for example "available=1
// suspend=0 hibernate=0 shutdown=1". The LogindSystemBusTest cases compare it in full, so a change
// of wording or order has to be made there too.
std::string answersLine(PowerManagement& power) {
    const auto flag = [](bool value) {
        return value ? "1" : "0";
    };
    return std::string("available=") + flag(power.isAvailable()) +
           " suspend=" + flag(power.IsPwrSuspendAllowed()) +
           " hibernate=" + flag(power.IsPwrHibernateAllowed()) +
           " shutdown=" + flag(power.IsPwrShutdownAllowed());
}

// The application object comes before the first use of D-Bus. The newline ends the line the parent
// reads, and the normal return from main() flushes it into the pipe.
int printSystemBusAnswers(int argc, char** argv) {
    const QCoreApplication application(argc, argv);
    const auto power = zorvanta::platform::createLogindPowerManagement();
    std::printf("%s\n", answersLine(*power).c_str());
    return 0;
}

// Runs this binary in probe mode against the given system bus address and returns its line.
std::optional<std::string> probeSystemBus(const std::string& systemBusAddress) {
    // /proc/self/exe names the running binary itself, so the probe starts whatever path or working
    // directory the tests were launched with.
    ChildProcess probe({"/proc/self/exe", std::string(kProbeFlag)},
                       EnvironmentWithSystemBus(systemBusAddress));
    auto line = probe.readLine(SteadyClock::now() + kStartTimeout);
    const auto status = probe.waitForExit(kStartTimeout);
    // A missing status, death by a signal or a nonzero exit code discards even a line that was
    // read. The empty optional equals no string, so the caller's comparison fails instead of
    // taking half a run for an answer.
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        return std::nullopt;
    }
    return line;
}

// One row: the strings logind replies with, and whether each should count as permission. The
// canPowerOff reply belongs to shutdownAllowed.
struct LogindAnswers {
    const char* name;
    const char* canSuspend;
    const char* canHibernate;
    const char* canPowerOff;
    bool suspendAllowed;
    bool hibernateAllowed;
    bool shutdownAllowed;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LogindAnswers. Without it a failing row would be shown as raw bytes.
void PrintTo(const LogindAnswers& row, std::ostream* out) {
    *out << row.name;
}

class LogindAnswersTest : public ::testing::TestWithParam<LogindAnswers> {};

// Only "yes" allows an action. Each row gives the three methods different answers, so that a
// query asking the wrong method shows up.
TEST_P(LogindAnswersTest, OnlyYesAllowsTheAction) {
    const LogindAnswers& row = GetParam();
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.isUp());
    // The JSON is pasted together without escaping, so a row's strings must not contain quotes or
    // backslashes. ShutdownOnly gives {"CanSuspend": "challenge", "CanHibernate": "no",
    // "CanPowerOff": "yes"}.
    ASSERT_TRUE(bus.startLogind(std::string("{\"CanSuspend\": \"") + row.canSuspend +
                                "\", \"CanHibernate\": \"" + row.canHibernate +
                                "\", \"CanPowerOff\": \"" + row.canPowerOff + "\"}"));

    LogindPowerManagement power(bus.connection());
    EXPECT_TRUE(power.isAvailable());
    EXPECT_EQ(power.IsPwrSuspendAllowed(), row.suspendAllowed);
    EXPECT_EQ(power.IsPwrHibernateAllowed(), row.hibernateAllowed);
    EXPECT_EQ(power.IsPwrShutdownAllowed(), row.shutdownAllowed);
    // The answer itself, for the log line of an action that is not allowed.
    EXPECT_EQ(power.CanSuspend().toStdString(), row.canSuspend);
    EXPECT_EQ(power.CanHibernate().toStdString(), row.canHibernate);
    EXPECT_EQ(power.CanPowerOff().toStdString(), row.canPowerOff);
}

// The lambda turns the row's name into the end of the test's name, so names must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Answers, LogindAnswersTest,
    ::testing::Values(LogindAnswers{"AllYes", "yes", "yes", "yes", true, true, true},
                      LogindAnswers{"ShutdownOnly", "challenge", "no", "yes", false, false, true},
                      LogindAnswers{"HibernateOnly", "no", "yes", "challenge", false, true, false},
                      LogindAnswers{"SuspendOnly", "yes", "na", "no", true, false, false}),
    [](const ::testing::TestParamInfo<LogindAnswers>& row) { return row.param.name; });

TEST(LogindPowerManagementTest, ErrorReplyMeansNotAllowed) {
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.isUp());
    ASSERT_TRUE(bus.startLogind("{}"));
    // The replacement body is Python that the mock runs on each call. Only CanHibernate is
    // replaced, so the last two checks show that one failing query leaves the others alone.
    ASSERT_TRUE(
        bus.replaceLogindMethod(QStringLiteral("CanHibernate"),
                                QStringLiteral("raise dbus.exceptions.DBusException('not for you', "
                                               "name='org.freedesktop.DBus.Error.AccessDenied')")));

    LogindPowerManagement power(bus.connection());
    EXPECT_TRUE(power.isAvailable());
    EXPECT_FALSE(power.IsPwrHibernateAllowed());
    // On an error reply the text is the error's message, not its name. It is not "yes", which is
    // why the query above is false.
    EXPECT_EQ(power.CanHibernate(), QStringLiteral("not for you"));
    EXPECT_TRUE(power.IsPwrSuspendAllowed());
    EXPECT_TRUE(power.IsPwrShutdownAllowed());
}

TEST(LogindPowerManagementTest, NoReplyInTimeMeansNotAllowed) {
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.isUp());
    ASSERT_TRUE(bus.startLogind("{}"));
    // The mock would say "yes" after 3 s, so a query that waited for it would return true and fail
    // the test.
    ASSERT_TRUE(bus.replaceLogindMethod(QStringLiteral("CanPowerOff"),
                                        QStringLiteral("time.sleep(3); ret = 'yes'")));

    // The second argument limits the wait for a reply. The bound of 2 s below lies between this
    // 300 ms and the mock's 3 s, leaving room for a slow machine while still catching a call that
    // sat out the sleep.
    LogindPowerManagement power(bus.connection(), 300ms);
    const auto start = SteadyClock::now();
    EXPECT_FALSE(power.IsPwrShutdownAllowed());
    EXPECT_LT(SteadyClock::now() - start, 2s);
}

// The power-fail sequence's calls return at once and tell their outcome later: an answer, an
// error reply with its reason, or no reply within the limit, which is no refusal.
TEST(LogindPowerManagementTest, CallsWithoutBlockingTellAnswerRefusalOrLateness) {
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.isUp());
    ASSERT_TRUE(bus.startLogind("{\"CanHibernate\": \"challenge\"}"));
    // One second is longer than the 300 ms limit of the Suspend case below, which makes that case
    // run out of time.
    ASSERT_TRUE(bus.replaceLogindMethod(QStringLiteral("CanSuspend"),
                                        QStringLiteral("time.sleep(1); ret = 'yes'")));
    // Only the action is refused here; CanPowerOff still answers "yes", so asking and requesting
    // must give different outcomes. The last two arguments are the D-Bus signatures: one boolean
    // in, nothing out.
    ASSERT_TRUE(bus.replaceLogindMethod(
        QStringLiteral("PowerOff"),
        QStringLiteral("raise dbus.exceptions.DBusException('Access denied', "
                       "name='org.freedesktop.DBus.Error.AccessDenied')"),
        QStringLiteral("b"), QString()));
    using Kind = zorvanta::platform::PowerCallOutcome::Kind;
    using zorvanta::platform::PowerAction;
    LogindPowerManagement power(bus.connection());
    // request chooses between Request() and AskAllowed(). text is compared only when a reply came,
    // so it stays empty for NoAnswer.
    struct Case {
        bool request;
        PowerAction action;
        std::chrono::milliseconds limit;
        Kind kind;
        QString text;
    };
    // The cases share one mock and one power object and run in this order, so what one leaves
    // behind can reach the next.
    for (const Case& c :
         {Case{false, PowerAction::PowerOff, 2s, Kind::Answered, QStringLiteral("yes")},
          Case{false, PowerAction::Hibernate, 2s, Kind::Answered, QStringLiteral("challenge")},
          Case{false, PowerAction::Suspend, 300ms, Kind::NoAnswer, {}},
          Case{true, PowerAction::PowerOff, 2s, Kind::Refused, QStringLiteral("Access denied")},
          Case{true, PowerAction::Hibernate, 2s, Kind::Answered, {}}}) {
        // Adding 10 for a request keeps asking and requesting the same action apart in a failure
        // message.
        SCOPED_TRACE(static_cast<int>(c.action) + (c.request ? 10 : 0));
        // Empty until the callback runs, which is how the loop below knows that it is done. A new
        // one for each case keeps an earlier outcome from passing for this one.
        std::optional<zorvanta::platform::PowerCallOutcome> outcome;
        const auto start = SteadyClock::now();
        const auto done = [&](const zorvanta::platform::PowerCallOutcome& result) {
            outcome = result;
        };
        if (c.request) {
            power.Request(c.action, c.limit, done);
        } else {
            power.AskAllowed(c.action, c.limit, done);
        }
        // A blocking call to the slow CanSuspend would take at least its 300 ms limit, so 200 ms
        // tells the two apart.
        EXPECT_LT(SteadyClock::now() - start, 200ms) << "it does not wait for the reply";
        // The outcome is delivered through this thread's event loop, so sleeping here instead
        // would never let it in. The 5 s count from before the call and exceed the longest limit
        // of 2 s.
        while (!outcome && SteadyClock::now() - start < 5s) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->kind, c.kind);
        if (c.kind != Kind::NoAnswer) {
            EXPECT_EQ(outcome->text, c.text);
        }
        // The slow mock is busy for a while after a call it did not answer in time.
        QThread::msleep(c.kind == Kind::NoAnswer ? 1000 : 0);
    }
}

// The bus is up but startLogind() is not called, so nobody owns logind's name.
// NoSystemBusAnswersFalseQuickly covers the other failure, where there is no bus to connect to.
TEST(LogindPowerManagementTest, BusWithoutLogindAnswersFalse) {
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.isUp());

    LogindPowerManagement power(bus.connection());
    EXPECT_FALSE(power.isAvailable());
    EXPECT_FALSE(power.IsPwrSuspendAllowed());
    EXPECT_FALSE(power.IsPwrHibernateAllowed());
    EXPECT_FALSE(power.IsPwrShutdownAllowed());
}

// Each action goes to its own method, once, and never asks for a password.
TEST(LogindPowerManagementTest, ActionsCallLogindWithoutInteraction) {
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.isUp());
    ASSERT_TRUE(bus.startLogind("{}"));

    LogindPowerManagement power(bus.connection());
    QString error;
    EXPECT_TRUE(power.PowerOff(error));
    EXPECT_TRUE(power.Suspend(error));
    EXPECT_TRUE(power.Hibernate(error));
    EXPECT_TRUE(error.isEmpty());
    // Each entry is the method and its boolean argument as Python prints it; False is logind's
    // "interactive" argument. Comparing the whole list also catches a repeated, extra or reordered
    // call.
    EXPECT_EQ(bus.logindCalls(),
              (QStringList{QStringLiteral("PowerOff False"), QStringLiteral("Suspend False"),
                           QStringLiteral("Hibernate False")}));
}

TEST(LogindPowerManagementTest, RefusedActionReportsFalse) {
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.isUp());
    ASSERT_TRUE(bus.startLogind("{}"));
    ASSERT_TRUE(bus.replaceLogindMethod(
        QStringLiteral("PowerOff"),
        QStringLiteral(
            "raise dbus.exceptions.DBusException('Interactive authentication "
            "required.', name='org.freedesktop.DBus.Error.InteractiveAuthorizationRequired')"),
        QStringLiteral("b"), QString()));

    LogindPowerManagement power(bus.connection());
    QString error;
    EXPECT_FALSE(power.PowerOff(error));
    EXPECT_EQ(error, QStringLiteral("Interactive authentication required."));
    // The call is logged although it raised. A single entry shows that the refusal is not followed
    // by a second try, with or without interaction.
    EXPECT_EQ(bus.logindCalls(), QStringList{QStringLiteral("PowerOff False")});
}

TEST(LogindPowerManagementTest, SleepDelayIsADelayInhibitorHeldUntilReleased) {
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.isUp());
    ASSERT_TRUE(bus.startLogind("{}"));

    LogindPowerManagement power(bus.connection());
    EXPECT_FALSE(power.SleepDelayHeld());
    ASSERT_TRUE(power.TakeSleepDelay());
    EXPECT_TRUE(power.TakeSleepDelay()) << "a second take keeps the one inhibitor";
    EXPECT_EQ(bus.inhibitors().size(), 1);
    // The size check above lets the test go on after a failure, so this one has to stop it before
    // first() is called on an empty list.
    ASSERT_FALSE(bus.inhibitors().isEmpty());
    // An entry starts with what is inhibited and by whom and ends with the mode. The reason in
    // between is left open, so its wording can change freely.
    EXPECT_TRUE(bus.inhibitors().first().startsWith(QStringLiteral("sleep Zorvanta ")));
    EXPECT_TRUE(bus.inhibitors().first().endsWith(QStringLiteral(" delay")));

    power.ReleaseSleepDelay();
    EXPECT_FALSE(power.SleepDelayHeld());
    // logind notices the closed descriptor on its own time.
    const auto deadline = SteadyClock::now() + 5s;
    while (!bus.inhibitors().isEmpty() && SteadyClock::now() < deadline) {
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(bus.inhibitors().isEmpty());
}

TEST(LogindPowerManagementTest, PrepareForSleepSignalArrivesInOrder) {
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.isUp());
    ASSERT_TRUE(bus.startLogind("{}"));

    LogindPowerManagement power(bus.connection());
    // The spy has to be connected before the signals are emitted, since it records only what
    // arrives afterwards.
    QSignalSpy prepare(&power, &zorvanta::platform::PowerManagement::PrepareForSleep);
    ASSERT_TRUE(bus.emitPrepareForSleep(true));
    ASSERT_TRUE(bus.emitPrepareForSleep(false));
    const auto deadline = SteadyClock::now() + 5s;
    while (prepare.count() < 2 && SteadyClock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // Stops the test here if a signal is missing, because at(1) below would be out of range.
    ASSERT_EQ(prepare.count(), 2);
    EXPECT_TRUE(prepare.at(0).at(0).toBool());
    EXPECT_FALSE(prepare.at(1).at(0).toBool());
}

TEST(LogindPowerManagementTest, WithoutLogindActionsAndDelayFail) {
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.isUp());

    LogindPowerManagement power(bus.connection());
    for (auto request : {&LogindPowerManagement::PowerOff, &LogindPowerManagement::Suspend,
                         &LogindPowerManagement::Hibernate}) {
        // A new string for each action, so that the text of an earlier failure cannot satisfy the
        // check for this one.
        QString error;
        EXPECT_FALSE((power.*request)(error));
        EXPECT_FALSE(error.isEmpty()) << "the bus says why";
    }
    EXPECT_FALSE(power.TakeSleepDelay());
    EXPECT_FALSE(power.SleepDelayHeld());
}

TEST(LogindSystemBusTest, FactoryAsksLogindOnTheSystemBus) {
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.isUp());
    ASSERT_TRUE(bus.startLogind(
        R"({"CanSuspend": "no", "CanHibernate": "challenge", "CanPowerOff": "yes"})"));

    // Only CanPowerOff says "yes", so shutdown is the one 1 among the actions; "challenge" prints
    // as 0 just like "no".
    EXPECT_EQ(probeSystemBus(bus.address()), "available=1 suspend=0 hibernate=0 shutdown=1");
}

TEST(LogindSystemBusTest, NoSystemBusAnswersFalseQuickly) {
    const auto start = SteadyClock::now();
    // The directory does not exist, so connecting fails without waiting for a peer. The probe must
    // still print its line and exit with 0, as a crash would come back as an empty optional. The 3
    // s below include starting the process.
    EXPECT_EQ(probeSystemBus("unix:path=" + (std::filesystem::temp_directory_path() /
                                             "zorvanta-no-such-dir" / "no_such_socket")
                                                .string()),
              "available=0 suspend=0 hibernate=0 shutdown=0");
    EXPECT_LT(SteadyClock::now() - start, 3s);
}

} // namespace

int main(int argc, char** argv) {
    // This has to come before the application object below, because printSystemBusAnswers()
    // creates its own and Qt allows one at a time. kProbeFlag is a string_view, so == compares the
    // characters and not the pointers.
    if (argc == 2 && argv[1] == kProbeFlag) {
        return printSystemBusAnswers(argc, argv);
    }
    ::testing::InitGoogleTest(&argc, argv);
    const QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
