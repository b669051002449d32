// The NUT server of the whole program against real peers: the UPS simulator on the simulated
// HID bus and Debian's upsc.
#include "Application.h"
#include "Dialogs.h"
#include "Fakes.h"
#include "FormFixture.h"
#include "HidController.h"
#include "InstanceLock.h"
#include "MainForm.h"
#include "NutBinder.h"
#include "UpsSimulatorProcess.h"
#include "sim/SimPowerManagement.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QProcess>
#include <QTcpServer>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

using zorvanta::app::Application;
using zorvanta::testing::TempDirectory;
using zorvanta::testing::UpsSimulatorProcess;
using zorvanta::testing::waitUntil;

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

class NutIntegrationTest : public ::testing::Test {
protected:
    ~NutIntegrationTest() override {
        program.reset();
        zorvanta::app::ModalDialogs::reset();
    }

    // The simulator on the HID bus and the program monitoring the UPS with its NUT server on.
    void start() {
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
            zorvanta::app::PlatformServices{clock, sleeper, power, os, QStringLiteral("upshost"),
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
        ASSERT_TRUE(program->Nut().Server().IsListening()) << form().StatusText().toStdString();
    }

    zorvanta::app::TMainForm& form() { return program->MainForm(); }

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

    zorvanta::testing::SettableClock clock;
    zorvanta::testing::QuickSleeper sleeper;
    TempDirectory directory;
    std::string busSocket = directory.file("hid.sock");
    std::string controlSocket = directory.file("control.sock");
    zorvanta::platform::SimPowerManagement power;
    std::unique_ptr<UpsSimulatorProcess> simulator;
    std::unique_ptr<zorvanta::platform::HidController> hid;
    std::unique_ptr<Application> program;
    quint16 port = freePort();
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

    ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "set mains off"), "OK");
    EXPECT_EQ(statusBecomes("OB\n"), "OB\n");
    ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "set battery-low on"), "OK");
    EXPECT_EQ(statusBecomes("OB LB\n"), "OB LB\n");
}

} // namespace
