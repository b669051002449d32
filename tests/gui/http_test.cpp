// The "HTTP" page's controls and the status page that the program serves, with the UPS
// simulator behind it.
#include "Application.h"
#include "CurlClient.h"
#include "DateTimeText.h"
#include "Dialogs.h"
#include "Fakes.h"
#include "FormFixture.h"
#include "HangWatchdog.h"
#include "HidController.h"
#include "HttpBinder.h"
#include "HttpStatusServer.h"
#include "InstanceLock.h"
#include "LoopbackClient.h"
#include "MainForm.h"
#include "Promtool.h"
#include "SettingsStore.h"
#include "SnapshotPublisher.h"
#include "UpsSimulatorProcess.h"
#include "sim/SimPowerManagement.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <gtest/gtest.h>
#include <iostream>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;
using zorvanta::app::ModalDialogs;
using zorvanta::testing::curl;
using zorvanta::testing::waitUntil;

namespace {

// The servers in these tests bind to this address, so nothing is reachable from another machine.
// pageUrl and the metrics test spell it out again, so a change has to reach all three places.
const QString kLoopback = QStringLiteral("127.0.0.1");

std::string pageUrl(std::uint16_t port) {
    return "http://127.0.0.1:" + std::to_string(port) + "/";
}

// Wires store, settings, server and binder around the bare form, with no Application and no
// polling. The members stand in dependency order: the server is built from the two stores and the
// binder from the server, and destruction runs the other way.
class HttpPageTest : public zorvanta::testing::MainFormTest {
protected:
    HttpPageTest() { binder.Attach(); }

    zorvanta::monitoring::SnapshotStore snapshots;
    zorvanta::notify::LatestValue<zorvanta::notify::HttpPageSettings> settings;
    zorvanta::notify::HttpStatusServer server{snapshots, settings, clock, form->locale()};
    zorvanta::app::HttpBinder binder{*form, server, settings, kLoopback};
};

TEST_F(HttpPageTest, EnabledSwitchesTheServerAndLocksThePort) {
    EXPECT_FALSE(form->HTTPCB->isChecked());
    EXPECT_EQ(form->HTTPPortE->text(), QStringLiteral("8080"));
    const std::uint16_t port = zorvanta::testing::FreeLoopbackPort();
    form->HTTPPortE->setText(QString::number(port));

    form->HTTPCB->setChecked(true);
    ASSERT_TRUE(server.IsListening());
    EXPECT_EQ(server.Port(), port);
    EXPECT_FALSE(form->HTTPPortE->isEnabled());
    EXPECT_EQ(curl(pageUrl(port)).status, 200);

    form->HTTPCB->setChecked(false);
    EXPECT_FALSE(server.IsListening());
    EXPECT_TRUE(form->HTTPPortE->isEnabled());
    // With the port closed there is no HTTP answer at all, which the helper reports as status 0.
    EXPECT_EQ(curl(pageUrl(port)).status, 0);
    EXPECT_FALSE(ModalDialogs::lastMessage().has_value());
}

// Takes four bad ports down the same path: two texts that are no number, a number outside 1 to
// 65535, and a valid port held by another server.
TEST_F(HttpPageTest, APortThatCannotBeUsedShowsTheErrorAndChangesNothing) {
    zorvanta::notify::HttpStatusServer occupant{snapshots, settings, clock, form->locale()};
    // Port 0 lets the system choose a free one, which occupant.Port() then reports. Listen returns
    // an error or nothing, so an empty result means success.
    ASSERT_FALSE(occupant.Listen(0, kLoopback).has_value());
    const struct {
        QString portText;
        QString message;
    } cases[] = {
        {QStringLiteral("80a"), QStringLiteral("'80a' is not a valid integer value")},
        {QString(), QStringLiteral("'' is not a valid integer value")},
        {QStringLiteral("70000"),
         QStringLiteral("Could not bind socket. Port 70000 is not between 1 and 65535")},
        {QString::number(occupant.Port()),
         QStringLiteral("Could not bind socket. Address already in use")},
    };
    for (const auto& test : cases) {
        // Clears the record of the previous case, so that lastMessage below can belong only to
        // this one. The answer is queued before the box opens, since a modal box would otherwise
        // wait for a user.
        ModalDialogs::reset();
        ModalDialogs::setNextAnswer(QMessageBox::Ok);
        form->HTTPPortE->setText(test.portText);
        form->HTTPCB->setChecked(true);
        const auto message = ModalDialogs::lastMessage();
        ASSERT_TRUE(message.has_value()) << test.portText.toStdString();
        EXPECT_EQ(message->icon, QMessageBox::Critical);
        EXPECT_EQ(message->text, test.message);
        // The tick states what the user asked for, not what the server does: it stays on after the
        // failure while the port field stays open for a correction.
        EXPECT_TRUE(form->HTTPCB->isChecked());
        EXPECT_FALSE(server.IsListening());
        EXPECT_TRUE(form->HTTPPortE->isEnabled());
        // The same text fails again while switching off.
        ModalDialogs::setNextAnswer(QMessageBox::Ok);
        // The untick is also needed for the next case: setChecked(true) on a box that is still
        // ticked emits no signal, so the handler would not run.
        form->HTTPCB->setChecked(false);
    }

    // A running server keeps running when the next switch fails.
    const std::uint16_t port = zorvanta::testing::FreeLoopbackPort();
    form->HTTPPortE->setText(QString::number(port));
    form->HTTPCB->setChecked(true);
    ASSERT_TRUE(server.IsListening());
    form->HTTPPortE->setText(QStringLiteral("x"));
    ModalDialogs::reset();
    ModalDialogs::setNextAnswer(QMessageBox::Ok);
    // Called directly, because the box is already ticked and another setChecked(true) would do
    // nothing.
    binder.HTTPCBClick();
    EXPECT_TRUE(ModalDialogs::lastMessage().has_value());
    EXPECT_TRUE(server.IsListening());
    EXPECT_EQ(server.Port(), port);
    EXPECT_FALSE(form->HTTPPortE->isEnabled());
}

TEST_F(HttpPageTest, AuthenticationLocksTheCredentialsAndEveryChangeIsPublished) {
    EXPECT_EQ(*settings.Latest(), zorvanta::notify::HttpPageSettings{});
    form->HTTPUserE->setText(QStringLiteral("admin"));
    form->HTTPPasswordE->setText(QStringLiteral("s3cret"));
    form->HTTPRefreshCB->setChecked(true);
    EXPECT_TRUE(form->HTTPUserE->isEnabled());
    form->HTTPAuthCB->setChecked(true);
    EXPECT_FALSE(form->HTTPUserE->isEnabled());
    EXPECT_FALSE(form->HTTPPasswordE->isEnabled());
    // One comparison covers the whole value: user, password and refresh were set before the
    // authentication box was ticked, and none of them may be lost when it is.
    EXPECT_EQ(*settings.Latest(),
              (zorvanta::notify::HttpPageSettings{true, QStringLiteral("admin"),
                                                  QStringLiteral("s3cret"), true}));
    form->HTTPAuthCB->setChecked(false);
    EXPECT_TRUE(form->HTTPUserE->isEnabled());
    EXPECT_TRUE(form->HTTPPasswordE->isEnabled());
    EXPECT_FALSE(settings.Latest()->Authentication);
}

TEST_F(HttpPageTest, ValueCheckBoxesArePublishedAsTheyChange) {
    zorvanta::monitoring::SharedUpsState state;
    const zorvanta::monitoring::AnsweringWatch answering;
    zorvanta::app::SnapshotPublisher publisher(
        *form, state, [] { return true; }, answering, snapshots);
    publisher.Attach();
    form->TemperatureCB->setChecked(false);
    EXPECT_FALSE(snapshots.Latest()->Lines.Temperature);
    EXPECT_TRUE(snapshots.Latest()->Lines.InputVoltage);
    EXPECT_TRUE(snapshots.Latest()->USBUPSFound);
    form->TemperatureCB->setChecked(true);
    EXPECT_TRUE(snapshots.Latest()->Lines.Temperature);
}

// The whole program against the simulator, with the page asked for over HTTP.
class HttpProgramTest : public ::testing::Test {
protected:
    // The program is destroyed before the dialog record is cleared, so that nothing it shows on
    // its way out carries over into the next test. The clock, sleeper and power fakes are members
    // too and outlive it.
    ~HttpProgramTest() override {
        program.reset();
        ModalDialogs::reset();
    }

    // Builds the program on fake services and runs its start-up. With a null hid and the default
    // comPortPath, which gives an empty path for every port, no UPS is on offer. It returns void
    // because ASSERT_TRUE leaves the function with a plain return.
    void start(
        zorvanta::platform::HidController* hid,
        std::function<QString(int)> comPortPath = [](int) { return QString(); }) {
        zorvanta::platform::OSVersionInfo os;
        os.SystemName = "Linux";
        program = std::make_unique<zorvanta::app::Application>(
            zorvanta::app::CommandLine{},
            zorvanta::app::PlatformServices{clock, sleeper, power, os, QStringLiteral("upshost"),
                                            hid, std::move(comPortPath)},
            nullptr);
        // Has to come before FormCreate, which may already try the port when the stored settings
        // have the server switched on.
        program->SetHttpBindAddress(kLoopback);
        ASSERT_TRUE(program->FormCreate());
    }
    zorvanta::app::TMainForm& form() { return program->MainForm(); }
    std::string page() { return curl(pageUrl(program->HttpServer().Port())).body; }

    zorvanta::testing::SettableClock clock;
    zorvanta::testing::QuickSleeper sleeper;
    zorvanta::platform::SimPowerManagement power;
    std::unique_ptr<zorvanta::app::Application> program;
};

TEST_F(HttpProgramTest, UsbUpsPageShowsTheLastPoll) {
    zorvanta::testing::TempDirectory directory;
    const std::string bus = directory.file("hid.sock");
    zorvanta::testing::UpsSimulatorProcess simulator({"--hid-bus", bus, "--protocol", "megatec"});
    ASSERT_TRUE(simulator.isReady());
    QString error;
    auto hid = zorvanta::platform::createSimHidController(QString::fromStdString(bus), error);
    ASSERT_TRUE(hid) << error.toStdString();
    start(hid.get());
    // Ticked before the start without their handlers: the start runs them.
    form().HTTPPortE->setText(QString::number(zorvanta::testing::FreeLoopbackPort()));
    {
        // With the signals blocked the ticks change the controls but run no handler, which is why
        // the server is still silent below.
        const QSignalBlocker blockEnabled(form().HTTPCB);
        const QSignalBlocker blockAuthentication(form().HTTPAuthCB);
        form().HTTPCB->setChecked(true);
        form().HTTPAuthCB->setChecked(true);
    }
    EXPECT_FALSE(program->HttpServer().IsListening());

    ASSERT_TRUE(waitUntil([&] { return !form().IPVoltageE->text().isEmpty(); }));
    EXPECT_TRUE(program->HttpServer().IsListening());
    EXPECT_FALSE(form().HTTPPortE->isEnabled());
    EXPECT_FALSE(form().HTTPUserE->isEnabled());

    // The page follows the window's readings of the latest poll.
    ASSERT_TRUE(waitUntil([&] {
        // Window and page are read afresh on each try, since a new poll can change them between
        // two tries.
        return page().find("I/P Voltage = " + form().IPVoltageE->text().toStdString() +
                           " V</br>") != std::string::npos;
    }));
    const std::string shown = page();
    EXPECT_NE(shown.find("VID: 0x0665 PID: 0x5161 Product: "), std::string::npos) << shown;
    EXPECT_NE(shown.find("Battery Voltage = " + form().BatteryVoltageE->text().toStdString()),
              std::string::npos);
    EXPECT_NE(
        shown.find("<b>Report</b> - " +
                   zorvanta::monitoring::DateTimeText(clock.now(), form().locale()).toStdString()),
        std::string::npos);

    // A value check box takes its line off at once; the server keeps running while the
    // monitoring stops.
    form().IPVoltageCB->setChecked(false);
    EXPECT_EQ(page().find("I/P Voltage"), std::string::npos);
    form().StopA->trigger();
    EXPECT_TRUE(program->HttpServer().IsListening());
    // The last snapshot stays published after the stop, so the page still has its values.
    EXPECT_NE(page().find("Battery Voltage = "), std::string::npos);
}

// The page reports on a USB UPS. With one on a COM port the window has readings while the page
// says that none was found.
TEST_F(HttpProgramTest, ComUpsPageSaysUpsNotFound) {
    zorvanta::testing::UpsSimulatorProcess simulator({"--pty", "--protocol", "megatec"});
    ASSERT_TRUE(simulator.isReady());
    const QString ptyPath = QString::fromStdString(simulator.ptyPath());
    // No HID controller, and port 3 is the one COM port that leads to the simulator; every other
    // number gets an empty path.
    start(nullptr, [ptyPath](int port) { return port == 3 ? ptyPath : QString(); });
    ModalDialogs::setNextDialogAnswer([](QDialog&) { return int{QDialog::Accepted}; });
    form().HTTPPortE->setText(QString::number(zorvanta::testing::FreeLoopbackPort()));
    form().HTTPCB->setChecked(true);
    ASSERT_TRUE(program->HttpServer().IsListening());

    ASSERT_TRUE(waitUntil([&] { return !form().IPVoltageE->text().isEmpty(); }, 30s));
    const std::string shown = page();
    EXPECT_NE(shown.find("<font color=\"red\">\r\nUPS not found!</br>"), std::string::npos)
        << shown;
    EXPECT_EQ(shown.find("I/P Voltage"), std::string::npos);
}

TEST_F(HttpProgramTest, ATakenPortAtStartUpIsLoggedWithoutHoldingUpTheStart) {
    zorvanta::monitoring::SnapshotStore otherSnapshots;
    zorvanta::notify::LatestValue<zorvanta::notify::HttpPageSettings> otherSettings;
    zorvanta::notify::HttpStatusServer occupant{otherSnapshots, otherSettings, clock, QLocale()};
    ASSERT_FALSE(occupant.Listen(0, kLoopback).has_value());
    // The settings have to be on disk before start, since the port and the tick are read during
    // start-up.
    const QString settingsFile = zorvanta::settings::DefaultSettingsFile();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(settingsFile).absolutePath()));
    QFile stored(settingsFile);
    ASSERT_TRUE(stored.open(QIODevice::WriteOnly));
    // The INI format writes a space in a key as %20, so these are the keys HTTP Port and HTTP
    // Server; the value 1 ticks the box.
    stored.write("[General]\nHTTP%20Port=" + QByteArray::number(occupant.Port()) +
                 "\nHTTP%20Server=1\n");
    stored.close();
    const QString error = QStringLiteral("Could not bind socket. Address already in use");
    const auto logged = [this, &error] {
        return form().LogM->toPlainText().count(QStringLiteral("HTTP server: ") + error);
    };
    const auto boxesOpen = [this] {
        qsizetype open = 0;
        // Boxes belong to the form and can stay among its children after they are closed, so only
        // the visible ones count.
        for (const QMessageBox* box : form().findChildren<QMessageBox*>()) {
            open += box->isVisible() ? 1 : 0;
        }
        return open;
    };
    QStringList dialogsShown;
    ModalDialogs::setNextDialogAnswer([&dialogsShown](QDialog& dialog) {
        dialogsShown << dialog.windowTitle();
        return int{QDialog::Rejected};
    });

    // Start-up runs to its end: the error is logged and shown in a box that does not wait.
    {
        // A box that waited would keep start from returning and the test would hang, so the
        // watchdog limits the block to 20 seconds; the braces end it right after start.
        const zorvanta::testing::HangWatchdog watchdog(20s, "start-up with the port taken");
        start(nullptr);
    }
    EXPECT_TRUE(program->PollingThreadRunning());
    EXPECT_EQ(logged(), 1);
    const auto shown = ModalDialogs::lastMessage();
    ASSERT_TRUE(shown.has_value());
    EXPECT_FALSE(shown->modal);
    EXPECT_EQ(shown->icon, QMessageBox::Critical);
    EXPECT_EQ(shown->text, error);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(boxesOpen(), 1);
    EXPECT_TRUE(form().HTTPCB->isChecked());
    EXPECT_FALSE(program->HttpServer().IsListening());

    // The first start of the monitoring tries the port again, as unattended.
    ASSERT_TRUE(waitUntil([&] { return !dialogsShown.isEmpty(); }));
    // At least one, because the second try may have logged the error again by now.
    EXPECT_GE(logged(), 1);
    EXPECT_EQ(boxesOpen(), 1) << "the same error once on the screen";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // Started, the user's own click gets the box that waits for OK.
    const qsizetype loggedBefore = logged();
    form().HTTPCB->setChecked(false);
    ModalDialogs::setNextAnswer(QMessageBox::Ok);
    form().HTTPCB->setChecked(true);
    ASSERT_TRUE(ModalDialogs::lastMessage().has_value());
    EXPECT_TRUE(ModalDialogs::lastMessage()->modal);
    EXPECT_EQ(logged(), loggedBefore);
}

// The value of one sample in a metrics text; empty when the text has no such sample.
std::optional<std::string> sampleOf(const std::string& text, const std::string& sample) {
    // The newline in front and the space behind make the name match whole and at the start of a
    // line, so neither a comment line nor a longer name with the same beginning is taken.
    const std::size_t start = text.find("\n" + sample + " ");
    if (start == std::string::npos) {
        return std::nullopt;
    }
    // Skips the newline, the name and the space. For a first line of three characters followed by
    // the line "ab 5", start is 3, value is 3 + 2 + 2 = 7, the next newline is at 8 and the result
    // is the single character 5.
    const std::size_t value = start + sample.size() + 2;
    return text.substr(value, text.find('\n', value) - value);
}

// /metrics of the whole program through an outage of the simulator: the power failure as the
// polls show it, and the history's totals, which go on counting until the mains are back.
TEST_F(HttpProgramTest, MetricsReadBackAfterAnOutage) {
    zorvanta::testing::TempDirectory directory;
    const std::string bus = directory.file("hid.sock");
    const std::string control = directory.file("control.sock");
    zorvanta::testing::UpsSimulatorProcess simulator(
        {"--hid-bus", bus, "--control", control, "--protocol", "megatec"});
    ASSERT_TRUE(simulator.isReady());
    QString error;
    auto hid = zorvanta::platform::createSimHidController(QString::fromStdString(bus), error);
    ASSERT_TRUE(hid) << error.toStdString();
    // Set before the program starts, so the first reading carries exactly this timestamp. The
    // outage below is counted from 10 to 140 seconds after it.
    clock.set(1'800'000'000);
    start(hid.get());
    form().HTTPPortE->setText(QString::number(zorvanta::testing::FreeLoopbackPort()));
    form().HTTPUserE->setText(QStringLiteral("prometheus"));
    form().HTTPPasswordE->setText(QStringLiteral("scrape"));
    form().HTTPAuthCB->setChecked(true);
    form().HTTPCB->setChecked(true);
    ASSERT_TRUE(program->HttpServer().IsListening());
    const std::string url =
        "'http://127.0.0.1:" + std::to_string(program->HttpServer().Port()) + "/metrics'";
    const auto metrics = [&url] {
        return curl("-u prometheus:scrape " + url).body;
    };
    // Fetches the metrics anew on each call. A missing sample gives an empty optional, which
    // equals no string, so a wait goes on until the sample appears.
    const auto sample = [&metrics](const std::string& name) {
        return sampleOf(metrics(), name);
    };
    const std::string utilityFail = "zorvanta_status{flag=\"utility_fail\"}";

    EXPECT_EQ(curl(url).status, 401);
    ASSERT_TRUE(waitUntil([&] { return sample("zorvanta_ups_answering") == "1"; }));
    ASSERT_TRUE(waitUntil([&] { return sample(utilityFail) == "0"; }));
    std::string text = metrics();
    EXPECT_EQ(sampleOf(text, "zorvanta_outages_total"), "0") << text;
    EXPECT_EQ(sampleOf(text, "zorvanta_on_battery_seconds_total"), "0") << text;
    EXPECT_EQ(sampleOf(text, "zorvanta_last_reading_timestamp_seconds"), "1800000000") << text;
    // The readings in base units, as the window shows them.
    const auto shownNumber = [](const QLineEdit* edit) {
        // Brings the window's text to the form used in the metrics, for example 230.0 to 230.
        return QString::number(edit->text().toDouble()).toStdString();
    };
    EXPECT_TRUE(waitUntil(
        [&] { return sample("zorvanta_output_voltage_volts") == shownNumber(form().OPVoltageE); }));

    // The history keeps a poll once per reading time: the clock moves on after each change
    // of the mains, so that the polls after it count.
    ASSERT_EQ(zorvanta::testing::SendControlCommand(control, "set mains off"), "OK");
    // Waits for the failure before moving the clock. The failed poll still has the time of a
    // reading already kept, so it does not enter the history.
    ASSERT_TRUE(waitUntil([&] { return sample(utilityFail) == "1"; }));
    // The next poll has a new time, 1800000010, and is the first of the outage in the history, so
    // the battery time is 0 there although the mains went off earlier.
    clock.set(1'800'000'010);
    ASSERT_TRUE(waitUntil([&] { return sample("zorvanta_outages_total") == "1"; }));
    text = metrics();
    EXPECT_EQ(sampleOf(text, "zorvanta_on_battery_seconds_total"), "0") << text;
    EXPECT_TRUE(waitUntil(
        [&] { return sample("zorvanta_input_voltage_volts") == shownNumber(form().IPVoltageE); }));
    // No value means that promtool did not run; a note is printed and the test goes on, where
    // GTEST_SKIP would drop the rest.
    if (const auto verdict = zorvanta::testing::PromtoolCheckMetrics(text)) {
        EXPECT_EQ(verdict->exitStatus, 0) << verdict->output << text;
    } else {
        std::cout << "[ SKIPPED  ] the promtool check: " << zorvanta::testing::kNoPromtool << '\n';
    }

    // The outage in progress counts up to the last poll; at its end the time is fixed.
    clock.set(1'800'000'135);
    // The outage began at 10 in the history and the last poll is at 135, which makes 125 seconds.
    ASSERT_TRUE(waitUntil([&] { return sample("zorvanta_on_battery_seconds_total") == "125"; }));
    ASSERT_EQ(zorvanta::testing::SendControlCommand(control, "set mains on"), "OK");
    ASSERT_TRUE(waitUntil([&] { return sample(utilityFail) == "0"; }));
    // The mains are back at 135, but the history sees it with the poll at 140, so the outage ends
    // with 140 - 10 = 130 seconds.
    clock.set(1'800'000'140);
    ASSERT_TRUE(waitUntil([&] { return sample("zorvanta_on_battery_seconds_total") == "130"; }));
    // A poll at 300 shows that the time stays at 130 once the mains are back; the wait for its
    // timestamp makes sure that this poll is in the text.
    clock.set(1'800'000'300);
    ASSERT_TRUE(waitUntil(
        [&] { return sample("zorvanta_last_reading_timestamp_seconds") == "1800000300"; }));
    text = metrics();
    EXPECT_EQ(sampleOf(text, "zorvanta_outages_total"), "1") << text;
    EXPECT_EQ(sampleOf(text, "zorvanta_on_battery_seconds_total"), "130") << text;
    EXPECT_EQ(sampleOf(text, "zorvanta_ups_answering"), "1") << text;
}

} // namespace
