/*
 * Plays a bus of HID devices over a Unix stream socket, driven by text lines from a simulator. A
 * reader thread cuts the stream into lines, and handleLine turns them into devices that arrive,
 * leave or fail, and into input reports queued in their Device. The program claims a device, opens
 * it and takes reports with readReport, while writeReport sends OUT lines over the shared
 * Connection. Listener callbacks run on the reader thread, so one that waits for a report holds up
 * its delivery. When the socket ends, the remaining devices are unplugged and reported as removed.
 */
#include "SimHidBus.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <optional>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace zorvanta::platform {

namespace {

constexpr std::size_t kDataBytesPerReport = kHidReportSize - 1;
constexpr char kHexDigits[] = "0123456789ABCDEF";

std::optional<std::vector<std::uint8_t>> fromHex(std::string_view hex) {
    if (hex.size() % 2 != 0) {
        return std::nullopt;
    }
    // Two digits make a byte: "1aFF" gives 0x1A and 0xFF, and an empty text gives no bytes.
    std::vector<std::uint8_t> bytes(hex.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char* first = hex.data() + 2 * i;
        const auto [end, error] = std::from_chars(first, first + 2, bytes[i], 16);
        // from_chars stops without an error at the first character it cannot use, so "4G" shows
        // only in the end pointer.
        if (error != std::errc() || end != first + 2) {
            return std::nullopt;
        }
    }
    return bytes;
}

std::string toHex(std::span<const std::uint8_t> bytes) {
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        hex.push_back(kHexDigits[byte >> 4]);
        hex.push_back(kHexDigits[byte & 0x0F]);
    }
    return hex;
}

// Takes exactly four hex digits, which always fit 16 bits: "0A1B" gives 2587, while "A1B" is
// refused.
std::optional<std::uint16_t> fromHexWord(std::string_view text) {
    std::uint16_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (text.size() != 4 || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::vector<std::string> splitWords(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream stream(line);
    for (std::string word; stream >> word;) {
        words.push_back(word);
    }
    return words;
}

} // namespace

// The socket, for the reader thread and for every device's output reports.
class SimHidBus::Connection {
public:
    // Takes ownership of fd. The bus and its devices share the Connection, so the descriptor is
    // not closed, nor its number reused, while a device that outlived the bus could still send.
    explicit Connection(int fd) : fd_(fd) {}
    ~Connection() { ::close(fd_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int fd() const { return fd_; }

    bool send(const std::string& line) {
        // Held for the whole line, so that reports written from different threads do not mix
        // within one line.
        const std::lock_guard lock(sendMutex_);
        if (shutDown_) {
            return false;
        }
        const std::string framed = line + '\n';
        std::size_t sent = 0;
        while (sent < framed.size()) {
            const ssize_t count =
                ::send(fd_, framed.data() + sent, framed.size() - sent, MSG_NOSIGNAL);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                return false;
            }
            // A stream socket may take only part of the line; the loop goes on with the rest.
            sent += static_cast<std::size_t>(count);
        }
        return true;
    }

    // Wakes the reader and refuses further output.
    void shutDown() {
        // The descriptor stays open here, as the reader may still be using it; shutting the socket
        // down is what ends a waiting recv().
        const std::lock_guard lock(sendMutex_);
        shutDown_ = true;
        ::shutdown(fd_, SHUT_RDWR);
    }

private:
    const int fd_;
    std::mutex sendMutex_;
    bool shutDown_ = false;
};

// A device on the bus. Its input reports queue here while the program holds it.
class SimHidBus::Device final : public HidDevice {
public:
    Device(std::shared_ptr<Connection> connection, std::string id, std::uint16_t vendorId,
           std::uint16_t productId, std::string productName, std::string lockPath)
        : connection_(std::move(connection)), id_(std::move(id)), vendorId_(vendorId),
          productId_(productId), productName_(std::move(productName)),
          lockPath_(std::move(lockPath)) {}

    std::string lockPath() const override { return lockPath_; }

    std::uint16_t vendorId() const override { return vendorId_; }
    std::uint16_t productId() const override { return productId_; }
    std::string productName() const override { return productName_; }

    bool isPluggedIn() const override {
        const std::lock_guard lock(mutex_);
        return pluggedIn_;
    }
    bool isClaimed() const override {
        const std::lock_guard lock(mutex_);
        return claimed_;
    }
    bool claim() override {
        const std::lock_guard lock(mutex_);
        if (!pluggedIn_) {
            lastError_ = "The device is not connected.";
            return false;
        }
        // The claim is a flag in this object and is not told to the simulator. From now on
        // deliverInput keeps reports.
        claimed_ = true;
        return true;
    }
    void unclaim() override {
        const std::lock_guard lock(mutex_);
        claimed_ = false;
        openForReading_ = false;
        openForWriting_ = false;
        // A later claim must not start with reports from before it.
        queue_.clear();
    }

    bool openForWriting() override {
        const std::lock_guard lock(mutex_);
        openForWriting_ = usable("cannot open the device for writing");
        return openForWriting_;
    }
    bool writeReport(const HidReport& report) override {
        {
            // The state is checked under the lock, but the line is sent without it, so a slow
            // socket does not block the reader thread in deliverInput.
            const std::lock_guard lock(mutex_);
            if (!openForWriting_ || !usable("cannot write to the device")) {
                return false;
            }
        }
        if (!connection_->send("OUT " + id_ + ' ' + toHex(report))) {
            const std::lock_guard lock(mutex_);
            lastError_ = "The simulated HID bus is gone.";
            return false;
        }
        return true;
    }
    void closeWriting() override {
        const std::lock_guard lock(mutex_);
        openForWriting_ = false;
    }

    // Opening again clears a failed read, as reopening a device node does.
    bool openForReading() override {
        const std::lock_guard lock(mutex_);
        openForReading_ = usable("cannot open the device for reading");
        cancelled_ = false;
        if (openForReading_) {
            readFailed_ = false;
        }
        return openForReading_;
    }
    int readReport(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) override {
        std::unique_lock lock(mutex_);
        if (buffer.size() < kHidReportSize || !openForReading_ || !usable("cannot read")) {
            return -1;
        }
        // A cancel ends only a wait that is under way; one made before this call is forgotten
        // here.
        cancelled_ = false;
        arrived_.wait_for(lock, timeout, [&] {
            return !queue_.empty() || !pluggedIn_ || cancelled_ || readFailed_;
        });
        // Comes before the queue check, as failReading has emptied the queue and 0 would look like
        // a time-out.
        if (readFailed_) {
            lastError_ = "cannot read: Input/output error";
            return -1;
        }
        if (queue_.empty()) {
            // An empty queue means 0 after a time-out or a cancel, and -1 once the device is
            // unplugged.
            return pluggedIn_ ? 0 : -1;
        }
        std::copy(queue_.front().begin(), queue_.front().end(), buffer.begin());
        queue_.pop_front();
        return static_cast<int>(kHidReportSize);
    }
    bool cancelRead() override {
        const std::lock_guard lock(mutex_);
        cancelled_ = true;
        arrived_.notify_all();
        return true;
    }
    void closeReading() override {
        const std::lock_guard lock(mutex_);
        openForReading_ = false;
    }

    void discardInput() override {
        const std::lock_guard lock(mutex_);
        queue_.clear();
    }
    void setInputQueueLength(std::size_t reports) override {
        const std::lock_guard lock(mutex_);
        // At least one report must fit, or trimQueue would drop each one as it arrives and
        // readReport would never return any.
        queueLength_ = std::max<std::size_t>(reports, 1);
        trimQueue();
    }

    std::string lastError() const override {
        const std::lock_guard lock(mutex_);
        return lastError_;
    }

    // The bus delivers 8 data bytes; the report number 0 goes back in front, as on a
    // system that hands out whole reports.
    void deliverInput(std::span<const std::uint8_t> data) {
        // data must hold kDataBytesPerReport bytes, which handleLine checks; more would be copied
        // past the end of the report.
        const std::lock_guard lock(mutex_);
        // Being claimed is enough: reports that come before openForReading are queued too.
        if (!claimed_ || !pluggedIn_ || readFailed_) {
            return;
        }
        HidReport report{};
        std::copy(data.begin(), data.end(), report.begin() + 1);
        queue_.push_back(report);
        trimQueue();
        arrived_.notify_all();
    }

    void unplug() {
        const std::lock_guard lock(mutex_);
        // Nothing sets this back to true: a device that is plugged in again arrives as a new
        // Device object. The notification ends a waiting read at once instead of at its time-out.
        pluggedIn_ = false;
        arrived_.notify_all();
    }

    // The reading fails, as a driver's I/O error does: a read waiting now and every read
    // after it fail, and what was queued is lost, until the device is opened again.
    void failReading() {
        const std::lock_guard lock(mutex_);
        readFailed_ = true;
        queue_.clear();
        arrived_.notify_all();
    }

private:
    // Call with mutex_ held, as it reads the state and sets lastError_. A device that is plugged
    // in but not claimed gets the same message as one that is gone.
    bool usable(const char* failure) {
        if (pluggedIn_ && claimed_) {
            return true;
        }
        lastError_ = std::string(failure) + ": the device is not connected.";
        return false;
    }
    void trimQueue() {
        // The oldest reports go first: with a length of 2, the arrivals A, B, C leave B and C.
        while (queue_.size() > queueLength_) {
            queue_.pop_front();
        }
    }

    const std::shared_ptr<Connection> connection_;
    const std::string id_;
    const std::uint16_t vendorId_;
    const std::uint16_t productId_;
    const std::string productName_;

    // Guards the fields below that change; the const ones are read without it.
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<HidReport> queue_;
    std::size_t queueLength_ = kDefaultInputQueueLength;
    bool pluggedIn_ = true;
    bool claimed_ = false;
    bool openForWriting_ = false;
    bool openForReading_ = false;
    bool cancelled_ = false;
    bool readFailed_ = false;
    std::string lastError_;
    const std::string lockPath_;
};

SimHidBus::ConnectResult SimHidBus::connect(const std::string& socketPath, Listener listener) {
    ConnectResult result;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must be shorter than sun_path, so that the zero byte after it, left from the
    // initialisation, still fits.
    if (socketPath.empty() || socketPath.size() >= sizeof(address.sun_path)) {
        result.error = "invalid socket path";
        return result;
    }
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        result.error = std::strerror(errno);
        return result;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        result.error = std::strerror(errno);
        ::close(fd);
        return result;
    }
    // From here on the bus's Connection owns fd; on the failed paths above it is closed here or
    // was never opened.
    result.bus.reset(new SimHidBus(fd, std::move(listener), socketPath));
    return result;
}

// The reader thread starts during construction, so the listener can be called before connect() has
// returned the bus to its caller.
SimHidBus::SimHidBus(int fd, Listener listener, std::string socketPath)
    : connection_(std::make_shared<Connection>(fd)), listener_(std::move(listener)),
      socketPath_(std::move(socketPath)), reader_([this] { readLoop(); }) {}

// Puts the lock file next to the socket and makes sure it exists: socket /tmp/bus and id 7 give
// /tmp/bus.device-7.lock. Returns an empty path if the file cannot be opened.
std::string SimHidBus::lockPathOf(const std::string& id) const {
    const std::string path = socketPath_ + ".device-" + id + ".lock";
    // Every program on the bus may lock it, whoever made it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        return {};
    }
    // The umask may have cut the mode at creation. The change can be refused when another user
    // made the file, so its result is ignored.
    static_cast<void>(::fchmod(fd, 0666));
    ::close(fd);
    return path;
}

SimHidBus::~SimHidBus() {
    // Without the shutdown, join() could wait for ever on a reader blocked in recv(). The reader
    // runs removeAll on its way out, so removals are still reported during this call. A listener
    // must not destroy the bus, as the reader would then join itself.
    connection_->shutDown();
    reader_.join();
}

std::vector<std::shared_ptr<HidDevice>> SimHidBus::devices() const {
    const std::lock_guard lock(devicesMutex_);
    std::vector<std::shared_ptr<HidDevice>> plugged;
    // at() relies on arrivalOrder_ and devices_ holding the same ids, so both are changed together
    // under devicesMutex_.
    for (const std::string& id : arrivalOrder_) {
        plugged.push_back(devices_.at(id));
    }
    return plugged;
}

void SimHidBus::readLoop() {
    std::string pending;
    // Set once a line outgrew the buffer: the rest of it, up to its LF, is dropped as well.
    bool droppingOverlongLine = false;
    char chunk[4096];
    for (;;) {
        const ssize_t count = ::recv(connection_->fd(), chunk, sizeof(chunk), 0);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        pending.append(chunk, static_cast<std::size_t>(count));
        std::size_t end = 0;
        // One recv() can bring several lines or only part of one; an unfinished rest stays in
        // pending until its LF comes.
        while ((end = pending.find('\n')) != std::string::npos) {
            if (!droppingOverlongLine) {
                handleLine(pending.substr(0, end));
            }
            droppingOverlongLine = false;
            pending.erase(0, end + 1);
        }
        // A simulator that never ends its line must not grow the buffer without bound.
        if (pending.size() > 65536) {
            pending.clear();
            // After this, "abc\nREMOVE 7\n" loses "abc" as the tail of the long line, and REMOVE 7
            // is handled again as usual.
            droppingOverlongLine = true;
        }
    }
    // The end of the socket, whether from the simulator, an error or shutDown(), counts as
    // unplugging every device.
    removeAll();
}

// Takes ADD id vendor product name, REMOVE id, FAIL id and IN id data; other verbs, wrong word
// counts and unknown ids are ignored. The name is hex, so it may contain spaces: "ADD 7 0A1B 0002
// 555053" adds device 7, named "UPS".
void SimHidBus::handleLine(const std::string& line) {
    const std::vector<std::string> words = splitWords(line);
    if (words.empty()) {
        return;
    }
    const std::string& verb = words[0];
    if (verb == "ADD" && words.size() == 5) {
        const auto vendorId = fromHexWord(words[2]);
        const auto productId = fromHexWord(words[3]);
        // An empty name needs the "-", as splitWords would not see an empty word and the count
        // would be 4.
        const auto product =
            words[4] == "-" ? std::optional(std::vector<std::uint8_t>()) : fromHex(words[4]);
        if (!vendorId || !productId || !product) {
            return;
        }
        auto device = std::make_shared<Device>(connection_, words[1], *vendorId, *productId,
                                               std::string(product->begin(), product->end()),
                                               lockPathOf(words[1]));
        std::shared_ptr<Device> replaced;
        {
            const std::lock_guard lock(devicesMutex_);
            // An ADD for an id already present replaces that device, and the id moves to the end
            // of the arrival order.
            if (auto old = devices_.find(words[1]); old != devices_.end()) {
                replaced = old->second;
                std::erase(arrivalOrder_, words[1]);
            }
            devices_[words[1]] = device;
            arrivalOrder_.push_back(words[1]);
        }
        // The listener is called after devicesMutex_ is released, so it may call devices(). It
        // hears of the old device's removal before the new one's arrival, although devices()
        // already lists the new one.
        if (replaced) {
            replaced->unplug();
            if (listener_.removal) {
                listener_.removal(replaced);
            }
        }
        if (listener_.arrival) {
            listener_.arrival(device);
        }
    } else if (verb == "REMOVE" && words.size() == 2) {
        std::shared_ptr<Device> removed;
        {
            const std::lock_guard lock(devicesMutex_);
            if (auto found = devices_.find(words[1]); found != devices_.end()) {
                removed = found->second;
                devices_.erase(found);
                std::erase(arrivalOrder_, words[1]);
            }
        }
        if (removed) {
            // Unplugged first, so the listener already finds isPluggedIn() false.
            removed->unplug();
            if (listener_.removal) {
                listener_.removal(removed);
            }
        }
    } else if (verb == "FAIL" && words.size() == 2) {
        std::shared_ptr<Device> device;
        {
            const std::lock_guard lock(devicesMutex_);
            if (auto found = devices_.find(words[1]); found != devices_.end()) {
                device = found->second;
            }
        }
        if (device) {
            // The device stays on the bus and no removal is reported; only its reading fails.
            device->failReading();
        }
    } else if (verb == "IN" && words.size() == 3) {
        const auto data = fromHex(words[2]);
        if (!data || data->size() != kDataBytesPerReport) {
            return;
        }
        std::shared_ptr<Device> device;
        {
            const std::lock_guard lock(devicesMutex_);
            if (auto found = devices_.find(words[1]); found != devices_.end()) {
                device = found->second;
            }
        }
        if (device) {
            device->deliverInput(*data);
        }
    }
}

void SimHidBus::removeAll() {
    std::map<std::string, std::shared_ptr<Device>> gone;
    std::vector<std::string> order;
    {
        const std::lock_guard lock(devicesMutex_);
        // The tables are emptied in one step under the lock, and the devices are then reported
        // from the local copies, in order of arrival and without the lock, so a listener calling
        // devices() gets an empty list.
        gone.swap(devices_);
        order.swap(arrivalOrder_);
    }
    for (const std::string& id : order) {
        gone.at(id)->unplug();
        if (listener_.removal) {
            listener_.removal(gone.at(id));
        }
    }
}

} // namespace zorvanta::platform
