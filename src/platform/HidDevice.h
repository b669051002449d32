#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace zorvanta::platform {

// Reports are 9 bytes: the report number (0 for these devices) and 8 data bytes, both ways.
inline constexpr std::size_t kHidReportSize = 9;
using HidReport = std::array<std::uint8_t, kHidReportSize>;

// One USB HID device as the program sees it. Input reports queue in the device layer, as a
// driver's would, from the moment the program claims the device. The operations mirror the
// two handles the program uses: an ordinary one to send a report, and one to read reports
// with a time limit.
class HidDevice {
public:
    // Reports queued when nobody has set a length, as many as a driver keeps by default.
    static constexpr std::size_t kDefaultInputQueueLength = 32;

    virtual ~HidDevice() = default;

    virtual std::uint16_t vendorId() const = 0;
    virtual std::uint16_t productId() const = 0;
    virtual std::string productName() const = 0; // UTF-8, empty when the device has none

    virtual bool isPluggedIn() const = 0;
    virtual bool isClaimed() const = 0;
    // Takes the device for the program (queued input starts here); false when it cannot be
    // opened.
    virtual bool claim() = 0;
    virtual void unclaim() = 0;

    virtual bool openForWriting() = 0;
    virtual bool writeReport(const HidReport& report) = 0;
    virtual void closeWriting() = 0;

    virtual bool openForReading() = 0;
    // Waits up to timeout for one input report and copies it, report number first, to the
    // front of buffer. Returns kHidReportSize, 0 when none came in time, or -1 when the read
    // cannot be started (not open for reading, unplugged, or less room than one report).
    virtual int readReport(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) = 0;
    // Ends a read that is still waiting; false when the device refuses.
    virtual bool cancelRead() = 0;
    virtual void closeReading() = 0;

    // Drops every queued input report, so that nothing from before a command joins its reply.
    virtual void discardInput() = 0;
    // Keeps at most the newest `reports` queued input reports, now and as more arrive.
    virtual void setInputQueueLength(std::size_t reports) = 0;

    // The system's text for the last failed operation.
    virtual std::string lastError() const = 0;

    // The file whose lock (DeviceLocks) stands for this device among the programs on the
    // machine: its device node; empty when it has none (the device is then used unlocked).
    virtual std::string lockPath() const { return {}; }
};

} // namespace zorvanta::platform

namespace zorvanta::platform {

// How long a read waits for the next input report before the reply counts as complete.
inline constexpr std::chrono::milliseconds kHidReportWait{500};

// Reads input reports into buffer, one after the other, for as long as each arrives within
// kHidReportWait of the previous read; stops early when no room for a whole report is left.
// Returns the number of bytes read, report numbers included.
std::size_t ReadInputReports(HidDevice& device, std::span<std::uint8_t> buffer);

} // namespace zorvanta::platform
