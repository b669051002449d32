// The HID controllers seen from the program: the simulated bus served by a real simulator
// process, and the system's hidraw devices (none on a build machine, but the first scan and
// the hot-plug set-up run for real).

#include "HidController.h"
#include "UpsSimulatorProcess.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace zorvanta::platform {
namespace {

using namespace std::chrono_literals;
using testing::LineReader;
using testing::TempDirectory;
using testing::UpsSimulatorProcess;

constexpr int kWaitMs = 5000;
const std::string kUps = "0665:5161 UPSSIM USB UPS";
const std::string kMouse = "046D:C52B Mouse";

std::string NameOf(const std::shared_ptr<HidDevice>& device) {
    return QStringLiteral("%1:%2 ")
               .arg(device->vendorId(), 4, 16, QLatin1Char('0'))
               .arg(device->productId(), 4, 16, QLatin1Char('0'))
               .toUpper()
               .toStdString() +
           device->productName();
}

// The controller's signals in the order they came, each checked to arrive on the test's
// thread.
class EventLog {
public:
    explicit EventLog(HidController& controller)
        : changes_(&controller, &HidController::deviceChange) {
        QObject::connect(&controller, &HidController::arrival, &controller,
                         [this](const std::shared_ptr<HidDevice>& device) {
                             record("arrival " + NameOf(device));
                             devices.push_back(device);
                         });
        QObject::connect(&controller, &HidController::removal, &controller,
                         [this](const std::shared_ptr<HidDevice>& device) {
                             record("removal " + NameOf(device));
                             devices.push_back(device);
                         });
        QObject::connect(&controller, &HidController::deviceChange, &controller,
                         [this] { record("deviceChange"); });
    }

    // Waits for the next deviceChange.
    bool waitForChange() {
        ++changesAwaited_;
        while (changes_.count() < changesAwaited_ && changes_.wait(kWaitMs)) {
        }
        return changes_.count() >= changesAwaited_;
    }
    // Whether another deviceChange comes within a short while.
    bool anotherChangeComes() { return changes_.wait(300); }

    std::vector<std::string> take() { return std::exchange(events_, {}); }

    std::vector<std::shared_ptr<HidDevice>> devices; // of arrival and removal, in order

private:
    void record(std::string event) {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread()) << event;
        events_.push_back(std::move(event));
    }

    QSignalSpy changes_;
    int changesAwaited_ = 0;
    std::vector<std::string> events_;
};

std::vector<std::pair<std::string, int>> Enumerated(HidController& controller,
                                                    std::size_t stopAfter = 100) {
    std::vector<std::pair<std::string, int>> visited;
    controller.enumerate([&](const std::shared_ptr<HidDevice>& device, int index) {
        visited.emplace_back(NameOf(device), index);
        return visited.size() < stopAfter;
    });
    return visited;
}

// The simulator's control socket: one command, one answer line.
class SimulatorControl {
public:
    explicit SimulatorControl(const std::string& path)
        : fd_(zorvanta::testing::ConnectUnixSocket(path)), answers_(fd_) {}

    std::optional<std::string> command(const std::string& line) {
        const std::string framed = line + '\n';
        if (::send(fd_, framed.data(), framed.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(framed.size())) {
            return std::nullopt;
        }
        return answers_.next(std::chrono::milliseconds(kWaitMs));
    }

private:
    int fd_;
    LineReader answers_; // owns fd_
};

class HidControllerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "hid_controller_test";
        static char* argv[] = {name, nullptr};
        application_ = new QCoreApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete application_;
        application_ = nullptr;
    }

    static QCoreApplication* application_;
    TempDirectory directory_;
};

QCoreApplication* HidControllerTest::application_ = nullptr;

TEST_F(HidControllerTest, FollowsTheSimulatedDevicesAsTheyComeAndGo) {
    ASSERT_TRUE(directory_.isValid());
    const std::string bus = directory_.file("hid");
    UpsSimulatorProcess simulator({"--hid-bus", bus, "--control", directory_.file("control"),
                                   "--extra-device", "046D:C52B:Mouse", "--report-gap", "0"});
    ASSERT_TRUE(simulator.isReady());
    SimulatorControl control(directory_.file("control"));
    QString error;
    const std::unique_ptr<HidController> controller =
        createSimHidController(QString::fromStdString(bus), error);
    ASSERT_NE(controller, nullptr) << error.toStdString();
    EventLog log(*controller);

    // The first scan, once the event loop runs: both devices, then one change.
    ASSERT_TRUE(log.waitForChange());
    EXPECT_EQ(log.take(),
              (std::vector<std::string>{"arrival " + kUps, "arrival " + kMouse, "deviceChange"}));
    EXPECT_FALSE(log.anotherChangeComes());
    const std::shared_ptr<HidDevice> ups = controller->devices().at(0);
    const std::shared_ptr<HidDevice> mouse = controller->devices().at(1);
    EXPECT_EQ(log.devices, (std::vector{ups, mouse}));

    EXPECT_EQ(Enumerated(*controller),
              (std::vector<std::pair<std::string, int>>{{kUps, 0}, {kMouse, 1}}));
    EXPECT_EQ(Enumerated(*controller, 1), (std::vector<std::pair<std::string, int>>{{kUps, 0}}));

    // A device is claimed once; the claimed one is live.
    ASSERT_EQ(controller->claim(0), ups);
    EXPECT_TRUE(ups->isClaimed());
    EXPECT_EQ(controller->claim(0), nullptr);
    EXPECT_EQ(controller->claim(2), nullptr);
    EXPECT_EQ(controller->claim(-1), nullptr);
    ASSERT_TRUE(ups->openForWriting());
    ASSERT_TRUE(ups->openForReading());
    ASSERT_TRUE(ups->writeReport(HidReport{0, 'Q', '1', '\r'}));
    std::array<std::uint8_t, 64> reply{};
    ASSERT_GE(ReadInputReports(*ups, reply), kHidReportSize);
    EXPECT_EQ(reply[0], 0);
    EXPECT_EQ(reply[1], '(');

    // The claimed UPS goes away: it stays listed, claimed and not plugged in, and is no
    // longer enumerated or claimable.
    EXPECT_EQ(control.command("hid unplug"), "OK");
    ASSERT_TRUE(log.waitForChange());
    EXPECT_EQ(log.take(), (std::vector<std::string>{"removal " + kUps, "deviceChange"}));
    EXPECT_EQ(log.devices.back(), ups);
    EXPECT_FALSE(ups->isPluggedIn());
    EXPECT_TRUE(ups->isClaimed());
    EXPECT_EQ(controller->devices(), (std::vector{ups, mouse}));
    EXPECT_EQ(Enumerated(*controller), (std::vector<std::pair<std::string, int>>{{kMouse, 1}}));
    EXPECT_EQ(controller->claim(0), nullptr);

    // It comes back as a new device at the end of the list.
    EXPECT_EQ(control.command("hid plug"), "OK");
    ASSERT_TRUE(log.waitForChange());
    EXPECT_EQ(log.take(), (std::vector<std::string>{"arrival " + kUps, "deviceChange"}));
    const std::shared_ptr<HidDevice> replugged = log.devices.back();
    EXPECT_NE(replugged, ups);
    EXPECT_TRUE(replugged->isPluggedIn());
    EXPECT_EQ(controller->devices(), (std::vector{ups, mouse, replugged}));
    EXPECT_EQ(Enumerated(*controller),
              (std::vector<std::pair<std::string, int>>{{kMouse, 1}, {kUps, 2}}));

    // Returning the gone UPS forgets it.
    controller->returnDevice(ups);
    EXPECT_FALSE(ups->isClaimed());
    EXPECT_EQ(controller->devices(), (std::vector{mouse, replugged}));

    // The other device going away touches only that device; unclaimed, it is forgotten at once.
    ASSERT_EQ(controller->claim(1), replugged);
    EXPECT_EQ(control.command("hid unplug 2"), "OK");
    ASSERT_TRUE(log.waitForChange());
    EXPECT_EQ(log.take(), (std::vector<std::string>{"removal " + kMouse, "deviceChange"}));
    EXPECT_FALSE(mouse->isPluggedIn());
    EXPECT_EQ(controller->devices(), (std::vector{replugged}));
    EXPECT_TRUE(replugged->isPluggedIn());
    EXPECT_TRUE(replugged->isClaimed());
    controller->returnDevice(replugged);
    EXPECT_EQ(controller->devices(), (std::vector{replugged}));
    EXPECT_EQ(controller->claim(0), replugged);
}

TEST_F(HidControllerTest, ASimulatedBusThatCannotBeReachedGivesNoController) {
    QString error;
    EXPECT_EQ(createSimHidController(QString::fromStdString(directory_.file("nobody")), error),
              nullptr);
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(HidControllerTest, TheSystemControllerReportsItsFirstScanAndOnlyChangesAfterwards) {
    const std::unique_ptr<HidController> controller = createSystemHidController();
    EventLog log(*controller);
    ASSERT_TRUE(log.waitForChange());
    std::vector<std::string> expected;
    for (const std::shared_ptr<HidDevice>& device : controller->devices()) {
        expected.push_back("arrival " + NameOf(device));
    }
    expected.push_back("deviceChange");
    EXPECT_EQ(log.take(), expected);

    // Nothing was plugged in or out since: a rescan raises nothing.
    controller->rescan();
    EXPECT_EQ(log.take(), std::vector<std::string>{});
}

} // namespace
} // namespace zorvanta::platform
