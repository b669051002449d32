// The whole program watching a remote UPS: Debian's upsd with the dummy driver as the NUT
// primary's server, and python-dbusmock's logind on a private system bus.
#include "Application.h"
#include "Dialogs.h"
#include "Fakes.h"
#include "FormFixture.h"
#include "HeldLoopbackPort.h"
#include "InstanceLock.h"
#include "LoopbackClient.h"
#include "MainForm.h"
#include "PrivateSystemBus.h"
#include "ProgramLaunch.h"
#include "ScriptedNutServer.h"
#include "StatusPage.h"
#include "UpDown.h"
#include "UpsSimulatorProcess.h"
#include "UpsdProcess.h"
#include "linux/LogindPowerManagement.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>

using namespace std::chrono_literals;

namespace {

using zorvanta::app::Application;
using zorvanta::testing::PrivateSystemBus;
using zorvanta::testing::UpsdProcess;
using zorvanta::testing::waitUntil;

class RemoteUpsProgramTest : public ::testing::Test {
protected:
    ~RemoteUpsProgramTest() override {
        program.reset();
        zorvanta::app::ModalDialogs::reset();
    }

    // logind, upsd and the program with "Remote UPS" ticked, monitoring it.
    void start(UpsdProcess::Tls tls = UpsdProcess::Tls::Off) {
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
        ASSERT_TRUE(waitUntil([&] { return logged(QStringLiteral("Start Monitoring")); }));
    }

    // Rewrites the device and waits until the server gives the status.
    void setStatus(const char* status) {
        upsd->SetDevice(UpsdProcess::DeviceWithStatus(status));
        ASSERT_TRUE(upsd->WaitForValue(QStringLiteral("ups.status"), QString::fromLatin1(status)));
    }

    zorvanta::app::TMainForm& form() { return program->MainForm(); }
    bool logged(const QString& message) {
        const QStringList lines = form().LogM->toPlainText().split(u'\n');
        return std::any_of(lines.begin(), lines.end(),
                           [&](const QString& line) { return line.endsWith(u' ' + message); });
    }
    int powerOffs() { return bus.logindCallCount(QStringLiteral("PowerOff")); }

    std::unique_ptr<UpsdProcess> upsd;
    // Given, the program trusts these certificates and requires TLS.
    QString trustedCertificates;
    zorvanta::testing::SettableClock clock{1'000'000};
    zorvanta::testing::QuickSleeper sleeper;
    PrivateSystemBus bus;
    std::unique_ptr<zorvanta::platform::PowerManagement> power;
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
    EXPECT_TRUE(logged(QStringLiteral("Remote UPS connected: ups@127.0.0.1")));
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
    EXPECT_FALSE(logged(QStringLiteral("UPS not answering")));
}

TEST_F(RemoteUpsProgramTest, AnOutageThenALowBatteryPowersThisMachineOffOnce) {
    start();
    ASSERT_TRUE(waitUntil([&] { return form().IPVoltageE->text() == QStringLiteral("231.0"); }));
    setStatus("OB DISCHRG");
    ASSERT_TRUE(waitUntil([&] { return logged(QStringLiteral("Power Fail")); }));
    ASSERT_TRUE(waitUntil([&] { return program->PowerFail().DelayTimer().isActive(); }));
    EXPECT_EQ(program->PowerFail().DelayTimer().interval(), 600000);
    EXPECT_EQ(powerOffs(), 0);

    setStatus("OB LB");
    ASSERT_TRUE(waitUntil([&] { return logged(QStringLiteral("Battery Low")); }));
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

// A server that answers LIST VAR with a list that never ends holds the polling thread for
// ever. The power-fail action does not wait for it: the silence counts as battery low after
// the dead time, the stop of the polling thread gives up after its limit, and PowerOff comes.
TEST_F(RemoteUpsProgramTest, AnEndlessListFromTheServerHoldsNeitherTheActionNorThePowerOff) {
    zorvanta::testing::ScriptedNutServer server("ups");
    server.SetStatus("OB DISCHRG");
    startWatching(server.port(), QStringLiteral("ups"), QStringLiteral("monuser"),
                  QStringLiteral("secret"));
    form().DeadTimeUD->setPosition(5);
    ASSERT_TRUE(waitUntil([&] { return program->PowerFail().DelayTimer().isActive(); }));
    server.SetEndlessLists();
    ASSERT_TRUE(waitUntil([&] { return powerOffs() > 0; }, 40s))
        << form().LogM->toPlainText().toStdString();
    EXPECT_TRUE(
        logged(QStringLiteral("The polling thread did not stop within 10 s; going on without it")));
    EXPECT_EQ(powerOffs(), 1);
}

// The same server, and SIGTERM: the program ends within the limit of the polling stop.
TEST(RemoteUpsTermination, SigtermEndsTheProgramWhileTheServerNeverEndsItsList) {
    zorvanta::testing::ScriptedNutServer server("ups");
    zorvanta::testing::TempDirectory directory;
    const std::string home = directory.file("home");
    std::filesystem::create_directories(home + "/config/Tallorick");
    std::ofstream(home + "/config/Tallorick/Zorvanta.conf")
        << "[General]\nRefresh%20Interval=1\nAction=4\nRemote%20UPS=1\n"
        << "Remote%20UPS%20Host=127.0.0.1\nRemote%20UPS%20Port=" << server.port()
        << "\nRemote%20UPS%20Name=ups\nRemote%20UPS%20User=monuser\n";
    zorvanta::testing::ProgramLaunch launch;
    launch.folder = home;
    launch.stderrPath = directory.file("stderr");
    const pid_t pid = zorvanta::testing::SpawnProgram(ZORVANTA_PROGRAM, launch);
    ASSERT_GT(pid, 0);
    const auto reap = [pid](std::chrono::milliseconds limit) -> std::optional<int> {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        do {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                return zorvanta::testing::StatusOf(status);
            }
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return std::nullopt;
    };
    const auto killIfLeft = qScopeGuard([&] {
        if (::kill(pid, SIGKILL) == 0) {
            reap(5s);
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (server.Lists() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_GE(server.Lists(), 3) << "the program never polled the server";
    server.SetEndlessLists();
    const int listsBefore = server.Lists();
    while (server.Lists() == listsBefore && std::chrono::steady_clock::now() < deadline + 10s) {
        std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(1s);

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    const auto signalled = std::chrono::steady_clock::now();
    EXPECT_EQ(reap(20s), 0);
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
    EXPECT_FALSE(logged(QStringLiteral("Power Fail")));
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
    EXPECT_TRUE(logged(QStringLiteral("Shutdown: logind did not answer within 2 s, asking again")));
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
    EXPECT_TRUE(logged(QStringLiteral("Remote UPS connected over TLS: ups@127.0.0.1")));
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
    ASSERT_TRUE(waitUntil([&] { return logged(QStringLiteral("UPS not answering")); }));
    ASSERT_TRUE(upsd->StartServer());
    // The link's waits run on the program's clock.
    ASSERT_TRUE(waitUntil([&] {
        clock.set(clock.now().toSecsSinceEpoch() + 5);
        return logged(QStringLiteral("UPS answering again"));
    }));
    EXPECT_TRUE(logged(QStringLiteral("Remote UPS: the server closed the connection")));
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
    EXPECT_FALSE(logged(QStringLiteral("Power Fail")));

    ASSERT_EQ(zorvanta::testing::SendControlCommand(control, "set mains off"), "OK");
    EXPECT_TRUE(waitUntil([&] { return logged(QStringLiteral("Power Fail")); }, 20s));
    ASSERT_EQ(zorvanta::testing::SendControlCommand(control, "set mains on"), "OK");
    EXPECT_TRUE(waitUntil([&] { return logged(QStringLiteral("Power O.K.")); }, 20s));
}

} // namespace
