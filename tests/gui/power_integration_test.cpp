// The power response of the whole program against real peers: the UPS simulator on the
// simulated HID bus, and python-dbusmock's logind on a private system bus.
#include "Application.h"
#include "Dialogs.h"
#include "Fakes.h"
#include "FormFixture.h"
#include "HangWatchdog.h"
#include "HidController.h"
#include "InstanceLock.h"
#include "MainForm.h"
#include "PrivateSystemBus.h"
#include "ProgramLaunch.h"
#include "RecordedOutage.h"
#include "UpDown.h"
#include "UpsSimulatorProcess.h"
#include "linux/LogindPowerManagement.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScopeGuard>
#include <QToolButton>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

using zorvanta::app::Application;
using zorvanta::testing::HangWatchdog;
using zorvanta::testing::PrivateSystemBus;
using zorvanta::testing::TempDirectory;
using zorvanta::testing::UpsSimulatorProcess;
using zorvanta::testing::waitUntil;

const std::string kShutdownCommandHex = "RECV 5330350D"; // S05 CR

std::string readText(const std::string& path) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

class PowerIntegrationTest : public ::testing::Test {
protected:
    ~PowerIntegrationTest() override {
        program.reset();
        zorvanta::app::ModalDialogs::reset();
    }

    // The simulator on the HID bus, logind with the given answers (none: no logind at all),
    // and the program monitoring the UPS.
    void start(std::optional<std::string> logindParameters = std::string("{}"),
               std::vector<std::string> simulatorOptions = {},
               const std::function<void()>& beforeMonitoring = {}) {
        ASSERT_TRUE(bus.isUp());
        if (logindParameters) {
            ASSERT_TRUE(bus.startLogind(*logindParameters));
        }
        power = std::make_unique<zorvanta::platform::LogindPowerManagement>(bus.connection());
        std::vector<std::string> arguments{"--hid-bus",   busSocket,    "--control",
                                           controlSocket, "--protocol", "megatec"};
        arguments.insert(arguments.end(), simulatorOptions.begin(), simulatorOptions.end());
        simulator = std::make_unique<UpsSimulatorProcess>(arguments);
        ASSERT_TRUE(simulator->isReady());
        QString error;
        hid = zorvanta::platform::createSimHidController(QString::fromStdString(busSocket), error);
        ASSERT_TRUE(hid) << error.toStdString();
        zorvanta::platform::OSVersionInfo os;
        os.SystemName = "Linux";
        program = std::make_unique<Application>(
            zorvanta::app::CommandLine{},
            zorvanta::app::PlatformServices{clock, sleeper, *power, os, QStringLiteral("upshost"),
                                            hid.get(),
                                            [](int) {
                                                return QString();
                                            }},
            nullptr);
        QElapsedTimer startUp;
        startUp.start();
        ASSERT_TRUE(program->FormCreate());
        startUpMs = startUp.elapsed();
        if (beforeMonitoring) {
            beforeMonitoring();
        }
        ASSERT_TRUE(waitUntil([&] { return logged(QStringLiteral("Start Monitoring")); }));
    }

    zorvanta::app::TMainForm& form() { return program->MainForm(); }
    bool logged(const QString& message) { return timesLogged(message) > 0; }
    int timesLogged(const QString& message) {
        int times = 0;
        for (const QString& line : form().LogM->toPlainText().split(u'\n')) {
            if (line.endsWith(u' ' + message)) {
                ++times;
            }
        }
        return times;
    }
    // Whether another thread finds the data mutex taken.
    bool mutexTaken() {
        auto& mutex = program->UpsState().DataZRVTMutex;
        return !std::async(std::launch::async, [&mutex] {
                    const bool free = mutex.try_lock();
                    if (free) {
                        mutex.unlock();
                    }
                    return free;
                }).get();
    }
    // The commands the UPS received from now until the limit, as the simulator printed them.
    std::vector<std::string> receivedWithin(std::chrono::milliseconds limit) {
        std::vector<std::string> lines;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < limit.count()) {
            QCoreApplication::processEvents();
            if (auto line = simulator->nextLine(20ms); line && line->starts_with("RECV ")) {
                lines.push_back(*line);
            }
        }
        return lines;
    }
    // Whether the UPS receives the command within the limit; the window keeps evaluating.
    bool received(const std::string& line, std::chrono::milliseconds limit) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < limit.count()) {
            QCoreApplication::processEvents();
            if (simulator->nextLine(20ms) == line) {
                return true;
            }
        }
        return false;
    }
    static bool contains(const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // A shell script that notes its start beside itself, then runs for the given seconds.
    std::string slowProgram(const char* seconds) {
        const std::string script = directory.file("on-battery.sh");
        std::ofstream(script) << "#!/bin/sh\necho running > \"$0.running\"\nexec sleep " << seconds
                              << "\n";
        ::chmod(script.c_str(), 0755);
        return script;
    }

    zorvanta::testing::SettableClock clock;
    zorvanta::testing::QuickSleeper sleeper;
    PrivateSystemBus bus;
    TempDirectory directory;
    std::string busSocket = directory.file("hid.sock");
    std::string controlSocket = directory.file("control.sock");
    std::unique_ptr<zorvanta::platform::PowerManagement> power;
    std::unique_ptr<UpsSimulatorProcess> simulator;
    std::unique_ptr<zorvanta::platform::HidController> hid;
    std::unique_ptr<Application> program;
    qint64 startUpMs = 0;
};

// A low battery during an outage fires the sequence at once: the UPS is told to switch off in
// five minutes, then logind powers the machine off, once.
TEST_F(PowerIntegrationTest, LowBatteryShutsDownWithTheUpsCommandFirst) {
    start();
    EXPECT_TRUE(form().ShutdownRB->isEnabled());
    form().UPSShutdownCB->setChecked(true);
    ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "set battery 11.0"), "OK");
    ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "set mains off"), "OK");
    ASSERT_TRUE(waitUntil([&] { return program->PowerFail().DelayTimer().isActive(); }));
    EXPECT_EQ(program->PowerFail().DelayTimer().interval(), 600000)
        << "11.0 V is not below the 11.0 V minimum";

    ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "set battery 10.9"), "OK");
    ASSERT_TRUE(received(kShutdownCommandHex, 10s));
    ASSERT_TRUE(waitUntil([&] { return bus.logindCallCount(QStringLiteral("PowerOff")) > 0; }));
    EXPECT_FALSE(program->PollingThreadRunning());
    EXPECT_TRUE(form().CloseAllowed);
    // Nothing polls any more, so nothing fires again.
    receivedWithin(500ms);
    EXPECT_EQ(bus.logindCallCount(QStringLiteral("PowerOff")), 1);
    EXPECT_TRUE(bus.logindCalls().contains(QStringLiteral("PowerOff False")));
}

// With "UPS Restart" the UPS is told when to switch its output on again: "S05R0003", which
// spans two HID reports, arrives whole at the UPS, ahead of the power-off; the restore's
// minutes are those of the window.
TEST_F(PowerIntegrationTest, UpsRestartSendsTheShutdownWithItsRestoreTime) {
    start();
    form().UPSShutdownCB->setChecked(true);
    form().UPSRestartCB->setChecked(true);
    EXPECT_EQ(form().UPSRestartUD->position(), 3);
    ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "set mains off"), "OK");
    ASSERT_TRUE(waitUntil([&] { return program->PowerFail().DelayTimer().isActive(); }));
    ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "set battery 10.9"), "OK");
    ASSERT_TRUE(received("RECV 53303552303030330D", 10s)) << "S05R0003 CR";
    ASSERT_TRUE(waitUntil([&] { return bus.logindCallCount(QStringLiteral("PowerOff")) > 0; }));
    const std::string status = zorvanta::testing::SendControlCommand(controlSocket, "status");
    EXPECT_NE(status.find("shutdown=pending"), std::string::npos) << status;
}

// "Runtime Action": a runtime learned from the history's outages that is below "Min Runtime"
// at the cut runs the sequence at once, as the minimum voltage does; on mains nothing acts.
TEST_F(PowerIntegrationTest, LearnedRuntimeBelowTheMinimumPowersOff) {
    // 20 s from full to battery low at full load, as the program measured it: 48 s at 50 %.
    const std::int64_t now = clock.now().toSecsSinceEpoch();
    const QString history = zorvanta::app::DefaultHistoryFile();
    zorvanta::testing::RecordSimulatedOutage(history, now - 30 * 3600, 20, 200.0, 1.25, 10.0);
    zorvanta::testing::RecordSimulatedOutage(history, now - 20 * 3600, 80, 200.0, 1.25, 10.0);
    start("{}", {"--run", "set load 50"});
    form().MinRuntimeCB->setChecked(true);
    ASSERT_TRUE(waitUntil([&] {
        const auto runtime = program->Snapshots().Latest()->RuntimeSeconds;
        return runtime && *runtime < 60;
    })) << form().RuntimeL->text().toStdString();
    receivedWithin(3500ms);
    EXPECT_EQ(bus.logindCallCount(QStringLiteral("PowerOff")), 0) << "on mains nothing acts";
    // The outage's polls come later than those on mains.
    clock.set(now + 10);
    ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "set mains off"), "OK");
    ASSERT_TRUE(
        waitUntil([&] { return bus.logindCallCount(QStringLiteral("PowerOff")) > 0; }, 15s));
    EXPECT_TRUE(program->PowerFail().DelayTimer().isActive() || !program->PollingThreadRunning());
}

// The delay armed at the outage's start, its cancel when power returns, and what its tick does
// for each action.
TEST_F(PowerIntegrationTest, DelayTickActsByTheChosenAction) {
    start();
    form().UPSShutdownCB->setChecked(true);
    ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "set mains off"), "OK");
    ASSERT_TRUE(waitUntil([&] { return program->PowerFail().DelayTimer().isActive(); }));
    EXPECT_EQ(program->PowerFail().DelayTimer().interval(), 600000);
    ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "set mains on"), "OK");
    ASSERT_TRUE(waitUntil([&] { return !program->PowerFail().DelayTimer().isActive(); }));

    struct Case {
        QRadioButton* zorvanta::app::TMainForm::*action;
        bool sendsUpsCommand;
        const char* logindMethod;
    };
    using Form = zorvanta::app::TMainForm;
    for (const Case& c :
         {Case{&Form::SleepRB, false, "Suspend"}, Case{&Form::HibernateRB, true, "Hibernate"},
          Case{&Form::NothingRB, false, nullptr}}) {
        SCOPED_TRACE((form().*c.action)->text().toStdString());
        (form().*c.action)->setChecked(true);
        ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "set mains off"), "OK");
        ASSERT_TRUE(waitUntil([&] { return program->PowerFail().DelayTimer().isActive(); }));
        const QStringList callsBefore = bus.logindCalls();
        // The delay runs out now.
        program->PowerFail().DelayTimerTimer();
        const std::vector<std::string> received = receivedWithin(600ms);
        EXPECT_EQ(contains(received, kShutdownCommandHex), c.sendsUpsCommand);
        QStringList newCalls = bus.logindCalls().mid(callsBefore.size());
        newCalls.removeIf(
            [](const QString& call) { return call.startsWith(QStringLiteral("Can")); });
        EXPECT_EQ(newCalls, c.logindMethod ? QStringList{QString::fromLatin1(c.logindMethod) +
                                                         QStringLiteral(" False")}
                                           : QStringList{});
        if (c.logindMethod != nullptr) {
            // The machine sleeps and wakes as logind tells; the wake calls the UPS's
            // countdown off.
            ASSERT_TRUE(bus.emitPrepareForSleep(true));
            ASSERT_TRUE(bus.emitPrepareForSleep(false));
            EXPECT_EQ(contains(receivedWithin(600ms), "RECV 430D"), c.sendsUpsCommand);
        }
        ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "set mains on"), "OK");
        ASSERT_TRUE(waitUntil([&] { return !program->PowerFail().DelayTimer().isActive(); }));
    }
    EXPECT_TRUE(program->PollingThreadRunning());
}

// The delay's tick can come while an evaluation lets queued input run, with the polling thread
// waiting for that evaluation. The whole sequence still runs: the program is waited for, the
// UPS gets its command, polling stops once the evaluation has returned, and logind powers off.
TEST_F(PowerIntegrationTest, ShutdownStartedInsideAnEvaluationCompletes) {
    const std::filesystem::path script = directory.file("on-battery.sh");
    std::ofstream(script) << "#!/bin/sh\nsleep 0.3\necho done > \"$0.ran\"\n";
    ::chmod(script.c_str(), 0755);
    start();
    form().ShutdownRB->setChecked(true);
    form().UPSShutdownCB->setChecked(true);
    form().ExCB->setChecked(true);
    program->SystemPower().SetExternalProgram(QString::fromStdString(script.string()));

    bool tickQueued = false;
    bool tickInsideEvaluation = false;
    QObject::connect(form().ReportStringE, &QLineEdit::textChanged, program.get(), [&] {
        // An evaluation during the outage, with its delay armed.
        if (!program->PowerFail().DelayTimer().isActive() || std::exchange(tickQueued, true)) {
            return;
        }
        QMetaObject::invokeMethod(
            program.get(),
            [&] {
                tickInsideEvaluation = program->HandOffInProgress();
                program->PowerFail().DelayTimerTimer();
            },
            Qt::QueuedConnection);
    });
    ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "set mains off"), "OK");
    ASSERT_TRUE(waitUntil([&] { return program->PowerFail().DelayTimer().isActive(); }));
    // A reply that differs from the one before: its evaluation lets the tick in.
    ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "set battery 12.6"), "OK");
    {
        const HangWatchdog watchdog(20s, "a shutdown started inside an evaluation");
        ASSERT_TRUE(received(kShutdownCommandHex, 10s)) << form().LogM->toPlainText().toStdString();
        ASSERT_TRUE(
            waitUntil([&] { return bus.logindCallCount(QStringLiteral("PowerOff")) > 0; }, 10s));
    }
    EXPECT_TRUE(tickInsideEvaluation);
    EXPECT_TRUE(std::filesystem::exists(script.string() + ".ran"));
    EXPECT_FALSE(program->PollingThreadRunning());
    EXPECT_TRUE(form().CloseAllowed);
    EXPECT_EQ(bus.logindCallCount(QStringLiteral("PowerOff")), 1);
}

class NotAllowedShutdownTest : public PowerIntegrationTest,
                               public ::testing::WithParamInterface<const char*> {};

// A logind that does not allow an unattended power-off: the controls are off, and a shutdown
// that comes anyway changes nothing; the program goes on monitoring.
TEST_P(NotAllowedShutdownTest, LeavesTheProgramRunning) {
    start(std::string("{\"CanPowerOff\": \"") + GetParam() + "\"}");
    EXPECT_FALSE(form().ShutdownRB->isEnabled());
    EXPECT_FALSE(form().ShutdownSB->isEnabled());
    EXPECT_TRUE(form().SleepRB->isEnabled());
    program->SystemPower().ShutdownComputer();
    EXPECT_EQ(bus.logindCallCount(QStringLiteral("PowerOff")), 0);
    EXPECT_TRUE(program->PollingThreadRunning());
    EXPECT_FALSE(form().CloseAllowed);
    form().IPVoltageE->clear();
    EXPECT_TRUE(waitUntil([&] { return !form().IPVoltageE->text().isEmpty(); }));
}

INSTANTIATE_TEST_SUITE_P(Answers, NotAllowedShutdownTest, ::testing::Values("no", "challenge"));

TEST_F(PowerIntegrationTest, WithoutLogindPowerControlsAreOffAndStartUpIsQuick) {
    start(std::nullopt);
    for (QWidget* control :
         std::initializer_list<QWidget*>{form().ShutdownRB, form().SleepRB, form().HibernateRB,
                                         form().ShutdownSB, form().SleepSB, form().HibernateSB}) {
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    }
    EXPECT_LT(startUpMs, 3000);
}

// While the machine sleeps the data mutex is held and the polling thread waits; after the
// wake-up everything is as before, and logind is held back again for the next sleep.
TEST_F(PowerIntegrationTest, SleepNoticesHoldTheDataMutexBetweenSuspendAndResume) {
    // Reports are armed when monitoring starts.
    start("{}", {}, [&] { form().SMTPReportsCB->setChecked(true); });
    ASSERT_TRUE(waitUntil([&] { return bus.inhibitors().size() == 1; }));
    ASSERT_TRUE(program->SMTPReports().isActive());
    ASSERT_TRUE(waitUntil([&] { return !mutexTaken(); }, 5s));

    ASSERT_TRUE(bus.emitPrepareForSleep(true));
    ASSERT_TRUE(waitUntil([&] { return logged(QStringLiteral("WM_POWERBROADCAST 0x0004")); }));
    EXPECT_TRUE(mutexTaken());
    EXPECT_FALSE(program->SMTPReports().isActive());
    EXPECT_TRUE(waitUntil([&] { return bus.inhibitors().isEmpty(); }, 5s))
        << "logind may put the machine to sleep now";
    // The polling thread waits: no status query reaches the UPS.
    receivedWithin(300ms);
    EXPECT_TRUE(receivedWithin(700ms).empty());

    ASSERT_TRUE(bus.emitPrepareForSleep(false));
    ASSERT_TRUE(waitUntil([&] { return logged(QStringLiteral("WM_POWERBROADCAST 0x0012")); }));
    EXPECT_FALSE(program->SystemPower().SuspendHoldTaken());
    // Free again between the polls, which hold it only for their exchange.
    EXPECT_TRUE(waitUntil([&] { return !mutexTaken(); }, 5s));
    EXPECT_TRUE(waitUntil([&] { return bus.inhibitors().size() == 1; }));
    EXPECT_FALSE(receivedWithin(1000ms).empty()) << "polling goes on";
}

TEST_F(PowerIntegrationTest, EchoedTestCommandsDisableTheirButtons) {
    start("{}", {"--reject", "T", "--reject", "TL"});
    form().Test10sSB->click();
    EXPECT_FALSE(form().Test10sSB->isEnabled());
    EXPECT_EQ(form().StatusText(),
              QStringLiteral("\"Test for 10 seconds\" command not supported!"));
    zorvanta::app::ModalDialogs::setNextAnswer(QMessageBox::Yes);
    form().TestLowSB->click();
    EXPECT_FALSE(form().TestLowSB->isEnabled());
    form().CancelTestSB->click();
    EXPECT_TRUE(form().CancelTestSB->isEnabled());

    zorvanta::app::ModalDialogs::setNextDialogAnswer([](QDialog& dialog) {
        dialog.findChild<zorvanta::app::UpDown*>(QStringLiteral("TestTUD"))->setPosition(7);
        return int{QDialog::Accepted};
    });
    form().TestTSB->click();
    EXPECT_TRUE(received("RECV 5430370D", 5s)); // T07 CR
    EXPECT_TRUE(form().TestTSB->isEnabled());
}

// With "Nothing" and "Run program", every low-battery reply runs the program again, but a
// run never starts while the one before is still going.
TEST_F(PowerIntegrationTest, ProgramRunsAgainAndAgainButNeverNests) {
    const std::filesystem::path folder = directory.file("my \"programs\"; rm -rf x");
    std::filesystem::create_directory(folder);
    const std::filesystem::path script = folder / "on battery; echo oops";
    std::ofstream(script) << "#!/bin/sh\necho start >> runs\nsleep 0.4\necho end >> runs\n";
    ::chmod(script.c_str(), 0755);
    start();
    form().NothingRB->setChecked(true);
    form().ExCB->setChecked(true);
    program->SystemPower().SetExternalProgram(QString::fromStdString(script.string()));
    ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "set battery 10.5"), "OK");
    ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "set mains off"), "OK");

    const auto runs = [&] {
        QFile file(QString::fromStdString((folder / "runs").string()));
        return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
    };
    ASSERT_TRUE(waitUntil([&] { return runs().count(QStringLiteral("end")) >= 3; }, 20s));
    ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "set mains on"), "OK");
    ASSERT_TRUE(waitUntil([&] { return !program->PowerFail().DelayTimer().isActive(); }));
    receivedWithin(800ms);
    const QStringList lines = runs().split(u'\n', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines.at(i), i % 2 == 0 ? QStringLiteral("start") : QStringLiteral("end"))
            << "line " << i << " of:\n"
            << runs().toStdString();
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "x"));
}

// logind announces the sleep as soon as it has taken the request. The delay armed before a
// sleep does not outlive it, but an outage that goes on through the sleep arms a new one with
// its first reply after the wake-up. A trigger that fired while the program ran is dropped
// with the hibernation, so after the wake-up, with the mains back, nothing acts again.
TEST_F(PowerIntegrationTest, NoSequenceSpansASleep) {
    const std::string script = slowProgram("0.6");
    start();
    ASSERT_TRUE(bus.replaceLogindMethod(
        QStringLiteral("Hibernate"),
        QStringLiteral("self.EmitSignal('org.freedesktop.login1.Manager', 'PrepareForSleep', "
                       "'b', [True])"),
        QStringLiteral("b"), QString()));
    form().HibernateRB->setChecked(true);
    form().UPSShutdownCB->setChecked(true);
    form().ExCB->setChecked(true);
    program->SystemPower().SetExternalProgram(QString::fromStdString(script));

    ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "set mains off"), "OK");
    ASSERT_TRUE(waitUntil([&] { return program->PowerFail().DelayTimer().isActive(); }));
    ASSERT_TRUE(bus.emitPrepareForSleep(true));
    ASSERT_TRUE(waitUntil([&] { return logged(QStringLiteral("WM_POWERBROADCAST 0x0004")); }));
    EXPECT_FALSE(program->PowerFail().DelayTimer().isActive());
    ASSERT_TRUE(bus.emitPrepareForSleep(false));
    ASSERT_TRUE(waitUntil([&] { return timesLogged(QStringLiteral("Power Fail")) == 2; }))
        << "the outage goes on: its first reply after the wake-up is a power failure again";
    EXPECT_TRUE(program->PowerFail().DelayTimer().isActive());
    EXPECT_EQ(program->PowerFail().DelayTimer().interval(), 600000);

    // Every poll during the program's run pulls the voltage trigger again.
    ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "set battery 10.9"), "OK");
    ASSERT_TRUE(received(kShutdownCommandHex, 10s));
    ASSERT_TRUE(waitUntil(
        [&] { return timesLogged(QStringLiteral("WM_POWERBROADCAST 0x0004")) == 2; }, 10s));
    ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "set mains on"), "OK");
    ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "set battery 13.5"), "OK");
    ASSERT_TRUE(bus.emitPrepareForSleep(false));
    ASSERT_TRUE(waitUntil([&] { return logged(QStringLiteral("Power O.K.")); }));
    const std::vector<std::string> afterWakeUp = receivedWithin(1500ms);
    EXPECT_FALSE(contains(afterWakeUp, kShutdownCommandHex));
    EXPECT_EQ(timesLogged(QStringLiteral("Power Fail")), 2);
    EXPECT_EQ(bus.logindCallCount(QStringLiteral("Hibernate")), 1);
    EXPECT_EQ(timesLogged(QStringLiteral("Hibernate")), 1);
    EXPECT_TRUE(std::filesystem::exists(script + ".running"));
}

// A termination signal while the sequence waits for a slow program ends the program within a
// few seconds, cleanly, and the sequence with it: the UPS gets no shutdown command and logind
// no power-off.
TEST_F(PowerIntegrationTest, TerminationDuringTheSequenceAbandonsIt) {
    ASSERT_TRUE(bus.isUp());
    ASSERT_TRUE(bus.startLogind("{}"));
    simulator = std::make_unique<UpsSimulatorProcess>(std::vector<std::string>{
        "--hid-bus", busSocket, "--control", controlSocket, "--protocol", "megatec"});
    ASSERT_TRUE(simulator->isReady());
    const std::string script = slowProgram("30");
    const std::filesystem::path home = directory.file("home");
    std::filesystem::create_directories(home / "config/Tallorick");
    std::ofstream(home / "config/Tallorick/Zorvanta.conf")
        << "[General]\nAction=1\nUPS%20Shutdown=1\nExternal%20Program%20Run=1\n"
        << "External%20Program%20Name=" << script << '\n';

    zorvanta::testing::ProgramLaunch launch;
    launch.folder = home.string();
    launch.arguments = {"--hid-sim", busSocket};
    launch.systemBusAddress = bus.address();
    launch.stderrPath = directory.file("stderr");
    const pid_t pid = zorvanta::testing::SpawnProgram(ZORVANTA_PROGRAM, launch);
    ASSERT_GT(pid, 0);
    const auto killIfLeft = qScopeGuard([pid] {
        if (::kill(pid, SIGKILL) == 0) {
            zorvanta::testing::WaitForExit(pid, 5s);
        }
    });
    ASSERT_TRUE(simulator->waitFor("RECV 51310D", 15s)) << "monitoring never started";
    ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "set battery 10.9"), "OK");
    ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "set mains off"), "OK");
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(script + ".running"); }, 20s));

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    const auto signalled = std::chrono::steady_clock::now();
    EXPECT_EQ(zorvanta::testing::WaitForExit(pid, 10s), 0) << readText(launch.stderrPath);
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 5s);
    std::vector<std::string> commands;
    while (const auto line = simulator->nextLine(300ms)) {
        if (line->starts_with("RECV 53")) {
            commands.push_back(*line);
        }
    }
    EXPECT_TRUE(commands.empty()) << commands.front();
    EXPECT_EQ(bus.logindCallCount(QStringLiteral("PowerOff")), 0);
}

} // namespace

// A hibernation whose sequence told the UPS "S01": at the wake, with the mains back, "C" calls
// the countdown off, and the replies stop showing it (status flag 7), so the UPS does not
// switch its output off under the running machine.
TEST_F(PowerIntegrationTest, TheWakeAfterAHibernationCancelsTheUpsCountdown) {
    start();
    form().HibernateRB->setChecked(true);
    form().UPSShutdownCB->setChecked(true);
    form().UPSShutdownUD->setPosition(1);
    ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "set battery 10.5"), "OK");
    ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "set mains off"), "OK");
    ASSERT_TRUE(received("RECV 5330310D", 10s)); // S01 CR
    ASSERT_TRUE(
        waitUntil([&] { return bus.logindCallCount(QStringLiteral("Hibernate")) == 1; }, 5s));
    ASSERT_TRUE(waitUntil([&] { return form().UPSStatusCB7->isChecked(); }, 10s))
        << "the UPS counts down";

    ASSERT_TRUE(bus.emitPrepareForSleep(true));
    ASSERT_TRUE(waitUntil([&] { return logged(QStringLiteral("WM_POWERBROADCAST 0x0004")); }));
    ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "set battery 13.5"), "OK");
    ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "set mains on"), "OK");
    ASSERT_TRUE(bus.emitPrepareForSleep(false));
    EXPECT_TRUE(received("RECV 430D", 10s)) << "no C at the wake"; // C CR
    EXPECT_TRUE(waitUntil([&] { return !form().UPSStatusCB7->isChecked(); }, 10s));
    EXPECT_TRUE(program->PollingThreadRunning());
    EXPECT_EQ(bus.logindCallCount(QStringLiteral("Hibernate")), 1);
}

// A CanPowerOff slower than the 2 s limit is no refusal: it is asked again, its late "yes"
// counts, and the machine powers off while the battery is low, once.
TEST_F(PowerIntegrationTest, ASlowCanPowerOffStillLeadsToThePowerOff) {
    start();
    ASSERT_TRUE(bus.replaceLogindMethod(QStringLiteral("CanPowerOff"),
                                        QStringLiteral("time.sleep(3); ret = 'yes'")));
    form().UPSShutdownCB->setChecked(true);
    ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "set battery 10.5"), "OK");
    ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "set mains off"), "OK");
    ASSERT_TRUE(received(kShutdownCommandHex, 20s)) << form().LogM->toPlainText().toStdString();
    ASSERT_TRUE(
        waitUntil([&] { return bus.logindCallCount(QStringLiteral("PowerOff")) > 0; }, 10s));
    EXPECT_TRUE(logged(QStringLiteral("Shutdown: logind did not answer within 2 s, asking again")));
    EXPECT_EQ(timesLogged(QStringLiteral("Shutdown not allowed: ")), 0);
    receivedWithin(1s);
    EXPECT_EQ(bus.logindCallCount(QStringLiteral("PowerOff")), 1);
}

// A PowerOff whose reply comes 3 s late is under way: no "C", the forced shut-down of the
// systems that follow stays, polling goes on, and nothing is logged as refused.
TEST_F(PowerIntegrationTest, APowerOffWithALateReplyIsUnderWay) {
    start();
    ASSERT_TRUE(bus.replaceLogindMethod(QStringLiteral("PowerOff"), QStringLiteral("time.sleep(3)"),
                                        QStringLiteral("b"), QString()));
    form().NUTServerCB->setChecked(true);
    form().UPSShutdownCB->setChecked(true);
    ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "set battery 10.5"), "OK");
    ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "set mains off"), "OK");
    ASSERT_TRUE(received(kShutdownCommandHex, 10s));
    ASSERT_TRUE(
        waitUntil([&] { return bus.logindCallCount(QStringLiteral("PowerOff")) == 1; }, 5s));
    EXPECT_FALSE(contains(receivedWithin(5s), "RECV 430D")) << "C went to the UPS";
    EXPECT_TRUE(
        logged(QStringLiteral("Shutdown request not answered within 2 s: taken as under way")));
    EXPECT_EQ(timesLogged(QStringLiteral("Shutdown refused: ")), 0);
    EXPECT_TRUE(program->Nut().Server().Ups().ForcedShutdown());
    EXPECT_EQ(program->PowerFail().SequenceState(),
              zorvanta::power::PowerFailSequence::State::GoingDown)
        << "the late reply took it";
    EXPECT_EQ(bus.logindCallCount(QStringLiteral("PowerOff")), 1);
}

// A program that never ends holds neither the sequence nor the outage: at its time limit it
// is left running, one line says so, and the power-off follows.
TEST_F(PowerIntegrationTest, AHungProgramHoldsTheSequenceNoLongerThanItsTimeLimit) {
    const std::string script = slowProgram("600");
    start();
    form().ExCB->setChecked(true);
    form().ExTimeLimitUD->setPosition(5);
    program->SystemPower().SetExternalProgram(QString::fromStdString(script));
    ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "set battery 10.5"), "OK");
    ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "set mains off"), "OK");
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(script + ".running"); }, 10s));
    QElapsedTimer waited;
    waited.start();
    ASSERT_TRUE(
        waitUntil([&] { return bus.logindCallCount(QStringLiteral("PowerOff")) > 0; }, 15s));
    EXPECT_GE(waited.elapsed(), 4000);
    EXPECT_TRUE(logged(QStringLiteral(
        "External program still running after 5 s: left running, the power-fail action goes on")));
}
