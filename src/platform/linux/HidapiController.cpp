/*
 * Turns hidapi's enumeration into HidapiDevice objects that stay the same from scan to scan. The
 * constructor initialises hidapi and sets up a udev monitor, whose socket wakes readUdevEvents()
 * through a notifier on the event loop; that drains the events and starts a rescan.
 * presentDevices() then matches the enumerated paths against present_, the result of the previous
 * scan, and marks the devices that are missing as unplugged.
 */
#include "linux/HidapiController.h"

#include <algorithm>
#include <hidapi.h>
#include <libudev.h>
#include <mutex>

namespace zorvanta::platform {

namespace {

std::vector<HidRecord> EnumerateHidraw() {
    std::vector<HidRecord> found;
    // Held until the list is freed, as enumeration uses hidapi's global state. The strings are
    // copied into the records because hid_free_enumeration() frees the originals.
    const auto globals = LockHidapiGlobals();
    hid_device_info* const list = hid_enumerate(0, 0);
    for (const hid_device_info* info = list; info != nullptr; info = info->next) {
        if (info->path != nullptr) {
            found.push_back({info->path, info->vendor_id, info->product_id,
                             Utf8FromWide(info->product_string)});
        }
    }
    hid_free_enumeration(list);
    return found;
}

} // namespace

std::vector<HidRecord> OneRecordPerPath(std::vector<HidRecord> records) {
    std::vector<HidRecord> distinct;
    for (HidRecord& record : records) {
        // The search comes before the move, which takes the path out of the record.
        if (std::ranges::find(distinct, record.path, &HidRecord::path) == distinct.end()) {
            distinct.push_back(std::move(record));
        }
    }
    return distinct;
}

HidapiController::HidapiController(QObject* parent) : HidapiController(EnumerateHidraw, parent) {}

HidapiController::HidapiController(Enumerator enumerator, QObject* parent)
    : HidController(parent), enumerator_(std::move(enumerator)) {
    // hidapi is initialised once per process, however many controllers are made.
    static std::once_flag initialised;
    std::call_once(initialised, [] {
        const auto globals = LockHidapiGlobals();
        hid_init();
    });
    watchUdev();
}

HidapiController::~HidapiController() {
    // The notifier watches the monitor's descriptor, so it goes before the monitor that owns that
    // descriptor.
    notifier_.reset();
    if (monitor_ != nullptr) {
        udev_monitor_unref(monitor_);
    }
    if (udev_ != nullptr) {
        udev_unref(udev_);
    }
}

void HidapiController::watchUdev() {
    udev_ = udev_new();
    if (udev_ == nullptr) {
        return;
    }
    // "udev": events after udev has made the device node and set its permissions.
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (monitor_ == nullptr) {
        return;
    }
    if (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor_) < 0) {
        udev_monitor_unref(monitor_);
        // Back to null, so that followsHotplug() answers false and the destructor does not release
        // the monitor twice.
        monitor_ = nullptr;
        return;
    }
    notifier_ =
        std::make_unique<QSocketNotifier>(udev_monitor_get_fd(monitor_), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &HidapiController::readUdevEvents);
}

void HidapiController::readUdevEvents() {
    // The events only say that something changed; the scan finds out what. The monitor's
    // socket does not block, so this drains what is queued.
    while (udev_device* const device = udev_monitor_receive_device(monitor_)) {
        udev_device_unref(device);
    }
    rescan();
}

std::vector<std::shared_ptr<HidDevice>> HidapiController::presentDevices() {
    std::vector<std::shared_ptr<HidapiDevice>> present;
    for (HidRecord& found : OneRecordPerPath(enumerator_())) {
        // With A and B known and B and C enumerated, B comes back as the same object, C is made
        // new and A is marked unplugged below. A path that was missing from the last scan gets a
        // new object when it returns.
        const auto known = std::ranges::find(present_, found.path, &HidapiDevice::path);
        present.push_back(known != present_.end()
                              ? *known
                              : std::make_shared<HidapiDevice>(std::move(found.path),
                                                               found.vendorId, found.productId,
                                                               std::move(found.productName)));
    }
    for (const std::shared_ptr<HidapiDevice>& device : present_) {
        if (std::ranges::find(present, device) == present.end()) {
            device->markUnplugged();
        }
    }
    // Replaced only after the comparison above, which needs the previous scan's devices.
    present_ = present;
    return {present.begin(), present.end()};
}

std::unique_ptr<HidController> createSystemHidController(QObject* parent) {
    return std::make_unique<HidapiController>(parent);
}

} // namespace zorvanta::platform
