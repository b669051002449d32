// The SMTP and LAN pages: their report timers, their buttons, the mouse pointer and the status
// texts of the sends; and an event notice on its way from the UPS simulator to the mail server.

#include "Application.h"
#include "Fakes.h"
#include "FormFixture.h"
#include "HidController.h"
#include "InstanceLock.h"
#include "LANReportsBinder.h"
#include "MailServerProcess.h"
#include "MainForm.h"
#include "SMTPReportsBinder.h"
#include "UpDown.h"
#include "UpsSimulatorProcess.h"
#include "sim/SimMessenger.h"
#include "sim/SimPowerManagement.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolButton>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using zorvanta::app::LANReportsBinder;
using zorvanta::app::SMTPReportsBinder;
using zorvanta::app::UpDown;
using zorvanta::platform::MessageIcon;
using zorvanta::platform::SimMessenger;
using zorvanta::testing::MailServerProcess;
using zorvanta::testing::TestCertificates;
using zorvanta::testing::waitUntil;

// One page: its reports box, its up-down and the timer its binder owns.
struct PageUnderTest {
    const char* name;
    QCheckBox* reports;
    UpDown* delay;
    // The tests read this timer but cannot change it through the const pointer, so its changes
    // have to come from the box and the up-down.
    const QTimer* timer;
};

// Both binders sit on one form, and the shared loops run the same checks on each page. Member
// order matters: lan receives the address of messenger, and pages stores the addresses of the
// timers inside smtp and lan, so pages has to be initialised last.
class ReportBindersTest : public zorvanta::testing::MainFormTest {
protected:
    ReportBindersTest()
        : smtp(*form, clock), lan(*form, clock, &messenger, true),
          pages{{{"SMTP", form->SMTPReportsCB, form->SMTPDelayUD, &smtp.SMTPReportsTimer},
                 {"LAN", form->LANReportsCB, form->LANDelayUD, &lan.LANReportsTimer}}} {
        // The LAN send succeeds with this name, which also appears in the message's "From:" line.
        // The button test later swaps it for OTHER-PC to get the failure.
        form->LANServerNameE->setText(QStringLiteral("UPS-PC"));
    }

    SimMessenger messenger;
    SMTPReportsBinder smtp;
    LANReportsBinder lan;
    std::array<PageUnderTest, 2> pages;
};

TEST_F(ReportBindersTest, ReportsBoxRunsTheTimerWithoutSending) {
    for (const PageUnderTest& page : pages) {
        SCOPED_TRACE(page.name);
        EXPECT_FALSE(page.timer->isActive());
        // 1200000 ms is 20 minutes (20 * 60 * 1000). The interval is already set while the timer
        // is stopped, so ticking the box has to start the timer without choosing a new interval.
        EXPECT_EQ(page.timer->interval(), 1200000);
        // A click and the settings loader's setChecked both arrive as a toggle.
        page.reports->click();
        EXPECT_TRUE(page.timer->isActive());
        EXPECT_EQ(page.timer->interval(), 1200000) << "the interval the timer last had";
        page.reports->setChecked(false);
        EXPECT_FALSE(page.timer->isActive());
        page.reports->setChecked(true);
        EXPECT_TRUE(page.timer->isActive());
        page.reports->setChecked(false);
    }
    // Gives anything that the toggles may have queued a chance to run, so that the zero counts
    // below mean that no send was started and not that one was still waiting.
    processEvents();
    EXPECT_EQ(smtp.RunningSends() + lan.RunningSends(), 0);
    EXPECT_TRUE(messenger.sessionMessages().empty());
    EXPECT_TRUE(form->StatusText().isEmpty());
}

TEST_F(ReportBindersTest, UpDownClicksSetTheIntervalInMinutes) {
    // One click moves the position by 5, and the interval is the new position times 60000 ms: from
    // 10, a click down gives 5 and so 300000 ms.
    struct Case {
        int start;
        UpDown::Direction direction;
        int expectedMs;
    };
    // At the limits a click keeps the value: 180 up stays 180, which is 10800000 ms. The last row
    // leaves 25 minutes, 1500000 ms, on the timer, and the check after the loop relies on that.
    const Case cases[] = {
        {10, UpDown::Direction::Down, 300000},
        {5, UpDown::Direction::Down, 300000}, // the bottom of the range
        {175, UpDown::Direction::Up, 10800000},
        {180, UpDown::Direction::Up, 10800000},
        {20, UpDown::Direction::Up, 1500000},
    };
    for (const PageUnderTest& page : pages) {
        SCOPED_TRACE(page.name);
        for (const Case& testCase : cases) {
            page.delay->setPosition(testCase.start);
            page.delay->click(testCase.direction);
            EXPECT_EQ(page.timer->interval(), testCase.expectedMs) << testCase.start;
        }
        // Setting the position from the settings does not touch the timer.
        page.delay->setPosition(60);
        // Position 60 would be 3600000 ms. The timer still holds the 1500000 ms of the last case,
        // because it follows clicks and not setPosition.
        EXPECT_EQ(page.timer->interval(), 1500000);
    }
}

TEST_F(ReportBindersTest, LanButtonSendsOneReportAndShowsItsOutcome) {
    form->UPSStatusE->setText(QStringLiteral("10000000"));
    form->LANRepSB->click();
    // Checked straight after the click, before the test waits for the outcome, so the click itself
    // has to set the busy pointer.
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
    // The status text is empty until the first send ends, so the first text to appear is its
    // outcome.
    ASSERT_TRUE(waitUntil([&] { return !form->StatusText().isEmpty(); }));
    EXPECT_EQ(form->StatusText(), QStringLiteral("LAN Report sending success"));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // Sending by the button is a single send and leaves the periodic timer off.
    EXPECT_FALSE(lan.LANReportsTimer.isActive());
    ASSERT_EQ(messenger.sessionMessages().size(), 1U);
    const auto sent = messenger.sessionMessages().front();
    EXPECT_EQ(sent.icon, MessageIcon::Information);
    // The date comes from the fixture's clock and is therefore fixed. The lines between the VID
    // and the closing UPS status are left open.
    EXPECT_TRUE(sent.message.startsWith(
        QStringLiteral("From: UPS-PC\r\nReport - 3/14/15 10:20:30 AM\r\nVID: 0x")));
    EXPECT_TRUE(sent.message.endsWith(QStringLiteral("UPS Status = 10000000\r\n")));

    // A warning notice, to a server that cannot be opened.
    form->LANServerNameE->setText(QStringLiteral("OTHER-PC"));
    // A notice goes in as ready text through StartLANSend, without the button. The server name was
    // changed after the binder was built, so the send has to use the form's present text.
    lan.StartLANSend(QStringLiteral("Warning - 3/14/15 10:20:30 AM Power fail\r\n"));
    // The success text of the first send is still shown, so waiting for a non-empty text would
    // return at once. The wait is for a different text.
    ASSERT_TRUE(waitUntil(
        [&] { return form->StatusText() != QStringLiteral("LAN Report sending success"); }));
    EXPECT_EQ(form->StatusText(), QStringLiteral("Could not open server!"));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// The certificates are made once for the suite, while each test builds its own mail server and its
// own binder or program, because the transport needs the path of the CA file first.
class SmtpPageTest : public zorvanta::testing::MainFormTest {
protected:
    static void SetUpTestSuite() { certificates = new TestCertificates; }
    static void TearDownTestSuite() {
        delete certificates;
        // Leaves no dangling pointer behind if the suite is set up again in the same process.
        certificates = nullptr;
    }

    static inline TestCertificates* certificates = nullptr;
    // Belongs to the fixture, so it outlives the Application that a test body creates and hands
    // its address to.
    SimMessenger messenger;
};

TEST_F(SmtpPageTest, TestReportButtonSendsOneMailWithTheWindowsReadings) {
    ASSERT_TRUE(certificates->isValid());
    MailServerProcess server(*certificates);
    ASSERT_TRUE(server.isReady());
    zorvanta::notify::SmtpTransport transport;
    // The mail server uses the test certificates, so the client needs their CA file to accept its
    // certificate.
    transport.CaFile = QString::fromStdString(certificates->caFile());
    SMTPReportsBinder page(*form, clock, transport);
    form->SMTPHostE->setText(QStringLiteral("127.0.0.1"));
    // Text that is no port number makes the first send fail; the same binder then has to send
    // normally once the port is corrected.
    form->SMTPPortE->setText(QStringLiteral("abc"));
    form->SMTPLoginE->setText(QStringLiteral("ups"));
    form->SMTPPswE->setText(QStringLiteral("secret"));
    form->SMTPFromE->setText(QStringLiteral("ups@example.org"));
    form->SMTPMailE->setText(QStringLiteral("admin@example.org"));
    form->TemperatureE->setText(QStringLiteral("25.0"));

    page.SendSMTPRepSBClick();
    ASSERT_TRUE(waitUntil([&] { return !form->StatusText().isEmpty(); }));
    EXPECT_EQ(form->StatusText(), QStringLiteral("Report sending failed"));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // The log keeps why.
    EXPECT_TRUE(form->LogM->toPlainText().endsWith(
        QStringLiteral("The mail was not sent: the port is not a port number")));

    form->SMTPPortE->setText(server.portText());
    form->SendSMTPRepSB->click();
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
    // The status still reads "Report sending failed", so the wait compares with the exact success
    // text.
    ASSERT_TRUE(
        waitUntil([&] { return form->StatusText() == QStringLiteral("Report sending O.K."); }));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(page.SMTPReportsTimer.isActive());
    const auto message = server.waitForMessage();
    ASSERT_TRUE(message.has_value());
    const QString body = message->value(QStringLiteral("body")).toString();
    EXPECT_TRUE(body.startsWith(QStringLiteral("Report - 3/14/15 10:20:30 AM\r\n")));
    EXPECT_TRUE(body.contains(QStringLiteral("Temperature = 25.0 \u00B0C\r\n")));
}

// Sends one command to the simulator's control socket and returns its answer line.
TEST_F(SmtpPageTest, PowerFailureAtTheUpsArrivesAsWarningMailAndMessage) {
    ASSERT_TRUE(certificates->isValid());
    MailServerProcess server(*certificates);
    ASSERT_TRUE(server.isReady());
    // Declared before the simulator, so the folder with both sockets is removed after the
    // simulator has gone.
    const zorvanta::testing::TempDirectory directory;
    const std::string bus = directory.file("hid.sock");
    const std::string controlSocket = directory.file("control.sock");
    zorvanta::testing::UpsSimulatorProcess simulator(
        {"--hid-bus", bus, "--control", controlSocket, "--protocol", "megatec"});
    ASSERT_TRUE(simulator.isReady());
    QString error;
    // The services below hold a plain pointer to this controller, so it must outlive the program.
    // Being declared earlier, it is destroyed later.
    auto hid = zorvanta::platform::createSimHidController(QString::fromStdString(bus), error);
    ASSERT_TRUE(hid) << error.toStdString();

    zorvanta::testing::QuickSleeper sleeper;
    zorvanta::platform::SimPowerManagement power;
    zorvanta::app::PlatformServices services{
        clock, sleeper, power, {}, QStringLiteral("upshost"), hid.get()};
    services.messenger = &messenger;
    services.smtpTransport.CaFile = QString::fromStdString(certificates->caFile());
    zorvanta::app::Application program({}, services, nullptr);
    ASSERT_TRUE(program.FormCreate());
    zorvanta::app::TMainForm& window = program.MainForm();
    // The notice writes its date in the window's locale; US English gives the "3/14/15 10:20:30
    // AM" expected below.
    window.setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    window.SMTPHostE->setText(QStringLiteral("127.0.0.1"));
    window.SMTPPortE->setText(server.portText());
    window.SMTPLoginE->setText(QStringLiteral("ups"));
    window.SMTPPswE->setText(QStringLiteral("secret"));
    window.SMTPFromE->setText(QStringLiteral("ups@example.org"));
    window.SMTPMailE->setText(QStringLiteral("admin@example.org"));
    window.SMTPWarningsCB->setChecked(true);
    window.LANServerNameE->setText(QStringLiteral("UPS-PC"));
    window.LANWarningsCB->setChecked(true);
    // Waits for a first reading, so that the power failure reaches the program as a change from
    // normal mains.
    ASSERT_TRUE(waitUntil([&] { return !window.IPVoltageE->text().isEmpty(); }));

    ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "set mains off"), "OK");
    // The event loop runs meanwhile: the polling thread hands every reply to it.
    std::optional<QJsonObject> message;
    ASSERT_TRUE(waitUntil([&] {
        // The short timeout returns control to waitUntil quickly. Server events of other kinds are
        // passed over until the mail itself arrives.
        const auto event = server.nextEvent(1ms);
        if (event &&
            event->value(QStringLiteral("event")).toString() == QStringLiteral("message")) {
            message = event;
        }
        return message.has_value();
    })) << window.StatusText().toStdString()
        << "\n"
        << window.LogM->toPlainText().toStdString();
    const QJsonObject headers = message->value(QStringLiteral("headers")).toObject();
    EXPECT_EQ(headers.value(QStringLiteral("Subject")).toString(),
              QStringLiteral("Warning - Power fail"));
    // The whole body is compared. The product name comes from the window because the simulator
    // supplies it.
    EXPECT_EQ(message->value(QStringLiteral("body")).toString(),
              QStringLiteral("Warning - 3/14/15 10:20:30 AM Power fail\r\n"
                             "VID: 0x0665 PID: 0x5161 Product: ") +
                  window.ProductNameE->text() + QStringLiteral("\r\n"));
    // The LAN message is sent separately from the mail and may arrive later, so it gets its own
    // wait.
    ASSERT_TRUE(waitUntil([&] { return !messenger.sessionMessages().empty(); }));
    EXPECT_EQ(messenger.sessionMessages().front().icon, MessageIcon::Warning);
    EXPECT_TRUE(messenger.sessionMessages().front().message.startsWith(
        QStringLiteral("From: UPS-PC\r\nWarning - 3/14/15 10:20:30 AM Power fail\r\n")));
    // Both sends end with their own status text, e-mail first.
    ASSERT_TRUE(waitUntil([&] {
        // Waits until both pages are idle and the pointer is back, so no send is still running
        // when the program and the mail server are destroyed.
        return program.SMTPReportsPage().RunningSends() + program.LANReportsPage().RunningSends() ==
                   0 &&
               QApplication::overrideCursor() == nullptr;
    }));
}

} // namespace
