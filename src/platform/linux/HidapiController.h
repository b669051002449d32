#pragma once

#include "HidController.h"
#include "linux/HidapiDevice.h"

#include <QSocketNotifier>
#include <memory>
#include <vector>

struct udev;
struct udev_monitor;

namespace zorvanta::platform {

// The system's hidraw devices through hidapi. udev's hot-plug events on the subsystem "hidraw"
// start a rescan; where udev cannot be reached the list changes only at the first scan and
// when rescan() is called.
class HidapiController final : public HidController {
    Q_OBJECT
public:
    explicit HidapiController(QObject* parent = nullptr);
    ~HidapiController() override;

    // Whether udev reports devices as they come and go.
    bool followsHotplug() const { return monitor_ != nullptr; }

protected:
    std::vector<std::shared_ptr<HidDevice>> presentDevices() override;

private:
    void watchUdev();
    void readUdevEvents();

    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    std::unique_ptr<QSocketNotifier> notifier_;
    // The devices of the last scan, recognised again by their path.
    std::vector<std::shared_ptr<HidapiDevice>> present_;
};

} // namespace zorvanta::platform
