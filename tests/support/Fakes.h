#pragma once

#include "Clock.h"
#include "HidDevice.h"
#include "SerialPort.h"

#include <QDateTime>
#include <QTimeZone>
#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zorvanta::testing {

// Counts the pauses instead of waiting; an optional hook runs after each one.
class RecordingSleeper final : public platform::Sleeper {
public:
    void sleepFor(std::chrono::milliseconds duration) override {
        {
            const std::lock_guard lock(mutex_);
            sleeps_.push_back(duration);
        }
        if (afterSleep) {
            afterSleep(duration);
        }
    }
    std::vector<std::chrono::milliseconds> sleeps() const {
        const std::lock_guard lock(mutex_);
        return sleeps_;
    }
    std::size_t count(std::chrono::milliseconds duration) const {
        const std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count(sleeps_.begin(), sleeps_.end(), duration));
    }
    void clear() {
        const std::lock_guard lock(mutex_);
        sleeps_.clear();
    }

    std::function<void(std::chrono::milliseconds)> afterSleep;

private:
    mutable std::mutex mutex_;
    std::vector<std::chrono::milliseconds> sleeps_;
};

// Pauses a twentieth of what was asked, so that loops run at their real pace, only faster.
class QuickSleeper final : public platform::Sleeper {
public:
    void sleepFor(std::chrono::milliseconds duration) override {
        std::this_thread::sleep_for(duration / 20);
    }
};

class FixedClock final : public platform::Clock {
public:
    explicit FixedClock(QDateTime time) : time_(std::move(time)) {}
    QDateTime now() const override { return time_; }

private:
    QDateTime time_;
};

// A clock the test moves by hand.
class SettableClock final : public platform::Clock {
public:
    SettableClock() = default;
    explicit SettableClock(std::int64_t secondsSinceEpoch) { set(secondsSinceEpoch); }
    // A polling thread may read the clock while the test sets it: a QDateTime copied during its
    // assignment corrupts the heap.
    QDateTime now() const override {
        const std::lock_guard lock(mutex_);
        return time;
    }
    // To a whole second since the epoch, in UTC.
    void set(std::int64_t secondsSinceEpoch) {
        const QDateTime next = QDateTime::fromSecsSinceEpoch(secondsSinceEpoch, QTimeZone::utc());
        const std::lock_guard lock(mutex_);
        time = next;
    }

    // Set directly only while no other thread reads the clock.
    QDateTime time{QDate(2015, 3, 14), QTime(10, 20, 30, 123)};

private:
    mutable std::mutex mutex_;
};

// A serial port whose answers are scripted; it records what was written.
class ScriptedSerialPort : public platform::SerialPort {
public:
    std::optional<std::size_t> write(std::span<const std::uint8_t> bytes,
                                     std::chrono::milliseconds) override {
        written.emplace_back(bytes.begin(), bytes.end());
        if (writeNotSeen) {
            return std::nullopt;
        }
        return writeCount.value_or(bytes.size());
    }
    std::optional<std::size_t> read(std::span<std::uint8_t> buffer,
                                    std::chrono::milliseconds) override {
        ++reads;
        if (duringRead) {
            duringRead();
        }
        if (failRead) {
            return std::nullopt;
        }
        const std::size_t count = std::min(buffer.size(), reply.size());
        std::copy_n(reply.begin(), count, buffer.begin());
        return count;
    }
    bool setDtr(bool) override { return false; }
    bool setRts(bool) override { return false; }
    bool purge() override { return true; }

    std::string reply;
    std::optional<std::size_t> writeCount; // unset: every byte written
    bool writeNotSeen = false;             // the write's completion is not seen in time
    bool failRead = false;
    std::function<void()> duringRead;
    std::vector<std::string> written;
    int reads = 0;
};

// A HID device whose input reports are scripted; it records every call in order.
class ScriptedHidDevice final : public platform::HidDevice {
public:
    std::uint16_t vendorId() const override { return 0x0665; }
    std::uint16_t productId() const override { return 0x5161; }
    std::string productName() const override { return "UPS"; }
    bool isPluggedIn() const override { return pluggedIn; }
    bool isClaimed() const override { return claimed; }
    bool claim() override { return claimed = true; }
    void unclaim() override { claimed = false; }

    bool openForWriting() override {
        calls.emplace_back("openForWriting");
        return canOpenForWriting;
    }
    bool writeReport(const platform::HidReport& report) override {
        calls.emplace_back("writeReport");
        writtenReports.push_back(report);
        return canWrite;
    }
    void closeWriting() override { calls.emplace_back("closeWriting"); }
    bool openForReading() override {
        calls.emplace_back("openForReading");
        return canOpenForReading;
    }
    int readReport(std::span<std::uint8_t> buffer, std::chrono::milliseconds) override {
        if (buffer.size() < platform::kHidReportSize) {
            return -1;
        }
        if (endless) {
            platform::HidReport report{0, 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
            std::copy(report.begin(), report.end(), buffer.begin());
            ++reportsRead;
            return static_cast<int>(platform::kHidReportSize);
        }
        if (input.empty()) {
            return 0;
        }
        std::copy(input.front().begin(), input.front().end(), buffer.begin());
        input.pop_front();
        ++reportsRead;
        return static_cast<int>(platform::kHidReportSize);
    }
    bool cancelRead() override {
        calls.emplace_back("cancelRead");
        return canCancelRead;
    }
    void closeReading() override { calls.emplace_back("closeReading"); }
    void discardInput() override { calls.emplace_back("discardInput"); }
    void setInputQueueLength(std::size_t reports) override {
        calls.emplace_back("setInputQueueLength " + std::to_string(reports));
    }
    std::string lastError() const override { return "scripted failure"; }

    // Queues a reply as the device would send it: 8 data bytes a report, zero padded.
    void queueReply(std::string_view reply) {
        for (std::size_t at = 0; at < reply.size(); at += 8) {
            platform::HidReport report{};
            const std::string_view part = reply.substr(at, 8);
            std::copy(part.begin(), part.end(), report.begin() + 1);
            input.push_back(report);
        }
    }

    bool pluggedIn = true;
    bool claimed = true;
    bool canOpenForWriting = true;
    bool canOpenForReading = true;
    bool canWrite = true;
    bool canCancelRead = true;
    bool endless = false;
    std::deque<platform::HidReport> input;
    std::vector<platform::HidReport> writtenReports;
    std::vector<std::string> calls;
    int reportsRead = 0;
};

} // namespace zorvanta::testing
