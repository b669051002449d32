#include "Application.h"
#include "Dialogs.h"
#include "Fakes.h"
#include "FormFixture.h"
#include "InstanceLock.h"
#include "NutBinder.h"
#include "SettingsStore.h"
#include "UpDown.h"
#include "sim/SimPowerManagement.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

namespace zorvanta::testing {
namespace {

using namespace std::chrono_literals;

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

class NutPageTest : public MainFormTest {
protected:
    NutPageTest()
        : binder(*form, snapshots, clock, QStringLiteral("Zorvanta test"), [] { return 3000ms; }) {
        binder.Attach();
        notify::ReadingsSnapshot snapshot;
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
        client.write(requests);
        QByteArray received;
        waitUntil(
            [&] {
                received += client.readAll();
                return received.count('\n') >= replyLines ||
                       client.state() == QAbstractSocket::UnconnectedState;
            },
            5s);
        return received.toStdString();
    }

    notify::SnapshotStore snapshots;
    app::NutBinder binder;
};

TEST_F(NutPageTest, PageSitsBesideTheOtherSendersWithItsDefaults) {
    const int index = form->RepPageControl->indexOf(form->NUTTab);
    EXPECT_EQ(index, form->RepPageControl->indexOf(form->LANTab) + 1);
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
    const quint16 port = freePort();
    form->NUTPortE->setText(QString::number(port));
    form->NUTUpsNameE->setText(QStringLiteral("desk"));
    form->NUTUserE->setText(QStringLiteral("nas"));
    form->NUTPasswordE->setText(QStringLiteral("pw"));

    form->NUTServerCB->setChecked(true); // as the settings loader does
    ASSERT_TRUE(binder.Server().IsListening());
    EXPECT_FALSE(form->NUTListenE->isEnabled());
    EXPECT_FALSE(form->NUTPortE->isEnabled());
    EXPECT_EQ(ask(port, "GET VAR desk ups.status\n", 1), "VAR desk ups.status \"OB\"\n");
    EXPECT_EQ(ask(port, "USERNAME nas\nPASSWORD pw\nLOGIN desk\n", 3), "OK\nOK\nOK\n");

    form->NUTPasswordE->setText(QStringLiteral("changed")); // takes effect at once
    EXPECT_EQ(ask(port, "USERNAME nas\nPASSWORD pw\nLOGIN desk\n", 3),
              "OK\nOK\nERR ACCESS-DENIED\n");

    form->NUTServerCB->setChecked(false);
    EXPECT_FALSE(binder.Server().IsListening());
    EXPECT_TRUE(form->NUTListenE->isEnabled());
    EXPECT_TRUE(form->NUTPortE->isEnabled());
}

TEST_F(NutPageTest, AServerThatCannotListenSaysWhy) {
    QTcpServer occupier;
    ASSERT_TRUE(occupier.listen(QHostAddress::LocalHost, 0));
    struct Case {
        QString address;
        QString port;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("127.0.0.1"), QString::number(occupier.serverPort())},
        {QStringLiteral("not-an-address"), QStringLiteral("3493")},
        {QStringLiteral("127.0.0.1"), QStringLiteral("70000")},
    };
    for (const Case& testCase : cases) {
        QSignalSpy failures(&binder, &app::NutBinder::ServerFailed);
        form->NUTListenE->setText(testCase.address);
        form->NUTPortE->setText(testCase.port);
        form->NUTServerCB->setChecked(true);
        EXPECT_FALSE(binder.Server().IsListening()) << testCase.address.toStdString();
        ASSERT_EQ(failures.count(), 1);
        EXPECT_TRUE(failures.at(0).at(0).toString().startsWith(QStringLiteral("NUT server: ")));
        EXPECT_TRUE(form->NUTPortE->isEnabled());
        form->NUTServerCB->setChecked(false);
    }
}

// The whole program: stored NUT settings start the server at start-up, as a click would.
TEST(NutSettingsProgramTest, StoredServerSettingStartsTheServer) {
    const quint16 port = freePort();
    {
        QSettings stored(settings::DefaultSettingsFile(), QSettings::IniFormat);
        stored.setValue(QStringLiteral("NUT Port"), QString::number(port));
        stored.setValue(QStringLiteral("NUT UPS Name"), QStringLiteral("office"));
        stored.setValue(QStringLiteral("NUT User"), QStringLiteral("nas"));
        stored.setValue(QStringLiteral("NUT Password"), QStringLiteral("pw"));
        stored.setValue(QStringLiteral("NUT Server"), 1);
    }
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
    EXPECT_EQ(program->Nut().Server().ServerPort(), port);
    EXPECT_FALSE(program->MainForm().NUTPortE->isEnabled());

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    client.write("USERNAME nas\nPASSWORD pw\nLOGIN office\n");
    QByteArray received;
    waitUntil([&] { return (received += client.readAll()).count('\n') >= 3; }, 5s);
    EXPECT_EQ(received.toStdString(), "OK\nOK\nOK\n");
    program.reset();
    app::ModalDialogs::reset();
    QFile::remove(settings::DefaultSettingsFile());
}

} // namespace
} // namespace zorvanta::testing
