// The battery's learned runtime in the whole program: a history file that already holds two
// outages of the simulator's battery, the program started on it against the simulator with that
// battery (sped up), and the estimate where a user and a peer see it: the window, the tray, the
// status page (curl), the NUT server (Debian's upsc) and /metrics.
#include "Application.h"
#include "CurlClient.h"
#include "Dialogs.h"
#include "Fakes.h"
#include "FormFixture.h"
#include "HidController.h"
#include "HistoryStore.h"
#include "InstanceLock.h"
#include "MainForm.h"
#include "RuntimeText.h"
#include "UpsModel.h"
#include "UpsSimulatorProcess.h"
#include "sim/SimPowerManagement.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

using namespace std::chrono_literals;

namespace {

using zorvanta::app::Application;
using zorvanta::testing::SendControlCommand;
using zorvanta::testing::TempDirectory;
using zorvanta::testing::UpsSimulatorProcess;
using zorvanta::testing::waitUntil;

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The simulator's battery: 600 s from full to battery low at full load, Peukert exponent 1.25,
// its time running ten times faster than the clock, so that the program sees 60 s.
constexpr double kFullLoadSeconds = 600.0;
constexpr double kExponent = 1.25;
constexpr double kSpeed = 10.0;

class StepClock final : public zorvanta::upssim::UpsClock {
public:
    zorvanta::upssim::SteadyTime now() const override { return now_; }
    void advance(std::chrono::seconds step) { now_ += step; }

private:
    zorvanta::upssim::SteadyTime now_{};
};

// Records in the history file, through the program's own store, an outage of that battery at
// `load` from `start` (unix seconds) until battery low, polled every 3 s as the program polls.
void RecordOutage(const QString& path, std::int64_t start, int load) {
    zorvanta::testing::SettableClock clock(start);
    zorvanta::history::HistoryStore store(path, clock, {});
    StepClock batteryClock;
    zorvanta::upssim::UpsConfig config;
    config.battery =
        zorvanta::upssim::BatteryModel{kFullLoadSeconds, kExponent, 0.8, 8 * 3600.0, kSpeed};
    zorvanta::upssim::UpsModel ups(config, batteryClock);
    ups.readings().loadPercent = load;
    ups.readings().mainsLost = true;
    for (std::int64_t time = start;; time += 3) {
        clock.set(time);
        zorvanta::history::HistoryReading reading;
        reading.time = time;
        reading.loadPercent = load;
        reading.batteryVoltage = std::round(ups.readings().batteryVoltage * 10.0) / 10.0;
        const bool low = ups.readings().batteryLow;
        reading.flags = low ? "11001001" : "10001001";
        reading.powerFail = true;
        store.Record(reading);
        if (low) {
            zorvanta::history::HistoryReading back;
            back.time = time + 3;
            back.loadPercent = load;
            back.batteryVoltage = 13.7;
            back.flags = "00001001";
            clock.set(time + 3);
            store.Record(back);
            return;
        }
        batteryClock.advance(3s);
    }
}

class BatteryIntegrationTest : public ::testing::Test {
protected:
    ~BatteryIntegrationTest() override {
        program.reset();
        zorvanta::app::ModalDialogs::reset();
    }

    void start() {
        const QString history = QString::fromStdString(directory.file("history.sqlite3"));
        const std::int64_t now = QDateTime::currentSecsSinceEpoch();
        RecordOutage(history, now - 30 * 3600, 20);
        RecordOutage(history, now - 20 * 3600, 80);

        simulator = std::make_unique<UpsSimulatorProcess>(std::vector<std::string>{
            "--hid-bus", busSocket, "--control", controlSocket, "--protocol", "megatec",
            "--battery-runtime", "600", "--peukert", "1.25", "--battery-speed", "10", "--run",
            "set load 50"});
        ASSERT_TRUE(simulator->isReady());
        QString error;
        hid = zorvanta::platform::createSimHidController(QString::fromStdString(busSocket), error);
        ASSERT_TRUE(hid) << error.toStdString();
        zorvanta::platform::OSVersionInfo os;
        os.SystemName = "Linux";
        zorvanta::app::PlatformServices services{
            clock, sleeper, power, os, QStringLiteral("upshost"), hid.get(), [](int) {
                return QString();
            }};
        services.historyFile = history;
        program = std::make_unique<Application>(zorvanta::app::CommandLine{}, std::move(services),
                                                nullptr);
        program->SetHttpBindAddress(QStringLiteral("127.0.0.1"));
        ASSERT_TRUE(program->FormCreate());
        ASSERT_TRUE(waitUntil([&] { return !form().IPVoltageE->text().isEmpty(); }, 20s));

        form().HTTPPortE->setText(QString::number(httpPort));
        form().HTTPCB->setChecked(true);
        form().NUTListenE->setText(QStringLiteral("127.0.0.1"));
        form().NUTPortE->setText(QString::number(nutPort));
        form().NUTUserE->setText(QStringLiteral("nasuser"));
        form().NUTPasswordE->setText(QStringLiteral("secret"));
        form().NUTServerCB->setChecked(true);
    }

    zorvanta::app::TMainForm& form() { return program->MainForm(); }
    std::optional<int> published() { return program->Snapshots().Latest()->RuntimeSeconds; }

    std::map<std::string, std::string> upsc() {
        QProcess process;
        process.start(QStringLiteral("upsc"),
                      {QStringLiteral("zorvanta@127.0.0.1:%1").arg(nutPort)});
        EXPECT_TRUE(process.waitForStarted(5000)) << "upsc from nut-client (scripts/setup)";
        waitUntil([&] { return process.state() == QProcess::NotRunning; }, 10s);
        std::map<std::string, std::string> variables;
        std::istringstream lines(process.readAllStandardOutput().toStdString());
        for (std::string line; std::getline(lines, line);) {
            if (const auto colon = line.find(": "); colon != std::string::npos) {
                variables[line.substr(0, colon)] = line.substr(colon + 2);
            }
        }
        return variables;
    }
    std::string metric(const std::string& name) {
        const auto reply =
            zorvanta::testing::curl("'http://127.0.0.1:" + std::to_string(httpPort) + "/metrics'");
        std::istringstream lines(reply.body);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with(name + " ")) {
                return line.substr(name.size() + 1);
            }
        }
        return {};
    }
    std::string page() {
        return zorvanta::testing::curl("'http://127.0.0.1:" + std::to_string(httpPort) + "/'").body;
    }
    // The simulator's own time left until battery low, in the clock's seconds.
    double truth() {
        const std::string answer = SendControlCommand(controlSocket, "battery");
        const auto at = answer.find("to-low=");
        return at == std::string::npos ? -1.0 : std::stod(answer.substr(at + 7));
    }

    zorvanta::platform::SystemClock clock;
    zorvanta::platform::SystemSleeper sleeper;
    zorvanta::platform::SimPowerManagement power;
    TempDirectory directory;
    std::string busSocket = directory.file("hid.sock");
    std::string controlSocket = directory.file("control.sock");
    quint16 httpPort = freePort();
    quint16 nutPort = freePort();
    std::unique_ptr<UpsSimulatorProcess> simulator;
    std::unique_ptr<zorvanta::platform::HidController> hid;
    std::unique_ptr<Application> program;
};

// Learned at start from the outages already in the file: on mains the full battery's time at
// the present load, the same number everywhere; during an outage it falls with the battery and
// stays near what the simulated battery really has left.
TEST_F(BatteryIntegrationTest, EstimateFromRecordedOutagesShowsEverywhere) {
    start();
    const double onMains = kFullLoadSeconds / kSpeed * std::pow(0.5, -kExponent);
    ASSERT_TRUE(waitUntil([&] { return published().has_value(); }, 20s))
        << form().RuntimeL->text().toStdString();
    const int seconds = *published();
    EXPECT_NEAR(seconds, onMains, 0.05 * onMains);
    EXPECT_EQ(form().RuntimeL->text(), zorvanta::monitoring::RuntimeText(seconds));
    EXPECT_EQ(form().TrayIcon->toolTip(),
              QStringLiteral("Zorvanta\nRuntime: ") + zorvanta::monitoring::RuntimeText(seconds));
    EXPECT_EQ(form().BatteryHealthL->text(), QStringLiteral("100"));
    EXPECT_NE(page().find("Runtime = " + zorvanta::monitoring::RuntimeText(seconds).toStdString() +
                          " (estimate)</br>"),
              std::string::npos);
    auto variables = upsc();
    EXPECT_EQ(variables["battery.runtime"], std::to_string(seconds));
    EXPECT_EQ(variables["ups.status"], "OL");
    EXPECT_EQ(metric("zorvanta_battery_runtime_seconds"), std::to_string(seconds));
    EXPECT_EQ(metric("zorvanta_battery_health_ratio"), "1");

    ASSERT_EQ(SendControlCommand(controlSocket, "set mains off"), "OK");
    ASSERT_TRUE(waitUntil([&] { return form().UPSStatusCB1->isChecked(); }, 10s));
    // A few polls into the outage.
    QElapsedTimer outage;
    outage.start();
    waitUntil([&] { return outage.elapsed() > 12000; }, 15s);
    const int during = published().value_or(-1);
    const double left = truth();
    EXPECT_LT(during, seconds);
    EXPECT_NEAR(during, left, 0.15 * left);
    variables = upsc();
    EXPECT_EQ(variables["ups.status"], "OB");
    EXPECT_NEAR(std::stoi(variables["battery.runtime"]), left, 0.15 * left);
    EXPECT_NEAR(std::stoi(metric("zorvanta_battery_runtime_seconds")), left, 0.15 * left);
    ASSERT_EQ(SendControlCommand(controlSocket, "set mains on"), "OK");
}

// A new history file has nothing to learn from: the window says so, and no reader gets a number.
TEST_F(BatteryIntegrationTest, NothingLearnedMeansNoNumberAnywhere) {
    simulator = std::make_unique<UpsSimulatorProcess>(std::vector<std::string>{
        "--hid-bus", busSocket, "--control", controlSocket, "--protocol", "megatec"});
    ASSERT_TRUE(simulator->isReady());
    QString error;
    hid = zorvanta::platform::createSimHidController(QString::fromStdString(busSocket), error);
    ASSERT_TRUE(hid);
    zorvanta::platform::OSVersionInfo os;
    os.SystemName = "Linux";
    zorvanta::app::PlatformServices services{
        clock, sleeper, power, os, QStringLiteral("upshost"), hid.get(), [](int) {
            return QString();
        }};
    services.historyFile = QString::fromStdString(directory.file("history.sqlite3"));
    program =
        std::make_unique<Application>(zorvanta::app::CommandLine{}, std::move(services), nullptr);
    program->SetHttpBindAddress(QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(program->FormCreate());
    ASSERT_TRUE(waitUntil([&] { return !form().IPVoltageE->text().isEmpty(); }, 20s));
    form().HTTPPortE->setText(QString::number(httpPort));
    form().HTTPCB->setChecked(true);
    EXPECT_EQ(form().RuntimeL->text(), QStringLiteral("learning (after the first outage)"));
    EXPECT_EQ(form().BatteryHealthL->text(), QStringLiteral("..."));
    EXPECT_FALSE(published());
    EXPECT_EQ(page().find("Runtime"), std::string::npos);
    EXPECT_EQ(metric("zorvanta_battery_runtime_seconds"), "");
}

} // namespace
