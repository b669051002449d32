// The program run headless, as the system service runs it: no display variables at all, the UPS
// simulator on the simulated HID bus, python-dbusmock's logind on a private system bus, and its
// NUT server reached over TCP. And the plain pieces of the headless run.
#include "Application.h"
#include "CurlClient.h"
#include "Dialogs.h"
#include "Fakes.h"
#include "FormFixture.h"
#include "HeadlessRun.h"
#include "HeldLoopbackPort.h"
#include "HistoryTab.h"
#include "InstanceLock.h"
#include "LoopbackClient.h"
#include "MainForm.h"
#include "OrdinaryUser.h"
#include "PrivateSystemBus.h"
#include "ProgramLaunch.h"
#include "PushServerProcess.h"
#include "ServiceAccess.h"
#include "UpsSimulatorProcess.h"
#include "linux/LogindPowerManagement.h"

#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTableWidget>
#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

using zorvanta::app::JournalLevel;
using zorvanta::app::JournalLine;
using zorvanta::app::ModalDialogs;
using zorvanta::testing::PrivateSystemBus;
using zorvanta::testing::TempDirectory;
using zorvanta::testing::UpsSimulatorProcess;
using zorvanta::testing::waitUntil;

const std::string kPollHex = "RECV 51310D"; // Q1 CR
const std::string kRatingHex = "RECV 460D"; // F CR
const std::string kShutdownHex = "RECV 53"; // S..

std::string readFile(const std::string& path) {
    std::ifstream file(path);
    std::stringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

// The "name=value" lines of the NUT access file.
std::map<std::string, std::string> accessValues(const std::string& path) {
    std::map<std::string, std::string> values;
    std::istringstream lines(readFile(path));
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        if (!line.starts_with('#') && equals != std::string::npos) {
            values[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return values;
}

class HeadlessProgramTest : public ::testing::Test {
protected:
    ~HeadlessProgramTest() override { stop(); }

    // The settings file the program is pointed at with --settings, in a folder of its own as
    // the service's state folder is.
    std::string settingsFile() const { return directory.file("state") + "/zorvanta.conf"; }
    std::string accessFile() const { return directory.file("state") + "/nut-credentials"; }

    void writeSettings(const std::string& contents) {
        std::filesystem::create_directories(directory.file("state"));
        std::ofstream(settingsFile()) << "[General]\nNUT%20Port=" << nutPort << '\n' << contents;
    }

    void startSimulator(std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments{"--hid-bus", busSocket, "--control", controlSocket};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        simulator = std::make_unique<UpsSimulatorProcess>(arguments);
        ASSERT_TRUE(simulator->isReady());
    }

    // Starts `zorvanta --headless` with no display variables at all; its standard error goes
    // to a file.
    void startProgram() {
        zorvanta::testing::ProgramLaunch launch;
        launch.folder = directory.file("home");
        std::filesystem::create_directories(launch.folder);
        launch.arguments = {"--headless", "--settings", settingsFile(), "--hid-sim", busSocket};
        launch.platform.clear();
        launch.systemBusAddress = bus.address();
        launch.stderrPath = stderrFile();
        pid = zorvanta::testing::SpawnProgram(ZORVANTA_PROGRAM, launch);
        ASSERT_GT(pid, 0);
    }

    std::string stderrFile() const { return directory.file("stderr"); }
    std::string journal() const { return readFile(stderrFile()); }
    bool journalHas(const std::string& line) const {
        return journal().find(line + '\n') != std::string::npos;
    }
    bool waitForJournal(const std::string& line, std::chrono::milliseconds limit = 15s) {
        return waitUntil([&] { return journalHas(line); }, limit);
    }

    // The exit status once the program has ended within `limit`.
    std::optional<int> reap(std::chrono::milliseconds limit) {
        const std::optional<int> status = zorvanta::testing::WaitForExit(pid, limit);
        if (status) {
            pid = -1;
        }
        return status;
    }

    std::optional<int> terminate() {
        EXPECT_EQ(::kill(pid, SIGTERM), 0);
        return reap(10s);
    }

    void stop() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            reap(5s);
        }
    }

    // Polls reach the simulator: monitoring runs.
    bool pollsRun() { return simulator->waitFor(kPollHex, 15s) && simulator->waitFor(kPollHex); }

    // Whether the simulator got `prefix` within `limit`.
    bool received(const std::string& prefix, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (const auto line = simulator->nextLine(100ms); line && line->starts_with(prefix)) {
                return true;
            }
        }
        return false;
    }

    TempDirectory directory;
    std::string busSocket = directory.file("hid.sock");
    std::string controlSocket = directory.file("control.sock");
    quint16 nutPort = zorvanta::testing::FreeLoopbackPort();
    PrivateSystemBus bus;
    std::unique_ptr<UpsSimulatorProcess> simulator;
    pid_t pid = -1;
};

// A UPS that does not tell its battery voltage opens the battery voltage dialog in the window;
// headless the stored voltage, or else the dialog's own, is taken, detection completes and
// polls run. The first start switches the NUT server on with a generated user and password,
// tells them in the group-readable access file, and keeps them: the next start has the same.
TEST_F(HeadlessProgramTest, RunsWithoutADisplayAndNothingWaitsForAPerson) {
    const struct {
        const char* stored;
        const char* voltageLine;
    } cases[] = {
        {"", "<6>The UPS does not tell its battery voltage: 12 V taken (none stored)"},
        {"[Service]\nBatteryVoltage=24\n",
         "<6>The UPS does not tell its battery voltage: 24 V as stored"},
    };
    ASSERT_TRUE(bus.isUp());
    ASSERT_TRUE(bus.startLogind("{}"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        writeSettings(c.stored);
        startSimulator({"--no-rating"});
        startProgram();
        ASSERT_TRUE(simulator->waitFor(kRatingHex, 15s)) << journal();
        ASSERT_TRUE(pollsRun()) << journal();
        EXPECT_TRUE(journalHas(c.voltageLine)) << journal();
        EXPECT_TRUE(journalHas("<6>Start Monitoring")) << journal();
        EXPECT_TRUE(journalHas("<6>NUT server: a user and a password were generated"));

        // Readable by the owner and the group only, and right: its user logs in.
        struct stat status {};
        ASSERT_EQ(::stat(accessFile().c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0640u);
        auto access = accessValues(accessFile());
        EXPECT_EQ(access["host"], "127.0.0.1");
        EXPECT_EQ(access["port"], std::to_string(nutPort));
        EXPECT_EQ(access["ups"], "zorvanta");
        EXPECT_TRUE(access["user"].starts_with("zorvanta-")) << access["user"];
        EXPECT_EQ(access["password"].size(), 24u);
        {
            zorvanta::testing::LoopbackClient client(nutPort);
            ASSERT_TRUE(client.connected());
            client.send("USERNAME " + access["user"] + "\nPASSWORD " + access["password"] +
                        "\nLOGIN zorvanta\nGET VAR zorvanta ups.status\n");
            EXPECT_EQ(client.readLine(), "OK\n");
            EXPECT_EQ(client.readLine(), "OK\n");
            EXPECT_EQ(client.readLine(), "OK\n");
            EXPECT_TRUE(client.readLine().starts_with("VAR zorvanta ups.status \"OL"));
        }

        EXPECT_EQ(terminate(), 0) << journal();
        // Saved with the password protected: the plain password is nowhere in the file.
        const std::string saved = readFile(settingsFile());
        EXPECT_NE(saved.find("NUT%20User=" + access["user"]), std::string::npos) << saved;
        EXPECT_EQ(saved.find(access["password"]), std::string::npos) << saved;

        // The next start keeps them.
        startProgram();
        ASSERT_TRUE(pollsRun()) << journal();
        EXPECT_FALSE(journalHas("<6>NUT server: a user and a password were generated"));
        EXPECT_EQ(accessValues(accessFile()), access);
        EXPECT_EQ(terminate(), 0) << journal();
        simulator.reset();
        std::filesystem::remove_all(directory.file("state"));
    }
}

// An administrator reads in the first lines what the service uses and serves, and whether the
// machine is protected; what needs acting on comes at warning priority, and nothing but
// journal lines reaches standard error (none of Qt's own warnings).
TEST_F(HeadlessProgramTest, TheLogStartsWithWhatTheServiceUsesAndWhetherItProtects) {
    ASSERT_TRUE(bus.isUp());
    ASSERT_TRUE(bus.startLogind(R"({"CanPowerOff":"challenge"})"));
    writeSettings("HTTP%20Server=1\nHTTP%20Port=" +
                  std::to_string(zorvanta::testing::FreeLoopbackPort()) + "\n");
    startSimulator();
    startProgram();
    ASSERT_TRUE(pollsRun()) << journal();
    const std::string notProtected =
        "<4>Not protected: the system does not allow Shutdown (challenge)";
    ASSERT_TRUE(waitForJournal(notProtected)) << journal();
    const std::string text = journal();
    const auto startLine = text.find("<5>Zorvanta ");
    ASSERT_NE(startLine, std::string::npos) << text;
    const std::string line = text.substr(startLine, text.find('\n', startLine) - startLine);
    EXPECT_NE(line.find(" started: settings " + settingsFile() + ", history "), std::string::npos)
        << line;
    EXPECT_NE(line.find(", link USB UPS "), std::string::npos) << line;
    EXPECT_NE(line.find(", power fail: Shutdown 10 min after a power failure or below "),
              std::string::npos)
        << line;
    EXPECT_NE(line.find(", serves HTTP on port "), std::string::npos) << line;
    EXPECT_NE(line.find(" and NUT on 127.0.0.1 port " + std::to_string(nutPort)), std::string::npos)
        << line;
    // The start line comes before the protection.
    EXPECT_LT(startLine, text.find(notProtected));

    // A silent UPS: a warning, and the protection's change with it.
    ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "mode silent"), "OK");
    EXPECT_TRUE(waitForJournal("<4>UPS not answering", 30s)) << journal();
    EXPECT_TRUE(waitForJournal("<4>Not protected: the UPS is not answering")) << journal();
    EXPECT_EQ(terminate(), 0) << journal();

    std::istringstream lines(journal());
    for (std::string entry; std::getline(lines, entry);) {
        EXPECT_TRUE(entry.size() > 3 && entry[0] == '<' && entry[2] == '>') << entry;
    }
}

// A low battery during an outage powers the machine off through logind, with the UPS told to
// switch off first, as on a desktop; then SIGTERM still ends the program cleanly.
TEST_F(HeadlessProgramTest, AnOutageDrivesPowerOffAtLogind) {
    ASSERT_TRUE(bus.isUp());
    ASSERT_TRUE(bus.startLogind("{}"));
    writeSettings("UPS%20Shutdown=1\n");
    startSimulator();
    startProgram();
    ASSERT_TRUE(pollsRun()) << journal();
    ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "set battery 10.9"), "OK");
    ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "set mains off"), "OK");
    EXPECT_TRUE(received(kShutdownHex, 15s)) << journal();
    ASSERT_TRUE(waitUntil([&] { return bus.logindCallCount(QStringLiteral("PowerOff")) > 0; }))
        << journal();
    EXPECT_TRUE(bus.logindCalls().contains(QStringLiteral("PowerOff False")));
    EXPECT_EQ(terminate(), 0) << journal();
    EXPECT_EQ(bus.logindCallCount(QStringLiteral("PowerOff")), 1);
}

// The delay inhibitor is held while the program runs; around a sleep it lets go of the UPS,
// and after the wake it polls again and holds the inhibitor again.
TEST_F(HeadlessProgramTest, KeepsTheSleepDelayAndResumesAfterAWake) {
    ASSERT_TRUE(bus.isUp());
    ASSERT_TRUE(bus.startLogind("{}"));
    writeSettings("");
    startSimulator();
    startProgram();
    ASSERT_TRUE(pollsRun()) << journal();
    const QString inhibitor =
        QStringLiteral("sleep Zorvanta Takes the UPS link before the computer sleeps delay");
    EXPECT_TRUE(bus.inhibitors().contains(inhibitor)) << bus.inhibitors().join(u'\n').toStdString();
    const int inhibitsBefore = bus.logindCallCount(QStringLiteral("Inhibit"));

    ASSERT_TRUE(bus.emitPrepareForSleep(true));
    ASSERT_TRUE(waitForJournal("<6>WM_POWERBROADCAST 0x0004")) << journal();
    // At most the poll that was under way completes.
    received(kPollHex, 1500ms);
    EXPECT_FALSE(received(kPollHex, 2500ms)) << "polls go on during the sleep";

    ASSERT_TRUE(bus.emitPrepareForSleep(false));
    ASSERT_TRUE(waitForJournal("<6>WM_POWERBROADCAST 0x0012")) << journal();
    EXPECT_TRUE(pollsRun()) << journal();
    EXPECT_TRUE(waitUntil(
        [&] { return bus.logindCallCount(QStringLiteral("Inhibit")) == inhibitsBefore + 1; }));
    EXPECT_EQ(terminate(), 0) << journal();
}

// A unit that sends only five flags, on the HID bus, where every reply comes in 8-byte reports:
// it answers (its readings and its outage reach the NUT server, nothing says it stopped
// answering), and its maker and model arrive whole, without the NULs between the reports.
TEST_F(HeadlessProgramTest, AUnitWithFiveFlagsOverHidIsReadWhole) {
    // "I": the information query is asked at detection.
    writeSettings("Refresh%20Interval=1\nI=1\n");
    startSimulator(
        {"--run", "set flag-count 5", "--manufacturer", "ACME POWER", "--model", "X-1000 PRO"});
    startProgram();
    ASSERT_TRUE(pollsRun()) << journal();
    // More polls than it takes a UPS without valid replies to count as not answering.
    for (int poll = 0; poll < 4; ++poll) {
        ASSERT_TRUE(simulator->waitFor(kPollHex, 5s)) << journal();
    }
    const auto ask = [&](const std::string& variable) {
        zorvanta::testing::LoopbackClient client(nutPort);
        client.send("GET VAR zorvanta " + variable + '\n');
        return client.readLine();
    };
    EXPECT_EQ(ask("ups.status"), "VAR zorvanta ups.status \"OL\"\n") << journal();
    EXPECT_EQ(ask("input.voltage"), "VAR zorvanta input.voltage \"228.0\"\n");
    EXPECT_EQ(ask("device.mfr"), "VAR zorvanta device.mfr \"ACME POWER\"\n");
    EXPECT_EQ(ask("device.model"), "VAR zorvanta device.model \"X-1000 PRO\"\n");

    ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "set mains off"), "OK");
    ASSERT_TRUE(waitForJournal("<4>Power Fail")) << journal();
    EXPECT_TRUE(waitUntil([&] {
        return ask("ups.status").starts_with("VAR zorvanta ups.status \"OB");
    })) << ask("ups.status");
    EXPECT_EQ(journal().find("UPS not answering"), std::string::npos) << journal();
    EXPECT_EQ(terminate(), 0) << journal();
}

// A USB UPS that is not there when the service starts is said once, at warning priority, and
// monitored as soon as it comes.
TEST_F(HeadlessProgramTest, AUsbUpsAbsentAtStartIsLookedForAgain) {
    writeSettings("");
    startSimulator({"--run", "hid unplug"});
    startProgram();
    ASSERT_TRUE(waitForJournal("<4>No USB UPS answers; looking again every 30 s")) << journal();
    ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "hid plug"), "OK");
    ASSERT_TRUE(pollsRun()) << journal();
    EXPECT_TRUE(waitForJournal("<6>Start Monitoring")) << journal();
    const std::string text = journal();
    EXPECT_EQ(text.find("looking again"), text.rfind("looking again")) << text;
    EXPECT_EQ(terminate(), 0) << journal();
}

// Two programs on one UPS: the first polls it; the second (with no service to watch: its NUT
// server is off) finds the UPS's lock taken, says so once and in its status, and sends the UPS
// nothing, so no rating query but the first's ever reaches it.
TEST_F(HeadlessProgramTest, ASecondProgramLeavesTheUpsToTheOneThatMonitorsIt) {
    writeSettings("");
    startSimulator();
    startProgram();
    ASSERT_TRUE(pollsRun()) << journal();

    const std::string second = directory.file("second");
    std::filesystem::create_directories(second + "/home");
    std::ofstream(second + "/zorvanta.conf") << "[General]\nNUT%20Server=0\n";
    zorvanta::testing::ProgramLaunch launch;
    launch.folder = second + "/home";
    launch.arguments = {"--headless", "--settings", second + "/zorvanta.conf", "--hid-sim",
                        busSocket};
    launch.platform.clear();
    launch.stderrPath = second + "/stderr";
    const pid_t secondPid = zorvanta::testing::SpawnProgram(ZORVANTA_PROGRAM, launch);
    ASSERT_GT(secondPid, 0);
    const auto secondSays = [&](const std::string& line) {
        return readFile(launch.stderrPath).find(line + '\n') != std::string::npos;
    };
    const bool inUse =
        waitUntil([&] { return secondSays("<5>The UPS is in use by another program"); }, 15s);
    EXPECT_TRUE(inUse) << readFile(launch.stderrPath);
    EXPECT_TRUE(secondSays("<6>The UPS is in use by another program"));
    EXPECT_FALSE(received(kRatingHex, 2s)) << "the second program asked the UPS";
    EXPECT_FALSE(secondSays("<6>Start Monitoring")) << readFile(launch.stderrPath);
    const std::string secondJournal = readFile(launch.stderrPath);
    EXPECT_EQ(secondJournal.find("<6>The UPS is in use"),
              secondJournal.rfind("<6>The UPS is in use"));
    ::kill(secondPid, SIGTERM);
    int status = 0;
    EXPECT_EQ(::waitpid(secondPid, &status, 0), secondPid);
    EXPECT_EQ(zorvanta::testing::StatusOf(status), 0) << readFile(launch.stderrPath);
    // The first polls on undisturbed.
    EXPECT_TRUE(pollsRun()) << journal();
    EXPECT_EQ(terminate(), 0) << journal();
}

// The service has no session to show anything in: its push notices go as the window's do,
// and its log tells nothing of the token.
TEST_F(HeadlessProgramTest, PushesAPowerFailureToTheWebhook) {
    zorvanta::testing::PushServerProcess server;
    ASSERT_TRUE(server.isReady());
    writeSettings(
        "Push=1\nPush%20Kind=3\nPush%20URL=" + server.url(QStringLiteral("/hook")).toStdString() +
        "\nPush%20Token=tk_service_42\nPush%20Warnings=1\nPush%20Min%20Outage=0\n");
    startSimulator();
    startProgram();
    ASSERT_TRUE(pollsRun()) << journal();
    ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "set mains off"), "OK");
    const auto request = server.nextRequest();
    ASSERT_TRUE(request.has_value()) << journal();
    const QJsonObject body =
        QJsonDocument::fromJson(request->value(QStringLiteral("body")).toString().toUtf8())
            .object();
    EXPECT_EQ(body.value(QStringLiteral("event")).toString(), QStringLiteral("power_fail"));
    EXPECT_EQ(request->value(QStringLiteral("headers"))
                  .toObject()
                  .value(QStringLiteral("Authorization"))
                  .toString(),
              QStringLiteral("Bearer tk_service_42"));
    EXPECT_EQ(terminate(), 0) << journal();
    EXPECT_EQ(journal().find("tk_service_42"), std::string::npos) << journal();
}

// The error box of a status page port that is taken becomes a line of priority "err", and
// nothing waits for it: the polls come all the same.
TEST_F(HeadlessProgramTest, AnErrorBoxBecomesAnErrorLine) {
    const zorvanta::testing::HeldLoopbackPort held;
    ASSERT_NE(held.port(), 0);
    writeSettings("HTTP%20Server=1\nHTTP%20Port=" + std::to_string(held.port()) + '\n');
    startSimulator();
    startProgram();
    ASSERT_TRUE(pollsRun()) << journal();
    const std::string text = journal();
    const auto logged = text.find("<6>HTTP server: ");
    ASSERT_NE(logged, std::string::npos) << text;
    const std::string error = text.substr(logged + 16, text.find('\n', logged) - logged - 16);
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(journalHas("<3>" + error)) << text;
    EXPECT_EQ(terminate(), 0) << journal();
}

// The desktop program of a logged-in user beside the service: in this process, with logind on
// the same bus, no USB devices and no serial port (a search for the UPS would show as
// "Device(s) enumerated" and the COM Port dialog), pointed at an access file.
class ServiceWindowTest : public HeadlessProgramTest {
protected:
    ~ServiceWindowTest() override {
        desktop.reset();
        ModalDialogs::reset();
    }

    void startDesktop(const std::string& accessPath) {
        ModalDialogs::setNextDialogAnswer([this](QDialog& dialog) {
            desktopDialogs << dialog.windowTitle();
            return int{QDialog::Rejected};
        });
        power = std::make_unique<zorvanta::platform::LogindPowerManagement>(bus.connection());
        zorvanta::platform::OSVersionInfo os;
        os.SystemName = "Linux";
        zorvanta::app::PlatformServices services{
            clock, sleeper, *power, os, QStringLiteral("desktop"), nullptr, [](int) {
                return QString();
            }};
        services.serviceAccessFile = QString::fromStdString(accessPath);
        desktop = std::make_unique<zorvanta::app::Application>(zorvanta::app::CommandLine{},
                                                               std::move(services), nullptr);
        ASSERT_TRUE(desktop->FormCreate());
    }

    zorvanta::app::TMainForm& desktopForm() { return desktop->MainForm(); }
    bool desktopLogged(const QString& message) {
        const QStringList lines = desktopForm().LogM->toPlainText().split(u'\n');
        return std::any_of(lines.begin(), lines.end(),
                           [&](const QString& line) { return line.endsWith(u' ' + message); });
    }
    std::string desktopLog() { return desktopForm().LogM->toPlainText().toStdString(); }

    zorvanta::testing::SettableClock clock{1'000'000};
    zorvanta::testing::QuickSleeper sleeper;
    std::unique_ptr<zorvanta::platform::PowerManagement> power;
    std::unique_ptr<zorvanta::app::Application> desktop;
    QStringList desktopDialogs;
};

const QString kServiceOwnsTheUps = QStringLiteral(
    "The service owns the UPS: this program shows its readings and leaves the power-fail action "
    "to it");

// The service polls the simulator; the desktop program started with its access file joins it
// over the NUT protocol instead of looking for the UPS, shows its readings and says that the
// service owns the UPS. An outage reaches the desktop's log, but only the service powers the
// machine off, and the desktop sends the UPS no command.
TEST_F(ServiceWindowTest, TheDesktopProgramWatchesTheServiceAndLeavesItTheAction) {
    ASSERT_TRUE(bus.isUp());
    ASSERT_TRUE(bus.startLogind("{}"));
    writeSettings("");
    startSimulator();
    startProgram();
    ASSERT_TRUE(pollsRun()) << journal();
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(accessFile()); })) << journal();
    ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "set input 231.5"), "OK");

    startDesktop(accessFile());
    ASSERT_TRUE(waitUntil([&] { return desktopLogged(kServiceOwnsTheUps); })) << desktopLog();
    EXPECT_EQ(desktopForm().StatusText(),
              QStringLiteral("The service owns the UPS: zorvanta@127.0.0.1"));
    EXPECT_TRUE(desktop->Service().ServiceOwnsUps());
    ASSERT_TRUE(waitUntil([&] {
        return desktopForm().IPVoltageE->text() == QStringLiteral("231.5");
    })) << desktopLog();
    EXPECT_FALSE(desktopLogged(QStringLiteral("Device(s) enumerated"))) << desktopLog();
    EXPECT_TRUE(desktopDialogs.isEmpty()) << desktopDialogs.join(u',').toStdString();
    {
        const std::lock_guard lock(desktop->UpsState().DataZRVTMutex);
        EXPECT_TRUE(desktop->UpsState().RemoteLinkActive);
        EXPECT_FALSE(desktop->UpsState().UsbLinkActive);
        EXPECT_FALSE(desktop->UpsState().ComLinkActive);
    }
    {
        // Not logged in: the service never waits for this program before it powers off.
        zorvanta::testing::LoopbackClient client(nutPort);
        ASSERT_TRUE(client.connected());
        client.send("GET NUMLOGINS zorvanta\n");
        EXPECT_EQ(client.readLine(), "NUMLOGINS zorvanta 0\n");
    }
    // The user's own remote UPS settings stay as they were.
    EXPECT_FALSE(desktopForm().RemoteUPSCB->isChecked());
    EXPECT_TRUE(desktopForm().RemoteUPSHostE->text().isEmpty());

    desktop->UpsCommands().Test10sSBClick();
    EXPECT_TRUE(desktopForm().LogM->toPlainText().contains(
        QRegularExpression(QStringLiteral(" The UPS command \\S+ is left to the service$"),
                           QRegularExpression::MultilineOption)))
        << desktopLog();

    ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "set battery 10.9"), "OK");
    ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "set mains off"), "OK");
    ASSERT_TRUE(waitUntil([&] { return desktopLogged(QStringLiteral("Power Fail")); }))
        << desktopLog();
    ASSERT_TRUE(waitUntil([&] {
        return desktopLogged(QStringLiteral("The power-fail action is left to the service"));
    })) << desktopLog();
    ASSERT_TRUE(waitUntil([&] { return bus.logindCallCount(QStringLiteral("PowerOff")) > 0; }))
        << journal();
    // The desktop program has seen the outage and armed nothing: the one power-off is the
    // service's.
    waitUntil([] { return false; }, 1s);
    EXPECT_FALSE(desktop->PowerFail().DelayTimer().isActive());
    EXPECT_EQ(bus.logindCallCount(QStringLiteral("PowerOff")), 1);
    EXPECT_TRUE(journalHas("<4>Power Fail")) << journal();
    EXPECT_FALSE(received("RECV 54", 200ms)) << "no test command reached the UPS";
}

// The service keeps the history, and its access file names its status server: the desktop
// program, as its window, shows the service's outage in its History tab, read through
// "/api/history" rather than from a file of its own.
TEST_F(ServiceWindowTest, TheDesktopProgramShowsTheServicesHistory) {
    ASSERT_TRUE(bus.isUp());
    ASSERT_TRUE(bus.startLogind("{}"));
    const quint16 httpPort = zorvanta::testing::FreeLoopbackPort();
    writeSettings("HTTP%20Server=1\nHTTP%20Port=" + std::to_string(httpPort) +
                  "\nHTTP%20Authentication=1\nHTTP%20User=admin\nHTTP%20Password=s3cret\n");
    startSimulator();
    startProgram();
    ASSERT_TRUE(pollsRun()) << journal();
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(accessFile()); })) << journal();
    // The file that the members of the group read gives a login of its own, for the history
    // only, never the page's password.
    const auto written = [&] {
        return zorvanta::links::ParseServiceAccess(
                   QByteArray::fromStdString(readFile(accessFile())))
            .Http;
    };
    ASSERT_TRUE(written().has_value()) << readFile(accessFile());
    const zorvanta::links::ServiceHttpAccess reader = *written();
    EXPECT_EQ(reader.Port, httpPort);
    EXPECT_EQ(reader.User, QStringLiteral("zorvanta-window"));
    EXPECT_EQ(reader.Password.size(), 24);
    EXPECT_EQ(readFile(accessFile()).find("s3cret"), std::string::npos);
    const std::string server = "http://127.0.0.1:" + std::to_string(httpPort);
    const std::string login =
        "-u '" + reader.User.toStdString() + ':' + reader.Password.toStdString() + "' ";
    EXPECT_EQ(zorvanta::testing::curl(login + server + "/api/history?range=24h").status, 200);
    for (const char* path : {"/", "/api/status", "/metrics"}) {
        EXPECT_EQ(zorvanta::testing::curl(login + server + path).status, 401) << path;
    }
    EXPECT_EQ(zorvanta::testing::curl("-u admin:s3cret " + server + "/").status, 200);
    ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "set mains off"), "OK");
    ASSERT_TRUE(waitUntil([&] {
        return journalHas("<4>Power Fail") || journalHas("<6>Power Fail");
    })) << journal();
    ASSERT_EQ(zorvanta::testing::SendControlCommand(controlSocket, "set mains on"), "OK");

    startDesktop(accessFile());
    ASSERT_TRUE(waitUntil([&] { return desktopLogged(kServiceOwnsTheUps); })) << desktopLog();
    zorvanta::app::HistoryTab& tab = desktop->HistoryPage();
    EXPECT_TRUE(tab.ShowsServiceHistory());
    ASSERT_TRUE(waitUntil([&] {
        tab.Reload();
        return tab.OutagesTable->rowCount() == 1 &&
               tab.OutagesTable->item(0, 1)->text() != QStringLiteral("ongoing");
    })) << tab.EmptyL->text().toStdString()
        << journal();
    EXPECT_GT(tab.SeriesLines[0]->count(), 0);

    // A restart of the service keeps the login that the window holds.
    ASSERT_EQ(terminate(), 0) << journal();
    std::filesystem::remove(stderrFile());
    startProgram();
    // The start line comes after the file is written.
    ASSERT_TRUE(waitUntil([&] { return journal().find(" started: ") != std::string::npos; }))
        << journal();
    ASSERT_TRUE(written().has_value());
    EXPECT_EQ(written()->Password, reader.Password);
}

// Without a usable access file or an answering server the desktop program looks for the UPS
// itself, as it always did; a file that is there but not usable is said once in the log.
TEST_F(ServiceWindowTest, WithoutAnAnsweringServiceTheDesktopProgramLooksForTheUps) {
    ASSERT_TRUE(bus.isUp());
    ASSERT_TRUE(bus.startLogind("{}"));
    const quint16 silentPort = zorvanta::testing::FreeLoopbackPort();
    const struct {
        const char* name;
        std::string contents; // empty: no file
        std::string logLine;  // empty: nothing said about the service
    } cases[] = {
        {"no file", "", ""},
        {"nobody listens",
         "host=127.0.0.1\nport=" + std::to_string(silentPort) +
             "\nups=zorvanta\nuser=u\npassword=p\n",
         "The service's NUT server at 127.0.0.1 port " + std::to_string(silentPort) +
             " does not answer"},
        {"garbage", "host=127.0.0.1\nnonsense\n", "is not used: line 2 is not name=value"},
        {"no password", "host=127.0.0.1\nport=3493\nups=zorvanta\nuser=u\n",
         "is not used: it gives no password"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = directory.file(c.name);
        if (!c.contents.empty()) {
            std::ofstream(path) << c.contents;
        }
        startDesktop(path);
        ASSERT_TRUE(waitUntil([&] { return !desktopDialogs.isEmpty(); })) << desktopLog();
        EXPECT_EQ(desktopDialogs, QStringList{QStringLiteral("COM Port")});
        EXPECT_TRUE(desktopLogged(QStringLiteral("Device(s) enumerated"))) << desktopLog();
        EXPECT_FALSE(desktopLogged(kServiceOwnsTheUps));
        EXPECT_FALSE(desktop->Service().ServiceOwnsUps());
        const QString log = desktopForm().LogM->toPlainText();
        if (c.logLine.empty()) {
            EXPECT_FALSE(log.contains(QStringLiteral("service"))) << desktopLog();
        } else {
            EXPECT_EQ(log.count(QString::fromStdString(c.logLine)), 1) << desktopLog();
        }
        desktop.reset();
        ModalDialogs::reset();
        desktopDialogs.clear();
    }
}

// A listener of another user on the access file's port, or a file that others may write,
// is not taken for the service: the desktop program says which once and looks for the UPS
// itself.
TEST_F(ServiceWindowTest, ThePortOfAnotherUserOrAFileOthersMayWriteIsNotTheService) {
    ASSERT_TRUE(bus.isUp());
    ASSERT_TRUE(bus.startLogind("{}"));
    const QString strangersWarning = QStringLiteral(
        "Another program listens on the service's port; this program watches the UPS itself");
    const QString fileWarning = QStringLiteral("The service's access file may be written by "
                                               "other users; this program watches the UPS itself");
    const zorvanta::testing::HeldLoopbackPort ownListener;
    const quint16 strangersPort = zorvanta::testing::FreeLoopbackPort();
    const zorvanta::testing::OrdinaryUserListener stranger(strangersPort);
    const struct {
        const char* name;
        quint16 port;
        mode_t mode;
        const QString& warning;
        const QString& notSaid;
    } cases[] = {
        {"another user listens", strangersPort, 0640, strangersWarning, fileWarning},
        {"others may write the file", ownListener.port(), 0666, fileWarning, strangersWarning},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.port == strangersPort) {
            if (::geteuid() != 0) {
                continue; // only root can start another user's listener
            }
            ASSERT_TRUE(stranger.listening());
        }
        const std::string path = directory.file(c.name);
        std::ofstream(path) << "host=127.0.0.1\nport=" << c.port
                            << "\nups=zorvanta\nuser=u\npassword=p\n";
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        startDesktop(path);
        ASSERT_TRUE(waitUntil([&] { return !desktopDialogs.isEmpty(); })) << desktopLog();
        EXPECT_EQ(desktopDialogs, QStringList{QStringLiteral("COM Port")});
        EXPECT_TRUE(desktopLogged(QStringLiteral("Device(s) enumerated"))) << desktopLog();
        EXPECT_FALSE(desktop->Service().ServiceOwnsUps());
        EXPECT_EQ(desktopForm().LogM->toPlainText().count(c.warning), 1) << desktopLog();
        EXPECT_FALSE(desktopForm().LogM->toPlainText().contains(c.notSaid)) << desktopLog();
        {
            const std::lock_guard lock(desktop->UpsState().DataZRVTMutex);
            EXPECT_FALSE(desktop->UpsState().RemoteLinkActive);
        }
        desktop.reset();
        ModalDialogs::reset();
        desktopDialogs.clear();
    }
}

// The status port is checked as the NUT port is: the history login goes to no program but the
// service's own, and without one the window watches the service without its history.
TEST_F(ServiceWindowTest, TheHistoryLoginGoesOnlyToTheServicesOwnStatusPort) {
    ASSERT_TRUE(bus.isUp());
    ASSERT_TRUE(bus.startLogind("{}"));
    const QString warning = QStringLiteral("The service's status port is not held by the "
                                           "service; this program does not read the service's "
                                           "history");
    const zorvanta::testing::HeldLoopbackPort httpListener;
    const quint16 strangersPort = zorvanta::testing::FreeLoopbackPort();
    const zorvanta::testing::OrdinaryUserListener stranger(strangersPort);
    const quint16 silentPort = zorvanta::testing::FreeLoopbackPort();
    const struct {
        const char* name;
        quint16 httpPort;
        bool history;
    } cases[] = {
        {"the service listens", httpListener.port(), true},
        {"another user listens", strangersPort, false},
        {"nobody listens", silentPort, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.httpPort == strangersPort) {
            if (::geteuid() != 0) {
                continue; // only root can start another user's listener
            }
            ASSERT_TRUE(stranger.listening());
        }
        // A listener of its own each time, as nothing takes the connections from its queue.
        const zorvanta::testing::HeldLoopbackPort nutListener;
        const std::string path = directory.file(c.name);
        std::ofstream(path) << "host=127.0.0.1\nport=" << nutListener.port()
                            << "\nups=zorvanta\nuser=u\npassword=p\nhttp_port=" << c.httpPort
                            << "\nhttp_user=zorvanta-window\nhttp_password=secret\n";
        ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
        startDesktop(path);
        ASSERT_TRUE(waitUntil([&] { return desktopLogged(kServiceOwnsTheUps); })) << desktopLog();
        EXPECT_EQ(desktop->Service().ServiceHistory().has_value(), c.history);
        EXPECT_EQ(desktop->HistoryPage().ShowsServiceHistory(), c.history);
        EXPECT_EQ(desktopForm().LogM->toPlainText().count(warning), c.history ? 0 : 1)
            << desktopLog();
        desktop.reset();
        ModalDialogs::reset();
        desktopDialogs.clear();
    }
}

TEST(HeadlessRun, JournalLines) {
    const struct {
        JournalLevel level;
        QString text;
        const char* line;
    } cases[] = {
        {JournalLevel::Info, QStringLiteral("Start Monitoring"), "<6>Start Monitoring\n"},
        {JournalLevel::Error, QStringLiteral("Port 1 is in use"), "<3>Port 1 is in use\n"},
        // One entry stays one line, whatever breaks it holds.
        {JournalLevel::Notice, QStringLiteral("Megatec protocol UPS detected:\nCOM1"),
         "<5>Megatec protocol UPS detected: COM1\n"},
        {JournalLevel::Warning, QStringLiteral("a\r\nb\rc"), "<4>a b c\n"},
        {JournalLevel::Info, QString::fromUtf8("Température"), "<6>Température\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(JournalLine(c.level, c.text), QByteArray(c.line));
    }
    EXPECT_EQ(zorvanta::app::JournalLevelOf(QMessageBox::Critical), JournalLevel::Error);
    EXPECT_EQ(zorvanta::app::JournalLevelOf(QMessageBox::Warning), JournalLevel::Warning);
    EXPECT_EQ(zorvanta::app::JournalLevelOf(QMessageBox::Information), JournalLevel::Notice);
}

TEST(HeadlessRun, StoredBatteryVoltage) {
    const struct {
        const char* contents;
        std::optional<int> volts;
    } cases[] = {
        {"[Service]\nBatteryVoltage=24\n", 24},
        // A hand-written file may carry comments.
        {"; the UPS\n[Service]\n; its battery\nBatteryVoltage=48\n", 48},
        {"[Service]\nBatteryVoltage=96\n", 96},
        {"[Service]\nBatteryVoltage=12\n", 12},
        {"[Service]\nBatteryVoltage=36\n", 36},
        {"[Service]\nBatteryVoltage=30\n", std::nullopt}, // not a step of 12
        {"[Service]\nBatteryVoltage=108\n", std::nullopt},
        {"[Service]\nBatteryVoltage=0\n", std::nullopt},
        {"[Service]\nBatteryVoltage=24V\n", std::nullopt},
        {"[General]\nBatteryVoltage=24\n", std::nullopt}, // only in its group
        {"", std::nullopt},
    };
    TempDirectory directory;
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contents);
        // A file of its own for each case: QSettings keeps what it read of a file while its size
        // and time stamp stay the same, as they do for a rewrite of the same length at once.
        const std::string file = directory.file("zorvanta" + std::to_string(++number) + ".conf");
        std::ofstream(file) << c.contents;
        EXPECT_EQ(zorvanta::app::StoredBatteryVoltage(QString::fromStdString(file)), c.volts);
    }
    EXPECT_EQ(zorvanta::app::StoredBatteryVoltage(QString::fromStdString(directory.file("none"))),
              std::nullopt);
}

// The access file: beside the settings, its values as the page holds them (a server on every
// address is reached on the loopback address), 0640 whatever the umask, replaced whole.
TEST(HeadlessRun, NutAccessFile) {
    EXPECT_EQ(zorvanta::app::NutAccessFilePath(QStringLiteral("/var/lib/zorvanta/zorvanta.conf")),
              QStringLiteral("/var/lib/zorvanta/nut-credentials"));
    const struct {
        const char* listen;
        const char* host;
    } hosts[] = {{"127.0.0.1", "127.0.0.1"},
                 {"127.0.0.2", "127.0.0.2"},
                 {"0.0.0.0", "127.0.0.1"},
                 {"::", "::1"},
                 // A network address: the service listens on loopback beside it.
                 {"192.168.1.5", "127.0.0.1"},
                 {"fd00::5", "::1"}};
    for (const auto& h : hosts) {
        SCOPED_TRACE(h.listen);
        const QByteArray contents =
            zorvanta::app::NutAccessFileContents({QString::fromLatin1(h.listen),
                                                  3493,
                                                  QStringLiteral("ups"),
                                                  QStringLiteral("u1"),
                                                  QStringLiteral("p1"),
                                                  0,
                                                  {},
                                                  {}});
        EXPECT_TRUE(contents.startsWith('#'));
        EXPECT_TRUE(contents.endsWith(QByteArray("\nhost=") + h.host +
                                      "\nport=3493\nups=ups\nuser=u1\npassword=p1\n"))
            << contents.toStdString();
    }

    // The status server, for the window that shows the service's history: the desktop program
    // reads back what the service wrote.
    const struct {
        quint16 port;
        const char* user;
        const char* password;
        const char* lines;
    } servers[] = {
        {8080, "", "", "http_port=8080\n"},
        {8443, "admin", "s3cret", "http_port=8443\nhttp_user=admin\nhttp_password=s3cret\n"}};
    for (const auto& server : servers) {
        SCOPED_TRACE(server.port);
        const QByteArray contents = zorvanta::app::NutAccessFileContents(
            {QStringLiteral("0.0.0.0"), 3493, QStringLiteral("ups"), QStringLiteral("u1"),
             QStringLiteral("p1"), server.port, QString::fromLatin1(server.user),
             QString::fromLatin1(server.password)});
        EXPECT_TRUE(contents.endsWith(QByteArray("password=p1\n") + server.lines))
            << contents.toStdString();
        const auto access = zorvanta::links::ParseServiceAccess(contents);
        ASSERT_TRUE(access.Server.has_value()) << access.Problem.toStdString();
        ASSERT_TRUE(access.Http.has_value());
        EXPECT_EQ(access.Http->Port, server.port);
        EXPECT_EQ(access.Http->User, QString::fromLatin1(server.user));
        EXPECT_EQ(access.Http->Password, QString::fromLatin1(server.password));
    }

    TempDirectory directory;
    const QString path = QString::fromStdString(directory.file("nut-credentials"));
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
        SCOPED_TRACE(mask);
        const mode_t previous = ::umask(mask);
        QString error;
        const QByteArray contents = "password=" + QByteArray::number(mask) + '\n';
        EXPECT_TRUE(zorvanta::app::WriteGroupReadableFile(path, contents, error))
            << error.toStdString();
        ::umask(previous);
        struct stat status {};
        ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0640u);
        EXPECT_EQ(readFile(path.toStdString()), contents.toStdString());
        EXPECT_FALSE(QFile::exists(path + QStringLiteral(".new")));
    }
    QString error;
    EXPECT_FALSE(zorvanta::app::WriteGroupReadableFile(
        QString::fromStdString(directory.file("missing/nut-credentials")), "x", error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(HeadlessRun, GeneratedNutUserAndPassword) {
    const QString user = zorvanta::app::GenerateNutUser();
    const QString password = zorvanta::app::GenerateNutPassword();
    EXPECT_TRUE(user.startsWith(QStringLiteral("zorvanta-")));
    EXPECT_EQ(user.size(), 17);
    EXPECT_EQ(password.size(), 24);
    for (const QChar c : password + user.mid(9)) {
        EXPECT_TRUE(c.isLetterOrNumber() && c.unicode() < 0x80) << int{c.unicode()};
    }
    EXPECT_NE(zorvanta::app::GenerateNutPassword(), password);
}

// Unattended, no dialog is shown: boxes become reports, a dialog is rejected and keeps what it
// holds, a file dialog is cancelled; answers a test prepared still come first.
TEST(HeadlessRun, DialogsAnswerThemselvesUnattended) {
    ModalDialogs::reset();
    const auto resetAfter = qScopeGuard([] { ModalDialogs::reset(); });
    std::vector<std::pair<QMessageBox::Icon, QString>> reports;
    ModalDialogs::setUnattended(
        [&](QMessageBox::Icon icon, const QString& text) { reports.emplace_back(icon, text); });
    EXPECT_TRUE(ModalDialogs::unattended());

    EXPECT_EQ(ModalDialogs::message(nullptr, QMessageBox::Critical, QStringLiteral("Zorvanta"),
                                    QStringLiteral("Could not bind socket.")),
              QMessageBox::NoButton);
    ModalDialogs::notice(nullptr, QMessageBox::Warning, QStringLiteral("Zorvanta"),
                         QStringLiteral("a notice"));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0],
              std::make_pair(QMessageBox::Critical, QStringLiteral("Could not bind socket.")));
    EXPECT_EQ(reports[1], std::make_pair(QMessageBox::Warning, QStringLiteral("a notice")));
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty() ||
                std::none_of(QApplication::topLevelWidgets().cbegin(),
                             QApplication::topLevelWidgets().cend(),
                             [](const QWidget* widget) { return widget->isVisible(); }));

    QDialog dialog;
    EXPECT_EQ(ModalDialogs::exec(dialog), QDialog::Rejected);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(ModalDialogs::getOpenFileName(nullptr, QStringLiteral("Open"), QString(), QString())
                    .isEmpty());
    EXPECT_TRUE(ModalDialogs::getSaveFileName(nullptr, QStringLiteral("Save"), QString(), QString(),
                                              QString())
                    .isEmpty());

    ModalDialogs::setNextDialogAnswer([](QDialog&) { return static_cast<int>(QDialog::Accepted); });
    EXPECT_EQ(ModalDialogs::exec(dialog), QDialog::Accepted);
    ModalDialogs::setNextAnswer(QMessageBox::Ok);
    EXPECT_EQ(ModalDialogs::message(nullptr, QMessageBox::Critical, QString(), QString()),
              QMessageBox::Ok);
    EXPECT_EQ(reports.size(), 2u);

    ModalDialogs::setUnattended(nullptr);
    EXPECT_FALSE(ModalDialogs::unattended());
}

} // namespace
