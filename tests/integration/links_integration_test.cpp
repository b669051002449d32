// The serial link and the command exchange against the UPS simulator: over a pseudo-terminal
// standing for COM3, and over the simulated HID bus.

#include "CommandExchange.h"
#include "Replies.h"
#include "SerialLink.h"
#include "UpsSimulatorProcess.h"
#include "sim/SimHidBus.h"

#include <QFile>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <termios.h>
#include <unistd.h>

using namespace std::chrono_literals;
using zorvanta::links::ComPortChooser;
using zorvanta::links::ExchangeCommand;
using zorvanta::links::SerialLink;
using zorvanta::links::SerialLinkSettings;
using zorvanta::monitoring::SharedUpsState;
using zorvanta::platform::HidDevice;
using zorvanta::platform::SimHidBus;
using zorvanta::platform::SystemSleeper;
using zorvanta::testing::TempDirectory;
using zorvanta::testing::UpsSimulatorProcess;

namespace {

using SteadyClock = std::chrono::steady_clock;

using zorvanta::testing::HidReplyForm;
using zorvanta::testing::kStatusReply;

// Stands in for the user's port dialog: it records each list it is shown and returns the prepared
// answer. Without an answer it returns nothing, which acts as a cancelled dialog.
class AnsweringChooser final : public ComPortChooser {
public:
    std::optional<Choice> choose(const QStringList& portNames) override {
        shown.push_back(portNames);
        return answer;
    }
    std::optional<Choice> answer;
    std::vector<QStringList> shown;
};

// The simulator is declared after the directory and therefore destroyed first, so files it uses
// there are not removed under it.
class LinksIntegrationTest : public ::testing::Test {
protected:
    std::string exchange(std::string_view command) {
        // The state's mutex is held for the whole exchange, as around the calls of OpenComPort in
        // these tests. ExchangeCommand gets the state with the lock already taken, so the callback
        // must not lock it again.
        const std::lock_guard lock(state.DataZRVTMutex);
        return ExchangeCommand(state, command, sleeper,
                               [this](const QString& message) { logLines.push_back(message); });
    }

    TempDirectory directory;
    std::unique_ptr<UpsSimulatorProcess> simulator;
    SharedUpsState state;
    SystemSleeper sleeper;
    std::vector<QString> logLines;
};

class SerialLinkIntegrationTest : public LinksIntegrationTest {
protected:
    // The simulator's pseudo-terminal is COM3; COM2 is a plain file, which is no terminal;
    // no other port exists.
    void startOnCom3(std::vector<std::string> options = {}) {
        ASSERT_TRUE(directory.isValid());
        // The mode comes first and the options of the single test follow it.
        options.insert(options.begin(), "--pty");
        simulator = std::make_unique<UpsSimulatorProcess>(std::move(options));
        ASSERT_TRUE(simulator->isReady());
        QFile plainFile(QString::fromStdString(directory.file("not-a-tty")));
        ASSERT_TRUE(plainFile.open(QIODevice::WriteOnly));
        const QString com2 = plainFile.fileName();
        const QString com3 = QString::fromStdString(simulator->ptyPath());
        link = std::make_unique<SerialLink>(
            state, settings, chooser,
            [com2, com3](int number) {
                // An empty path means that there is no port with this number.
                return number == 2 ? com2 : number == 3 ? com3 : QString();
            },
            sleeper);
        // Has to be set before OpenComPort, which asks the chooser while it runs.
        chooser.answer = ComPortChooser::Choice{QStringLiteral("COM3"), true, false};
        const std::lock_guard lock(state.DataZRVTMutex);
        ASSERT_TRUE(link->OpenComPort());
        // Set by hand after the port is open, so that the following exchanges go over the serial
        // link.
        state.ComLinkActive = true;
    }

    SerialLinkSettings settings;
    AnsweringChooser chooser;
    // Declared after the settings and the chooser it was given, so it is destroyed before them.
    std::unique_ptr<SerialLink> link;
};

// Listing the ports opens none of them: a terminal behind COM1, set up by another program,
// keeps its line settings; what is no terminal (COM2 = /dev/null, COM3 = a plain file) or not
// there (COM4) is not listed.
TEST_F(LinksIntegrationTest, ListingThePortsLeavesThemAsTheyWere) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const QString com1 = QString::fromLocal8Bit(::ptsname(master));
    // This descriptor plays the other program. It stays open through the listing, so its settings
    // can be read again afterwards.
    const int other = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    termios settings{};
    ASSERT_EQ(::tcgetattr(other, &settings), 0);
    // Line editing, echo, seven data bits and parity are far from what a raw serial link would
    // set, so a port that was opened and configured would show a difference.
    settings.c_lflag |= ICANON | ECHO | ISIG;
    settings.c_iflag |= ICRNL | IXON;
    // The character size is a field of several bits, so the old value is masked out before CS7
    // goes in; a plain OR could leave a mixture.
    settings.c_cflag = (settings.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS7 | PARENB | CRTSCTS;
    ASSERT_EQ(::cfsetspeed(&settings, B9600), 0);
    ASSERT_EQ(::tcsetattr(other, TCSANOW, &settings), 0);
    termios before{};
    // Read back instead of reusing settings, because tcsetattr reports success even when the
    // terminal took over only some of the requested values.
    ASSERT_EQ(::tcgetattr(other, &before), 0);

    QFile plainFile(QString::fromStdString(directory.file("not-a-tty")));
    ASSERT_TRUE(plainFile.open(QIODevice::WriteOnly));
    const QString com3 = plainFile.fileName();
    SerialLinkSettings linkSettings;
    AnsweringChooser cancelling;
    SerialLink link(
        state, linkSettings, cancelling,
        [&](int number) {
            switch (number) {
            case 1:
                return com1;
            case 2:
                return QStringLiteral("/dev/null");
            case 3:
                return com3;
            case 4:
                return QString::fromStdString(directory.file("no-such-port"));
            default:
                return QString();
            }
        },
        sleeper);
    {
        const std::lock_guard lock(state.DataZRVTMutex);
        // The chooser has no answer, so opening ends after the list was shown, without any port
        // being chosen.
        EXPECT_FALSE(link.OpenComPort());
    }

    // Exactly one list with one entry: the chooser was asked once, and the other three paths were
    // sorted out before.
    EXPECT_EQ(cancelling.shown, (std::vector{QStringList{QStringLiteral("COM1")}}));
    termios after{};
    ASSERT_EQ(::tcgetattr(other, &after), 0);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
    EXPECT_EQ(::cfgetispeed(&after), ::cfgetispeed(&before));
    ::close(other);
    ::close(master);
}

TEST_F(SerialLinkIntegrationTest, ChosenPortAnswersTheStatusQuery) {
    startOnCom3();
    // The list holds only COM3, so the plain file behind COM2 was left out although its path
    // exists.
    EXPECT_EQ(chooser.shown, (std::vector{QStringList{QStringLiteral("COM3")}}));
    EXPECT_EQ(settings.ComPortNumber, 3);

    EXPECT_EQ(exchange("Q1\r"), kStatusReply);
    // The simulator logs the bytes it received in hexadecimal: Q is 51, 1 is 31 and the carriage
    // return 0D.
    EXPECT_TRUE(simulator->waitFor("RECV 51310D"));
    EXPECT_TRUE(logLines.empty());
}

TEST_F(SerialLinkIntegrationTest, RefusedCommandComesBackAsItsEcho) {
    // Tells the simulator to refuse T; the exchange hands the echoed command back as an ordinary
    // reply, so a caller knows a refusal by comparing the two.
    startOnCom3({"--reject", "T"});

    EXPECT_EQ(exchange("T\r"), "T\r");
}

TEST_F(SerialLinkIntegrationTest, ShutDownReleasesThePortForTheNextOpen) {
    startOnCom3();
    // Held exclusively while open.
    EXPECT_FALSE(zorvanta::platform::openSerialPort(simulator->ptyPath()).port);

    link->CloseComPort();

    EXPECT_FALSE(state.ComHandle);
    // The port opened here belongs to a temporary and is given up at the end of the statement.
    EXPECT_TRUE(zorvanta::platform::openSerialPort(simulator->ptyPath()).port);
}

class HidExchangeIntegrationTest : public LinksIntegrationTest {
protected:
    // Joins the simulator's HID bus and claims the UPS, as HID discovery does.
    void startOnHidBus(std::vector<std::string> options = {}) {
        ASSERT_TRUE(directory.isValid());
        options.insert(options.begin(), {"--hid-bus", directory.file("hid")});
        simulator = std::make_unique<UpsSimulatorProcess>(std::move(options));
        ASSERT_TRUE(simulator->isReady());
        auto connected = SimHidBus::connect(
            directory.file("hid"),
            {.arrival = [this](const std::shared_ptr<HidDevice>& device) { noteArrival(device); },
             .removal = {}});
        ASSERT_TRUE(connected.bus) << connected.error;
        // Moved into the fixture, because the bus has to stay connected after this function
        // returns.
        bus = std::move(connected.bus);
        std::unique_lock lock(arrivalMutex);
        // The predicate is tested before the first wait, so a device that arrived before this line
        // is not missed. If none comes within kWait the test stops here.
        ASSERT_TRUE(
            arrived.wait_for(lock, UpsSimulatorProcess::kWait, [&] { return ups != nullptr; }));
        ASSERT_TRUE(ups->claim());
        // Only a claimed device is entered in the shared state, from which the exchange takes the
        // link to use.
        state.UsbLinkActive = true;
        state.CurrentHidDevice = ups;
    }

    void noteArrival(const std::shared_ptr<HidDevice>& device) {
        const std::lock_guard lock(arrivalMutex);
        // Devices with other ids are ignored, so the waiting test wakes only for the UPS.
        if (device->vendorId() == 0x0665 && device->productId() == 0x5161) {
            ups = device;
            arrived.notify_all();
        }
    }

    std::mutex arrivalMutex;
    std::condition_variable arrived;
    std::shared_ptr<HidDevice> ups;
    // Declared last and so destroyed first, while the mutex, the condition variable and the device
    // that its callback uses still exist.
    std::unique_ptr<SimHidBus> bus;
};

TEST_F(HidExchangeIntegrationTest, StatusQueryGivesTheReportsWithTheirNumbersBetween) {
    startOnHidBus();

    // Over HID the reply is expected in the form HidReplyForm makes of the same status text, while
    // the serial test gets the plain text.
    EXPECT_EQ(exchange("Q1\r"), HidReplyForm(kStatusReply));
    EXPECT_TRUE(simulator->waitFor("RECV 51310D"));
    EXPECT_TRUE(logLines.empty());
}

TEST_F(HidExchangeIntegrationTest, DeviceVanishingMidReplyEndsTheExchangeWithWhatCame) {
    startOnHidBus({"--mode", "vanish"});

    const auto began = SteadyClock::now();
    const std::string reply = exchange("Q1\r");
    const auto took = SteadyClock::now() - began;

    // The first half of the reply comes, then the device is gone: the exchange hands back the
    // reports read before that, or nothing, and ends after its own waits.
    const std::string firstHalf = HidReplyForm(kStatusReply.substr(0, kStatusReply.size() / 2));
    // Compares with a beginning of equal length, so a shorter reply passes and an empty one too. A
    // reply longer than the first half fails, since substr cannot return more than there is.
    EXPECT_EQ(reply, firstHalf.substr(0, reply.size()));
    EXPECT_LT(took, 3s);
    EXPECT_TRUE(simulator->waitFor("RECV 51310D"));
    // How far the exchange gets before the device goes is a matter of timing, so no line is
    // required; a line that does come must be one of these two failures.
    for (const QString& line : logLines) {
        EXPECT_TRUE(line.startsWith(QStringLiteral("OpenFileEx failed! ")) ||
                    line.startsWith(QStringLiteral("CancelIO failed! ")))
            << line.toStdString();
    }

    // Gone for good: the next exchange does not touch the device.
    ASSERT_FALSE(ups->isPluggedIn());
    // The state still points to the device, so the empty reply has to come from the exchange
    // noticing that it is unplugged.
    EXPECT_EQ(exchange("Q1\r"), "");
}

} // namespace
