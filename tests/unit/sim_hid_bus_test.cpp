// The program's end of the simulated HID bus against a bus served by the test itself, which
// can send what the simulator never would.

#include "UpsSimulatorProcess.h"
#include "sim/SimHidBus.h"

#include <algorithm>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <variant>

using namespace std::chrono_literals;
using zorvanta::platform::HidDevice;
using zorvanta::platform::HidReport;
using zorvanta::platform::kHidReportSize;
using zorvanta::platform::SimHidBus;
using zorvanta::testing::HexOf;
using zorvanta::testing::LineReader;
using zorvanta::testing::TempDirectory;

namespace {

constexpr auto kWait = 5s;

// The simulator's end: a listening UNIX socket in a temporary directory, one client.
class BusServer {
public:
    BusServer() {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path().copy(address.sun_path, sizeof address.sun_path - 1);
        if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 1) != 0) {
            ::close(listener_);
            listener_ = -1;
        }
    }
    ~BusServer() {
        for (const int fd : {client_, listener_}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    BusServer(const BusServer&) = delete;
    BusServer& operator=(const BusServer&) = delete;

    std::string path() const { return directory_.file("bus"); }
    bool isListening() const { return listener_ >= 0; }

    bool acceptClient() {
        pollfd entry{.fd = listener_, .events = POLLIN, .revents = 0};
        if (::poll(&entry, 1, static_cast<int>(std::chrono::milliseconds(kWait).count())) != 1) {
            return false;
        }
        client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client_ >= 0) {
            lines_.emplace(::dup(client_));
        }
        return client_ >= 0;
    }

    void send(std::string_view text) {
        std::size_t sent = 0;
        while (sent < text.size()) {
            const ssize_t count =
                ::send(client_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            ASSERT_GT(count, 0);
            sent += static_cast<std::size_t>(count);
        }
    }
    void sendLine(std::string_view line) { send(std::string(line) + '\n'); }

    std::optional<std::string> nextLine() { return lines_->next(kWait); }

    // The simulator ends: the program reads the end of the stream.
    void hangUp() { ::shutdown(client_, SHUT_RDWR); }

private:
    TempDirectory directory_;
    int listener_ = -1;
    int client_ = -1;
    std::optional<LineReader> lines_;
};

// Arrivals and removals as "+name" and "-name" (the product name), in the order the bus
// reported them on its reader thread.
class DeviceEvents {
public:
    SimHidBus::Listener listener() {
        return {.arrival = [this](const std::shared_ptr<HidDevice>& device) { note('+', *device); },
                .removal =
                    [this](const std::shared_ptr<HidDevice>& device) {
                        note('-', *device);
                    }};
    }

    // Waits until `event` has been noted; the events so far.
    std::vector<std::string> waitFor(const std::string& event) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kWait, [&] {
            return std::find(events_.begin(), events_.end(), event) != events_.end();
        });
        return events_;
    }

    std::vector<std::string> events() {
        const std::lock_guard lock(mutex_);
        return events_;
    }

private:
    void note(char kind, const HidDevice& device) {
        const std::lock_guard lock(mutex_);
        events_.push_back(kind + device.productName());
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
};

HidReport inputReport(std::string_view data) {
    HidReport report{};
    std::copy(data.begin(), data.end(), report.begin() + 1);
    return report;
}

class SimHidBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.isListening());
        auto connected = SimHidBus::connect(server.path(), events.listener());
        ASSERT_TRUE(connected.bus) << connected.error;
        bus = std::move(connected.bus);
        ASSERT_TRUE(server.acceptClient());
    }

    // Plugs in a device named `name` and waits until the bus has it.
    std::shared_ptr<HidDevice> plugIn(const std::string& id, const std::string& name) {
        server.sendLine("ADD " + id + " 0665 5161 " + HexOf(name));
        events.waitFor('+' + name);
        for (const auto& device : bus->devices()) {
            if (device->productName() == name) {
                return device;
            }
        }
        return nullptr;
    }

    // Every line sent before has been handled once a device plugged in after them arrives.
    void waitUntilHandled() {
        const std::string marker = "marker" + std::to_string(++markers);
        ASSERT_TRUE(plugIn("9" + std::to_string(markers), marker));
    }

    // The next queued report, or what readReport returned when there was none.
    std::variant<HidReport, int> takeQueued(HidDevice& device) {
        HidReport report{};
        const int count = device.readReport(report, 0ms);
        if (count != static_cast<int>(kHidReportSize)) {
            return count;
        }
        return report;
    }

    // A read on another thread that would wait far longer than any test; returns once that
    // thread is about to read.
    static std::future<int> startLongRead(HidDevice& device) {
        std::promise<void> started;
        auto reading = started.get_future();
        auto read =
            std::async(std::launch::async, [&device, started = std::move(started)]() mutable {
                HidReport report{};
                started.set_value();
                return device.readReport(report, 4 * kWait);
            });
        reading.wait();
        return read;
    }

    BusServer server;
    DeviceEvents events; // outlives the bus, whose reader thread reports to it
    std::unique_ptr<SimHidBus> bus;
    int markers = 0;
};

TEST_F(SimHidBusTest, DevicesArriveWithTheirIdsAndOutputReportsGoOutAsLines) {
    server.sendLine("ADD 1 0665 5161 " + HexOf("UPSSIM USB UPS"));
    server.sendLine("ADD 2 046D C52B -");
    ASSERT_EQ(events.waitFor("+"), (std::vector<std::string>{"+UPSSIM USB UPS", "+"}));

    const auto devices = bus->devices();
    ASSERT_EQ(devices.size(), 2U);
    EXPECT_EQ(devices[0]->vendorId(), 0x0665);
    EXPECT_EQ(devices[0]->productId(), 0x5161);
    EXPECT_EQ(devices[1]->vendorId(), 0x046D);
    EXPECT_EQ(devices[1]->productId(), 0xC52B);
    EXPECT_EQ(devices[1]->productName(), "");

    HidDevice& ups = *devices[0];
    EXPECT_FALSE(ups.openForWriting()) << "not claimed yet";
    ASSERT_TRUE(ups.claim());
    ASSERT_TRUE(ups.openForWriting());
    EXPECT_TRUE(ups.writeReport({0x00, 0x51, 0x31, 0x0D, 0, 0, 0, 0, 0}));
    EXPECT_EQ(server.nextLine(), "OUT 1 0051310D0000000000");
}

TEST_F(SimHidBusTest, MalformedLinesAreIgnored) {
    const auto ups = plugIn("1", "UPS");
    ASSERT_TRUE(ups);
    ASSERT_TRUE(ups->claim());
    ASSERT_TRUE(ups->openForReading());

    const std::string malformed[] = {
        "ADD 3 0665 5161 4G",       // bad hex in the product
        "ADD 3 0665 5161 414",      // odd number of hex digits
        "ADD 3 665 5161 -",         // vendor id of three digits
        "ADD 3 0665 51G1 -",        // bad product id
        "ADD 3 0665 5161",          // a field missing
        "ADD 1 0665 5161 - more",   // a field too many
        "IN 7 0102030405060708",    // no such device
        "IN 1 01020304050607",      // 7 data bytes
        "IN 1 010203040506070809",  // 9 data bytes
        "IN 1 0102030405060G08",    // bad hex
        "IN 1 -102030405060708",    // a sign is not a hex digit
        "IN 1",                     // no data
        "REMOVE",                   // no id
        "REMOVE 1 1",               // a field too many
        "OUT 1 0051310D0000000000", // the program's own message
        "HELLO",                    // no such message
        "",                         // an empty line
        std::string(200000, 'A'),   // far longer than any message
        // Too long to keep whole: what arrives after the part that was dropped is still the
        // same line, not a "REMOVE 1" of its own.
        std::string(70000, 'A') + std::string(70000, ' ') + "REMOVE 1",
    };
    for (const std::string& line : malformed) {
        server.sendLine(line);
    }
    waitUntilHandled();

    EXPECT_EQ(events.events(), (std::vector<std::string>{"+UPS", "+marker1"}));
    ASSERT_EQ(bus->devices().size(), 2U);
    EXPECT_EQ(bus->devices()[0], ups);
    EXPECT_TRUE(ups->isPluggedIn());
    EXPECT_EQ(takeQueued(*ups), (std::variant<HidReport, int>(0)));

    // The bus still works.
    server.sendLine("IN 1 283232382E302032");
    waitUntilHandled();
    EXPECT_EQ(takeQueued(*ups), (std::variant<HidReport, int>(inputReport("(228.0 2"))));
}

TEST_F(SimHidBusTest, InputQueuesOnlyWhileClaimedKeepingTheNewestReports) {
    const auto ups = plugIn("1", "UPS");
    ASSERT_TRUE(ups);
    const auto deliver = [&](std::initializer_list<std::string_view> reports) {
        for (const std::string_view data : reports) {
            server.sendLine("IN 1 " + HexOf(data));
        }
        waitUntilHandled();
    };
    using Read = std::variant<HidReport, int>;

    deliver({"before.."});
    ASSERT_TRUE(ups->claim());
    ASSERT_TRUE(ups->openForReading());
    EXPECT_EQ(takeQueued(*ups), Read(0)) << "input from before the claim";

    deliver({"report 1", "report 2", "report 3", "report 4", "report 5"});
    ups->setInputQueueLength(2);
    EXPECT_EQ(takeQueued(*ups), Read(inputReport("report 4")));
    EXPECT_EQ(takeQueued(*ups), Read(inputReport("report 5")));
    EXPECT_EQ(takeQueued(*ups), Read(0));
    deliver({"report 6", "report 7", "report 8"});
    EXPECT_EQ(takeQueued(*ups), Read(inputReport("report 7"))) << "the length holds on";
    EXPECT_EQ(takeQueued(*ups), Read(inputReport("report 8")));
    EXPECT_EQ(takeQueued(*ups), Read(0));

    deliver({"stale 1.", "stale 2."});
    ups->discardInput();
    EXPECT_EQ(takeQueued(*ups), Read(0));

    deliver({"unclaim."});
    ups->unclaim();
    deliver({"unheld.."});
    ASSERT_TRUE(ups->claim());
    ASSERT_TRUE(ups->openForReading());
    EXPECT_EQ(takeQueued(*ups), Read(0)) << "input of an earlier claim, or while not held";
}

TEST_F(SimHidBusTest, RemoveWakesAWaitingReadWhichFails) {
    const auto ups = plugIn("1", "UPS");
    ASSERT_TRUE(ups);
    ASSERT_TRUE(ups->claim());
    ASSERT_TRUE(ups->openForReading());

    auto read = startLongRead(*ups);
    server.sendLine("REMOVE 1");

    ASSERT_EQ(read.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(read.get(), -1);
    EXPECT_FALSE(ups->isPluggedIn());
    EXPECT_EQ(events.waitFor("-UPS"), (std::vector<std::string>{"+UPS", "-UPS"}));
    EXPECT_TRUE(bus->devices().empty());
}

// A driver's I/O error: the waiting read and every read after it fail, queued input is lost,
// and the device works again once opened for reading again; it stays plugged in.
TEST_F(SimHidBusTest, AFailedReadLastsUntilTheDeviceIsOpenedAgain) {
    const auto ups = plugIn("1", "UPS");
    ASSERT_TRUE(ups);
    ASSERT_TRUE(ups->claim());
    ASSERT_TRUE(ups->openForReading());

    auto read = startLongRead(*ups);
    server.sendLine("FAIL 1");
    ASSERT_EQ(read.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(read.get(), -1);
    server.sendLine("IN 1 " + HexOf(std::string_view("lost....")));
    waitUntilHandled();
    using Read = std::variant<HidReport, int>;
    EXPECT_EQ(takeQueued(*ups), Read(-1));
    EXPECT_TRUE(ups->isPluggedIn());

    ASSERT_TRUE(ups->openForReading());
    server.sendLine("IN 1 " + HexOf(std::string_view("again...")));
    waitUntilHandled();
    EXPECT_EQ(takeQueued(*ups), Read(inputReport("again...")));
}

enum class BusEnd { SimulatorHangsUp, ProgramDestroysTheBus };

class SimHidBusEndTest : public SimHidBusTest, public ::testing::WithParamInterface<BusEnd> {};

// Arrivals and removals reach the listener in the order they happened; when the bus goes
// away every device still plugged in is removed, in the order they arrived. A device that its
// user keeps then fails cleanly, also once the bus object itself is gone.
TEST_P(SimHidBusEndTest, EveryDeviceIsUnpluggedInArrivalOrderAndAKeptDeviceFailsCleanly) {
    const auto first = plugIn("1", "A");
    ASSERT_TRUE(first);
    ASSERT_TRUE(plugIn("2", "B"));
    ASSERT_TRUE(plugIn("3", "C"));
    server.sendLine("REMOVE 2");
    events.waitFor("-B");
    // The same id again: the device it names now is a new one.
    const auto kept = plugIn("1", "A2");
    ASSERT_TRUE(kept);
    EXPECT_FALSE(first->isPluggedIn());
    ASSERT_TRUE(kept->claim());
    ASSERT_TRUE(kept->openForWriting());
    ASSERT_TRUE(kept->openForReading());
    auto read = startLongRead(*kept);

    if (GetParam() == BusEnd::SimulatorHangsUp) {
        server.hangUp();
        events.waitFor("-A2");
        EXPECT_TRUE(bus->devices().empty());
    } else {
        bus.reset();
    }

    EXPECT_EQ(events.events(),
              (std::vector<std::string>{"+A", "+B", "+C", "-B", "-A", "+A2", "-C", "-A2"}));
    ASSERT_EQ(read.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(read.get(), -1);
    EXPECT_FALSE(kept->isPluggedIn());
    EXPECT_FALSE(kept->writeReport({0x00, 0x51, 0x31, 0x0D, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(kept->lastError().empty());
    HidReport report{};
    EXPECT_EQ(kept->readReport(report, 0ms), -1);
    EXPECT_FALSE(kept->claim());
    EXPECT_FALSE(kept->openForWriting());
}

INSTANTIATE_TEST_SUITE_P(Ends, SimHidBusEndTest,
                         ::testing::Values(BusEnd::SimulatorHangsUp, BusEnd::ProgramDestroysTheBus),
                         [](const ::testing::TestParamInfo<BusEnd>& end) {
                             return end.param == BusEnd::SimulatorHangsUp
                                        ? std::string("SimulatorHangsUp")
                                        : std::string("ProgramDestroysTheBus");
                         });

} // namespace
