#pragma once

#include "HidDevice.h"
#include "HidInputQueue.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

struct hid_device_;

namespace zorvanta::platform {

// The input report that one read of a hidraw device gave, or nothing for a time-out (0) or a
// failure (negative). hidraw hands out a report's data bytes without the report number; the
// number 0 goes back in front, and the data is cut or zero-padded to 8 bytes, so the program
// sees the same 9-byte reports on every system.
std::optional<HidReport> InputReportFromRead(std::span<const std::uint8_t> buffer, int result);

// UTF-8 of a text from hidapi (wchar_t holds UTF-32 here); empty for none. Code points that
// are not characters become U+FFFD.
std::string Utf8FromWide(const wchar_t* text);

// Runs call on a thread of its own and waits for it at most limit. Returns its result, or
// nothing when it did not end in time; then whenLate runs on that thread with the result once
// the call ends, to release what the call used.
std::optional<int> CallWithTimeLimit(std::function<int()> call, std::chrono::milliseconds limit,
                                     std::function<void(int)> whenLate);

// hidapi keeps its library state and the error text of failed opens in globals: calls that
// touch them (initialising, enumerating, opening) hold this lock.
std::unique_lock<std::mutex> LockHidapiGlobals();

// One hidraw device through hidapi, named by its path. Claiming opens a reading handle with a
// thread that moves input reports into the queue; a writing handle is opened around each
// exchange. Each handle is used by one thread only, so hidapi never sees two calls at once on
// the same handle.
class HidapiDevice final : public HidDevice {
public:
    // An output report goes to the device as a USB transfer, which the kernel may take
    // seconds to give up on. The polling thread holds the data mutex while it writes, so a
    // write that takes longer than this fails and the device is left to finish it alone.
    static constexpr std::chrono::milliseconds kWriteTimeLimit{1000};

    HidapiDevice(std::string path, std::uint16_t vendorId, std::uint16_t productId,
                 std::string productName);
    ~HidapiDevice() override;
    HidapiDevice(const HidapiDevice&) = delete;
    HidapiDevice& operator=(const HidapiDevice&) = delete;

    const std::string& path() const { return path_; }
    // The hidraw node itself: every program that may open the device may lock it.
    std::string lockPath() const override { return path_; }
    // The device went away: its handles close and reads waiting for it end.
    void markUnplugged();

    std::uint16_t vendorId() const override { return vendorId_; }
    std::uint16_t productId() const override { return productId_; }
    std::string productName() const override { return productName_; }

    bool isPluggedIn() const override { return pluggedIn_; }
    bool isClaimed() const override;
    bool claim() override;
    void unclaim() override;

    bool openForWriting() override;
    bool writeReport(const HidReport& report) override;
    void closeWriting() override;

    bool openForReading() override;
    int readReport(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) override;
    bool cancelRead() override;
    void closeReading() override;

    void discardInput() override;
    void setInputQueueLength(std::size_t reports) override;

    std::string lastError() const override;

private:
    // Opens the reading handle and starts the reader thread; claimMutex_ is held.
    bool startReading();
    void readLoop(hid_device_* handle);
    void stopReading();
    bool usable(const char* action);
    void setLastError(std::string error);

    const std::string path_;
    const std::uint16_t vendorId_;
    const std::uint16_t productId_;
    const std::string productName_;

    std::atomic<bool> pluggedIn_ = true;
    HidInputQueue queue_;

    // Claim, reading handle and reader thread; taken by the program's calls, never by the
    // reader thread.
    mutable std::mutex claimMutex_;
    bool claimed_ = false;
    bool openForReading_ = false;
    hid_device_* readHandle_ = nullptr;
    std::thread reader_;
    std::atomic<bool> stopReader_ = false;
    std::atomic<bool> readFailed_ = false;

    std::mutex writeMutex_;
    hid_device_* writeHandle_ = nullptr;

    mutable std::mutex errorMutex_;
    std::string lastError_;
};

} // namespace zorvanta::platform
