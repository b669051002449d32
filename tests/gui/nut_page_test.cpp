/*
 * Drives the NUT settings page through its widgets and checks what a TCP client on the loopback
 * address gets back from the server behind it. The fixture attaches a NutBinder to the form with a
 * settable clock and a snapshot store, so a test can choose the readings, tick NUTServerCB and
 * compare the reply text. Address and port are filled in before the box is ticked, because ticking
 * is what makes the server listen. The last test does without the fixture and starts a whole
 * Application from stored settings.
 */
#include "Application.h"
#include "Dialogs.h"
#include "Fakes.h"
#include "FormFixture.h"
#include "InstanceLock.h"
#include "LoopbackClient.h"
#include "NutBinder.h"
#include "SettingsStore.h"
#include "UpDown.h"
#include "sim/SimPowerManagement.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

namespace zorvanta::testing {
namespace {

using namespace std::chrono_literals;

class NutPageTest : public MainFormTest {
protected:
    // The refresh interval goes in as a callable that reads RefreshUD whenever it is asked, in
    // milliseconds: position 30 gives 30000. A fixed number here would break the test that changes
    // the interval while the server runs.
    NutPageTest()
        : binder(*form, snapshots, clock, QStringLiteral("Zorvanta test"),
                 [this] { return std::chrono::milliseconds(form->RefreshUD->position() * 1000); }) {
        binder.Attach();
        // These readings are what the server reports unless a test publishes others: flag 0 set
        // makes ups.status "OB", and a reading time equal to the clock keeps them fresh.
        monitoring::ReadingsSnapshot snapshot;
        snapshot.Readings.StatusFlags[0] = true; // power fail
        snapshot.ReadingTime = clock.time;
        snapshot.LastPollSucceeded = true;
        snapshots.Publish(snapshot);
    }

    // Sends the request lines on a fresh connection and returns everything the server sent
    // once it has answered the last one (or closed).
    std::string ask(quint16 port, const QByteArray& requests, int replyLines) {
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        // The connection is still being made here; the socket buffers the bytes and sends them
        // once it is connected.
        client.write(requests);
        QByteArray received;
        waitUntil(
            [&] {
                // Replies can arrive in pieces, so they are gathered until enough line ends are
                // in. A refused connection ends the wait early with an empty string, and after 5 s
                // whatever has arrived is returned, so the caller's comparison fails with the
                // partial text in view.
                received += client.readAll();
                return received.count('\n') >= replyLines ||
                       client.state() == QAbstractSocket::UnconnectedState;
            },
            5s);
        return received.toStdString();
    }

    QStringList logLines() const {
        return form->LogM->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Declared before the binder, which is handed this store: members are built in this order and
    // destroyed in reverse, so the store outlives its user.
    monitoring::SnapshotStore snapshots;
    app::NutBinder binder;
};

TEST_F(NutPageTest, PageSitsBesideTheOtherSendersWithItsDefaults) {
    // indexOf gives -1 for a page that is not in the control, while the other side of the
    // comparison is at least 0, so a missing NUT page fails as well.
    const int index = form->RepPageControl->indexOf(form->NUTTab);
    // After the senders of notices: SMTP, HTTP, LAN and Push.
    EXPECT_EQ(index, form->RepPageControl->indexOf(form->PushTab) + 1);
    EXPECT_EQ(form->RepPageControl->tabText(index), QStringLiteral("NUT"));
    EXPECT_FALSE(form->NUTServerCB->isChecked());
    EXPECT_EQ(form->NUTListenE->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(form->NUTPortE->text(), QStringLiteral("3493"));
    EXPECT_EQ(form->NUTUpsNameE->text(), QStringLiteral("zorvanta"));
    EXPECT_TRUE(form->NUTUserE->text().isEmpty());
    EXPECT_EQ(form->NUTPasswordE->echoMode(), QLineEdit::Password);
    EXPECT_EQ(form->NUTFSDWaitE->text(), QStringLiteral("15"));
    EXPECT_EQ(binder.FsdWait(), 15s);
    EXPECT_FALSE(binder.Server().IsListening());
}

TEST_F(NutPageTest, TickingTheBoxServesThePageSettingsUntilUnticked) {
    // A free port keeps the test independent of whatever may already be listening on the default
    // 3493.
    const quint16 port = zorvanta::testing::FreeLoopbackPort();
    form->NUTPortE->setText(QString::number(port));
    form->NUTUpsNameE->setText(QStringLiteral("desk"));
    form->NUTUserE->setText(QStringLiteral("nas"));
    form->NUTPasswordE->setText(QStringLiteral("pw"));

    // setChecked emits toggled but not clicked, so the server has to start from the change of
    // state and not from a mouse click.
    form->NUTServerCB->setChecked(true); // as the settings loader does
    ASSERT_TRUE(binder.Server().IsListening());
    EXPECT_FALSE(form->NUTListenE->isEnabled());
    EXPECT_FALSE(form->NUTPortE->isEnabled());
    EXPECT_EQ(ask(port, "GET VAR desk ups.status\n", 1), "VAR desk ups.status \"OB\"\n");
    EXPECT_EQ(ask(port, "USERNAME nas\nPASSWORD pw\nLOGIN desk\n", 3), "OK\nOK\nOK\n");

    // The password field is edited while the server is listening, without unticking the box.
    form->NUTPasswordE->setText(QStringLiteral("changed")); // takes effect at once
    // The old password still gets "OK" on its own line; the refusal comes at LOGIN, where the
    // credentials count. The new connection carries nothing over from the login before.
    EXPECT_EQ(ask(port, "USERNAME nas\nPASSWORD pw\nLOGIN desk\n", 3),
              "OK\nOK\nERR ACCESS-DENIED\n");

    form->NUTServerCB->setChecked(false);
    EXPECT_FALSE(binder.Server().IsListening());
    EXPECT_TRUE(form->NUTListenE->isEnabled());
    EXPECT_TRUE(form->NUTPortE->isEnabled());
}

TEST_F(NutPageTest, AServerThatCannotListenSaysWhy) {
    // Holding the port open makes the first case fail for a reason that can pass, unlike the other
    // two: text that is no address, and 70000, which is above the highest port, 65535.
    QTcpServer occupier;
    ASSERT_TRUE(occupier.listen(QHostAddress::LocalHost, 0));
    struct Case {
        QString address;
        QString port;
        bool waitsForTheAddress; // a mistyped address or port is not tried again
    };
    const std::vector<Case> cases = {
        {QStringLiteral("127.0.0.1"), QString::number(occupier.serverPort()), true},
        {QStringLiteral("not-an-address"), QStringLiteral("3493"), false},
        {QStringLiteral("127.0.0.1"), QStringLiteral("70000"), false},
    };
    for (const Case& testCase : cases) {
        // A new spy in each pass starts counting at zero, so one failure per case is expected, not
        // a running total.
        QSignalSpy failures(&binder, &app::NutBinder::ServerFailed);
        form->NUTListenE->setText(testCase.address);
        form->NUTPortE->setText(testCase.port);
        form->NUTServerCB->setChecked(true);
        EXPECT_FALSE(binder.Server().IsListening()) << testCase.address.toStdString();
        // The signal has to be there as soon as setChecked returns, and stopping on a wrong count
        // protects the at(0) below.
        ASSERT_EQ(failures.count(), 1);
        EXPECT_TRUE(failures.at(0).at(0).toString().startsWith(QStringLiteral("NUT server: ")));
        EXPECT_EQ(binder.ListenRetryTimer().isActive(), testCase.waitsForTheAddress);
        // While the server waits for a taken port the field stays locked; after a mistyped value
        // it is open again so that it can be corrected.
        EXPECT_EQ(form->NUTPortE->isEnabled(), !testCase.waitsForTheAddress);
        // Unticking ends any waiting and makes the next setChecked(true) a real change; without a
        // change toggled is not emitted and the next case would test nothing.
        form->NUTServerCB->setChecked(false);
    }
}

// The address may not be up yet when the program starts at logon: the server logs why once,
// keeps the box ticked and tries again every 30 s until it gets the address.
TEST_F(NutPageTest, AServerThatCannotListenYetTriesAgainEvery30Seconds) {
    // Held by pointer so that the port can be released in the middle of the test.
    auto occupier = std::make_unique<QTcpServer>();
    ASSERT_TRUE(occupier->listen(QHostAddress::LocalHost, 0));
    const quint16 port = occupier->serverPort();
    form->NUTPortE->setText(QString::number(port));
    QSignalSpy failures(&binder, &app::NutBinder::ServerFailed);

    form->NUTServerCB->setChecked(true);
    EXPECT_FALSE(binder.Server().IsListening());
    EXPECT_TRUE(form->NUTServerCB->isChecked());
    EXPECT_EQ(failures.count(), 1);
    ASSERT_TRUE(binder.ListenRetryTimer().isActive());
    EXPECT_EQ(binder.ListenRetryTimer().interval(), 30000);
    EXPECT_FALSE(form->NUTPortE->isEnabled()) << "the address it waits for stays in view";
    ASSERT_EQ(logLines().size(), 1);
    EXPECT_TRUE(logLines().front().contains(
        QStringLiteral("NUT server: cannot listen on 127.0.0.1:%1 (").arg(port)))
        << logLines().front().toStdString();
    EXPECT_TRUE(logLines().front().endsWith(QStringLiteral("; trying again every 30 s")));

    // Calling the tick directly stands for 30 s going by.
    binder.ListenRetryTimerTimer(); // still taken: nothing more in the log
    EXPECT_FALSE(binder.Server().IsListening());
    EXPECT_TRUE(binder.ListenRetryTimer().isActive());
    EXPECT_EQ(logLines().size(), 1);

    // Destroying the listener frees the port, so the next tick can succeed.
    occupier.reset();
    binder.ListenRetryTimerTimer();
    ASSERT_TRUE(binder.Server().IsListening());
    EXPECT_EQ(binder.Server().ServerPort(), port);
    EXPECT_FALSE(binder.ListenRetryTimer().isActive());
    ASSERT_EQ(logLines().size(), 2);
    EXPECT_TRUE(logLines().back().endsWith(
        QStringLiteral("NUT server: listening on 127.0.0.1:%1").arg(port)));
    EXPECT_EQ(ask(port, "GET VAR zorvanta ups.status\n", 1), "VAR zorvanta ups.status \"OB\"\n");
    // Still the one failure from the first attempt: the retry that failed in between did not
    // signal again.
    EXPECT_EQ(failures.count(), 1);

    // Unticked while it waits: the waiting ends with it.
    form->NUTServerCB->setChecked(false);
    // Taking the same port works because unticking made the server let go of it, and it sets up a
    // second wait to be cancelled.
    QTcpServer again;
    ASSERT_TRUE(again.listen(QHostAddress::LocalHost, port));
    form->NUTServerCB->setChecked(true);
    EXPECT_TRUE(binder.ListenRetryTimer().isActive());
    form->NUTServerCB->setChecked(false);
    EXPECT_FALSE(binder.ListenRetryTimer().isActive());
    EXPECT_TRUE(form->NUTPortE->isEnabled());
}

// The readings are stale after three refresh intervals (at least 15 s) as the interval is now,
// not as it was when the server started.
TEST_F(NutPageTest, TheStaleLimitFollowsTheRefreshIntervalAtOnce) {
    const quint16 port = zorvanta::testing::FreeLoopbackPort();
    form->NUTPortE->setText(QString::number(port));
    form->NUTServerCB->setChecked(true);
    ASSERT_TRUE(binder.Server().IsListening());
    monitoring::ReadingsSnapshot snapshot;
    // At 40 s old the readings are past the limit for the interval the form starts with, so the
    // first answer is stale.
    snapshot.ReadingTime = clock.time.addSecs(-40);
    snapshot.LastPollSucceeded = true;
    snapshots.Publish(snapshot);
    EXPECT_EQ(ask(port, "GET VAR zorvanta ups.status\n", 1), "ERR DATA-STALE\n");

    // Three times 30 s makes the limit 90 s, so the same 40 s old snapshot counts as fresh again
    // with no new poll and no restart. It has no power-fail flag, hence "OL".
    form->RefreshUD->setPosition(30);
    EXPECT_EQ(ask(port, "GET VAR zorvanta ups.status\n", 1), "VAR zorvanta ups.status \"OL\"\n");
    // 40 s plus 51 s is 91 s, just past the 90 s limit.
    clock.time = clock.time.addSecs(51); // 91 s old
    EXPECT_EQ(ask(port, "GET VAR zorvanta ups.status\n", 1), "ERR DATA-STALE\n");
}

// upsmon sends the user name and password without quoting, from a configuration file that
// keeps only plain ASCII: the page warns about what cannot arrive as typed, without showing it.
TEST_F(NutPageTest, ThePageWarnsAboutLoginsUpsmonCannotSend) {
    struct Case {
        const char* user;
        const char* password;
        bool userWarned;
        bool passwordWarned;
    };
    // Spaces and "#" pass without a warning, while a double quote, a backslash or a letter outside
    // ASCII brings one. The escaped bytes are such letters in UTF-8, and empty fields are not
    // warned about.
    const std::vector<Case> cases = {
        {"nas", "pass word #1", false, false}, {"nas", "say \"hi\"", false, true},
        {"nas", "back\\slash", false, true},   {"nas", "gr\xC3\xBC\xC3\x9F", false, true},
        {"n\xC3\xA4s", "secret", true, false}, {"", "", false, false},
    };
    for (const Case& testCase : cases) {
        form->NUTUserE->setText(QString::fromUtf8(testCase.user));
        form->NUTPasswordE->setText(QString::fromUtf8(testCase.password));
        const QString warning = form->NUTLoginWarningL->text();
        // isHidden tells whether the label itself was hidden; isVisible would also be false
        // whenever its window or tab page is not on show.
        EXPECT_EQ(!form->NUTLoginWarningL->isHidden(),
                  testCase.userWarned || testCase.passwordWarned)
            << testCase.password;
        EXPECT_EQ(warning.contains(QStringLiteral("user name")), testCase.userWarned);
        EXPECT_EQ(warning.contains(QStringLiteral("password")), testCase.passwordWarned);
        // Every string contains the empty string, so the case without a password has to be left
        // out of this check.
        EXPECT_FALSE(!QString::fromUtf8(testCase.password).isEmpty() &&
                     warning.contains(QString::fromUtf8(testCase.password)));
    }
}

// The whole program: stored NUT settings start the server at start-up, as a click would.
TEST(NutSettingsProgramTest, StoredServerSettingStartsTheServer) {
    const quint16 port = zorvanta::testing::FreeLoopbackPort();
    {
        // The inner block destroys the QSettings object, which writes the values to the file
        // before the program reads them.
        QSettings stored(settings::DefaultSettingsFile(), QSettings::IniFormat);
        stored.setValue(QStringLiteral("NUT Port"), QString::number(port));
        stored.setValue(QStringLiteral("NUT UPS Name"), QStringLiteral("office"));
        stored.setValue(QStringLiteral("NUT User"), QStringLiteral("nas"));
        stored.setValue(QStringLiteral("NUT Password"), QStringLiteral("pw"));
        stored.setValue(QStringLiteral("NUT Server"), 1);
    }
    // A dialog that opens during start-up is answered with Rejected, so it cannot block the test
    // waiting for a user.
    app::ModalDialogs::setNextDialogAnswer([](QDialog&) { return int{QDialog::Rejected}; });
    SettableClock clock;
    QuickSleeper sleeper;
    platform::SimPowerManagement power;
    platform::OSVersionInfo os;
    os.SystemName = "Linux";
    auto program = std::make_unique<app::Application>(
        app::CommandLine{},
        app::PlatformServices{clock, sleeper, power, os, QStringLiteral("upshost"), nullptr,
                              [](int) {
                                  return QString();
                              }},
        nullptr);
    ASSERT_TRUE(program->FormCreate());
    EXPECT_TRUE(program->MainForm().NUTServerCB->isChecked());
    ASSERT_TRUE(program->Nut().Server().IsListening());
    // The stored port must already be in the field when the stored tick takes effect, or the
    // server would be listening on the default one.
    EXPECT_EQ(program->Nut().Server().ServerPort(), port);
    EXPECT_FALSE(program->MainForm().NUTPortE->isEnabled());

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    client.write("USERNAME nas\nPASSWORD pw\nLOGIN office\n");
    QByteArray received;
    waitUntil([&] { return (received += client.readAll()).count('\n') >= 3; }, 5s);
    EXPECT_EQ(received.toStdString(), "OK\nOK\nOK\n");
    // The program ends before its settings file is removed, so nothing it may write on the way out
    // brings the file back, and later tests do not find a stored server setting.
    program.reset();
    app::ModalDialogs::reset();
    QFile::remove(settings::DefaultSettingsFile());
}

} // namespace
} // namespace zorvanta::testing
