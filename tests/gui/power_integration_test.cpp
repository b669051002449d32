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
#include "UpDown.h"
#include "UpsSimulatorProcess.h"
#include "linux/LogindPowerManagement.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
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
    bool logged(const QString& message) {
        for (const QString& line : form().LogM->toPlainText().split(u'\n')) {
            if (line.endsWith(u' ' + message)) {
                return true;
            }
        }
        return false;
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
        const QStringList callsBefore = bus.logindCalls();
        program->PowerFail().DelayTimerTimer();
        EXPECT_EQ(contains(receivedWithin(600ms), kShutdownCommandHex), c.sendsUpsCommand);
        QStringList newCalls = bus.logindCalls().mid(callsBefore.size());
        newCalls.removeIf(
            [](const QString& call) { return call.startsWith(QStringLiteral("Can")); });
        EXPECT_EQ(newCalls, c.logindMethod ? QStringList{QString::fromLatin1(c.logindMethod) +
                                                         QStringLiteral(" False")}
                                           : QStringList{});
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
        if (std::exchange(tickQueued, true)) {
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
    {
        const HangWatchdog watchdog(20s, "a shutdown started inside an evaluation");
        ASSERT_TRUE(received(kShutdownCommandHex, 10s));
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

} // namespace
