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
#include "LoopbackClient.h"
#include "MainForm.h"
#include "RecordedOutage.h"
#include "RuntimeText.h"
#include "UpsModel.h"
#include "UpsSimulatorProcess.h"
#include "sim/SimPowerManagement.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QToolButton>
#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

using namespace std::chrono_literals;

namespace {

using zorvanta::app::Application;
using zorvanta::testing::LogMessages;
using zorvanta::testing::SendControlCommand;
using zorvanta::testing::TempDirectory;
using zorvanta::testing::UpsSimulatorProcess;
using zorvanta::testing::waitUntil;

// The simulator's battery: 600 s from full to battery low at full load, Peukert exponent 1.25,
// its time running ten times faster than the clock, so that the program sees 60 s.
constexpr double kFullLoadSeconds = 600.0;
constexpr double kExponent = 1.25;
constexpr double kSpeed = 10.0;

void RecordOutage(const QString& path, std::int64_t start, int load,
                  double fullLoadSeconds = kFullLoadSeconds, double speed = kSpeed) {
    zorvanta::testing::RecordSimulatedOutage(path, start, load, fullLoadSeconds, kExponent, speed);
}

class BatteryIntegrationTest : public ::testing::Test {
protected:
    ~BatteryIntegrationTest() override {
        program.reset();
        zorvanta::app::ModalDialogs::reset();
    }

    void start() {
        const std::int64_t now = QDateTime::currentSecsSinceEpoch();
        RecordOutage(historyFile, now - 30 * 3600, 20);
        RecordOutage(historyFile, now - 20 * 3600, 80);

        simulator = std::make_unique<UpsSimulatorProcess>(std::vector<std::string>{
            "--hid-bus", busSocket, "--control", controlSocket, "--protocol", "megatec",
            "--battery-runtime", "600", "--peukert", "1.25", "--battery-speed", "10", "--run",
            "set load 50"});
        ASSERT_TRUE(simulator->isReady());
        startProgram();
        if (::testing::Test::HasFatalFailure()) {
            return;
        }

        form().HTTPPortE->setText(QString::number(httpPort));
        form().HTTPCB->setChecked(true);
        form().NUTListenE->setText(QStringLiteral("127.0.0.1"));
        form().NUTPortE->setText(QString::number(nutPort));
        form().NUTUserE->setText(QStringLiteral("nasuser"));
        form().NUTPasswordE->setText(QStringLiteral("secret"));
        form().NUTServerCB->setChecked(true);
    }

    // The program on the history file, against the simulator already running.
    void startProgram() {
        QString error;
        hid = zorvanta::platform::createSimHidController(QString::fromStdString(busSocket), error);
        ASSERT_TRUE(hid) << error.toStdString();
        zorvanta::platform::OSVersionInfo os;
        os.SystemName = "Linux";
        zorvanta::app::PlatformServices services{
            clock, sleeper, power, os, QStringLiteral("upshost"), hid.get(), [](int) {
                return QString();
            }};
        services.historyFile = historyFile;
        program = std::make_unique<Application>(zorvanta::app::CommandLine{}, std::move(services),
                                                nullptr);
        program->SetHttpBindAddress(QStringLiteral("127.0.0.1"));
        ASSERT_TRUE(program->FormCreate());
        // A learning ends on the event loop, which has not run yet.
        QObject::connect(&program->Battery(), &zorvanta::app::BatteryBinder::Learned,
                         [this] { ++learnings; });
        ASSERT_TRUE(waitUntil([&] { return !form().IPVoltageE->text().isEmpty(); }, 20s));
    }
    std::optional<QString> loggedStartingWith(const QString& start) {
        for (const QString& message : LogMessages(form())) {
            if (message.startsWith(start)) {
                return message;
            }
        }
        return std::nullopt;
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
    QString historyFile = QString::fromStdString(directory.file("history.sqlite3"));
    std::string busSocket = directory.file("hid.sock");
    std::string controlSocket = directory.file("control.sock");
    quint16 httpPort = zorvanta::testing::FreeLoopbackPort();
    quint16 nutPort = zorvanta::testing::FreeLoopbackPort();
    std::unique_ptr<UpsSimulatorProcess> simulator;
    std::unique_ptr<zorvanta::platform::HidController> hid;
    std::unique_ptr<Application> program;
    int learnings = 0;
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
    // The tray shows it from the next reading on.
    const QString onBattery =
        QStringLiteral("about %1 on battery").arg(zorvanta::monitoring::RuntimeText(seconds));
    EXPECT_TRUE(waitUntil([&] { return form().TrayIcon->toolTip().contains(onBattery); }, 10s))
        << form().TrayIcon->toolTip().toStdString();
    EXPECT_EQ(learnings, 1) << "the 12 V UPS's first reading is no reason to learn again";
    EXPECT_EQ(form().BatteryHealthL->text(), QStringLiteral("100"));
    EXPECT_NE(page().find("Runtime = " + zorvanta::monitoring::RuntimeText(seconds).toStdString() +
                          " (estimate)</br>"),
              std::string::npos);
    auto variables = upsc();
    EXPECT_EQ(variables["battery.runtime"], std::to_string(seconds));
    // "Min Runtime" is told only while the sequence acts on it.
    EXPECT_EQ(variables.count("battery.runtime.low"), 0u);
    form().MinRuntimeCB->setChecked(true);
    ASSERT_TRUE(waitUntil([&] { return upsc().count("battery.runtime.low") == 1; }, 10s));
    variables = upsc();
    EXPECT_EQ(variables["battery.runtime.low"], "300") << "Min Runtime, 5 min";
    // Off again: the outage below must not end in the action.
    form().MinRuntimeCB->setChecked(false);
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
    ASSERT_NO_FATAL_FAILURE(startProgram());
    form().HTTPPortE->setText(QString::number(httpPort));
    form().HTTPCB->setChecked(true);
    EXPECT_EQ(form().RuntimeL->text(), QStringLiteral("learning (after the first outage)"));
    EXPECT_EQ(form().BatteryHealthL->text(), QStringLiteral("..."));
    EXPECT_FALSE(published());
    EXPECT_EQ(page().find("Runtime"), std::string::npos);
    EXPECT_EQ(metric("zorvanta_battery_runtime_seconds"), "");
}

} // namespace

namespace {

// The short test logs the battery voltage before it and the lowest during it; the test until
// battery low asks first, then logs how long it ran and its lowest voltage; both are kept in the
// history, and the battery is learned from the test until low at once.
TEST_F(BatteryIntegrationTest, BatteryTestsAreLoggedKeptAndLearnedFrom) {
    simulator = std::make_unique<UpsSimulatorProcess>(std::vector<std::string>{
        "--hid-bus", busSocket, "--control", controlSocket, "--protocol", "megatec",
        "--battery-runtime", "600", "--battery-speed", "10", "--run", "set load 30"});
    ASSERT_TRUE(simulator->isReady());
    startProgram();
    EXPECT_EQ(form().RuntimeL->text(), QStringLiteral("learning (after the first outage)"));
    form().Test10sSB->click();
    const QRegularExpression shortTest(
        QStringLiteral("^Battery test: 13\\.7 V -> 12\\.[0-9] V at 30 % load$"));
    ASSERT_TRUE(waitUntil(
        [&] { return loggedStartingWith(QStringLiteral("Battery test:")).has_value(); }, 25s))
        << LogMessages(form()).join(u'|').toStdString();
    EXPECT_TRUE(shortTest.match(*loggedStartingWith(QStringLiteral("Battery test:"))).hasMatch())
        << loggedStartingWith(QStringLiteral("Battery test:"))->toStdString();

    // The whole battery in about ten seconds.
    ASSERT_EQ(SendControlCommand(controlSocket, "set battery-depth 0"), "OK");
    ASSERT_EQ(SendControlCommand(controlSocket, "set battery-speed 300"), "OK");
    zorvanta::app::ModalDialogs::setNextAnswer(QMessageBox::Yes);
    form().TestLowSB->click();
    ASSERT_TRUE(waitUntil(
        [&] { return loggedStartingWith(QStringLiteral("Test until battery low:")).has_value(); },
        40s))
        << LogMessages(form()).join(u'|').toStdString();
    const QRegularExpression untilLow(QStringLiteral(
        "^Test until battery low: 0 min [0-9]+ s, lowest battery voltage 1[01]\\.[0-9] V$"));
    EXPECT_TRUE(
        untilLow.match(*loggedStartingWith(QStringLiteral("Test until battery low:"))).hasMatch())
        << loggedStartingWith(QStringLiteral("Test until battery low:"))->toStdString();

    const auto tests = program->History().Store().BatteryTests();
    ASSERT_EQ(tests.size(), 2u);
    EXPECT_EQ(tests[0].kind, zorvanta::history::kShortBatteryTest);
    EXPECT_EQ(tests[0].voltageBefore, 13.7);
    EXPECT_NEAR(tests[0].loadPercent.value_or(0), 30.0, 0.01);
    EXPECT_EQ(tests[1].kind, zorvanta::history::kBatteryTestUntilLow);
    // Learned from the test: about the 9 s that the whole battery took at 30 %.
    ASSERT_TRUE(waitUntil([&] { return published().has_value(); }, 10s));
    EXPECT_NEAR(*published(), 600.0 / 300.0 * std::pow(0.3, -1.25), 4.0);
}

// A battery that has lost a quarter of its capacity since its first outages: the window shows
// its health, and the warning goes out once; a later start does not repeat it.
TEST_F(BatteryIntegrationTest, AgedBatteryIsWarnedAboutOnce) {
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    // Discharges of the battery at its own pace, 45 and 19 minutes: the old ones are kept as
    // minute rows only.
    RecordOutage(historyFile, now - 200 * 86400, 30, kFullLoadSeconds, 1.0);
    RecordOutage(historyFile, now - 199 * 86400, 60, kFullLoadSeconds, 1.0);
    RecordOutage(historyFile, now - 30 * 3600, 30, 0.75 * kFullLoadSeconds, 1.0);
    RecordOutage(historyFile, now - 20 * 3600, 60, 0.75 * kFullLoadSeconds, 1.0);
    simulator = std::make_unique<UpsSimulatorProcess>(std::vector<std::string>{
        "--hid-bus", busSocket, "--control", controlSocket, "--protocol", "megatec"});
    ASSERT_TRUE(simulator->isReady());
    startProgram();
    // Three quarters, give or take the polls' 3 s at the ends of each discharge.
    ASSERT_TRUE(
        waitUntil([&] { return form().BatteryHealthL->text() != QStringLiteral("..."); }, 10s));
    const int percent = form().BatteryHealthL->text().toInt();
    EXPECT_NEAR(percent, 75, 2);
    EXPECT_NEAR(*program->Snapshots().Latest()->BatteryHealth, 0.75, 0.02);
    const QString warning =
        QStringLiteral("Battery capacity %1 % of new: consider replacing the battery").arg(percent);
    EXPECT_TRUE(LogMessages(form()).contains(warning))
        << LogMessages(form()).join(u'|').toStdString();
    EXPECT_EQ(program->History().Store().LastHealthWarning(), percent);

    // Entering the day the battery was put in counts its health from there: new again.
    form().BatteryInstalledE->setText(
        QDateTime::fromSecsSinceEpoch(now - 5 * 86400).date().toString(Qt::ISODate));
    emit form().BatteryInstalledE->editingFinished();
    ASSERT_TRUE(
        waitUntil([&] { return form().BatteryHealthL->text() == QStringLiteral("100"); }, 10s));

    form().BatteryInstalledE->clear();
    program.reset();
    startProgram();
    ASSERT_TRUE(
        waitUntil([&] { return form().BatteryHealthL->text() == QString::number(percent); }, 10s));
    EXPECT_FALSE(LogMessages(form()).contains(warning)) << "given once";
}

} // namespace
