// The Push page in the whole program: a power failure at the UPS simulator reaches a real HTTP
// server on 127.0.0.1 once it has lasted the minimum outage (the test moves the clock), a blip
// does not, and a server that is down costs one log line while the polls go on.

#include "Application.h"
#include "FormFixture.h"
#include "HidController.h"
#include "InstanceLock.h"
#include "MainForm.h"
#include "PushBinder.h"
#include "PushServerProcess.h"
#include "UpDown.h"
#include "UpsSimulatorProcess.h"
#include "sim/SimPowerManagement.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using zorvanta::testing::PushServerProcess;
using zorvanta::testing::SendControlCommand;
using zorvanta::testing::waitUntil;

const QString kToken = QStringLiteral("tk_secret_0123");

class PushProgramTest : public zorvanta::testing::MainFormTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(simulator.isReady());
        QString error;
        hid = zorvanta::platform::createSimHidController(QString::fromStdString(bus), error);
        ASSERT_TRUE(hid) << error.toStdString();
        zorvanta::app::PlatformServices services{
            clock, sleeper, power, {}, QStringLiteral("upshost"), hid.get()};
        services.pushTransport.Timeout = 3s;
        program = std::make_unique<zorvanta::app::Application>(zorvanta::app::CommandLine{},
                                                               services, nullptr);
        ASSERT_TRUE(program->FormCreate());
        window().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        ASSERT_TRUE(waitUntil([&] { return !window().IPVoltageE->text().isEmpty(); }));
    }

    zorvanta::app::TMainForm& window() { return program->MainForm(); }
    zorvanta::app::PushBinder& page() { return program->PushPage(); }

    void pushTo(const QString& url, int minimumOutage) {
        window().PushCB->setChecked(true);
        window().PushKindLB->setCurrentIndex(2);
        window().PushURLE->setText(url);
        window().PushTokenE->setText(kToken);
        window().PushWarningsCB->setChecked(true);
        window().PushMinOutageUD->setPosition(minimumOutage);
        // On a slow machine the simulator's battery may run low during an outage: only the
        // mains events are sent, so that each request and log line is the one looked for.
        window().BatteryLowCB->setChecked(false);
        window().AVRCB->setChecked(false);
    }

    void mains(const char* state) {
        ASSERT_EQ(SendControlCommand(controlSocket, std::string("set mains ") + state), "OK");
    }

    // The server's next request while the program's event loop runs. On a slow machine the
    // UPS may seem silent for a moment, which is a notice of its own: those are passed over.
    std::optional<QJsonObject> nextRequest(PushServerProcess& server,
                                           std::chrono::milliseconds limit = 15s) {
        std::optional<QJsonObject> request;
        waitUntil(
            [&] {
                request = server.nextRequest(1ms);
                return request.has_value() &&
                       !titleOf(*request).contains(QStringLiteral("answering"));
            },
            limit);
        if (request && titleOf(*request).contains(QStringLiteral("answering"))) {
            return std::nullopt;
        }
        return request;
    }

    // The title as each kind carries it: ntfy in a header, the others in the JSON body.
    static QString titleOf(const QJsonObject& request) {
        const QString header = request.value(QStringLiteral("headers"))
                                   .toObject()
                                   .value(QStringLiteral("Title"))
                                   .toString();
        if (!header.isEmpty()) {
            return header;
        }
        return QJsonDocument::fromJson(request.value(QStringLiteral("body")).toString().toUtf8())
            .object()
            .value(QStringLiteral("title"))
            .toString();
    }

    QStringList logLines(const QString& containing) {
        return window().LogM->toPlainText().split(u'\n').filter(containing);
    }

    zorvanta::testing::TempDirectory directory;
    std::string bus = directory.file("hid.sock");
    std::string controlSocket = directory.file("control.sock");
    zorvanta::testing::UpsSimulatorProcess simulator{
        {"--hid-bus", bus, "--control", controlSocket, "--protocol", "megatec"}};
    std::unique_ptr<zorvanta::platform::HidController> hid;
    zorvanta::testing::QuickSleeper sleeper;
    zorvanta::platform::SimPowerManagement power;
    std::unique_ptr<zorvanta::app::Application> program;
};

TEST_F(PushProgramTest, AnOutageLongerThanTheMinimumIsPushedWithItsEndAndABlipIsNot) {
    PushServerProcess server;
    ASSERT_TRUE(server.isReady());
    pushTo(server.url(QStringLiteral("/hook")), 10);
    std::int64_t now = clock.now().toSecsSinceEpoch();
    const struct {
        int kind;
        QString path;
        QString requestPath;
        const char* tokenHeader;
        QString tokenValue;
    } kinds[] = {
        {0, QStringLiteral("/ups-topic"), QStringLiteral("/ups-topic"), "Authorization",
         QStringLiteral("Bearer ") + kToken},
        {1, QStringLiteral("/gotify"), QStringLiteral("/gotify/message"), "X-Gotify-Key", kToken},
        {2, QStringLiteral("/hook"), QStringLiteral("/hook"), "Authorization",
         QStringLiteral("Bearer ") + kToken},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.kind);
        window().PushKindLB->setCurrentIndex(kind.kind);
        window().PushURLE->setText(server.url(kind.path));
        mains("off");
        ASSERT_TRUE(waitUntil([&] { return page().Holding(); }));
        // Before the minimum has passed on the clock, nothing goes.
        EXPECT_FALSE(nextRequest(server, 1s).has_value());
        now += 11;
        clock.set(now);
        auto request = nextRequest(server);
        ASSERT_TRUE(request.has_value()) << window().LogM->toPlainText().toStdString();
        EXPECT_EQ(request->value(QStringLiteral("path")).toString(), kind.requestPath);
        EXPECT_EQ(titleOf(*request), QStringLiteral("Warning - Power fail"));
        EXPECT_EQ(request->value(QStringLiteral("headers"))
                      .toObject()
                      .value(QLatin1String(kind.tokenHeader))
                      .toString(),
                  kind.tokenValue);
        mains("on");
        request = nextRequest(server);
        ASSERT_TRUE(request.has_value());
        EXPECT_EQ(titleOf(*request), QStringLiteral("Information - Power O.K."));
        now += 100;
        clock.set(now);
    }

    // A blip: back before the minimum, neither its start nor its end is pushed.
    mains("off");
    ASSERT_TRUE(waitUntil([&] { return page().Holding(); }));
    mains("on");
    ASSERT_TRUE(waitUntil([&] { return !page().Holding(); }));
    clock.set(now + 60);
    EXPECT_FALSE(nextRequest(server, 2500ms).has_value());
    EXPECT_EQ(logLines(QStringLiteral("Push")).size(), 0);
}

TEST_F(PushProgramTest, AServerThatIsDownCostsOneLogLineAndThePollsGoOn) {
    QString downUrl;
    {
        PushServerProcess gone;
        ASSERT_TRUE(gone.isReady());
        downUrl = gone.url(QStringLiteral("/hook"));
    }
    pushTo(downUrl, 0);
    QSignalSpy finished(&page(), &zorvanta::app::PushBinder::SendFinished);

    mains("off");
    ASSERT_TRUE(waitUntil([&] { return !logLines(QStringLiteral("Push not sent")).isEmpty(); }))
        << window().LogM->toPlainText().toStdString();
    // The polls went on meanwhile and go on: the spinner turns with each of them.
    for (int turns = 0; turns < 4; ++turns) {
        const QString spinner = window().ProgressL->text();
        ASSERT_TRUE(waitUntil([&] { return window().ProgressL->text() != spinner; }, 5s));
    }
    // One line for each notice that went (on a slow machine the UPS may also have seemed
    // silent for a moment, which is a notice of its own).
    EXPECT_EQ(logLines(QStringLiteral("Push not sent")).size(), finished.count());
    EXPECT_EQ(logLines(QStringLiteral("Power Fail")).size(), 1);
    EXPECT_FALSE(window().LogM->toPlainText().contains(kToken));
    EXPECT_EQ(page().RunningSends(), 0);
}

TEST_F(PushProgramTest, TheTestButtonShowsTheServersAnswer) {
    PushServerProcess server(zorvanta::testing::PushServerOptions{"", 401, "unknown token"});
    ASSERT_TRUE(server.isReady());
    pushTo(server.url(QStringLiteral("/t")), 10);
    window().PushKindLB->setCurrentIndex(0);

    window().PushTestB->click();
    const auto request = nextRequest(server);
    ASSERT_TRUE(request.has_value());
    EXPECT_TRUE(
        request->value(QStringLiteral("body")).toString().startsWith(QStringLiteral("Report - ")));
    ASSERT_TRUE(waitUntil(
        [&] { return window().PushAnswerL->text().startsWith(QStringLiteral("Push not sent")); }));
    EXPECT_EQ(window().PushAnswerL->text(),
              QStringLiteral("Push not sent: HTTP 401 unknown token"));
    // The test's answer is on the page, not in the log.
    EXPECT_EQ(logLines(QStringLiteral("Push")).size(), 0);
}

TEST_F(PushProgramTest, ChoosingAKindFillsAnEmptyUrlWithItsForm) {
    window().PushURLE->clear();
    window().PushKindLB->setCurrentIndex(1);
    emit window().PushKindLB->activated(1);
    EXPECT_EQ(window().PushURLE->text(), QStringLiteral("https://gotify.example.org"));
    window().PushKindLB->setCurrentIndex(0);
    emit window().PushKindLB->activated(0);
    EXPECT_EQ(window().PushURLE->text(), QStringLiteral("https://ntfy.sh/your-topic"));
    // A URL of the user's own stays.
    window().PushURLE->setText(QStringLiteral("http://10.0.0.5/hook"));
    window().PushKindLB->setCurrentIndex(2);
    emit window().PushKindLB->activated(2);
    EXPECT_EQ(window().PushURLE->text(), QStringLiteral("http://10.0.0.5/hook"));
    EXPECT_EQ(window().PushURLE->placeholderText(),
              zorvanta::app::PushUrlPreset(zorvanta::notify::PushKind::JsonWebhook));
}

} // namespace
