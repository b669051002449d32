// The whole program watching a remote UPS: Debian's upsd with the dummy driver as the NUT
// primary's server, and python-dbusmock's logind on a private system bus.
#include "Application.h"
#include "Dialogs.h"
#include "Fakes.h"
#include "FormFixture.h"
#include "HangWatchdog.h"
#include "HeldLoopbackPort.h"
#include "InstanceLock.h"
#include "LoopbackClient.h"
#include "MainForm.h"
#include "MetricsText.h"
#include "PrivateSystemBus.h"
#include "ProgramLaunch.h"
#include "ScriptedNutServer.h"
#include "StatusJson.h"
#include "StatusPage.h"
#include "UpDown.h"
#include "UpsSimulatorProcess.h"
#include "UpsdProcess.h"
#include "linux/LogindPowerManagement.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QToolButton>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>

using namespace std::chrono_literals;

namespace {

using zorvanta::app::Application;
using zorvanta::testing::Logged;
using zorvanta::testing::PrivateSystemBus;
using zorvanta::testing::ScriptedNutServer;
using zorvanta::testing::UpsdProcess;
using zorvanta::testing::waitUntil;

class RemoteUpsProgramTest : public ::testing::Test {
protected:
    // The program goes first, while the clock, the bus and the power service it was given still
    // exist. The shared ModalDialogs state is cleared after that, since the program may still use
    // it while closing.
    ~RemoteUpsProgramTest() override {
        program.reset();
        zorvanta::app::ModalDialogs::reset();
    }

    // logind, upsd and the program with "Remote UPS" ticked, monitoring it.
    void start(UpsdProcess::Tls tls = UpsdProcess::Tls::Off) {
        // The server has to be up before the program is built, because its port is an argument of
        // startWatching().
        upsd = std::make_unique<UpsdProcess>(UpsdProcess::DeviceWithStatus("OL"), tls);
        ASSERT_TRUE(upsd->Started());
        startWatching(upsd->Port(), QString::fromLatin1(UpsdProcess::kUpsName),
                      QStringLiteral("secondary"),
                      QString::fromLatin1(UpsdProcess::kSecondaryPassword));
    }

    // logind and the program watching the UPS at 127.0.0.1:port.
    void startWatching(quint16 port, const QString& upsName, const QString& user,
                       const QString& password) {
        ASSERT_TRUE(bus.isUp());
        ASSERT_TRUE(bus.startLogind("{}"));
        power = std::make_unique<zorvanta::platform::LogindPowerManagement>(bus.connection());
        zorvanta::platform::OSVersionInfo os;
        os.SystemName = "Linux";
        program = std::make_unique<Application>(
            zorvanta::app::CommandLine{},
            zorvanta::app::PlatformServices{clock, sleeper, *power, os, QStringLiteral("upshost"),
                                            nullptr},
            nullptr);
        ASSERT_TRUE(program->FormCreate());
        form().RemoteUPSHostE->setText(QStringLiteral("127.0.0.1"));
        form().RemoteUPSPortE->setText(QString::number(port));
        form().RemoteUPSNameE->setText(upsName);
        form().RemoteUPSUserE->setText(user);
        form().RemoteUPSPasswordE->setText(password);
        form().RemoteUPSCertificateE->setText(trustedCertificates);
        form().RemoteUPSTLSCB->setChecked(!trustedCertificates.isEmpty());
        form().RemoteUPSCB->setChecked(true);
        form().ShutdownRB->setChecked(true);
        ASSERT_TRUE(waitUntil([&] { return Logged(form(), QStringLiteral("Start Monitoring")); }));
    }

    // Rewrites the device and waits until the server gives the status.
    void setStatus(const char* status) {
        // Writing the device is not enough: until the server gives the new value, the program
        // could still poll the old status and a check would judge the wrong state.
        upsd->SetDevice(UpsdProcess::DeviceWithStatus(status));
        ASSERT_TRUE(upsd->WaitForValue(QStringLiteral("ups.status"), QString::fromLatin1(status)));
    }

    zorvanta::app::TMainForm& form() { return program->MainForm(); }
    int powerOffs() { return bus.logindCallCount(QStringLiteral("PowerOff")); }

    std::unique_ptr<UpsdProcess> upsd;
    // Given, the program trusts these certificates and requires TLS.
    QString trustedCertificates;
    zorvanta::testing::SettableClock clock{1'000'000};
    zorvanta::testing::QuickSleeper sleeper;
    PrivateSystemBus bus;
    std::unique_ptr<zorvanta::platform::PowerManagement> power;
    // Declared after the services it is built from, because members are destroyed in reverse
    // order.
    std::unique_ptr<Application> program;
};

TEST_F(RemoteUpsProgramTest, ShowsTheReadingsAndNamesTheUpsOnTheStatusPage) {
    start();
    ASSERT_TRUE(waitUntil([&] { return form().IPVoltageE->text() == QStringLiteral("231.0"); }));
    EXPECT_EQ(form().OPVoltageE->text(), QStringLiteral("230.0"));
    EXPECT_EQ(form().OPCurrentE->text(), QStringLiteral("27"));
    EXPECT_EQ(form().IPFrequencyE->text(), QString()) << "not reported: left empty";
    EXPECT_EQ(form().TemperatureE->text(), QStringLiteral("--.-"));
    EXPECT_EQ(form().BatteryChargeL->text(), QStringLiteral("96.0"));
    EXPECT_EQ(form().MfrE->text(), QStringLiteral("Dummy Manufacturer"));
    EXPECT_EQ(form().ModelE->text(), QStringLiteral("Dummy UPS"));
    EXPECT_TRUE(Logged(form(), QStringLiteral("Remote UPS connected: ups@127.0.0.1")));
    EXPECT_FALSE(form().UPSShutdownCB->isEnabled());

    ASSERT_TRUE(waitUntil([&] {
        const auto snapshot = program->Snapshots().Latest();
        return snapshot->Readings.InputVoltage == QStringLiteral("231.0");
    }));
    const QString page =
        zorvanta::notify::BuildStatusPage(*program->Snapshots().Latest(), false, QString());
    EXPECT_TRUE(page.contains(QStringLiteral("Remote UPS: ups@127.0.0.1</br>")));
    EXPECT_FALSE(page.contains(QStringLiteral("UPS not found!")));
    EXPECT_FALSE(page.contains(QStringLiteral("VID:")));

    const QString answer = QStringLiteral("ups@127.0.0.1: Dummy Manufacturer Dummy UPS, status "
                                          "OL, in clear (the server offers no TLS)");
    form().RemoteUPSTestB->click();
    EXPECT_TRUE(waitUntil([&] { return form().RemoteUPSAnswerL->text() == answer; }))
        << form().RemoteUPSAnswerL->text().toStdString();
}

TEST_F(RemoteUpsProgramTest, TestingASilentServerLeavesTheWindowFree) {
    start();
    // A port that takes connections and never says a word.
    zorvanta::testing::HeldLoopbackPort silent;
    form().RemoteUPSPortE->setText(QString::number(silent.port()));
    form().RemoteUPSTestB->click();
    // The click has returned before the server's time limit could pass.
    EXPECT_EQ(form().RemoteUPSAnswerL->text(), QStringLiteral("Testing ups@127.0.0.1 ..."));
    EXPECT_FALSE(form().RemoteUPSTestB->isEnabled());
    EXPECT_TRUE(waitUntil([&] {
        return form().RemoteUPSAnswerL->text() ==
               QStringLiteral("ups@127.0.0.1: the server did not answer in time");
    })) << form().RemoteUPSAnswerL->text().toStdString();
    EXPECT_TRUE(form().RemoteUPSTestB->isEnabled());
    // A test is no poll: the UPS being watched still answers.
    EXPECT_FALSE(Logged(form(), QStringLiteral("UPS not answering")));
}

TEST_F(RemoteUpsProgramTest, AnOutageThenALowBatteryPowersThisMachineOffOnce) {
    start();
    ASSERT_TRUE(waitUntil([&] { return form().IPVoltageE->text() == QStringLiteral("231.0"); }));
    setStatus("OB DISCHRG");
    ASSERT_TRUE(waitUntil([&] { return Logged(form(), QStringLiteral("Power Fail")); }));
    ASSERT_TRUE(waitUntil([&] { return program->PowerFail().DelayTimer().isActive(); }));
    EXPECT_EQ(program->PowerFail().DelayTimer().interval(), 600000);
    EXPECT_EQ(powerOffs(), 0);

    setStatus("OB LB");
    ASSERT_TRUE(waitUntil([&] { return Logged(form(), QStringLiteral("Battery Low")); }));
    ASSERT_TRUE(waitUntil([&] { return powerOffs() > 0; }));
    waitUntil([] { return false; }, 500ms);
    EXPECT_EQ(powerOffs(), 1);
}

// A primary that goes away while it reports "OB": as upsmon's DEADTIME, a UPS on battery
// silent for longer than the dead time counts as battery low, and this machine powers off
// long before the 600 s delay.
TEST_F(RemoteUpsProgramTest, APrimaryGoneWhileOnBatteryCountsAsBatteryLowAfterTheDeadTime) {
    start();
    form().DeadTimeUD->setPosition(5);
    ASSERT_TRUE(waitUntil([&] { return form().IPVoltageE->text() == QStringLiteral("231.0"); }));
    setStatus("OB DISCHRG");
    ASSERT_TRUE(waitUntil([&] { return program->PowerFail().DelayTimer().isActive(); }));
    EXPECT_EQ(program->PowerFail().DelayTimer().interval(), 600000);
    upsd->StopServer();
    QElapsedTimer silent;
    silent.start();
    ASSERT_TRUE(waitUntil([&] { return powerOffs() > 0; }, 30s))
        << form().LogM->toPlainText().toStdString();
    EXPECT_GE(silent.elapsed(), 4000);
    const QStringList lines = form().LogM->toPlainText().split(u'\n');
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& line) {
        return line.contains(QStringLiteral("taken as battery low"));
    }));
    waitUntil([] { return false; }, 500ms);
    EXPECT_EQ(powerOffs(), 1);
}

// A server that answers LIST VAR with a list that never ends: each poll ends at its time limit,
// the silence counts as battery low after the dead time, the stop of the polling thread gives
// up the poll under way, and PowerOff comes.
TEST_F(RemoteUpsProgramTest, AnEndlessListFromTheServerHoldsNeitherTheActionNorThePowerOff) {
    ScriptedNutServer server(
        "ups",
        {{"ups.status", "OB DISCHRG"}, {"input.voltage", "230.0"}, {"battery.charge", "80"}});
    startWatching(server.Port(), QStringLiteral("ups"), QStringLiteral("monuser"),
                  QStringLiteral("secret"));
    form().DeadTimeUD->setPosition(5);
    ASSERT_TRUE(waitUntil([&] { return program->PowerFail().DelayTimer().isActive(); }));
    server.SetListAnswer(ScriptedNutServer::ListAnswer::Endless);
    ASSERT_TRUE(waitUntil([&] { return powerOffs() > 0; }, 40s))
        << form().LogM->toPlainText().toStdString();
    // The poll under way is given up at the stop: the limit of the stop is not needed.
    EXPECT_FALSE(
        Logged(form(),
               QStringLiteral("The polling thread did not stop within 10 s; going on without it")));
    EXPECT_EQ(powerOffs(), 1);
}

// The same server, and SIGTERM: the program ends within the limit of the polling stop.
TEST(RemoteUpsTermination, SigtermEndsTheProgramWhileTheServerNeverEndsItsList) {
    ScriptedNutServer server(
        "ups", {{"ups.status", "OL"}, {"input.voltage", "230.0"}, {"battery.charge", "80"}});
    zorvanta::testing::TempDirectory directory;
    const std::string home = directory.file("home");
    std::filesystem::create_directories(home + "/config/Tallorick");
    std::ofstream(home + "/config/Tallorick/Zorvanta.conf")
        << "[General]\nRefresh%20Interval=1\nAction=4\nRemote%20UPS=1\n"
        << "Remote%20UPS%20Host=127.0.0.1\nRemote%20UPS%20Port=" << server.Port()
        << "\nRemote%20UPS%20Name=ups\nRemote%20UPS%20User=monuser\n";
    zorvanta::testing::ProgramLaunch launch;
    launch.folder = home;
    launch.stderrPath = directory.file("stderr");
    const pid_t pid = zorvanta::testing::SpawnProgram(ZORVANTA_PROGRAM, launch);
    ASSERT_GT(pid, 0);
    const auto killIfLeft = qScopeGuard([pid] {
        if (::kill(pid, SIGKILL) == 0) {
            zorvanta::testing::WaitForExit(pid, 5s);
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (server.RequestsStartingWith("LIST VAR") < 3 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_GE(server.RequestsStartingWith("LIST VAR"), 3) << "the program never polled the server";
    server.SetListAnswer(ScriptedNutServer::ListAnswer::Endless);
    const int listsBefore = server.RequestsStartingWith("LIST VAR");
    while (server.RequestsStartingWith("LIST VAR") == listsBefore &&
           std::chrono::steady_clock::now() < deadline + 10s) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_GT(server.RequestsStartingWith("LIST VAR"), listsBefore)
        << "no poll met the endless list";
    std::this_thread::sleep_for(1s);

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    const auto signalled = std::chrono::steady_clock::now();
    EXPECT_EQ(zorvanta::testing::WaitForExit(pid, 20s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 15s);
}

TEST_F(RemoteUpsProgramTest, ForcedShutdownFromThePrimaryPowersOffAtOnceAndOnce) {
    start();
    // Neither the delay nor the minimum voltage may be what acts.
    form().MinVoltageCB->setChecked(false);
    ASSERT_TRUE(waitUntil([&] { return form().IPVoltageE->text() == QStringLiteral("231.0"); }));
    setStatus("FSD OL");
    ASSERT_TRUE(waitUntil([&] { return powerOffs() > 0; }));
    waitUntil([] { return false; }, 500ms);
    EXPECT_EQ(powerOffs(), 1);
    EXPECT_FALSE(Logged(form(), QStringLiteral("Power Fail")));
}

// A CanPowerOff slower than its 2 s limit does not drop the primary's forced shut-down: it is
// asked again, and this machine powers off, once.
TEST_F(RemoteUpsProgramTest, ASlowCanPowerOffDoesNotDropThePrimarysForcedShutdown) {
    start();
    ASSERT_TRUE(bus.replaceLogindMethod(QStringLiteral("CanPowerOff"),
                                        QStringLiteral("time.sleep(3); ret = 'yes'")));
    form().MinVoltageCB->setChecked(false);
    ASSERT_TRUE(waitUntil([&] { return form().IPVoltageE->text() == QStringLiteral("231.0"); }));
    setStatus("FSD OL");
    ASSERT_TRUE(waitUntil([&] { return powerOffs() > 0; }, 30s))
        << form().LogM->toPlainText().toStdString();
    EXPECT_TRUE(
        Logged(form(), QStringLiteral("Shutdown: logind did not answer within 2 s, asking again")));
    waitUntil([] { return false; }, 500ms);
    EXPECT_EQ(powerOffs(), 1);
}

TEST_F(RemoteUpsProgramTest, OverTlsTheReadingsComeAndAForcedShutdownPowersOff) {
    upsd = std::make_unique<UpsdProcess>(UpsdProcess::DeviceWithStatus("OL"),
                                         UpsdProcess::Tls::Server);
    ASSERT_TRUE(upsd->Started());
    trustedCertificates = upsd->TrustedAuthorityFile();
    startWatching(upsd->Port(), QString::fromLatin1(UpsdProcess::kUpsName),
                  QStringLiteral("secondary"),
                  QString::fromLatin1(UpsdProcess::kSecondaryPassword));
    form().MinVoltageCB->setChecked(false);
    ASSERT_TRUE(waitUntil([&] { return form().IPVoltageE->text() == QStringLiteral("231.0"); }));
    EXPECT_TRUE(Logged(form(), QStringLiteral("Remote UPS connected over TLS: ups@127.0.0.1")));
    form().RemoteUPSTestB->click();
    EXPECT_TRUE(waitUntil([&] {
        return form().RemoteUPSAnswerL->text() ==
               QStringLiteral("ups@127.0.0.1: Dummy Manufacturer Dummy UPS, status OL, over TLS");
    })) << form().RemoteUPSAnswerL->text().toStdString();

    setStatus("FSD OL");
    ASSERT_TRUE(waitUntil([&] { return powerOffs() > 0; }));
    waitUntil([] { return false; }, 500ms);
    EXPECT_EQ(powerOffs(), 1);
}

TEST_F(RemoteUpsProgramTest, AServerRestartedIsReconnectedWithoutAClick) {
    start();
    ASSERT_TRUE(waitUntil([&] { return form().IPVoltageE->text() == QStringLiteral("231.0"); }));
    upsd->StopServer();
    ASSERT_TRUE(waitUntil([&] { return Logged(form(), QStringLiteral("UPS not answering")); }));
    ASSERT_TRUE(upsd->StartServer());
    // The link's waits run on the program's clock.
    ASSERT_TRUE(waitUntil([&] {
        clock.set(clock.now().toSecsSinceEpoch() + 5);
        return Logged(form(), QStringLiteral("UPS answering again"));
    }));
    EXPECT_TRUE(Logged(form(), QStringLiteral("Remote UPS: the server closed the connection")));
}

// Two programs: one on the UPS simulator serving it with its NUT server, the other watching
// it as a remote UPS.
TEST_F(RemoteUpsProgramTest, OneProgramWatchesTheUpsThatAnotherServes) {
    zorvanta::testing::TempDirectory directory;
    const std::string hidBus = directory.file("hid.sock");
    const std::string control = directory.file("ups.ctl");
    zorvanta::testing::UpsSimulatorProcess simulator(
        {"--hid-bus", hidBus, "--control", control, "--protocol", "megatec"});
    ASSERT_TRUE(simulator.isReady());
    const quint16 nutPort = zorvanta::testing::FreeLoopbackPort();
    const std::string primaryFolder = directory.file("primary");
    std::filesystem::create_directories(primaryFolder + "/config/Tallorick");
    std::filesystem::permissions(primaryFolder, std::filesystem::perms::owner_all);
    std::ofstream(primaryFolder + "/config/Tallorick/Zorvanta.conf")
        << "[General]\nRefresh%20Interval=1\nNUT%20Server=1\nNUT%20Port=" << nutPort << '\n';
    zorvanta::testing::ProgramLaunch launch;
    launch.folder = primaryFolder;
    launch.arguments = {"--hid-sim", hidBus};
    const pid_t primary = zorvanta::testing::SpawnProgram(ZORVANTA_PROGRAM, launch);
    ASSERT_GT(primary, 0);
    const auto stopPrimary = qScopeGuard([primary] {
        ::kill(primary, SIGKILL);
        ::waitpid(primary, nullptr, 0);
    });
    ASSERT_TRUE(simulator.waitFor("RECV 51310D", 15s));

    startWatching(nutPort, QStringLiteral("zorvanta"), QString(), QString());
    // The primary answers nothing while it detects its UPS; the link's waits for another try
    // run on the program's clock.
    ASSERT_TRUE(waitUntil(
        [&] {
            clock.set(clock.now().toSecsSinceEpoch() + 5);
            return !form().IPVoltageE->text().isEmpty();
        },
        20s))
        << form().LogM->toPlainText().toStdString();
    EXPECT_FALSE(form().BatteryVoltageE->text().isEmpty());
    EXPECT_FALSE(Logged(form(), QStringLiteral("Power Fail")));

    ASSERT_EQ(zorvanta::testing::SendControlCommand(control, "set mains off"), "OK");
    EXPECT_TRUE(waitUntil([&] { return Logged(form(), QStringLiteral("Power Fail")); }, 20s));
    ASSERT_EQ(zorvanta::testing::SendControlCommand(control, "set mains on"), "OK");
    EXPECT_TRUE(waitUntil([&] { return Logged(form(), QStringLiteral("Power O.K.")); }, 20s));
}

// A server that answers LIST VAR with one line a second and never ends it: the start does not
// wait for it, the window stays free, and the polls end at their time limit and go on.
TEST_F(RemoteUpsProgramTest, AnEndlessListHoldsNeitherTheStartNorThePolls) {
    ScriptedNutServer endless("ups", {{"ups.status", "OL"}, {"input.voltage", "231.0"}},
                              ScriptedNutServer::ListAnswer::Endless);
    {
        // Were the start to ask the server on this thread, it would never come back.
        const zorvanta::testing::HangWatchdog watchdog(20s, "the start of monitoring");
        startWatching(endless.Port(), QStringLiteral("ups"), QStringLiteral("secondary"),
                      QStringLiteral("secret"));
        ASSERT_TRUE(waitUntil([&] { return endless.RequestsStartingWith("LIST VAR") > 0; }));
        EXPECT_EQ(form().StatusText(), QStringLiteral("Remote UPS: ups@127.0.0.1"));
    }
    ASSERT_TRUE(waitUntil(
        [&] {
            clock.set(clock.now().toSecsSinceEpoch() + 5);
            return Logged(form(), QStringLiteral("UPS not answering"));
        },
        30s))
        << form().LogM->toPlainText().toStdString();
    EXPECT_TRUE(
        Logged(form(), QStringLiteral("Remote UPS: the server did not finish its answer in time")));
    // The status bar says what the window's readings are; the log says why.
    EXPECT_EQ(form().StatusText(), QStringLiteral("UPS not answering"));
    EXPECT_GE(endless.RequestsStartingWith("LIST VAR"), 3);
    EXPECT_TRUE(form().IPVoltageE->text().isEmpty()) << "no reading from a list that never ended";

    // A command waits for the link, busy with a poll, off the window's thread.
    QElapsedTimer click;
    click.start();
    form().UPSBeeperSB->click();
    EXPECT_LT(click.elapsed(), 500);
    EXPECT_TRUE(waitUntil(
        [&] { return form().LogM->toPlainText().contains(QStringLiteral("beeper.toggle")); }, 10s));
}

// Exit while "Test" waits for a server that never ends its list: the test is given up.
TEST_F(RemoteUpsProgramTest, ATestOfAnEndlessServerDoesNotHoldExit) {
    start();
    ScriptedNutServer endless("ups", {{"ups.status", "OL"}}, ScriptedNutServer::ListAnswer::Endless,
                              100ms);
    form().RemoteUPSPortE->setText(QString::number(endless.Port()));
    form().RemoteUPSTestB->click();
    ASSERT_TRUE(waitUntil([&] { return endless.RequestsStartingWith("LIST VAR") > 0; }));
    const zorvanta::testing::HangWatchdog watchdog(20s, "the exit");
    QElapsedTimer timer;
    timer.start();
    program.reset();
    EXPECT_LT(timer.elapsed(), 1000);
}

// Until the server has once given a valid status, the UPS does not count as answering; values
// no UPS reports are no readings.
TEST_F(RemoteUpsProgramTest, AnsweringWaitsForTheFirstStatusAndImpossibleValuesAreNoReadings) {
    ScriptedNutServer server("ups",
                             {{"ups.status", "OL"},
                              {"battery.charge", "1e39"},
                              {"input.voltage", "1e400"},
                              {"output.voltage", "230.0"}},
                             ScriptedNutServer::ListAnswer::Stale);
    startWatching(server.Port(), QStringLiteral("ups"), QString(), QString());
    const auto metrics = [&] {
        return zorvanta::notify::BuildMetricsText(*program->Snapshots().Latest());
    };
    ASSERT_TRUE(waitUntil([&] {
        return Logged(
            form(),
            QStringLiteral("Remote UPS: the server's UPS does not answer: its data is stale"));
    }));
    ASSERT_TRUE(waitUntil([&] { return program->Snapshots().Latest()->AwaitingFirstReply; }));
    EXPECT_TRUE(metrics().find("zorvanta_ups_answering 0") != std::string::npos) << metrics();
    const auto apiAnswering = [&] {
        const std::string json = zorvanta::notify::BuildStatusJson(*program->Snapshots().Latest());
        return QJsonDocument::fromJson(QByteArray::fromStdString(json))
            .object()
            .value(QStringLiteral("answering"))
            .toBool();
    };
    EXPECT_FALSE(apiAnswering());

    server.SetListAnswer(ScriptedNutServer::ListAnswer::Listed);
    ASSERT_TRUE(waitUntil(
        [&] {
            clock.set(clock.now().toSecsSinceEpoch() + 5);
            return form().OPVoltageE->text() == QStringLiteral("230.0");
        },
        20s));
    EXPECT_TRUE(form().IPVoltageE->text().isEmpty());
    EXPECT_TRUE(form().BatteryChargeL->text().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !program->Snapshots().Latest()->AwaitingFirstReply; }));
    const std::string answering = metrics();
    EXPECT_TRUE(answering.find("zorvanta_ups_answering 1") != std::string::npos) << answering;
    EXPECT_TRUE(apiAnswering());
    EXPECT_TRUE(answering.find("zorvanta_output_voltage_volts 230") != std::string::npos)
        << answering;
    EXPECT_EQ(answering.find("zorvanta_battery_charge_ratio"), std::string::npos) << answering;
    EXPECT_EQ(answering.find("zorvanta_input_voltage_volts"), std::string::npos) << answering;
}

// The program as started from the desktop, on a server whose list never ends: it reaches its
// event loop, its polls go on, and SIGTERM ends it.
TEST_F(RemoteUpsProgramTest, OnAnEndlessServerTheProgramStillEndsOnSigterm) {
    ScriptedNutServer endless("ups", {{"ups.status", "OL"}, {"input.voltage", "231.0"}},
                              ScriptedNutServer::ListAnswer::Endless);
    zorvanta::testing::TempDirectory directory;
    const std::string folder = directory.file("watcher");
    std::filesystem::create_directories(folder + "/config/Tallorick");
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    std::ofstream(folder + "/config/Tallorick/Zorvanta.conf")
        << "[General]\nRefresh%20Interval=1\nRemote%20UPS=1\nRemote%20UPS%20Host=127.0.0.1\n"
        << "Remote%20UPS%20Port=" << endless.Port() << "\nRemote%20UPS%20Name=ups\n";
    zorvanta::testing::ProgramLaunch launch;
    launch.folder = folder;
    const pid_t watcher = zorvanta::testing::SpawnProgram(ZORVANTA_PROGRAM, launch);
    ASSERT_GT(watcher, 0);
    auto stopWatcher = qScopeGuard([watcher] {
        ::kill(watcher, SIGKILL);
        ::waitpid(watcher, nullptr, 0);
    });
    // A second list asked for: the first poll has ended.
    ASSERT_TRUE(waitUntil([&] { return endless.RequestsStartingWith("LIST VAR") >= 2; }, 20s));
    ASSERT_EQ(::kill(watcher, SIGTERM), 0);
    const std::optional<int> status = zorvanta::testing::WaitForExit(watcher, 5s);
    ASSERT_TRUE(status.has_value()) << "SIGTERM did not end the program";
    stopWatcher.dismiss();
    EXPECT_EQ(*status, 0);
}

} // namespace
