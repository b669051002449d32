/*
 * Drives one hidraw node through two hidapi handles: a reader thread started by claim() fills
 * queue_ from one, and writeReport() sends through the other. readReport() takes its reports from
 * queue_, not from the device. claimMutex_ guards the claim and the reader's start and stop,
 * writeMutex_ the write handle; where both are needed claimMutex_ comes first, and the hidapi lock
 * after them. The reader thread takes none of these three, so it can be joined while they are
 * held. A device must be claimed before it can be opened for reading or writing.
 */
#include "HidapiDevice.h"

#include <QString>
#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <hidapi.h>
#include <memory>
#include <string>

namespace zorvanta::platform {

namespace {

// How often the reader thread looks whether it should stop.
constexpr int kReaderWakeMs = 50;
// Room for the largest full-speed report; the UPS sends 8 bytes.
constexpr std::size_t kReadBufferSize = 64;

// hidapi's text for the last failure, or the system's when hidapi has none.
std::string FailureText(const wchar_t* hidapiText, int savedErrno) {
    std::string text = Utf8FromWide(hidapiText);
    return text.empty() ? std::string(std::strerror(savedErrno)) : text;
}

} // namespace

std::optional<HidReport> InputReportFromRead(std::span<const std::uint8_t> buffer, int result) {
    if (result <= 0) {
        return std::nullopt;
    }
    // A read of 8 bytes fills report bytes 1 to 8, one of 3 fills bytes 1 to 3 and leaves zeros
    // behind them, and of 64 only the first 8 are kept.
    const std::size_t received =
        std::min({static_cast<std::size_t>(result), buffer.size(), kHidReportSize - 1});
    HidReport report{}; // report number 0, zero padding
    std::copy_n(buffer.begin(), received, report.begin() + 1);
    return report;
}

std::string Utf8FromWide(const wchar_t* text) {
    if (text == nullptr) {
        return {};
    }
    std::u32string codePoints;
    for (const wchar_t* next = text; *next != 0; ++next) {
        // On Linux a wchar_t holds a whole code point. A surrogate such as 0xD800, or a value past
        // 0x10FFFF, is no character and becomes U+FFFD.
        const auto codePoint = static_cast<char32_t>(*next);
        const bool isCharacter =
            codePoint <= 0x10FFFF && (codePoint < 0xD800 || codePoint > 0xDFFF);
        codePoints.push_back(isCharacter ? codePoint : U'\uFFFD');
    }
    return QString::fromUcs4(codePoints.data(), static_cast<qsizetype>(codePoints.size()))
        .toStdString();
}

// Runs call on a detached thread, because a blocked call cannot be stopped from outside. Whatever
// call and whenLate use must therefore outlive a late call, not just this function.
std::optional<int> CallWithTimeLimit(std::function<int()> call, std::chrono::milliseconds limit,
                                     std::function<void(int)> whenLate) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable ended;
        std::optional<int> result;
        bool late = false;
    };
    // Shared ownership keeps the state alive for whichever side finishes last.
    const auto shared = std::make_shared<Shared>();
    std::thread([shared, call = std::move(call), whenLate = std::move(whenLate)] {
        const int result = call();
        bool late = false;
        {
            // result and late are exchanged under one mutex, so exactly one side deals with the
            // result: the caller when it came in time, otherwise whenLate.
            const std::lock_guard lock(shared->mutex);
            shared->result = result;
            late = shared->late;
        }
        shared->ended.notify_all();
        if (late && whenLate) {
            whenLate(result);
        }
    }).detach();
    std::unique_lock lock(shared->mutex);
    if (!shared->ended.wait_for(lock, limit, [&] { return shared->result.has_value(); })) {
        shared->late = true;
        return std::nullopt;
    }
    return shared->result;
}

// Serialises the hidapi calls that use its global state, hid_error(nullptr) among them. The caller
// must keep the returned lock in a variable, since a discarded one unlocks at once.
std::unique_lock<std::mutex> LockHidapiGlobals() {
    static std::mutex globals;
    return std::unique_lock(globals);
}

HidapiDevice::HidapiDevice(std::string path, std::uint16_t vendorId, std::uint16_t productId,
                           std::string productName)
    : path_(std::move(path)), vendorId_(vendorId), productId_(productId),
      productName_(std::move(productName)) {}

// The reader thread uses this object, and destroying a std::thread that is still joinable
// terminates the program, so it is joined first.
HidapiDevice::~HidapiDevice() {
    const std::lock_guard lock(claimMutex_);
    stopReading();
    closeWriting();
}

void HidapiDevice::markUnplugged() {
    // Cleared before the interrupt, so that a read woken by it returns -1 and not 0. claimed_
    // stays as it is until unclaim().
    pluggedIn_ = false;
    queue_.interrupt();
    const std::lock_guard lock(claimMutex_);
    stopReading();
    closeWriting();
    openForReading_ = false;
}

bool HidapiDevice::isClaimed() const {
    const std::lock_guard lock(claimMutex_);
    return claimed_;
}

bool HidapiDevice::claim() {
    const std::lock_guard lock(claimMutex_);
    // A second claim succeeds without starting another reader; assigning to a running std::thread
    // would terminate the program.
    if (claimed_) {
        return true;
    }
    if (!pluggedIn_) {
        setLastError("The device is not connected.");
        return false;
    }
    claimed_ = startReading();
    return claimed_;
}

bool HidapiDevice::startReading() {
    hid_device* handle = nullptr;
    {
        // The lock spans the open and hid_error(nullptr), so that the text belongs to this failure
        // and not to another device's.
        const auto globals = LockHidapiGlobals();
        handle = hid_open_path(path_.c_str());
        if (handle == nullptr) {
            setLastError(FailureText(hid_error(nullptr), errno));
            return false;
        }
    }
    readHandle_ = handle;
    // stopReading() leaves this true, and a new reader would end at once if it were not reset
    // before the thread starts.
    stopReader_ = false;
    readFailed_ = false;
    reader_ = std::thread([this, handle] { readLoop(handle); });
    return true;
}

void HidapiDevice::unclaim() {
    const std::lock_guard lock(claimMutex_);
    stopReading();
    closeWriting();
    claimed_ = false;
    openForReading_ = false;
    // Emptied after the reader has been joined, so no late report is left for the next claim.
    queue_.clear();
    queue_.interrupt();
}

bool HidapiDevice::openForWriting() {
    const std::lock_guard lock(claimMutex_);
    if (!usable("cannot open the device for writing")) {
        return false;
    }
    const std::lock_guard writeLock(writeMutex_);
    if (writeHandle_ != nullptr) {
        return true;
    }
    const auto globals = LockHidapiGlobals();
    writeHandle_ = hid_open_path(path_.c_str());
    if (writeHandle_ == nullptr) {
        setLastError(FailureText(hid_error(nullptr), errno));
        return false;
    }
    return true;
}

bool HidapiDevice::writeReport(const HidReport& report) {
    // Held for the whole write, so closeWriting() cannot close the handle under it; it waits at
    // most until the time limit.
    const std::lock_guard lock(writeMutex_);
    if (writeHandle_ == nullptr) {
        setLastError("cannot write to the device: it is not open for writing.");
        return false;
    }
    // Report number first: hidraw strips the 0 of a device without numbered reports.
    hid_device* const handle = writeHandle_;
    // Shared, because a late write may still fill it after this method has returned. The text is
    // made on the writing thread, as errno is kept per thread.
    auto failure = std::make_shared<std::string>();
    const std::optional<int> written = CallWithTimeLimit(
        [handle, report, failure] {
            const int result = hid_write(handle, report.data(), report.size());
            if (result < 0) {
                *failure = FailureText(hid_error(handle), errno);
            }
            return result;
        },
        kWriteTimeLimit,
        // The handle stays with the write that outlived its time, and closes after it.
        [handle](int) { hid_close(handle); });
    if (!written) {
        // The late write now owns the handle. Forgetting it here keeps closeWriting() from closing
        // it a second time, and writes fail until openForWriting() opens a new one.
        writeHandle_ = nullptr;
        setLastError("cannot write to the device: the write did not end in time.");
        return false;
    }
    if (*written < 0) {
        setLastError(*failure);
        return false;
    }
    return true;
}

void HidapiDevice::closeWriting() {
    const std::lock_guard lock(writeMutex_);
    if (writeHandle_ != nullptr) {
        hid_close(writeHandle_);
        writeHandle_ = nullptr;
    }
}

bool HidapiDevice::openForReading() {
    const std::lock_guard lock(claimMutex_);
    openForReading_ = false;
    if (!usable("cannot open the device for reading")) {
        return false;
    }
    // A failed read ended the reader thread. One failure costs one exchange: the device is
    // opened again here. A device that is really gone fails to open, and udev's removal
    // event takes it off the list.
    if (readFailed_) {
        // Joins the ended thread and closes its handle. startReading() resets readFailed_ only
        // once the open succeeds, so after a failure the next call tries again.
        stopReading();
        if (!startReading()) {
            return false;
        }
    }
    openForReading_ = true;
    return true;
}

int HidapiDevice::readReport(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) {
    {
        const std::lock_guard lock(claimMutex_);
        if (buffer.size() < kHidReportSize || !openForReading_ || !usable("cannot read")) {
            return -1;
        }
    }
    // The wait happens outside the lock: a removal must be able to end it.
    const std::optional<HidReport> report = queue_.pop(timeout);
    if (!report) {
        // A time-out or a cancelRead() gives 0 while the device works; a removal or a failed read
        // gives -1.
        return pluggedIn_ && !readFailed_ ? 0 : -1;
    }
    std::copy(report->begin(), report->end(), buffer.begin());
    return static_cast<int>(kHidReportSize);
}

bool HidapiDevice::cancelRead() {
    queue_.interrupt();
    return true;
}

void HidapiDevice::closeReading() {
    const std::lock_guard lock(claimMutex_);
    openForReading_ = false;
}

void HidapiDevice::discardInput() {
    queue_.clear();
}

void HidapiDevice::setInputQueueLength(std::size_t reports) {
    queue_.setCapacity(reports);
}

std::string HidapiDevice::lastError() const {
    const std::lock_guard lock(errorMutex_);
    return lastError_;
}

void HidapiDevice::readLoop(hid_device* handle) {
    std::array<std::uint8_t, kReadBufferSize> buffer{};
    while (!stopReader_) {
        // The short time-out bounds how long stopReading() waits for the join. It returns 0 when
        // nothing came, and then no report is queued.
        const int result = hid_read_timeout(handle, buffer.data(), buffer.size(), kReaderWakeMs);
        if (result < 0) {
            // Usually the device going away; its removal follows from udev.
            setLastError(FailureText(hid_error(handle), errno));
            // Set before the interrupt, so that the woken readReport() sees the failure.
            readFailed_ = true;
            queue_.interrupt();
            return;
        }
        if (const std::optional<HidReport> report = InputReportFromRead(buffer, result)) {
            queue_.push(*report);
        }
    }
}

// Callers hold claimMutex_. The join comes before hid_close(), because the thread may still be
// reading from the handle. Calling it with no reader running does nothing more than set the flag.
void HidapiDevice::stopReading() {
    stopReader_ = true;
    if (reader_.joinable()) {
        reader_.join();
    }
    if (readHandle_ != nullptr) {
        hid_close(readHandle_);
        readHandle_ = nullptr;
    }
}

// Callers hold claimMutex_. A device that is neither claimed nor connected is reported as not
// connected.
bool HidapiDevice::usable(const char* action) {
    if (claimed_ && pluggedIn_) {
        return true;
    }
    setLastError(std::string(action) +
                 (pluggedIn_ ? ": the device is not claimed." : ": the device is not connected."));
    return false;
}

void HidapiDevice::setLastError(std::string error) {
    // A mutex of its own, since the reader thread sets the text while another thread may hold
    // claimMutex_ and wait for it to end.
    const std::lock_guard lock(errorMutex_);
    lastError_ = std::move(error);
}

} // namespace zorvanta::platform
