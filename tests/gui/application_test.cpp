// The program's life in one process: start-up fills the window and starts the polling thread,
// every hand-off is evaluated into the window, and closing shuts down in order.
#include "Application.h"
#include "Dialogs.h"
#include "Fakes.h"
#include "FormFixture.h"
#include "HangWatchdog.h"
#include "InstanceLock.h"
#include "LedBar.h"
#include "MainForm.h"
#include "TerminationSignals.h"
#include "UpDown.h"
#include "sim/SimPowerManagement.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QToolButton>
#include <csignal>
#include <gtest/gtest.h>
#include <mutex>

using namespace std::chrono_literals;
using zorvanta::app::Application;
using zorvanta::app::CommandLine;
using zorvanta::platform::OsPlatform;
using zorvanta::platform::OSVersionInfo;
using zorvanta::platform::SimPowerAnswers;
using zorvanta::platform::SimPowerManagement;

namespace {

using zorvanta::testing::HangWatchdog;
using zorvanta::testing::QuickSleeper;
using zorvanta::testing::waitUntil;

// A reply as the program holds it after reading. It ends in "#", while the replies scripted for
// the port further down end in "\r"; a polled reply is expected to show up as this exact text.
constexpr auto kMainsStream = "(228.0 228.0 228.0 011 50.0 13.5 25.0 00001001#";

// No build number or service pack is set. The window then shows " 6.1.0  x64": 0 for the build,
// two blanks where the service pack would stand, and x86_64 written as x64.
OSVersionInfo linuxRecord() {
    OSVersionInfo info;
    info.Platform = OsPlatform::Linux;
    info.SystemName = "Debian GNU/Linux 12 (bookworm)";
    info.MajorVersion = 6;
    info.MinorVersion = 1;
    info.Architecture = "x86_64";
    return info;
}

// Runs a whole program against a simulated clock, sleeper and power system. Tests drive it in two
// ways: evaluate() works in the calling thread and its results can be checked at once, while
// monitorOverSerial() lets the polling thread do the work, so its results need waitUntil().
// Whatever the two threads share is touched under DataZRVTMutex.
class ApplicationTest : public ::testing::Test {
protected:
    // Starts the program without USB devices or serial ports and lets its first start of
    // monitoring run: it finds nothing and the COM Port dialog is cancelled.
    void start(CommandLine commandLine = {}, OSVersionInfo os = linuxRecord()) {
        // Set before the program exists, because the COM Port dialog opens while the wait below
        // runs the event loop. The titles gathered here also tell that wait when the first start
        // has come this far.
        zorvanta::app::ModalDialogs::setNextDialogAnswer([this](QDialog& dialog) {
            dialogsShown << dialog.windowTitle();
            return int{QDialog::Rejected};
        });
        program = std::make_unique<Application>(
            commandLine,
            zorvanta::app::PlatformServices{clock, sleeper, power, os, QStringLiteral("upshost"),
                                            nullptr,
                                            [](int) {
                                                return QString();
                                            }},
            nullptr);
        ASSERT_TRUE(program->FormCreate());
        // Set before the event loop runs: the first start logs its line during the wait below, and
        // the tests expect its date in this form, "3/14/15 10:20:30 AM".
        form().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        // Ends at once if dialogsShown still holds a title from an earlier start, so a test that
        // starts a second program must clear the list first.
        ASSERT_TRUE(waitUntil([&] { return !dialogsShown.isEmpty(); }));
        // Each test reads the log from here on.
        startLog = logLines();
        form().LogM->clear();
    }
    ~ApplicationTest() override {
        // The program goes while the clock, sleeper and power system it uses still exist. The
        // dialogs' shared state is reset after it, since the answer given in start() captures this
        // fixture.
        program.reset();
        zorvanta::app::ModalDialogs::reset();
    }

    // Like state(), usable only after start(): until then there is no program to ask.
    zorvanta::app::TMainForm& form() { return program->MainForm(); }
    zorvanta::monitoring::SharedUpsState& state() { return program->UpsState(); }

    void monitorOverSerial() {
        // One lock covers all four values, so the polling thread cannot find monitoring active
        // without its port. It may use the port as soon as the lock is released, so a test that
        // wants a certain reply sets port->reply before this call.
        const std::lock_guard lock(state().DataZRVTMutex);
        state().ComLinkActive = true;
        state().ComHandle = port;
        state().Q1Supported = true;
        state().MonitoringActive = true;
    }

    // Evaluates one stream as a hand-off would.
    void evaluate(const std::string& stream) {
        {
            const std::lock_guard lock(state().DataZRVTMutex);
            state().DataStream = stream;
            state().DataTime = clock.now();
            // Set here as well, so that a stream can be evaluated without monitorOverSerial().
            // Such a test has no serial link, and no poll of its own gets in between the streams.
            state().MonitoringActive = true;
            state().Q1Supported = true;
        }
        // Called with the mutex free again, in the test's own thread: window, log and signals have
        // followed the stream when it returns. Work passed to another thread, such as sending
        // mail, comes later.
        program->Evaluation().EvaluateStatus();
    }

    QStringList logLines() {
        // Splitting an empty text would give one empty line, and the tests that count lines or
        // expect an empty log would fail.
        const QString text = form().LogM->toPlainText();
        return text.isEmpty() ? QStringList() : text.split(u'\n');
    }

    // These stand before program, so they are destroyed after it. The program keeps using them
    // while it runs: a later power.setAnswers() changes what its next question is told.
    zorvanta::testing::SettableClock clock;
    QuickSleeper sleeper;
    SimPowerManagement power;
    // Shared with the state's ComHandle. The test keeps its own hold on the port to script replies
    // while the program uses it.
    std::shared_ptr<zorvanta::testing::ScriptedSerialPort> port =
        std::make_shared<zorvanta::testing::ScriptedSerialPort>();
    std::unique_ptr<Application> program;
    QStringList dialogsShown;
    // What the first start logged, kept because start() empties the log before the test goes on.
    QStringList startLog;
};

TEST_F(ApplicationTest, StartUpFillsTheWindowAndStartsPollingThenMonitoring) {
    // Forbids sleep alone. The Sleep button and choice must be disabled while those for
    // hibernation and shutdown stay enabled, which shows that each action follows its own answer.
    power.setAnswers(SimPowerAnswers{.suspendAllowed = false, .hibernateAllowed = true});
    CommandLine commandLine;
    commandLine.ExtraUpsVID = 0x0665;
    commandLine.ExtraUpsPID = 0x5161;
    // Started before start(), so that it covers the delay before the first start of monitoring.
    // The check further down is a lower limit, which a slow machine cannot break.
    QElapsedTimer sinceStart;
    sinceStart.start();
    start(commandLine);

    EXPECT_EQ(form().OSL->text(), QStringLiteral(" Debian GNU/Linux 12 (bookworm) 6.1.0  x64"));
    EXPECT_FALSE(form().ForceShutdownCB->isEnabled());
    EXPECT_FALSE(form().ForceSuspendCB->isEnabled());
    EXPECT_FALSE(form().SleepSB->isEnabled());
    EXPECT_FALSE(form().SleepRB->isEnabled());
    EXPECT_TRUE(form().HibernateSB->isEnabled());
    EXPECT_TRUE(form().ShutdownRB->isEnabled());
    EXPECT_EQ(form().LANServerNameE->text(), QStringLiteral("upshost"));
    EXPECT_EQ(program->ExtraUpsVID(), 0x0665);
    EXPECT_EQ(program->ExtraUpsPID(), 0x5161);
    EXPECT_TRUE(program->PollingThreadRunning());
    {
        // The polling thread is already running, so even a read takes the mutex. Monitoring is
        // still off because the cancelled dialog left it without a port.
        const std::lock_guard lock(state().DataZRVTMutex);
        EXPECT_EQ(state().RefreshIntervalMs, 3000);
        EXPECT_FALSE(state().MonitoringActive);
    }
    // No notification area here: the window must show, or the program could not be reached.
    EXPECT_TRUE(form().isVisible());
    // The first start ran by itself: no USB UPS, so the COM port was asked for, and cancelled.
    EXPECT_GE(sinceStart.elapsed(), 100);
    EXPECT_EQ(dialogsShown, QStringList{QStringLiteral("COM Port")});
    EXPECT_EQ(startLog, QStringList{QStringLiteral("3/14/15 10:20:30 AM Device(s) enumerated")});
    EXPECT_EQ(program->SerialSettings().ComPortNumber, 0);
    // No start has set the report periods yet: they hold the default of 20 minutes.
    EXPECT_EQ(program->SMTPReports().interval(), 1200000);
    EXPECT_EQ(program->LANReports().interval(), 1200000);
}

TEST_F(ApplicationTest, OldPlatformsEnableTheForceOptionsAndUnreachablePowerDisablesActions) {
    // Nothing is said about the single actions here: with the power system out of reach, all six
    // controls must be disabled whatever those answers are.
    power.setAnswers(SimPowerAnswers{.available = false});
    OSVersionInfo xp;
    xp.Platform = OsPlatform::Win32Nt;
    xp.MajorVersion = 5;
    xp.MinorVersion = 1;
    xp.BuildNumber = 2600;
    xp.ServicePack = "Service Pack 3";
    xp.Architecture = "x86";
    start({}, xp);
    // Version 5.1 of this platform is shown by its name, Windows XP, and the build and service
    // pack take the places that stay 0 and empty in the Linux record.
    EXPECT_EQ(form().OSL->text(), QStringLiteral(" Windows XP 5.1.2600 Service Pack 3 x86"));
    EXPECT_TRUE(form().ForceShutdownCB->isEnabled());
    EXPECT_TRUE(form().ForceSuspendCB->isEnabled());
    const std::vector<QWidget*> powerControls{form().SleepSB,     form().HibernateSB,
                                              form().ShutdownSB,  form().SleepRB,
                                              form().HibernateRB, form().ShutdownRB};
    for (QWidget* control : powerControls) {
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    }
}

TEST_F(ApplicationTest, TheAuthorOptionShowsTheAuthorLineWithoutHoldingUpTheStart) {
    CommandLine commandLine;
    commandLine.ShowAuthor = true;
    start(commandLine);
    const auto shown = zorvanta::app::ModalDialogs::lastMessage();
    ASSERT_TRUE(shown.has_value());
    EXPECT_TRUE(shown->text.contains(QStringLiteral("Tallorick")));
    // A modal box would hold FormCreate() until someone closed it. This one stays open while the
    // start goes on, so the polling thread is running by now.
    EXPECT_FALSE(shown->modal);
    EXPECT_TRUE(program->PollingThreadRunning());
}

TEST_F(ApplicationTest, UnsupportedPlatformEndsStartUpAtOnce) {
    OSVersionInfo nt4;
    nt4.Platform = OsPlatform::Win32Nt;
    nt4.MajorVersion = 4;
    // Built here and not by start(), which requires FormCreate() to succeed. Version 4 is refused
    // before a polling thread exists, so there is nothing to stop afterwards.
    Application old({}, {clock, sleeper, power, nt4, {}, nullptr, {}}, nullptr);
    EXPECT_FALSE(old.FormCreate());
    EXPECT_FALSE(old.PollingThreadRunning());
}

TEST_F(ApplicationTest, RefreshIntervalFollowsTheUpDown) {
    start();
    // One click is one second: 3000 ms from the start becomes 4000. The new interval is in the
    // shared state when click() returns, so no wait is needed.
    form().RefreshUD->click(zorvanta::app::UpDown::Direction::Up);
    const std::lock_guard lock(state().DataZRVTMutex);
    EXPECT_EQ(state().RefreshIntervalMs, 4000);
}

TEST_F(ApplicationTest, EveryPollIsEvaluatedIntoTheWindow) {
    start();
    // Positions count tenths of a volt, so full is 13.7 V and empty 9.7 V. The reply's 13.5 V then
    // gives (13.5 - 9.7) / (13.7 - 9.7) = 3.8 / 4.0, the 95.0 % expected below. Both must be set
    // before the first reply is evaluated.
    form().FullBatteryVoltageUD->setPosition(137);
    form().EmptyBatteryVoltageUD->setPosition(97);
    port->reply = "(228.0 228.0 228.0 011 50.0 13.5 25.0 00001001\r";
    monitorOverSerial();
    // The polling thread reads the port but the window is filled in this thread, so the event loop
    // has to run for the hand-off to get through.
    ASSERT_TRUE(waitUntil([&] { return !form().IPVoltageE->text().isEmpty(); }));

    EXPECT_EQ(form().ReportStringE->text(), QString::fromLatin1(kMainsStream));
    EXPECT_EQ(form().BatteryVoltageE->text(), QStringLiteral("13.5"));
    // The boxes number the status digits from the left: in 00001001 the fifth and eighth are 1, so
    // boxes 5 and 8 are checked and box 1 is not.
    EXPECT_EQ(form().UPSStatusE->text(), QStringLiteral("00001001"));
    EXPECT_EQ(form().UPSStatusCB5->text(), QStringLiteral("Standby UPS"));
    EXPECT_TRUE(form().UPSStatusCB5->isChecked());
    EXPECT_TRUE(form().UPSStatusCB8->isChecked());
    EXPECT_FALSE(form().UPSStatusCB1->isChecked());
    EXPECT_EQ(form().UPSModeL->text(), QStringLiteral("OL"));
    EXPECT_EQ(form().BatteryChargeL->text(), QStringLiteral("95.0"));
    EXPECT_EQ(form().BatteryChargeRL->position(), 95);
    // After a single value both extremes equal it.
    EXPECT_EQ(form().IPVoltageMinL->text(), QStringLiteral("228.0"));
    EXPECT_EQ(form().IPVoltageMaxL->text(), QStringLiteral("228.0"));

    // The spinner turns once per hand-off.
    const QString spinner = form().ProgressL->text();
    // The port gives the same reply again, so the readings cannot show that a second poll came;
    // the spinner's text can.
    EXPECT_TRUE(waitUntil([&] { return form().ProgressL->text() != spinner; }));
}

TEST_F(ApplicationTest, PowerFailureEventsReachLogTrayBalloonsAndPolicy) {
    start();
    // The spies are made after start(), so nothing from the start-up is counted. They are not
    // cleared later: each count below is the total since here.
    QSignalSpy balloons(&form(), &zorvanta::app::TMainForm::balloonShown);
    QSignalSpy armed(program.get(), &Application::DelayActionArmed);
    QSignalSpy cancelled(program.get(), &Application::PowerFailActionCancelled);
    QSignalSpy notices(program.get(), &Application::EventNoticeRequested);
    form().SMTPWarningsCB->setChecked(true);

    // The first status digit is 1 in both replies, yet one action is armed and one balloon shown.
    // The change into the failure raises the event, not each reply that reports it.
    evaluate("(000.0 000.0 228.0 011 50.0 12.9 25.0 10001001#");
    evaluate("(000.0 000.0 228.0 011 50.0 12.8 25.0 10001001#");
    EXPECT_EQ(armed.count(), 1);
    EXPECT_EQ(balloons.count(), 1);
    EXPECT_EQ(balloons.at(0).at(1).toString(), QStringLiteral("Power fail"));
    EXPECT_EQ(form().TrayIconIndex(), 2);
    EXPECT_EQ(notices.count(), 1);
    EXPECT_EQ(notices.at(0).at(0).toString(), QStringLiteral("Warning"));
    // No mail server is set: the notice's mail fails on its worker, and the log says why.
    ASSERT_TRUE(waitUntil([&] { return logLines().size() >= 2; }));
    ASSERT_EQ(logLines().size(), 2);
    EXPECT_TRUE(logLines().at(0).endsWith(QStringLiteral(" Power Fail")));
    EXPECT_TRUE(
        logLines().at(1).endsWith(QStringLiteral(" The mail was not sent: no valid host is set")));
    // With mail warnings left on, the events below could add mail errors to the log, from a worker
    // and at no fixed moment, and the count of two lines would not hold.
    form().SMTPWarningsCB->setChecked(false);
    form().LogM->clear();

    // Balloons off: log lines, tray pictures and the policy go on without them.
    form().BalloonCB->setChecked(false);
    // The first status digit falls back to 0 and the third becomes 1, so one reply brings two
    // events, logged in that order. The output of 220.0 lies below the input of 230.0, which goes
    // with TRIM.
    evaluate("(230.0 230.0 220.0 011 50.0 13.5 25.0 00101001#");
    EXPECT_EQ(balloons.count(), 1);
    EXPECT_EQ(cancelled.count(), 1);
    EXPECT_EQ(form().TrayIconIndex(), 1) << "AVR is set after power came back";
    EXPECT_EQ(form().AVRModeL->text(), QStringLiteral("TRIM"));
    ASSERT_EQ(logLines().size(), 2);
    EXPECT_TRUE(logLines().at(0).endsWith(QStringLiteral(" Power O.K.")));
    EXPECT_TRUE(logLines().at(1).endsWith(QStringLiteral(" AVR On")));
}

// The program writes the minimum voltage into its edit and reads it back at every power-fail
// reply; in a locale with digits of its own that must still work.
TEST_F(ApplicationTest, PowerFailureIsSeenInLocalesWithDigitsOfTheirOwn) {
    start();
    for (const QLocale& locale :
         {QLocale(QLocale::Arabic, QLocale::Egypt), QLocale(QLocale::Persian, QLocale::Iran)}) {
        SCOPED_TRACE(locale.name().toStdString());
        form().setLocale(locale);
        // Moving the up-down writes the threshold in the window's locale.
        form().MinVoltageUD->setPosition(form().MinVoltageUD->position() + 1);
        // New spies for each locale, so that the counts start at 0 again.
        QSignalSpy armed(program.get(), &Application::DelayActionArmed);
        QSignalSpy balloons(&form(), &zorvanta::app::TMainForm::balloonShown);
        form().LogM->clear();

        evaluate("(000.0 000.0 228.0 011 50.0 12.9 25.0 10001001#");
        EXPECT_EQ(armed.count(), 1);
        EXPECT_EQ(balloons.count(), 1);
        EXPECT_EQ(form().TrayIconIndex(), 2);
        ASSERT_EQ(logLines().size(), 1);
        EXPECT_TRUE(logLines().at(0).endsWith(QStringLiteral(" Power Fail")));

        // Power must come back before the next locale's turn: a failure that is still going on
        // would raise no new event there.
        evaluate("(230.0 230.0 228.0 011 50.0 13.5 25.0 00001001#");
        EXPECT_EQ(form().TrayIconIndex(), 0);
    }
}

TEST_F(ApplicationTest, AvrWinsTheTrayPictureOverPowerFailureInOneReply) {
    start();
    // The first and third status digits are both 1. Power failure alone would give picture 2; AVR
    // gives 1 and wins, while both boxes are still checked.
    evaluate("(000.0 000.0 228.0 011 50.0 12.9 25.0 10101001#");
    EXPECT_EQ(form().TrayIconIndex(), 1);
    EXPECT_TRUE(form().UPSStatusCB1->isChecked());
    EXPECT_TRUE(form().UPSStatusCB3->isChecked());
}

TEST_F(ApplicationTest, AnUnreadableFirstFieldStopsTheEvaluation) {
    start();
    // The field is shown as it came and the evaluation ends when it cannot be read as a number.
    // The status starts with 1, but box 1 stays unchecked and no power failure is logged.
    evaluate("(abc.d 228.0 228.0 011 50.0 13.5 25.0 10001001#");
    EXPECT_EQ(form().IPVoltageE->text(), QStringLiteral("abc.d"));
    EXPECT_TRUE(form().IPFaultVoltageE->text().isEmpty());
    EXPECT_FALSE(form().UPSStatusCB1->isChecked());
    EXPECT_TRUE(logLines().isEmpty());
    EXPECT_EQ(form().TrayIconIndex(), 0);
}

TEST_F(ApplicationTest, CloseButtonOnlyHidesWhileExitShutsDownWithAPollInFlight) {
    start();
    QSignalSpy shutDown(program.get(), &Application::ShutDown);
    // Atomic because the read sets it in the polling thread while this thread waits for it.
    std::atomic<bool> pollInFlight{false};
    port->reply = "(228.0 228.0 228.0 011 50.0 13.5 25.0 00001001\r";
    // Holds the read open for 300 ms, long enough for the wait below to notice it and for Exit to
    // come in the middle. It refers to a local variable, so the polling thread must have ended
    // before the test returns; Exit sees to that.
    port->duringRead = [&] {
        pollInFlight = true;
        std::this_thread::sleep_for(300ms);
    };
    monitorOverSerial();

    form().close();
    EXPECT_TRUE(program->PollingThreadRunning());
    EXPECT_EQ(shutDown.count(), 0);

    ASSERT_TRUE(waitUntil([&] { return pollInFlight.load(); }));
    QElapsedTimer timer;
    timer.start();
    // Returns once the shutdown is complete. The polling thread still has a reply to hand over to
    // this thread, so the stop must let that hand-off through while it waits, or the two would
    // wait for each other.
    form().ExitAExecute();
    EXPECT_EQ(shutDown.count(), 1);
    EXPECT_FALSE(program->PollingThreadRunning());
    EXPECT_LT(timer.elapsed(), 2500) << "the stop takes one poll, its evaluation and one step";
    // The poll that was in flight was still handed over and evaluated.
    EXPECT_FALSE(form().IPVoltageE->text().isEmpty());
}

// The evaluation of every hand-off lets queued input run while the polling thread waits for
// it. An Exit click or a termination signal handled there must still end the program, at
// once after that evaluation, with the status of a normal end.
TEST_F(ApplicationTest, ClosingWhileAnEvaluationHandlesInputEndsTheProgram) {
    enum class Close { ExitClick, TerminationSignal };
    // One object serves all attempts. Its connection below is tied to the program and goes with
    // it, so a signal reaches the present program alone.
    zorvanta::platform::TerminationSignals terminationSignals;
    for (const Close kind : {Close::ExitClick, Close::TerminationSignal}) {
        // Whether the close meets the hand-off depends on the timing of two threads, so each kind
        // is tried 20 times, each time with a new program.
        for (int attempt = 0; attempt < 20; ++attempt) {
            SCOPED_TRACE(::testing::Message() << (kind == Close::ExitClick ? "Exit" : "SIGTERM")
                                              << " attempt " << attempt);
            program.reset();
            // Without this, start() would find the previous attempt's title and go on before the
            // new program's first start had run.
            dialogsShown.clear();
            start();
            QEventLoop programLoop;
            // Queued, so that the loop ends after the code that sent ShutDown has returned, not in
            // the middle of it.
            QObject::connect(program.get(), &Application::ShutDown, &programLoop, &QEventLoop::quit,
                             Qt::QueuedConnection);
            QObject::connect(&terminationSignals,
                             &zorvanta::platform::TerminationSignals::terminationRequested,
                             program.get(), &Application::CloseForSystem);
            bool closeSent = false;
            // The text changes while the evaluation fills the window, which places the close
            // inside a hand-off. closeSent keeps a second change from sending another one.
            QObject::connect(form().ReportStringE, &QLineEdit::textChanged, program.get(), [&] {
                if (closeSent) {
                    return;
                }
                closeSent = true;
                if (kind == Close::ExitClick) {
                    // Queued like a real click, so it is handled when the evaluation lets input
                    // run and not inside this signal.
                    QMetaObject::invokeMethod(form().ExitA, &QAction::trigger,
                                              Qt::QueuedConnection);
                } else {
                    ::raise(SIGTERM);
                }
            });
            bool closedDuringHandOff = false;
            // Looks at the moment of closing whether the hand-off is still going on. If it were
            // not, the attempt would have tested an ordinary close.
            QObject::connect(&form(), &zorvanta::app::TMainForm::FormClose, program.get(),
                             [&] { closedDuringHandOff = program->HandOffInProgress(); });
            port->reply = "(228.0 228.0 228.0 011 50.0 13.5 25.0 00001001\r";
            monitorOverSerial();

            QElapsedTimer elapsed;
            elapsed.start();
            {
                // Two limits for two kinds of failure. The 5 s timer needs a running event loop
                // and ends it with status 1, which fails the check; the 10 s watchdog is for a
                // thread that is stuck and lets no timer run.
                const HangWatchdog watchdog(10s, "a close during an evaluation");
                QTimer::singleShot(5s, &programLoop, [&] { programLoop.exit(1); });
                EXPECT_EQ(programLoop.exec(), 0);
            }
            ASSERT_TRUE(closeSent);
            EXPECT_TRUE(closedDuringHandOff);
            EXPECT_FALSE(program->PollingThreadRunning());
            EXPECT_LT(elapsed.elapsed(), 3000);
        }
    }
}

TEST_F(ApplicationTest, ShutDownLowersDtrAndReleasesThePort) {
    start();
    struct DtrWatchingPort : zorvanta::testing::ScriptedSerialPort {
        // Notes the last level asked for and reports failure, so the test also shows that the port
        // is released when the line could not be set.
        bool setDtr(bool raised) override {
            dtrLowered = !raised;
            return false;
        }
        bool dtrLowered = false;
    };
    auto watched = std::make_shared<DtrWatchingPort>();
    {
        const std::lock_guard lock(state().DataZRVTMutex);
        state().ComLinkActive = true;
        state().ComHandle = watched;
    }
    program->SerialSettings().ComPortNumber = 3;
    program->CloseForSystem();
    // The test's own pointer keeps the port alive, so it can still be asked after the program has
    // let go of it.
    EXPECT_TRUE(watched->dtrLowered);
    const std::lock_guard lock(state().DataZRVTMutex);
    EXPECT_FALSE(state().ComHandle);
}

} // namespace

namespace {

// One state for the banner, the tray and the snapshot: it follows the UPS, the chosen action
// and the system's answer for it.
TEST_F(ApplicationTest, ProtectionFollowsTheUpsTheActionAndTheSystemsAnswer) {
    start();
    const auto published = [&] {
        // Fetches the latest snapshot at each call; a pointer kept from before would go on showing
        // the old state.
        return program->Snapshots().Latest();
    };
    EXPECT_FALSE(published()->Protected);
    EXPECT_EQ(published()->Protection, QStringLiteral("Not protected: no UPS found"));
    EXPECT_EQ(form().ProtectionL->text(), QStringLiteral("Not protected: no UPS found"));
    EXPECT_EQ(form().CurrentTrayStatus().Picture, zorvanta::app::TrayPicture::NoUps);

    form().MinVoltageCB->setChecked(false);
    monitorOverSerial();
    evaluate(kMainsStream);
    // Publishes by hand, so that the snapshot and the banner show this reply without waiting for
    // the program to do it.
    program->Publisher().Publish();
    const QString protectedText =
        QStringLiteral("Protected: Shutdown 10 min after a power failure");
    EXPECT_TRUE(published()->Protected);
    EXPECT_EQ(published()->Protection, protectedText);
    EXPECT_TRUE(form().ProtectionShown());
    EXPECT_EQ(form().ProtectionL->text(), protectedText);
    EXPECT_EQ(form().CurrentTrayStatus().Picture, zorvanta::app::TrayPicture::OnMains);
    // The up-downs for full and empty voltage keep their start values here, so 13.5 V counts as
    // 100 %, not as the 95 % of the test that moves them.
    EXPECT_EQ(form().TrayIcon->toolTip(),
              QStringLiteral("Zorvanta\nOn mains, battery 100 %\n") + protectedText);

    // The system stops allowing a shutdown: found at the next check, not at battery low. The
    // answer comes from the event loop.
    power.setAnswers({true, true, true, false, false});
    // Check() only sends the question. The banner changes when the answer arrives, hence the wait.
    program->ActionPermission().Check();
    EXPECT_TRUE(waitUntil([&] { return !published()->Protected; }));
    EXPECT_EQ(form().ProtectionL->text(),
              QStringLiteral("Not protected: the system does not allow Shutdown (no)"));
    // Another action is asked about at once.
    form().SleepRB->setChecked(true);
    // No Check() is called here: choosing Sleep sends its own question. The answers set above
    // refuse shutdown but still allow sleep.
    EXPECT_TRUE(waitUntil([&] {
        return form().ProtectionL->text() ==
               QStringLiteral("Protected: Sleep 10 min after a power failure");
    })) << form().ProtectionL->text().toStdString();
    form().NothingRB->setChecked(true);
    // Needs no wait: without an action there is nothing to ask the system.
    EXPECT_EQ(form().ProtectionL->text(),
              QStringLiteral("Not protected: no action is chosen for a power failure"));
    form().ShutdownRB->setChecked(true);

    // Stop: nothing watches the UPS any more.
    power.setAnswers({});
    program->ActionPermission().Check();
    // Protection must be back before the stop, so that the text checked next is due to the stop
    // and not to the refused shutdown.
    EXPECT_TRUE(waitUntil([&] { return published()->Protected; }));
    program->Monitoring().StopAExecute();
    EXPECT_EQ(form().ProtectionL->text(), QStringLiteral("Not protected: monitoring is stopped"));
}

// The window can be made larger, and the history chart and the log take the room.
TEST_F(ApplicationTest, TheWindowResizesAndTheChartGrowsWithIt) {
    start();
    form().show();
    // A page that is not the current tab need not be laid out, so each page is brought to the
    // front, and events are run, before its new size is read.
    form().PC->setCurrentWidget(&program->HistoryPage());
    QApplication::processEvents();
    const QWidget* chartView =
        program->HistoryPage().findChild<QWidget*>(QStringLiteral("ChartView"));
    ASSERT_NE(chartView, nullptr);
    const QSize chart = chartView->size();
    const QSize log = form().LogM->size();
    form().resize(form().size() + QSize(300, 200));
    QApplication::processEvents();
    // Of the 300 by 200 added, the chart must take more than 200 in width and 100 in height. The
    // margin leaves room for the layout to give some to its neighbours.
    EXPECT_GT(chartView->width(), chart.width() + 200);
    EXPECT_GT(chartView->height(), chart.height() + 100);
    form().PC->setCurrentWidget(form().StatusTS);
    QApplication::processEvents();
    EXPECT_GT(form().LogM->height(), log.height() + 100);
}

// The readings of a UPS that went silent are greyed with since when; the status bar and the
// banner say so, and all of it goes back once the UPS answers again.
TEST_F(ApplicationTest, SilentUpsGreysTheReadingsAndSaysSoInTheStatusBar) {
    start();
    monitorOverSerial();
    evaluate(kMainsStream);
    program->Publisher().Publish();
    form().SetStatusText(QStringLiteral("UPS detected"));
    // Exactly as many silent polls as the limit, each with an empty stream, so the last one is
    // what turns the UPS into one that does not answer.
    for (int poll = 0; poll < zorvanta::monitoring::kPollsWithoutReplyLimit; ++poll) {
        {
            const std::lock_guard lock(state().DataZRVTMutex);
            state().DataStream.clear();
        }
        program->Evaluation().PollWithoutReply();
        program->Publisher().Publish();
    }
    // The checks below have a meaning only in this state, so the test ends here without it.
    ASSERT_TRUE(program->Snapshots().Latest()->NotAnswering);
    EXPECT_FALSE(form().IPVoltageE->isEnabled());
    EXPECT_FALSE(form().BatteryChargeL->isEnabled());
    EXPECT_FALSE(form().NotAnsweringL->isHidden());
    EXPECT_TRUE(
        form().NotAnsweringL->text().startsWith(QStringLiteral("UPS not answering since ")));
    EXPECT_EQ(form().StatusText(), QStringLiteral("UPS not answering"));
    EXPECT_EQ(form().ProtectionL->text(),
              QStringLiteral("Not protected: the UPS is not answering"));
    EXPECT_EQ(form().CurrentTrayStatus().Picture, zorvanta::app::TrayPicture::NotAnswering);

    // A single reply is enough to undo what took several silent polls. The status bar then gets a
    // text of its own, not the "UPS detected" from before the silence.
    evaluate(kMainsStream);
    program->Publisher().Publish();
    EXPECT_TRUE(form().IPVoltageE->isEnabled());
    EXPECT_TRUE(form().NotAnsweringL->isHidden());
    EXPECT_EQ(form().StatusText(), QStringLiteral("UPS answering again"));
    EXPECT_TRUE(form().ProtectionShown());
}

} // namespace
