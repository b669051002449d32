// The whole program watching a remote UPS: Debian's upsd with the dummy driver as the NUT
// primary's server, and python-dbusmock's logind on a private system bus.
#include "Application.h"
#include "Dialogs.h"
#include "Fakes.h"
#include "FormFixture.h"
#include "InstanceLock.h"
#include "MainForm.h"
#include "PrivateSystemBus.h"
#include "StatusPage.h"
#include "UpsdProcess.h"
#include "linux/LogindPowerManagement.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <gtest/gtest.h>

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
    void start() {
        ASSERT_TRUE(upsd.Started());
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
        form().RemoteUPSPortE->setText(QString::number(upsd.Port()));
        form().RemoteUPSNameE->setText(QString::fromLatin1(UpsdProcess::kUpsName));
        form().RemoteUPSUserE->setText(QStringLiteral("secondary"));
        form().RemoteUPSPasswordE->setText(QString::fromLatin1(UpsdProcess::kSecondaryPassword));
        form().RemoteUPSCB->setChecked(true);
        form().ShutdownRB->setChecked(true);
        ASSERT_TRUE(waitUntil([&] { return logged(QStringLiteral("Start Monitoring")); }));
    }

    // Rewrites the device and waits until the server gives the status.
    void setStatus(const char* status) {
        upsd.SetDevice(UpsdProcess::DeviceWithStatus(status));
        ASSERT_TRUE(upsd.WaitForValue(QStringLiteral("ups.status"), QString::fromLatin1(status)));
    }

    zorvanta::app::TMainForm& form() { return program->MainForm(); }
    bool logged(const QString& message) {
        const QStringList lines = form().LogM->toPlainText().split(u'\n');
        return std::any_of(lines.begin(), lines.end(),
                           [&](const QString& line) { return line.endsWith(u' ' + message); });
    }
    int powerOffs() { return bus.logindCallCount(QStringLiteral("PowerOff")); }

    UpsdProcess upsd{UpsdProcess::DeviceWithStatus("OL")};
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

    form().RemoteUPSTestB->click();
    EXPECT_EQ(form().RemoteUPSAnswerL->text(),
              QStringLiteral("ups@127.0.0.1: Dummy Manufacturer Dummy UPS, status OL"));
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

TEST_F(RemoteUpsProgramTest, AServerRestartedIsReconnectedWithoutAClick) {
    start();
    ASSERT_TRUE(waitUntil([&] { return form().IPVoltageE->text() == QStringLiteral("231.0"); }));
    upsd.StopServer();
    ASSERT_TRUE(waitUntil([&] { return logged(QStringLiteral("UPS not answering")); }));
    ASSERT_TRUE(upsd.StartServer());
    // The link's waits run on the program's clock.
    ASSERT_TRUE(waitUntil([&] {
        clock.set(clock.now().toSecsSinceEpoch() + 5);
        return logged(QStringLiteral("UPS answering again"));
    }));
    EXPECT_TRUE(logged(QStringLiteral("Remote UPS: the server closed the connection")));
}

} // namespace
