// The program's start of monitoring against the UPS simulator: over the simulated HID bus, as
// a USB UPS comes and goes, and over a pseudo-terminal that stands for COM3; and a UPS that
// stops answering and answers again.
#include "Application.h"
#include "CurlClient.h"
#include "Dialogs.h"
#include "Fakes.h"
#include "FormFixture.h"
#include "HidController.h"
#include "InstanceLock.h"
#include "LoopbackClient.h"
#include "MailServerProcess.h"
#include "MainForm.h"
#include "SerialPort.h"
#include "UpsSimulatorProcess.h"
#include "sim/SimDeviceLocks.h"
#include "sim/SimPowerManagement.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using zorvanta::app::Application;
using zorvanta::app::ModalDialogs;
using zorvanta::testing::Logged;
using zorvanta::testing::LogMessages;
using zorvanta::testing::MailServerProcess;
using zorvanta::testing::TempDirectory;
using zorvanta::testing::TestCertificates;
using zorvanta::testing::UpsSimulatorProcess;

namespace {

using zorvanta::testing::QuickSleeper;
using zorvanta::testing::waitUntil;

// Sends one command to the simulator's control socket and returns its answer line.
class MonitoringIntegrationTest : public ::testing::Test {
protected:
    // The body runs while the fixture's members still exist, so the program is gone before the
    // answers and titles it may still reach through an armed dialog hook. The reset after it drops
    // a hook that was armed but not used, which holds this fixture's address and would otherwise
    // reach into the next test.
    ~MonitoringIntegrationTest() override {
        program.reset();
        ModalDialogs::reset();
    }

    // Builds the program on the simulated services and creates its form. The tests set options,
    // stored ports and dialog answers after this returns and before their first waitUntil, so they
    // count on the monitoring start running later, from the event loop. A null hid means a program
    // without a USB bus; the default comPortPath gives an empty path for each COM number, so no
    // serial port exists.
    void start(
        zorvanta::platform::HidController* hid,
        std::function<QString(int)> comPortPath = [](int) { return QString(); }) {
        zorvanta::app::PlatformServices services{clock,
                                                 sleeper,
                                                 power,
                                                 linuxRecord(),
                                                 QStringLiteral("upshost"),
                                                 hid,
                                                 std::move(comPortPath)};
        // The mail transport and the device locks are read here, so a test that needs its own must
        // set them before it calls start.
        services.smtpTransport = smtpTransport;
        // Replaced only when a test has set them; otherwise the member keeps the value
        // PlatformServices gave it.
        if (deviceLocks) {
            services.deviceLocks = deviceLocks;
        }
        program = std::make_unique<Application>(zorvanta::app::CommandLine{}, std::move(services),
                                                nullptr);
        // Set before FormCreate, so that a status page served by the program is bound to the
        // loopback address the tests fetch it from.
        program->SetHttpBindAddress(QStringLiteral("127.0.0.1"));
        ASSERT_TRUE(program->FormCreate());
        // A fixed locale keeps the expected texts, such as "3/14/15 10:20:30 AM" and "228.0 V",
        // the same whatever the locale of the machine that runs the tests.
        form().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    static zorvanta::platform::OSVersionInfo linuxRecord() {
        zorvanta::platform::OSVersionInfo info;
        info.SystemName = "Linux";
        return info;
    }

    // Answers the dialogs of a start in turn, as a user would, and notes their titles.
    void answerDialogs(std::vector<std::function<int(QDialog&)>> answers) {
        // A new list replaces answers left from an earlier call, so each start that opens dialogs
        // can be given its own list. The titles in dialogsShown are kept from call to call.
        pendingAnswers = std::move(answers);
        armNextAnswer();
    }
    // Arms one answer at a time, and each answer arms its successor as it is used. With the list
    // empty nothing more is armed, so a dialog beyond those a test expects gets no answer from
    // here.
    void armNextAnswer() {
        if (pendingAnswers.empty()) {
            return;
        }
        // Taken as a copy, because the erase on the next line destroys the element; the hook then
        // owns its answer for as long as it is armed.
        auto answer = pendingAnswers.front();
        pendingAnswers.erase(pendingAnswers.begin());
        // The title is noted and the next answer armed before this answer runs. An answer may
        // itself turn the event loop with waitUntil, and the queue must be in order by then.
        ModalDialogs::setNextDialogAnswer([this, answer](QDialog& dialog) {
            dialogsShown << dialog.windowTitle();
            armNextAnswer();
            return answer(dialog);
        });
    }

    zorvanta::app::TMainForm& form() { return program->MainForm(); }
    // The flag is read under the mutex that goes with the state, and the result is taken before
    // the lock is released. Like form(), this needs a program, so it can be called only between
    // start and program.reset().
    bool monitoring() {
        const std::lock_guard lock(program->UpsState().DataZRVTMutex);
        return program->UpsState().MonitoringActive;
    }

    // The clock, the sleeper and the power management are handed to the program by start. They are
    // declared before it, and members are destroyed in reverse order, so they outlive it.
    zorvanta::testing::SettableClock clock;
    QuickSleeper sleeper;
    zorvanta::platform::SimPowerManagement power;
    // How the program's mail reaches the test's mail server.
    zorvanta::notify::SmtpTransport smtpTransport;
    // The device locks the program takes; none set: the system's.
    std::shared_ptr<zorvanta::platform::DeviceLocks> deviceLocks;
    // Null until start has run, and again after a reset.
    std::unique_ptr<Application> program;
    // Answers still waiting their turn; the one that is armed has already left this list.
    std::vector<std::function<int(QDialog&)>> pendingAnswers;
    // Window titles in the order the dialogs were answered. An empty list shows that no dialog
    // used an armed answer.
    QStringList dialogsShown;
};

// Follows one program through a start, an unplug, a replug, a stop and start by hand, and the
// removal of an unrelated device. The log is cleared before each step, so the lists compared
// afterwards hold that step's lines alone.
TEST_F(MonitoringIntegrationTest, UsbUpsIsFoundMonitoredAndFollowedAsItComesAndGoes) {
    TempDirectory directory;
    const std::string bus = directory.file("hid.sock");
    const std::string controlSocket = directory.file("control.sock");
    // The extra device shares the bus with the UPS, so the start has to pick the right one of two:
    // the log shows both found, but "USB UPS enumerated" follows only 0665:5161.
    UpsSimulatorProcess simulator({"--hid-bus", bus, "--control", controlSocket, "--protocol",
                                   "megatec", "--extra-device", "046D:C52B:Mouse"});
    ASSERT_TRUE(simulator.isReady());
    QString error;
    auto hid = zorvanta::platform::createSimHidController(QString::fromStdString(bus), error);
    ASSERT_TRUE(hid) << error.toStdString();
    start(hid.get());
    form().I_CB->setChecked(true);
    // Ticked before the event loop runs the start, so the mail report timer is expected to run
    // once monitoring does. The LAN report box is left alone, and its timer must stay off.
    form().SMTPReportsCB->setChecked(true);

    // "Start Monitoring" is the last line of a start, so once it is there the whole list can be
    // compared.
    ASSERT_TRUE(waitUntil([&] { return Logged(form(), QStringLiteral("Start Monitoring")); }))
        << LogMessages(form()).join(u'\n').toStdString();
    // The list is compared entry by entry, so an extra line fails too: two arrivals lead to one
    // "Device(s) changed" and one "Device(s) enumerated", not to a pair for each device.
    EXPECT_EQ(LogMessages(form()), (QStringList{
                                       QStringLiteral("Device(s) VID:0x0665 PID:0x5161 arrived"),
                                       QStringLiteral("Device(s) VID:0x046D PID:0xC52B arrived"),
                                       QStringLiteral("Device(s) changed"),
                                       QStringLiteral("Device(s) enumerated"),
                                       QStringLiteral("HID found: Device VID=0665 PID=5161"),
                                       QStringLiteral("USB UPS enumerated"),
                                       QStringLiteral("HID found: Device VID=046D PID=C52B"),
                                       QStringLiteral("Start Monitoring"),
                                   }));
    EXPECT_TRUE(dialogsShown.isEmpty()) << "the rating gave the nominal voltage";
    EXPECT_EQ(form().StatusText(),
              QStringLiteral("Megatec protocol UPS detected: USB: VID: 0x0665 PID: 0x5161"));
    // The fields hold the bare hex digits, "0665", while the status text and the arrival lines
    // write the same number as 0x0665.
    EXPECT_EQ(form().VIDE->text(), QStringLiteral("0665"));
    EXPECT_EQ(form().PIDE->text(), QStringLiteral("5161"));
    // Two devices are on the bus, but only the UPS is listed.
    EXPECT_EQ(form().USBLB->count(), 1);
    EXPECT_EQ(form().ConnIIndex(), 0);
    EXPECT_TRUE(form().USBL->isEnabled());
    EXPECT_TRUE(form().Q1_L->isEnabled());
    EXPECT_FALSE(form().QS_L->isEnabled());
    EXPECT_TRUE(form().F_L->isEnabled());
    EXPECT_TRUE(form().I_L->isEnabled());
    EXPECT_FALSE(form().MfrE->text().isEmpty());
    EXPECT_EQ(form().NominalBatteryVoltageE->text(), QStringLiteral("12"));

    EXPECT_TRUE(program->SMTPReports().isActive());
    // The interval is in milliseconds: 20 * 60000 = 1,200,000, which is twenty minutes.
    EXPECT_EQ(program->SMTPReports().interval(), 20 * 60000);
    EXPECT_FALSE(program->LANReports().isActive());

    // Readings arrive at each poll.
    ASSERT_TRUE(waitUntil([&] { return !form().IPVoltageE->text().isEmpty(); }));
    EXPECT_TRUE(form().ReportStringE->text().endsWith(u'#'));

    form().LogM->clear();
    ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "hid unplug"), "OK");
    ASSERT_TRUE(waitUntil([&] { return Logged(form(), QStringLiteral("Stop Monitoring")); }));
    // Monitoring stops between the removal line and "Device(s) changed". The wait above ends at
    // "Stop Monitoring", so this check counts on the line after it being logged before the wait
    // looks again.
    EXPECT_EQ(LogMessages(form()), (QStringList{
                                       QStringLiteral("Device(s) VID:0x0665 PID:0x5161 removed"),
                                       QStringLiteral("Stop Monitoring"),
                                       QStringLiteral("Device(s) changed"),
                                   }));
    EXPECT_FALSE(monitoring());

    form().LogM->clear();
    ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "hid plug"), "OK");
    ASSERT_TRUE(waitUntil([&] { return Logged(form(), QStringLiteral("Start Monitoring")); }));
    EXPECT_EQ(LogMessages(form()).first(),
              QStringLiteral("Device(s) VID:0x0665 PID:0x5161 arrived"));
    EXPECT_TRUE(Logged(form(), QStringLiteral("Device(s) enumerated")));
    EXPECT_TRUE(monitoring());

    // Stop keeps the link; Start runs the whole start again; the buttons follow the
    // monitoring.
    EXPECT_FALSE(form().StartA->isEnabled());
    EXPECT_TRUE(form().StopA->isEnabled());
    form().LogM->clear();
    // The trigger does its work before it returns, so the flag, the report timer and the buttons
    // are checked at once, without a wait. The same holds for the start below, which is finished
    // when its trigger returns.
    form().StopA->trigger();
    EXPECT_FALSE(monitoring());
    EXPECT_FALSE(program->SMTPReports().isActive());
    EXPECT_FALSE(form().StopA->isEnabled());
    EXPECT_TRUE(form().StartA->isEnabled());
    form().StartA->trigger();
    EXPECT_TRUE(monitoring());
    EXPECT_TRUE(form().StopA->isEnabled());
    EXPECT_FALSE(form().StartA->isEnabled());
    // The log was cleared before the stop, so its first line belongs to the stop and its last to
    // the end of the new start. What the start logs between them is not checked here.
    EXPECT_EQ(LogMessages(form()).first(), QStringLiteral("Stop Monitoring"));
    EXPECT_EQ(LogMessages(form()).last(), QStringLiteral("Start Monitoring"));

    // Another device going away changes nothing but the log.
    form().LogM->clear();
    // Number 2 is the extra device, as the removal line for 046D:C52B shows; the UPS keeps its
    // place on the bus and stays monitored.
    ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "hid remove 2"), "OK");
    ASSERT_TRUE(waitUntil([&] { return Logged(form(), QStringLiteral("Device(s) changed")); }));
    EXPECT_EQ(LogMessages(form()), (QStringList{
                                       QStringLiteral("Device(s) VID:0x046D PID:0xC52B removed"),
                                       QStringLiteral("Device(s) changed"),
                                   }));
    EXPECT_TRUE(monitoring());
}

// A start runs its dialogs in nested event loops; device events that come meanwhile are
// applied once the start has finished, in the order they came.
TEST_F(MonitoringIntegrationTest, AUpsPulledDuringTheBatteryVoltageDialogIsFollowedAfterTheStart) {
    TempDirectory directory;
    const std::string bus = directory.file("hid.sock");
    const std::string controlSocket = directory.file("control.sock");
    // Without a rating reply the program doesn't learn the nominal battery voltage and has to ask,
    // which opens the dialog this test needs.
    UpsSimulatorProcess simulator(
        {"--hid-bus", bus, "--control", controlSocket, "--protocol", "megatec", "--no-rating"});
    ASSERT_TRUE(simulator.isReady());
    QString error;
    auto hid = zorvanta::platform::createSimHidController(QString::fromStdString(bus), error);
    ASSERT_TRUE(hid) << error.toStdString();
    // The test counts the controller's signals itself. The program holds its own handling back
    // until the start is over, so its log can't show that the removal has already come.
    int removals = 0;
    QObject::connect(hid.get(), &zorvanta::platform::HidController::removal,
                     [&removals] { ++removals; });
    start(hid.get());
    // The user pulls the UPS while the dialog is open, then answers it.
    answerDialogs({[&](QDialog&) {
        EXPECT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "hid unplug"), "OK");
        EXPECT_TRUE(waitUntil([&] { return removals == 1; }));
        return int{QDialog::Accepted};
    }});

    // The stop is awaited, not the start: the start finishes first, on a UPS that is already gone,
    // and the held-back removal then ends it.
    ASSERT_TRUE(waitUntil([&] { return Logged(form(), QStringLiteral("Stop Monitoring")); }))
        << LogMessages(form()).join(u'\n').toStdString();
    ASSERT_TRUE(waitUntil([&] { return Logged(form(), QStringLiteral("Device(s) changed")); }));
    EXPECT_EQ(dialogsShown, QStringList{QStringLiteral("Battery voltage")});
    QStringList afterDetection = LogMessages(form());
    // Cuts off the arrival and enumeration lines before the detection, which are not this test's
    // concern, and keeps everything from there to the end.
    afterDetection =
        afterDetection.mid(afterDetection.indexOf(QStringLiteral("USB UPS enumerated")));
    EXPECT_EQ(afterDetection, (QStringList{
                                  QStringLiteral("USB UPS enumerated"),
                                  QStringLiteral("Start Monitoring"),
                                  QStringLiteral("Device(s) VID:0x0665 PID:0x5161 removed"),
                                  QStringLiteral("Stop Monitoring"),
                                  QStringLiteral("Device(s) changed"),
                              }));
    EXPECT_FALSE(monitoring());

    // Plugged back in: monitoring starts again by itself and the polls bring readings.
    form().LogM->clear();
    // Emptied so that a reading left from before the unplug can't satisfy the wait at the end of
    // the test.
    form().IPVoltageE->clear();
    // The simulator still gives no rating, so the new start asks for the voltage again. The first
    // answer is used up, and this one has to be armed before the plug command brings the start
    // about.
    answerDialogs({[](QDialog&) {
        return int{QDialog::Accepted};
    }});
    ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "hid plug"), "OK");
    ASSERT_TRUE(waitUntil([&] { return Logged(form(), QStringLiteral("Start Monitoring")); }))
        << LogMessages(form()).join(u'\n').toStdString();
    EXPECT_EQ(LogMessages(form()).first(),
              QStringLiteral("Device(s) VID:0x0665 PID:0x5161 arrived"));
    EXPECT_TRUE(monitoring());
    ASSERT_TRUE(waitUntil([&] { return !form().IPVoltageE->text().isEmpty(); }));
}

// Pulled and plugged back in while the dialog is open: after the answer the start's link is
// given up, the UPS that came back is started again by itself, and the polls bring readings.
TEST_F(MonitoringIntegrationTest, AUpsRepluggedDuringTheBatteryVoltageDialogIsStartedAgain) {
    TempDirectory directory;
    const std::string bus = directory.file("hid.sock");
    const std::string controlSocket = directory.file("control.sock");
    UpsSimulatorProcess simulator(
        {"--hid-bus", bus, "--control", controlSocket, "--protocol", "megatec", "--no-rating"});
    ASSERT_TRUE(simulator.isReady());
    QString error;
    auto hid = zorvanta::platform::createSimHidController(QString::fromStdString(bus), error);
    ASSERT_TRUE(hid) << error.toStdString();
    int removals = 0;
    int arrivals = 0;
    QObject::connect(hid.get(), &zorvanta::platform::HidController::removal,
                     [&removals] { ++removals; });
    QObject::connect(hid.get(), &zorvanta::platform::HidController::arrival,
                     [&arrivals] { ++arrivals; });
    start(hid.get());
    answerDialogs(
        {[&](QDialog&) {
             // The device's arrival at the start may already be counted, so the replug is measured
             // from the count at this moment. Removals need no such base, as nothing was removed
             // before.
             const int arrivalsBefore = arrivals;
             EXPECT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "hid unplug"), "OK");
             // The removal has to be seen before the device is plugged in again, so that two
             // separate events, in this order, are waiting when the start ends.
             EXPECT_TRUE(waitUntil([&] { return removals == 1; }));
             EXPECT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "hid plug"), "OK");
             EXPECT_TRUE(waitUntil([&] { return arrivals == arrivalsBefore + 1; }));
             return int{QDialog::Accepted};
         },
         [&](QDialog&) {
             form().IPVoltageE->clear();
             return int{QDialog::Accepted};
         }});

    // Both conditions are needed: monitoring is also on for a moment at the end of the first
    // start, but by then only one dialog has been shown.
    ASSERT_TRUE(waitUntil([&] { return dialogsShown.size() == 2 && monitoring(); }))
        << LogMessages(form()).join(u'\n').toStdString();
    ASSERT_TRUE(waitUntil([&] { return !form().IPVoltageE->text().isEmpty(); }));
    QStringList afterDetection = LogMessages(form());
    afterDetection =
        afterDetection.mid(afterDetection.indexOf(QStringLiteral("USB UPS enumerated")));
    // Only the order of these lines matters; others, such as "Device(s) changed", may stand
    // between them.
    const QStringList expectedInOrder = {
        QStringLiteral("Start Monitoring"),
        QStringLiteral("Device(s) VID:0x0665 PID:0x5161 removed"),
        QStringLiteral("Stop Monitoring"),
        QStringLiteral("Device(s) VID:0x0665 PID:0x5161 arrived"),
        QStringLiteral("Start Monitoring"),
    };
    qsizetype at = 0;
    for (const QString& message : expectedInOrder) {
        // Each search begins behind the last match. If the first "Start Monitoring" is entry 1,
        // its search leaves at = 2, so the second one in the list has to be a later entry and
        // can't match the same line again. A miss gives -1, and the assertion ends the test before
        // that is used as a start position.
        at = afterDetection.indexOf(message, at);
        ASSERT_GE(at, 0) << message.toStdString() << " missing or out of order in\n"
                         << afterDetection.join(u'\n').toStdString();
        ++at;
    }
}

// One failed read, and a UPS that stalls for a while, cost their polls only: readings come
// back by themselves.
TEST_F(MonitoringIntegrationTest, ReadingsResumeAfterAFailedReadAndAStall) {
    TempDirectory directory;
    const std::string bus = directory.file("hid.sock");
    const std::string controlSocket = directory.file("control.sock");
    UpsSimulatorProcess simulator(
        {"--hid-bus", bus, "--control", controlSocket, "--protocol", "megatec"});
    ASSERT_TRUE(simulator.isReady());
    QString error;
    auto hid = zorvanta::platform::createSimHidController(QString::fromStdString(bus), error);
    ASSERT_TRUE(hid) << error.toStdString();
    start(hid.get());
    // Readings must have come in before the trouble begins, so that the test shows them coming
    // back and not merely starting late.
    ASSERT_TRUE(waitUntil([&] { return !form().IPVoltageE->text().isEmpty(); }));

    ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "mode silent"), "OK");
    // Each round ties a failed read to a status query the simulator has received, not to a fixed
    // delay.
    for (int poll = 0; poll < 2; ++poll) {
        ASSERT_TRUE(simulator.waitFor("RECV 51310D"));
        ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "hid fail"), "OK");
    }
    // Emptied while the unit is still silent, so that text in the field afterwards is a new
    // reading.
    form().IPVoltageE->clear();
    ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "mode normal"), "OK");
    ASSERT_TRUE(waitUntil([&] { return !form().IPVoltageE->text().isEmpty(); }));
    EXPECT_TRUE(monitoring());
    // The log is not cleared in this test, so this covers the whole run: neither the failed reads
    // nor the silence ended the monitoring.
    EXPECT_FALSE(Logged(form(), QStringLiteral("Stop Monitoring")));
}

TEST_F(MonitoringIntegrationTest, SerialUpsOnCom3AnsweringAtTheThirdTry) {
    UpsSimulatorProcess simulator({"--pty", "--protocol", "megatec", "--answer-after", "3"});
    ASSERT_TRUE(simulator.isReady());
    const QString ptyPath = QString::fromStdString(simulator.ptyPath());
    // Only number 3 has a path. That is why the dialog below offers a single port, already
    // selected.
    start(nullptr, [ptyPath](int port) { return port == 3 ? ptyPath : QString(); });
    answerDialogs({[](QDialog& dialog) {
        auto* ports = dialog.findChild<QComboBox*>(QStringLiteral("COMPortCB"));
        EXPECT_EQ(ports->count(), 1);
        EXPECT_EQ(ports->currentText(), QStringLiteral("COM3"));
        return int{QDialog::Accepted};
    }});

    // The longer limit leaves time for the tries that get no answer before the third one does.
    ASSERT_TRUE(waitUntil([&] { return Logged(form(), QStringLiteral("Start Monitoring")); }, 30s))
        << LogMessages(form()).join(u'\n').toStdString();
    EXPECT_EQ(dialogsShown, QStringList{QStringLiteral("COM Port")});
    EXPECT_EQ(form().StatusText(), QStringLiteral("Megatec protocol UPS detected: COM3"));
    EXPECT_EQ(form().COML->text(), QStringLiteral("COM3"));
    EXPECT_TRUE(form().COML->isEnabled());
    EXPECT_EQ(form().ConnIIndex(), 1);
    EXPECT_EQ(program->SerialSettings().ComPortNumber, 3);

    // Counts what the simulator received up to the rating query. The lines give the bytes in hex:
    // 51 31 0D is Q1 and a carriage return, 51 53 0D is QS and a carriage return.
    int q1 = 0;
    int qs = 0;
    // The loop also ends when no line comes for a second, so a program that sends no rating query
    // fails the counts below and does not hang the test.
    while (auto line = simulator.nextLine(1s)) {
        q1 += *line == "RECV 51310D";
        qs += *line == "RECV 51530D";
        // The count has to stop here: once monitoring runs, its polls send more status queries and
        // would raise q1 above 3.
        if (*line == "RECV 460D") {
            break; // the rating follows the status queries
        }
    }
    EXPECT_EQ(q1, 3);
    // Two QS queries go out for each Q1: 3 and 6 over the three tries.
    EXPECT_EQ(qs, 6);
    ASSERT_TRUE(waitUntil([&] { return !form().IPVoltageE->text().isEmpty(); }));
}

TEST_F(MonitoringIntegrationTest, AStoredPortWithoutAUpsIsClosedAndForgotten) {
    // The unit is silent from its first moment. The port opens, but nothing answers on it, neither
    // the status queries nor the rating.
    UpsSimulatorProcess simulator({"--pty", "--run", "mode silent"});
    ASSERT_TRUE(simulator.isReady());
    const QString ptyPath = QString::fromStdString(simulator.ptyPath());
    start(nullptr, [ptyPath](int port) { return port == 3 ? ptyPath : QString(); });
    // Stored before the event loop runs the start, which therefore goes straight to COM3 and does
    // not ask for a port.
    program->SerialSettings().ComPortNumber = 3;
    program->SerialSettings().ComMaxAttempts = 0;
    answerDialogs({[](QDialog&) {
        return int{QDialog::Accepted};
    }});

    ASSERT_TRUE(waitUntil([&] { return !dialogsShown.isEmpty(); }, 30s));
    // Zero stands for no stored port. The number is put back only after the dialog has been
    // answered and the detection has failed, hence the second wait.
    ASSERT_TRUE(waitUntil([&] { return program->SerialSettings().ComPortNumber == 0; }, 30s));
    EXPECT_EQ(dialogsShown, QStringList{QStringLiteral("Battery voltage")})
        << "no COM Port dialog for a stored port; the rating failed too";
    EXPECT_EQ(form().StatusText(), QStringLiteral("Supported protocol UPS not detected!"));
    EXPECT_FALSE(monitoring());
    EXPECT_FALSE(Logged(form(), QStringLiteral("Start Monitoring")));
    // The port was closed: it can be opened again.
    EXPECT_TRUE(zorvanta::platform::openSerialPort(simulator.ptyPath()).port);
}

// A USB UPS that another program monitors is not opened: the log says so once, the status
// bar too, no serial port is tried and nothing is sent to the UPS; the program looks again
// (for the service, or the UPS set free) and takes the UPS once its lock is free. The ticks
// of the 30 s timer are given by hand.
TEST_F(MonitoringIntegrationTest, AUsbUpsInUseByAnotherProgramIsLeftAlone) {
    TempDirectory directory;
    const std::string bus = directory.file("hid.sock");
    const std::string control = directory.file("control.sock");
    UpsSimulatorProcess simulator({"--hid-bus", bus, "--control", control});
    ASSERT_TRUE(simulator.isReady());
    auto locks = std::make_shared<zorvanta::platform::SimDeviceLocks>();
    // The lock's name is made from the bus path and the device's number on the bus. It has to be
    // the very path the program asks for, or the program would find the UPS free.
    const std::string lockPath = bus + ".device-1.lock";
    // Taken before start, so that the program's first look already finds the UPS in use.
    locks->HoldElsewhere(lockPath);
    deviceLocks = locks;
    QString error;
    auto hid = zorvanta::platform::createSimHidController(QString::fromStdString(bus), error);
    ASSERT_TRUE(hid) << error.toStdString();
    start(hid.get());
    const QString inUse = QStringLiteral("The UPS is in use by another program");
    ASSERT_TRUE(waitUntil([&] { return Logged(form(), inUse); }))
        << LogMessages(form()).join(u'\n').toStdString();
    ASSERT_TRUE(waitUntil([&] { return program->LookAgain().isActive(); }));
    EXPECT_EQ(form().StatusText(), inUse);
    EXPECT_TRUE(dialogsShown.isEmpty()) << "no COM Port dialog while the UPS is another's";
    // Waits half a second for a received command of whatever kind; the empty result is the
    // expected one.
    EXPECT_FALSE(simulator.waitFor("RECV", 500ms).has_value()) << "nothing was sent to the UPS";
    EXPECT_EQ(form().USBLB->count(), 0);

    // The UPS is still held, so this look ends like the first, but without a second log line.
    program->Monitoring().LookAgainTimerTimer();
    EXPECT_EQ(LogMessages(form()).count(inUse), 1) << "said once";
    EXPECT_FALSE(monitoring());

    // The other program has ended: the UPS is taken into use, with its lock.
    locks->ReleaseElsewhere(lockPath);
    program->Monitoring().LookAgainTimerTimer();
    ASSERT_TRUE(waitUntil([&] { return monitoring(); }));
    // The lock is now this program's own, which is what would keep others away from the UPS in
    // turn.
    EXPECT_TRUE(locks->HeldHere(lockPath));
    EXPECT_TRUE(simulator.waitFor("RECV 51310D", 5s).has_value());
    // Pulled out, it is let go of.
    ASSERT_EQ(zorvanta::testing::SendControlCommand(control, "hid unplug"), "OK");
    EXPECT_TRUE(waitUntil([&] { return !locks->HeldHere(lockPath); }));
}

// A serial port that another program holds is said to be in use, as a USB UPS is, and taken
// once that program lets go of it.
TEST_F(MonitoringIntegrationTest, ASerialPortInUseByAnotherProgramIsTakenOnceFree) {
    UpsSimulatorProcess simulator({"--pty"});
    ASSERT_TRUE(simulator.isReady());
    // The test plays the other program: it opens the terminal first and keeps it open, so the
    // program finds the port taken.
    auto otherProgram = zorvanta::platform::openSerialPort(simulator.ptyPath());
    ASSERT_TRUE(otherProgram.port) << otherProgram.error;
    const QString ptyPath = QString::fromStdString(simulator.ptyPath());
    start(nullptr, [ptyPath](int port) { return port == 3 ? ptyPath : QString(); });
    program->SerialSettings().ComPortNumber = 3;
    program->SerialSettings().ComMaxAttempts = 0;
    const QString inUse = QStringLiteral("The UPS is in use by another program");
    ASSERT_TRUE(waitUntil([&] { return Logged(form(), inUse); }, 30s))
        << LogMessages(form()).join(u'\n').toStdString();
    EXPECT_EQ(form().StatusText(), inUse);
    EXPECT_TRUE(program->LookAgain().isActive());
    EXPECT_TRUE(dialogsShown.isEmpty());
    // A busy port and a port where nothing answers are reported in different words, and only the
    // first applies here.
    EXPECT_FALSE(LogMessages(form()).join(u'\n').contains(QStringLiteral("No UPS answers")));

    program->Monitoring().LookAgainTimerTimer();
    EXPECT_FALSE(monitoring());
    EXPECT_EQ(LogMessages(form()).count(inUse), 1);

    // Closes the test's hold on the port. The tick that follows is the first that can open it.
    otherProgram.port.reset();
    program->Monitoring().LookAgainTimerTimer();
    ASSERT_TRUE(waitUntil([&] { return monitoring(); }, 15s));
    EXPECT_TRUE(Logged(form(), QStringLiteral("Start Monitoring")));
}

// A serial UPS whose port is not there at start (a USB-serial adapter plugged in later) is
// looked for again every 30 s, with one warning line, and monitored once it answers; when its
// port goes away it is let go of and looked for again, and found again on a new port node.
// The ticks of the 30 s timer are given by hand.
TEST_F(MonitoringIntegrationTest, AMissingSerialUpsIsLookedForAgainUntilItAnswers) {
    const TempDirectory directory;
    // Nothing exists at this path yet. It later becomes a link to the simulator's terminal, so
    // COM5 keeps one path while the node behind it changes.
    const std::string port = directory.file("ttyUSB-late");
    const std::string control = directory.file("control.sock");
    start(nullptr,
          [&](int number) { return number == 5 ? QString::fromStdString(port) : QString(); });
    program->SerialSettings().ComPortNumber = 5;
    program->SerialSettings().ComMaxAttempts = 0;
    const QString missing =
        QStringLiteral("No UPS answers on COM5 (%1): ").arg(QString::fromStdString(port));
    const QString again = QStringLiteral("; looking again every 30 s");
    // Counts the warnings that begin with the port and the given cause and end with the promise to
    // look again. An empty cause matches whatever cause is given; "the port is gone" narrows it to
    // the warning logged when a monitored port disappears.
    const auto warnings = [&](const QString& cause) {
        const QStringList messages = LogMessages(form());
        return std::count_if(messages.begin(), messages.end(), [&](const QString& message) {
            return message.startsWith(missing + cause) && message.endsWith(again);
        });
    };
    ASSERT_TRUE(waitUntil([&] { return warnings(QString()) == 1; }, 30s))
        << LogMessages(form()).join(u'\n').toStdString();
    EXPECT_TRUE(dialogsShown.isEmpty()) << "a stored port is looked for without asking";
    QTimer& lookAgain = program->LookAgain();
    EXPECT_TRUE(lookAgain.isActive());
    EXPECT_EQ(lookAgain.interval(), 30000);

    // Still missing: nothing more is said.
    program->Monitoring().LookAgainTimerTimer();
    EXPECT_EQ(warnings(QString()), 1);
    EXPECT_FALSE(monitoring());

    // The adapter appears.
    UpsSimulatorProcess simulator({"--pty", "--control", control});
    ASSERT_TRUE(simulator.isReady());
    // The link gives the new terminal the path that COM5 already maps to, so the next tick finds a
    // port where there was none.
    std::filesystem::create_symlink(simulator.ptyPath(), port);
    program->Monitoring().LookAgainTimerTimer();
    ASSERT_TRUE(waitUntil([&] { return monitoring(); }, 15s));
    EXPECT_TRUE(Logged(form(), QStringLiteral("Start Monitoring")));
    ASSERT_TRUE(waitUntil([&] { return !form().IPVoltageE->text().isEmpty(); }));
    // Still the one warning from the start: neither the tick that found nothing nor the successful
    // start added another.
    EXPECT_EQ(warnings(QString()), 1);
    EXPECT_TRUE(lookAgain.isActive()) << "the serial port is watched for going away";

    // Pulled out: the polls fail, and the next tick lets go of the port.
    ASSERT_EQ(zorvanta::testing::SendControlCommand(control, "pty close"), "OK");
    // The polls have to have failed before the tick is given. The failed polls alone leave the
    // monitoring on; it is the tick that finds the port gone and ends it.
    ASSERT_TRUE(
        waitUntil([&] { return Logged(form(), QStringLiteral("UPS not answering")); }, 30s));
    program->Monitoring().LookAgainTimerTimer();
    EXPECT_FALSE(monitoring());
    EXPECT_EQ(warnings(QStringLiteral("the port is gone")), 1);

    // Plugged in again, on a new node.
    ASSERT_EQ(zorvanta::testing::SendControlCommand(control, "pty open"), "OK");
    // The simulator announces the terminal it opened as "PTY " and its path; substr(4) below drops
    // those four characters and leaves the path.
    const auto opened = simulator.waitFor("PTY ", 5s);
    ASSERT_TRUE(opened.has_value());
    // The old link has to go first, because create_symlink throws when the name already exists.
    std::filesystem::remove(port);
    std::filesystem::create_symlink(opened->substr(4), port);
    program->Monitoring().LookAgainTimerTimer();
    ASSERT_TRUE(waitUntil([&] { return monitoring(); }, 15s));
    // The silence noted before the port was lost is carried over the stop and the new start, so
    // the first valid reply still reports its end.
    EXPECT_TRUE(
        waitUntil([&] { return Logged(form(), QStringLiteral("UPS answering again")); }, 15s));
}

// A UPS that stops answering, over either link: after three polls without a valid reply the
// log, the tray, the status page and a warning mail say so; the first reply after that brings
// everything back by itself. A unit that answers only zeros counts as not answering.
TEST_F(MonitoringIntegrationTest, SilentUpsIsNotAnsweringUntilItAnswersAgain) {
    const TestCertificates certificates;
    ASSERT_TRUE(certificates.isValid());
    // Set once, before the first start, which reads it; both passes trust the same test
    // certificate authority.
    smtpTransport.CaFile = QString::fromStdString(certificates.caFile());
    for (const bool usb : {true, false}) {
        SCOPED_TRACE(usb ? "USB" : "COM");
        // A new mail server for each pass, so that no mail from the USB pass is left to be taken
        // for one of the serial pass.
        MailServerProcess mail(certificates);
        ASSERT_TRUE(mail.isReady());
        TempDirectory directory;
        const std::string bus = directory.file("hid.sock");
        const std::string controlSocket = directory.file("control.sock");
        std::vector<std::string> arguments = {"--control", controlSocket, "--protocol", "megatec"};
        if (usb) {
            arguments.insert(arguments.end(), {"--hid-bus", bus});
        } else {
            arguments.emplace_back("--pty");
        }
        UpsSimulatorProcess simulator(arguments);
        ASSERT_TRUE(simulator.isReady());
        std::unique_ptr<zorvanta::platform::HidController> hid;
        if (usb) {
            QString error;
            hid = zorvanta::platform::createSimHidController(QString::fromStdString(bus), error);
            ASSERT_TRUE(hid) << error.toStdString();
            start(hid.get());
        } else {
            const QString ptyPath = QString::fromStdString(simulator.ptyPath());
            start(nullptr, [ptyPath](int port) { return port == 1 ? ptyPath : QString(); });
            // The serial pass has no stored port, so the start asks for one; COM1 is the only port
            // offered. The USB pass needs no answer, as its rating gives the voltage.
            answerDialogs({[](QDialog&) {
                return int{QDialog::Accepted};
            }});
        }
        form().SMTPHostE->setText(QStringLiteral("127.0.0.1"));
        form().SMTPPortE->setText(mail.portText());
        form().SMTPLoginE->setText(QStringLiteral("ups"));
        form().SMTPPswE->setText(QStringLiteral("secret"));
        form().SMTPFromE->setText(QStringLiteral("ups@example.org"));
        form().SMTPMailE->setText(QStringLiteral("admin@example.org"));
        form().SMTPWarningsCB->setChecked(true);
        // A free port is picked for each pass, and it is entered in its field before the box that
        // turns the page on is ticked.
        const quint16 httpPort = zorvanta::testing::FreeLoopbackPort();
        const std::string pageUrl = "http://127.0.0.1:" + std::to_string(httpPort) + "/";
        form().HTTPPortE->setText(QString::number(httpPort));
        form().HTTPCB->setChecked(true);
        // The page is fetched only after the first reading, so that its first check sees a program
        // that is already monitoring.
        ASSERT_TRUE(waitUntil([&] { return !form().IPVoltageE->text().isEmpty(); }, 30s))
            << LogMessages(form()).join(u'\n').toStdString();
        // What the page shows in place of the readings, and while they are current.
        const std::string notAnsweringLine = "UPS not answering since 3/14/15 10:20:30 AM</br>";
        const std::string currentLine = usb ? "I/P Voltage = 228.0 V</br>" : "UPS not found!</br>";
        std::string page = zorvanta::testing::curl(pageUrl).body;
        ASSERT_NE(page.find(currentLine), std::string::npos) << page;

        // The body of the next mail; the event loop runs meanwhile, as the sends need it.
        const auto nextMail = [&] {
            QString body;
            waitUntil([&] {
                // The wait for an event is kept to a millisecond, because the program's own
                // sending stands still while it lasts.
                const auto event = mail.nextEvent(1ms);
                if (event &&
                    event->value(QStringLiteral("event")).toString() == QStringLiteral("message")) {
                    body = event->value(QStringLiteral("body")).toString();
                }
                return !body.isEmpty();
            });
            EXPECT_FALSE(body.isEmpty()) << form().StatusText().toStdString();
            return body;
        };
        // The clock stands still: every event and poll carries its time.
        const QString now = QStringLiteral("3/14/15 10:20:30 AM");

        // Cleared only here, so the log gathers the rest of the pass: silence, answer, silence
        // again. That is why the zeros below are awaited as the third entry.
        form().LogM->clear();
        ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "mode silent"), "OK");
        ASSERT_TRUE(waitUntil([&] { return Logged(form(), QStringLiteral("UPS not answering")); }))
            << LogMessages(form()).join(u'\n').toStdString();
        // Icon 3 is the one shown while the UPS is not answering; 0 is the one it returns to.
        EXPECT_EQ(form().TrayIconIndex(), 3);
        page = zorvanta::testing::curl(pageUrl).body;
        // Checked as a pair, here and after the recovery: one line must be on the page and the
        // other gone, so the notice replaces the readings and does not merely join them.
        EXPECT_NE(page.find(notAnsweringLine), std::string::npos) << page;
        EXPECT_EQ(page.find(currentLine), std::string::npos) << page;
        EXPECT_TRUE(nextMail().startsWith(QStringLiteral("Warning - ") + now +
                                          QStringLiteral(" UPS not answering\r\n")));

        ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "mode normal"), "OK");
        ASSERT_TRUE(waitUntil([&] {
            return Logged(form(), QStringLiteral("UPS answering again"));
        })) << LogMessages(form()).join(u'\n').toStdString();
        EXPECT_EQ(LogMessages(form()), (QStringList{QStringLiteral("UPS not answering"),
                                                    QStringLiteral("UPS answering again")}));
        EXPECT_EQ(form().TrayIconIndex(), 0);
        page = zorvanta::testing::curl(pageUrl).body;
        EXPECT_NE(page.find(currentLine), std::string::npos) << page;
        EXPECT_EQ(page.find(notAnsweringLine), std::string::npos) << page;
        EXPECT_TRUE(nextMail().startsWith(QStringLiteral("Information - ") + now +
                                          QStringLiteral(" UPS answering again\r\n")));

        // Zeros in every reading: shown as they came, and no answer all the same.
        for (const char* command :
             {"set input 0", "set fault-voltage 0", "set output 0", "set load 0", "set frequency 0",
              "set battery 0", "set temperature 0"}) {
            ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, command), "OK");
        }
        // The values are zeroed one command at a time, so replies in between are zero only in
        // part. The count of polls without a valid reply can begin only once all are zero, hence
        // the longer limit.
        ASSERT_TRUE(waitUntil([&] { return LogMessages(form()).size() == 3; }, 30s))
            << LogMessages(form()).join(u'\n').toStdString() << "\nlast reply "
            << form().ReportStringE->text().toStdString();
        EXPECT_EQ(LogMessages(form()).last(), QStringLiteral("UPS not answering"));
        EXPECT_TRUE(form().ReportStringE->text().startsWith(QStringLiteral("(000.0 000.0 000.0")));
        EXPECT_EQ(form().TrayIconIndex(), 3);
        // Not answering is a state within the monitoring. The polls go on, which is what lets the
        // first valid reply end it.
        EXPECT_TRUE(monitoring());

        // Ends the program while this pass's controller, simulator and mail server still exist;
        // they go at the closing brace, and the next pass starts a new program.
        program.reset();
    }
}

} // namespace
