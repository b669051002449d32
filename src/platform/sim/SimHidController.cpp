#include "HidController.h"
#include "sim/SimHidBus.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zorvanta::platform {

namespace {

using namespace std::chrono_literals;

// The devices of the simulated HID bus. The bus reports them on its reader thread; each report
// becomes a rescan on the controller's thread.
class SimHidController final : public HidController {
public:
    using HidController::HidController;

    ~SimHidController() override {
        // Stops the reader thread while the controller can still take its reports.
        bus_.reset();
    }

    bool join(const std::string& socketPath, std::string& error) {
        SimHidBus::Listener listener;
        listener.arrival = [this](const std::shared_ptr<HidDevice>&) {
            busChanged();
        };
        listener.removal = [this](const std::shared_ptr<HidDevice>&) {
            busChanged();
        };
        SimHidBus::ConnectResult connection = SimHidBus::connect(socketPath, std::move(listener));
        if (!connection.bus) {
            error = connection.error;
            return false;
        }
        bus_ = std::move(connection.bus);
        awaitAnnouncements();
        return true;
    }

protected:
    std::vector<std::shared_ptr<HidDevice>> presentDevices() override { return bus_->devices(); }

private:
    // The simulator announces its plugged-in devices as soon as a program joins, with no mark
    // at the end. Waiting until the announcements stop lets the first scan report them
    // together, as a system's first scan does.
    void awaitAnnouncements() {
        constexpr auto kFirstAnnouncement = 1000ms;
        constexpr auto kQuietAfterLast = 100ms;
        constexpr auto kLongest = 3000ms;
        const auto deadline = std::chrono::steady_clock::now() + kLongest;
        std::unique_lock lock(activityMutex_);
        busActivity_.wait_for(lock, kFirstAnnouncement, [&] { return busEvents_ > 0; });
        for (std::uint64_t seen = busEvents_;
             std::chrono::steady_clock::now() < deadline &&
             busActivity_.wait_for(lock, kQuietAfterLast, [&] { return busEvents_ != seen; });
             seen = busEvents_) {
        }
    }

    // On the bus's reader thread.
    void busChanged() {
        {
            const std::lock_guard lock(activityMutex_);
            ++busEvents_;
        }
        busActivity_.notify_all();
        QMetaObject::invokeMethod(
            this, [this] { rescan(); }, Qt::QueuedConnection);
    }

    std::mutex activityMutex_;
    std::condition_variable busActivity_;
    std::uint64_t busEvents_ = 0;
    std::unique_ptr<SimHidBus> bus_;
};

} // namespace

std::unique_ptr<HidController> createSimHidController(const QString& socketPath, QString& error,
                                                      QObject* parent) {
    auto controller = std::make_unique<SimHidController>(parent);
    std::string failure;
    if (!controller->join(socketPath.toStdString(), failure)) {
        error = QString::fromStdString(failure);
        return nullptr;
    }
    return controller;
}

} // namespace zorvanta::platform
