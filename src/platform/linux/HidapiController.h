#pragma once

#include "HidController.h"
#include "linux/HidapiDevice.h"

#include <QSocketNotifier>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct udev;
struct udev_monitor;

namespace zorvanta::platform {

// One record of hidapi's enumeration.
struct HidRecord {
    std::string path;
    std::uint16_t vendorId;
    std::uint16_t productId;
    std::string productName;
};

// hidapi lists a device once per top-level collection of its report descriptor, every record
// with the same path; the program holds a device, not a collection. Keeps the first record
// of each path, in the order given.
std::vector<HidRecord> OneRecordPerPath(std::vector<HidRecord> records);

// The system's hidraw devices through hidapi. udev's hot-plug events on the subsystem "hidraw"
// start a rescan; where udev cannot be reached the list changes only at the first scan and
// when rescan() is called.
class HidapiController final : public HidController {
    Q_OBJECT
public:
    // Lists the hidraw devices present now; tests pass their own records.
    using Enumerator = std::function<std::vector<HidRecord>()>;

    explicit HidapiController(QObject* parent = nullptr);
    explicit HidapiController(Enumerator enumerator, QObject* parent = nullptr);
    ~HidapiController() override;

    // Whether udev reports devices as they come and go.
    bool followsHotplug() const { return monitor_ != nullptr; }

protected:
    std::vector<std::shared_ptr<HidDevice>> presentDevices() override;

private:
    void watchUdev();
    void readUdevEvents();

    Enumerator enumerator_;
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    std::unique_ptr<QSocketNotifier> notifier_;
    // The devices of the last scan, recognised again by their path.
    std::vector<std::shared_ptr<HidapiDevice>> present_;
};

} // namespace zorvanta::platform
