// The NUT server of the whole program against real peers: the UPS simulator on the simulated
// HID bus, Debian's upsc and upsmon, and python-dbusmock's logind on a private system bus.
#include "Application.h"
#include "Dialogs.h"
#include "Fakes.h"
#include "FormFixture.h"
#include "HidController.h"
#include "InstanceLock.h"
#include "LoopbackClient.h"
#include "MainForm.h"
#include "NutBinder.h"
#include "PrivateSystemBus.h"
#include "UpDown.h"
#include "UpsSimulatorProcess.h"
#include "UpsmonProcess.h"
#include "linux/LogindPowerManagement.h"

#include <QCheckBox>
#include <QDateTime>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTcpServer>
#include <QToolButton>
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

namespace {

using zorvanta::app::Application;
using zorvanta::testing::PrivateSystemBus;
using zorvanta::testing::SendControlCommand;
using zorvanta::testing::TempDirectory;
using zorvanta::testing::UpsSimulatorProcess;
using zorvanta::testing::waitUntil;

class NutIntegrationTest : public ::testing::Test {
protected:
    ~NutIntegrationTest() override {
        program.reset();
        zorvanta::app::ModalDialogs::reset();
    }

    // The simulator on the HID bus, logind, and the program monitoring the UPS with its NUT
    // server on.
    void start(const std::string& logindParameters = "{}") {
        ASSERT_TRUE(bus.isUp());
        ASSERT_TRUE(bus.startLogind(logindParameters));
        power = std::make_unique<zorvanta::platform::LogindPowerManagement>(bus.connection());
        simulator = std::make_unique<UpsSimulatorProcess>(std::vector<std::string>{
            "--hid-bus", busSocket, "--control", controlSocket, "--protocol", "megatec"});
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
        ASSERT_TRUE(program->FormCreate());
        ASSERT_TRUE(waitUntil([&] { return !form().IPVoltageE->text().isEmpty(); }));

        form().NUTPortE->setText(QString::number(port));
        form().NUTUserE->setText(QStringLiteral("nasuser"));
        form().NUTPasswordE->setText(QStringLiteral("secret"));
        form().NUTServerCB->setChecked(true);
        ASSERT_TRUE(server().IsListening()) << form().StatusText().toStdString();
    }

    zorvanta::app::TMainForm& form() { return program->MainForm(); }
    zorvanta::nut::NutServer& server() { return program->Nut().Server(); }

    // upsc's answer, with the program's event loop running meanwhile.
    std::string upsc(const QStringList& arguments) {
        QProcess process;
        process.start(QStringLiteral("upsc"), arguments);
        EXPECT_TRUE(process.waitForStarted(5000)) << "upsc from nut-client (scripts/setup)";
        waitUntil([&] { return process.state() == QProcess::NotRunning; }, 10s);
        return process.readAllStandardOutput().toStdString();
    }
    std::string status() {
        return upsc(
            {QStringLiteral("zorvanta@127.0.0.1:%1").arg(port), QStringLiteral("ups.status")});
    }
    // The status once it has become the expected one (or the last one seen).
    std::string statusBecomes(const std::string& expected) {
        std::string seen;
        waitUntil([&] { return (seen = status()) == expected; }, 10s);
        return seen;
    }

    // An outage with the battery below its minimum voltage: the power-fail sequence starts
    // at once, with the action of the button.
    void pullPowerFailTrigger(
        QRadioButton* zorvanta::app::TMainForm::*action = &zorvanta::app::TMainForm::ShutdownRB) {
        (form().*action)->setChecked(true);
        ASSERT_EQ(SendControlCommand(controlSocket, "set battery 10.9"), "OK");
        ASSERT_EQ(SendControlCommand(controlSocket, "set mains off"), "OK");
    }
    int powerOffCalls() const { return bus.logindCallCount(QStringLiteral("PowerOff")); }
    // Once the program has gone down: the polling has stopped, so nothing can start the
    // sequence again; PowerOff calls that were still to come have had a moment to arrive.
    int powerOffCallsInTheEnd() {
        EXPECT_TRUE(waitUntil([&] { return !program->PollingThreadRunning(); }));
        waitUntil([] { return false; }, 500ms);
        return powerOffCalls();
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
    quint16 port = zorvanta::testing::FreeLoopbackPort();
};

TEST_F(NutIntegrationTest, UpscFollowsTheSimulator) {
    start();
    std::map<std::string, std::string> shown;
    std::istringstream lines(upsc({QStringLiteral("zorvanta@127.0.0.1:%1").arg(port)}));
    for (std::string line; std::getline(lines, line);) {
        if (const auto colon = line.find(": "); colon != std::string::npos) {
            shown[line.substr(0, colon)] = line.substr(colon + 2);
        }
    }
    const auto text = [](const QLineEdit* edit) {
        return edit->text().toStdString();
    };
    EXPECT_EQ(shown["input.voltage"], text(form().IPVoltageE));
    EXPECT_EQ(shown["input.voltage.fault"], text(form().IPFaultVoltageE));
    EXPECT_EQ(shown["output.voltage"], text(form().OPVoltageE));
    EXPECT_EQ(shown["ups.load"], text(form().OPCurrentE));
    EXPECT_EQ(shown["input.frequency"], text(form().IPFrequencyE));
    EXPECT_EQ(shown["battery.voltage"], text(form().BatteryVoltageE));
    EXPECT_EQ(shown["ups.temperature"], text(form().TemperatureE));
    EXPECT_EQ(shown["battery.voltage.nominal"], "12");
    EXPECT_FALSE(shown["battery.charge"].empty());
    EXPECT_EQ(shown["ups.status"], "OL");
    EXPECT_EQ(shown["device.type"], "ups");
    EXPECT_EQ(shown["driver.name"], "zorvanta");
    EXPECT_TRUE(shown.contains("ups.beeper.status"));

    // A battery test runs on the mains: NUT's own driver says "CAL", not "OB", so that no
    // rule of the other machines for a mains failure fires during every test.
    zorvanta::app::ModalDialogs::setNextAnswer(QMessageBox::Yes);
    form().TestLowSB->click();
    EXPECT_EQ(statusBecomes("OL CAL\n"), "OL CAL\n");
    form().CancelTestSB->click();
    EXPECT_EQ(statusBecomes("OL\n"), "OL\n");

    ASSERT_EQ(SendControlCommand(controlSocket, "set mains off"), "OK");
    EXPECT_EQ(statusBecomes("OB\n"), "OB\n");
    ASSERT_EQ(SendControlCommand(controlSocket, "set battery-low on"), "OK");
    EXPECT_EQ(statusBecomes("OB LB\n"), "OB LB\n");
}

// upsmon on another machine watches our UPS as a secondary. When the power-fail sequence
// powers this machine off, upsmon learns of the forced shut-down, runs its shut-down command
// and goes away; only then is logind asked to power off, once. The FSD wait is long, so a
// power-off before it ends can only come from the logout.
TEST_F(NutIntegrationTest, PowerOffWaitsForTheSecondaryToShutDown) {
    start();
    form().NUTFSDWaitUD->setPosition(120);
    zorvanta::testing::UpsmonProcess upsmon(QStringLiteral("zorvanta"), port,
                                            QStringLiteral("nasuser"), QStringLiteral("secret"));
    if (!upsmon.SkipReason().isEmpty()) {
        GTEST_SKIP() << upsmon.SkipReason().toStdString();
    }
    ASSERT_TRUE(upsmon.Started()) << "upsmon from nut-client (scripts/setup)";
    ASSERT_TRUE(waitUntil([&] { return server().LoggedInSystems() == 1; }))
        << upsmon.Output().toStdString();

    // What the moment of the last logout saw; the sequence waits in an event loop of its own,
    // so the server's signal is the one way to look in.
    struct {
        qint64 at = 0;
        int powerOffCalls = -1;
        bool shutdownCommandRan = false;
    } logout;
    QObject watcher;
    QObject::connect(&server(), &zorvanta::nut::NutServer::LoggedInSystemsChanged, &watcher,
                     [&](int count) {
                         if (count == 0 && logout.at == 0) {
                             logout.at = QDateTime::currentMSecsSinceEpoch();
                             logout.powerOffCalls = powerOffCalls();
                             logout.shutdownCommandRan = upsmon.ShutdownCommandRan();
                         }
                     });
    EXPECT_FALSE(upsmon.ShutdownCommandRan()) << "on battery alone is no reason to shut down";

    pullPowerFailTrigger();
    ASSERT_TRUE(waitUntil([&] { return powerOffCalls() > 0; }, 60s))
        << upsmon.Output().toStdString();
    ASSERT_NE(logout.at, 0) << "upsmon never logged out";
    EXPECT_TRUE(logout.shutdownCommandRan) << upsmon.Output().toStdString();
    EXPECT_EQ(logout.powerOffCalls, 0);
    EXPECT_GE(bus.logindCallTimes(QStringLiteral("PowerOff")).front(), logout.at);
    EXPECT_TRUE(waitUntil([&] { return !upsmon.Running(); })) << "upsmon ends after its command";
    EXPECT_EQ(powerOffCallsInTheEnd(), 1);
    EXPECT_TRUE(bus.logindCalls().contains(QStringLiteral("PowerOff False")));
}

// A system that logs in and never logs out holds the power-off back for the FSD wait of the
// page, and no longer; the power-off then comes once.
TEST_F(NutIntegrationTest, SecondaryThatStaysHoldsPowerOffForTheFsdWait) {
    start();
    constexpr qint64 kWaitMs = 2000;
    form().NUTFSDWaitUD->setPosition(kWaitMs / 1000);

    std::atomic<bool> loggedIn = false;
    std::atomic<qint64> fsdSeenAt = 0;
    std::atomic<bool> leave = false;
    std::thread stayer([&] {
        zorvanta::testing::LoopbackClient client(port);
        client.send("USERNAME nasuser\nPASSWORD secret\nLOGIN zorvanta\n");
        loggedIn = client.readLine() == "OK\n" && client.readLine() == "OK\n" &&
                   client.readLine() == "OK\n";
        // It watches for the forced shut-down, but never logs out.
        while (loggedIn && !leave && fsdSeenAt == 0) {
            client.send("GET VAR zorvanta ups.status\n");
            if (client.readLine().starts_with("VAR zorvanta ups.status \"FSD")) {
                fsdSeenAt = QDateTime::currentMSecsSinceEpoch();
            }
            std::this_thread::sleep_for(10ms);
        }
        while (!leave) {
            std::this_thread::sleep_for(10ms);
        }
    });
    const auto letGo = qScopeGuard([&] {
        leave = true;
        stayer.join();
    });
    ASSERT_TRUE(waitUntil([&] { return loggedIn.load(); }));
    ASSERT_EQ(server().LoggedInSystems(), 1);

    pullPowerFailTrigger();
    ASSERT_TRUE(waitUntil([&] { return powerOffCalls() > 0; }, 30s));
    ASSERT_NE(fsdSeenAt, 0) << "the client never saw FSD";
    const qint64 powerOffAfterFsd =
        bus.logindCallTimes(QStringLiteral("PowerOff")).front() - fsdSeenAt;
    // The client sees FSD a moment after it is set; the margin is for that moment.
    EXPECT_GE(powerOffAfterFsd, kWaitMs - 500);
    EXPECT_LT(powerOffAfterFsd, kWaitMs + 10000) << "the default wait is 15 s";
    EXPECT_EQ(server().LoggedInSystems(), 1);
    EXPECT_EQ(powerOffCallsInTheEnd(), 1);
}

// After a hibernation this machine wakes up and serves on: the forced shut-down it announced
// before is over, or the other machines, starting up again, would be told to shut down at once.
TEST_F(NutIntegrationTest, WakingUpFromHibernationEndsTheForcedShutdown) {
    start();
    pullPowerFailTrigger(&zorvanta::app::TMainForm::HibernateRB);
    ASSERT_TRUE(waitUntil([&] { return bus.logindCallCount(QStringLiteral("Hibernate")) > 0; }));
    EXPECT_EQ(status(), "FSD OB\n");

    // The mains is back before the wake-up, or a poll after it could start a new hibernation.
    ASSERT_EQ(SendControlCommand(controlSocket, "set mains on"), "OK");
    EXPECT_EQ(statusBecomes("FSD OL\n"), "FSD OL\n");
    ASSERT_TRUE(bus.emitPrepareForSleep(true));
    ASSERT_TRUE(bus.emitPrepareForSleep(false));
    EXPECT_EQ(statusBecomes("OL\n"), "OL\n");
}

struct CalledOffCase {
    const char* name;
    const char* logindParameters;
    // The logind method of the action, and whether it refuses the request.
    const char* method;
    bool refused;
    QRadioButton* zorvanta::app::TMainForm::*action;
    const char* logLine;
};

void PrintTo(const CalledOffCase& row, std::ostream* out) {
    *out << row.name;
}

class CalledOffPowerDownTest : public NutIntegrationTest,
                               public ::testing::WithParamInterface<CalledOffCase> {
protected:
    // The commands the UPS received from now until the limit, the window evaluating meanwhile.
    std::vector<std::string> receivedWithin(std::chrono::milliseconds limit) {
        std::vector<std::string> lines;
        waitUntil(
            [&] {
                if (auto line = simulator->nextLine(20ms); line && line->starts_with("RECV ")) {
                    lines.push_back(*line);
                }
                return false;
            },
            limit);
        return lines;
    }
};

// An action logind does not allow is found out before anyone is told to go down: no FSD, no
// UPS command. One it refuses when asked is called off: "C" follows "S05", FSD is lifted and
// polling goes on. Either way, a machine that boots once the mains is back is not told to shut
// down again.
TEST_P(CalledOffPowerDownTest, LeavesNoForcedShutdownBehind) {
    const CalledOffCase& c = GetParam();
    start(c.logindParameters);
    const QString method = QString::fromLatin1(c.method);
    if (c.refused) {
        ASSERT_TRUE(bus.replaceLogindMethod(
            method,
            QStringLiteral("raise dbus.exceptions.DBusException('Access denied', "
                           "name='org.freedesktop.DBus.Error.AccessDenied')"),
            QStringLiteral("b"), QString()));
    }
    (form().*c.action)->setChecked(true);
    form().UPSShutdownCB->setChecked(true);
    ASSERT_EQ(SendControlCommand(controlSocket, "set mains off"), "OK");
    ASSERT_EQ(statusBecomes("OB\n"), "OB\n");
    receivedWithin(200ms);

    program->PowerFail().DelayTimerTimer();
    // logind is asked without blocking, and the polling thread stops before the power-off.
    const std::vector<std::string> commands = receivedWithin(4000ms);
    const std::vector<std::string> upsCommands{"RECV 5330350D", "RECV 430D"}; // S05 CR, C CR
    std::vector<std::string> sent;
    std::copy_if(commands.begin(), commands.end(), std::back_inserter(sent),
                 [](const std::string& line) { return !line.starts_with("RECV 5131"); });
    EXPECT_EQ(sent, c.refused ? upsCommands : std::vector<std::string>{});
    EXPECT_EQ(bus.logindCallCount(method), c.refused ? 1 : 0);
    const auto lastUpsCommand = std::find_if(commands.rbegin(), commands.rend(), [](auto& line) {
        return !line.starts_with("RECV 5131");
    });
    EXPECT_NE(std::find(commands.rbegin(), lastUpsCommand, "RECV 51310D"), lastUpsCommand)
        << "polling goes on; the UPS got: " << ::testing::PrintToString(commands);
    bool logged = false;
    for (const QString& line : form().LogM->toPlainText().split(u'\n')) {
        logged = logged || line.endsWith(u' ' + QString::fromLatin1(c.logLine));
    }
    EXPECT_TRUE(logged) << form().LogM->toPlainText().toStdString();
    EXPECT_TRUE(program->PollingThreadRunning());
    EXPECT_FALSE(form().CloseAllowed);
    EXPECT_EQ(statusBecomes("OB\n"), "OB\n") << form().LogM->toPlainText().toStdString();

    ASSERT_EQ(SendControlCommand(controlSocket, "set mains on"), "OK");
    EXPECT_EQ(statusBecomes("OL\n"), "OL\n");
}

using Form = zorvanta::app::TMainForm;
INSTANTIATE_TEST_SUITE_P(
    Actions, CalledOffPowerDownTest,
    ::testing::Values(CalledOffCase{"ShutdownNotAllowed", R"({"CanPowerOff": "challenge"})",
                                    "PowerOff", false, &Form::ShutdownRB,
                                    "Shutdown not allowed: challenge"},
                      CalledOffCase{"HibernateNotAllowed", R"({"CanHibernate": "na"})", "Hibernate",
                                    false, &Form::HibernateRB, "Hibernate not allowed: na"},
                      CalledOffCase{"ShutdownRefused", "{}", "PowerOff", true, &Form::ShutdownRB,
                                    "Shutdown refused: Access denied"},
                      CalledOffCase{"HibernateRefused", "{}", "Hibernate", true, &Form::HibernateRB,
                                    "Hibernate refused: Access denied"}),
    [](const ::testing::TestParamInfo<CalledOffCase>& row) { return row.param.name; });

} // namespace
