// The pure parts of the hidraw device layer: framing of input reports, the queue of input
// reports, the texts hidapi hands out; a device path that cannot be opened; the device list
// built from hidapi's enumeration.
#include "HidInputQueue.h"
#include "linux/HidapiController.h"
#include "linux/HidapiDevice.h"

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace zorvanta::platform {
namespace {

using namespace std::chrono_literals;

// Byte 0 is the report number and stays 0; the marker in the first data byte tells the reports
// apart.
HidReport ReportNumbered(std::uint8_t marker) {
    HidReport report{};
    report[1] = marker;
    return report;
}

struct ReadCase {
    const char* name;
    std::vector<std::uint8_t> buffer;
    // What the read call returned: the number of bytes read, 0 when the time ran out, or a
    // negative value on failure.
    int result;
    std::optional<HidReport> expected;
};

TEST(InputReportFromRead, PutsTheReportNumberBackAndKeepsEightDataBytes) {
    const std::vector<ReadCase> cases = {
        {"eight data bytes",
         {'(', '2', '2', '8', '.', '0', ' ', '2'},
         8,
         HidReport{0, '(', '2', '2', '8', '.', '0', ' ', '2'}},
        {"zero bytes inside the data stay",
         {'0', '1', 0x0D, 0, 0, 0, 0, 0},
         8,
         HidReport{0, '0', '1', 0x0D, 0, 0, 0, 0, 0}},
        {"a short report is padded",
         {'#', '2', '2', 0xFF, 0xFF},
         3,
         HidReport{0, '#', '2', '2', 0, 0, 0, 0, 0}},
        {"a longer report is cut",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
         10,
         HidReport{0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"a result beyond the buffer reads only the buffer",
         {1, 2},
         8,
         HidReport{0, 1, 2, 0, 0, 0, 0, 0, 0}},
        {"nothing within the time limit", {1, 2, 3, 4, 5, 6, 7, 8}, 0, std::nullopt},
        {"a failed read", {1, 2, 3, 4, 5, 6, 7, 8}, -1, std::nullopt},
    };
    // The result, not the buffer's size, says how much is valid. With a result of 3 the two 0xFF
    // bytes left in the buffer become zeros, and with 0 or -1 the eight bytes there are ignored. A
    // result larger than the buffer is limited to the buffer's size.
    for (const ReadCase& test : cases) {
        EXPECT_EQ(InputReportFromRead(test.buffer, test.result), test.expected) << test.name;
    }
}

TEST(Utf8FromWide, ConvertsProductStringsWithTheirNonAsciiCharacters) {
    EXPECT_EQ(Utf8FromWide(L"UPSSIM USB UPS"), "UPSSIM USB UPS");
    // The expected text is split before the "e" because that letter is a hexadecimal digit and
    // would otherwise become part of the escape \x9F. The "B" further down is set apart for the
    // same reason.
    EXPECT_EQ(Utf8FromWide(L"Stromversorgung Größe 650 – 電源"),
              "Stromversorgung Gr\xC3\xB6\xC3\x9F"
              "e 650 \xE2\x80\x93 \xE9\x9B\xBB\xE6\xBA\x90");
    EXPECT_EQ(Utf8FromWide(L"\U0001F50B UPS"), "\xF0\x9F\x94\x8B UPS"); // outside the BMP
    EXPECT_EQ(Utf8FromWide(L""), "");
    EXPECT_EQ(Utf8FromWide(nullptr), "");
    // 0x110000 lies just above the last Unicode code point, and 0xD800 is half of a surrogate
    // pair. Each becomes the replacement character U+FFFD, EF BF BD in UTF-8, and the letters
    // around them survive.
    const wchar_t notACharacter[] = {L'A', static_cast<wchar_t>(0x110000), L'B',
                                     static_cast<wchar_t>(0xD800), 0};
    EXPECT_EQ(Utf8FromWide(notACharacter), "A\xEF\xBF\xBD"
                                           "B\xEF\xBF\xBD");
}

TEST(HidInputQueue, KeepsTheNewestReportsInArrivalOrder) {
    // With room for three, pushing 1 to 5 drops 1 and 2, so the first report out is 3.
    HidInputQueue queue(3);
    for (std::uint8_t marker = 1; marker <= 5; ++marker) {
        queue.push(ReportNumbered(marker));
    }
    EXPECT_EQ(queue.size(), 3U);
    EXPECT_EQ(queue.pop(0ms), ReportNumbered(3));

    // Shrinking drops the oldest of those still queued; growing keeps more from then on.
    queue.push(ReportNumbered(6));
    // The queue holds 4, 5 and 6 at this point; with room for one, only 6 remains.
    queue.setCapacity(1);
    EXPECT_EQ(queue.size(), 1U);
    queue.setCapacity(0); // at least one report is always kept
    // A capacity of 0 counts as 1, so 7 takes the place of 6 instead of being refused.
    queue.push(ReportNumbered(7));
    EXPECT_EQ(queue.pop(0ms), ReportNumbered(7));
    queue.setCapacity(4);
    // Five reports for four places: 8 is dropped, and 9 to 12 come out in order.
    for (std::uint8_t marker = 8; marker <= 12; ++marker) {
        queue.push(ReportNumbered(marker));
    }
    std::vector<HidReport> taken;
    // With a limit of 0 ms pop() does not wait; an empty queue gives no value, which ends the
    // loop.
    while (const auto report = queue.pop(0ms)) {
        taken.push_back(*report);
    }
    EXPECT_EQ(taken, (std::vector<HidReport>{ReportNumbered(9), ReportNumbered(10),
                                             ReportNumbered(11), ReportNumbered(12)}));
}

TEST(HidInputQueue, DiscardEmptiesItAndAnEmptyQueueTimesOut) {
    HidInputQueue queue;
    queue.push(ReportNumbered(1));
    queue.push(ReportNumbered(2));
    queue.clear();
    EXPECT_EQ(queue.size(), 0U);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(queue.pop(30ms), std::nullopt);
    // Only the lower bound is checked, as a busy machine may wake the thread later than 30 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

TEST(HidInputQueue, AWaitingReadEndsWithAReportOrAnInterruption) {
    HidInputQueue queue;
    // The push may come before or during the wait, and pop() must return the report in both cases.
    std::thread receiver([&] { queue.push(ReportNumbered(42)); });
    EXPECT_EQ(queue.pop(5000ms), ReportNumbered(42));
    receiver.join();

    // A cancelled read ends long before its time limit, and leaves no report behind.
    std::atomic<bool> ended = false;
    // Starts out holding a report, so that the empty value checked below can only come from pop().
    std::optional<HidReport> cancelled = ReportNumbered(0);
    const auto start = std::chrono::steady_clock::now();
    std::thread reader([&] {
        cancelled = queue.pop(5000ms);
        ended = true;
    });
    while (!ended) {
        queue.interrupt(); // one sent before the wait begins is not for this wait
        std::this_thread::yield();
    }
    // The reader thread writes cancelled, which is not atomic, so it is read only after the join.
    reader.join();
    EXPECT_EQ(cancelled, std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4000ms);
}

TEST(HidapiDevice, APathThatCannotBeOpenedIsNotClaimedAndSaysWhy) {
    HidapiDevice device("/nonexistent/hidraw9", 0x0665, 0x5161, "UPS");
    // Constructing the device does not open the path: it counts as plugged in until
    // markUnplugged() is called, even though nothing exists there. The failure first shows in
    // claim().
    EXPECT_TRUE(device.isPluggedIn());
    EXPECT_FALSE(device.claim());
    EXPECT_FALSE(device.isClaimed());
    EXPECT_FALSE(device.lastError().empty());
    EXPECT_FALSE(device.openForWriting());
    std::array<std::uint8_t, kHidReportSize> buffer{};
    // Reading from an unclaimed device gives -1, the value for a failed read, and not the 0 of a
    // time limit that ran out.
    EXPECT_EQ(device.readReport(buffer, 10ms), -1);

    device.markUnplugged();
    EXPECT_FALSE(device.isPluggedIn());
    // Once unplugged, the device refuses the claim with a text of its own in place of the earlier
    // reason.
    EXPECT_FALSE(device.claim());
    EXPECT_EQ(device.lastError(), "The device is not connected.");
}

// A write to the device may hang in the kernel for seconds; the caller waits a bounded time.
TEST(CallWithTimeLimit, AQuickCallGivesItsResultAndASlowOneIsLeftToEndAlone) {
    // The last argument receives a result that comes too late; a call that ends in time must not
    // reach it.
    EXPECT_EQ(CallWithTimeLimit([] { return 9; }, 2s, [](int) { ADD_FAILURE() << "not late"; }), 9);

    std::atomic<bool> release = false;
    std::promise<int> leftOver;
    auto cleanedUp = leftOver.get_future();
    const auto start = std::chrono::steady_clock::now();
    const std::optional<int> result = CallWithTimeLimit(
        [&release] {
            // The call stays blocked until the test lets it go, so it is certain to outlast the
            // 100 ms limit.
            while (!release) {
                std::this_thread::sleep_for(5ms);
            }
            return 7;
        },
        100ms, [&leftOver](int late) { leftOver.set_value(late); });
    EXPECT_EQ(result, std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    // The abandoned call now ends, and its 7 goes to the late handler. A caller can use that to
    // release what a slow call still produced.
    release = true;
    // Waits with a limit first, because get() alone would block for ever if the handler were not
    // called.
    ASSERT_EQ(cleanedUp.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(cleanedUp.get(), 7);
}

HidRecord record(const char* path, std::uint16_t vendorId, std::uint16_t productId) {
    return {path, vendorId, productId, "product"};
}

TEST(HidapiEnumeration, OneRecordPerPathKeepsTheFirstInOrder) {
    const struct {
        const char* name;
        std::vector<HidRecord> records;
        std::vector<std::string> paths;
    } cases[] = {
        {"nothing", {}, {}},
        {"distinct paths", {record("/a", 1, 1), record("/b", 2, 2)}, {"/a", "/b"}},
        {"two collections of one UPS",
         {record("/a", 0x0665, 0x5161), record("/a", 0x0665, 0x5161)},
         {"/a"}},
        {"collections apart in the list",
         {record("/a", 1, 1), record("/b", 2, 2), record("/a", 1, 1), record("/c", 3, 3),
          record("/b", 2, 2)},
         {"/a", "/b", "/c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> paths;
        // Records are the same device when their paths match, even if others stand between them:
        // a, b, a, c, b leaves a, b, c.
        for (const HidRecord& kept : OneRecordPerPath(c.records)) {
            paths.push_back(kept.path);
        }
        EXPECT_EQ(paths, c.paths);
    }
}

// A UPS with two top-level collections is one device, and stays the same device (plugged in,
// never removed) through later scans, while a device that really goes is removed.
TEST(HidapiController, ADeviceListedOncePerCollectionIsOneDeviceThroughRescans) {
    std::vector<HidRecord> present = {record("/dev/hidraw0", 0x0665, 0x5161),
                                      record("/dev/hidraw0", 0x0665, 0x5161),
                                      record("/dev/hidraw1", 0x046D, 0xC31C)};
    // The list is captured by reference, so changing present changes what the next rescan finds.
    HidapiController controller([&] { return present; });
    std::vector<std::shared_ptr<HidDevice>> removed;
    QObject::connect(&controller, &HidController::removal,
                     [&](const std::shared_ptr<HidDevice>& device) { removed.push_back(device); });

    controller.rescan();
    ASSERT_EQ(controller.devices().size(), 2U);
    const std::shared_ptr<HidDevice> ups = controller.devices().front();
    EXPECT_EQ(ups->productId(), 0x5161);

    controller.rescan();
    EXPECT_TRUE(removed.empty());
    // This compares pointers: a rescan must keep the existing object, since code holding it would
    // otherwise be left with a device the controller no longer lists.
    EXPECT_EQ(controller.devices().front(), ups);
    EXPECT_TRUE(ups->isPluggedIn());

    // Takes away /dev/hidraw1, the only record for that path, so this scan reports one removal and
    // the UPS stays.
    present.pop_back();
    controller.rescan();
    ASSERT_EQ(removed.size(), 1U);
    EXPECT_EQ(removed.front()->productId(), 0xC31C);
    EXPECT_EQ(controller.devices(), std::vector{ups});
    EXPECT_TRUE(ups->isPluggedIn());
}

} // namespace
} // namespace zorvanta::platform
