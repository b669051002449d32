/*
 * Keeps the list of HID devices and tells listeners what came and went. rescan() compares the list
 * with presentDevices(), updates it and then emits the signals; callers find a device with
 * enumerate(), take it with claim() and give it back with returnDevice(). An unplugged device that
 * is still claimed stays listed as not present until it is returned.
 */
#include "HidController.h"

#include <algorithm>

namespace zorvanta::platform {

// The first scan is queued, so it runs from the event loop after construction, and handlers
// connected until then receive its signals.
HidController::HidController(QObject* parent) : QObject(parent) {
    qRegisterMetaType<std::shared_ptr<HidDevice>>();
    QMetaObject::invokeMethod(this, &HidController::rescan, Qt::QueuedConnection);
}

std::vector<std::shared_ptr<HidDevice>> HidController::devices() const {
    std::vector<std::shared_ptr<HidDevice>> listed;
    listed.reserve(entries_.size());
    for (const Entry& entry : entries_) {
        listed.push_back(entry.device);
    }
    return listed;
}

// A claimed device is visited as well; the visitor ends the walk by returning false. The index is
// the position in entries_ when the walk began, which fits claim() as long as no rescan or return
// has removed an entry since.
void HidController::enumerate(
    const std::function<bool(const std::shared_ptr<HidDevice>&, int index)>& visit) {
    // The visitor claims devices as it goes; walk the list as it was when the walk began.
    const std::vector<Entry> walked = entries_;
    for (std::size_t index = 0; index < walked.size(); ++index) {
        const Entry& entry = walked[index];
        if (entry.present && entry.device->isPluggedIn() &&
            !visit(entry.device, static_cast<int>(index))) {
            return;
        }
    }
}

std::shared_ptr<HidDevice> HidController::claim(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= entries_.size()) {
        return nullptr;
    }
    const Entry& entry = entries_[static_cast<std::size_t>(index)];
    if (!entry.present || !entry.device->isPluggedIn() || entry.device->isClaimed() ||
        !entry.device->claim()) {
        return nullptr;
    }
    return entry.device;
}

void HidController::returnDevice(const std::shared_ptr<HidDevice>& device) {
    if (!device) {
        return;
    }
    device->unclaim();
    // A device still present stays listed, ready for the next claim.
    std::erase_if(entries_,
                  [&](const Entry& entry) { return entry.device == device && !entry.present; });
}

void HidController::rescan() {
    const std::vector<std::shared_ptr<HidDevice>> present = presentDevices();
    const auto isPresent = [&](const std::shared_ptr<HidDevice>& device) {
        return std::ranges::find(present, device) != present.end();
    };

    std::vector<std::shared_ptr<HidDevice>> gone;
    for (Entry& entry : entries_) {
        if (entry.present && !isPresent(entry.device)) {
            entry.present = false;
            // Kept in a list of its own because the entry may be erased before the removal signal
            // goes out.
            gone.push_back(entry.device);
        }
    }
    // A device that went away is forgotten, unless the program holds it: then it is forgotten
    // when the program returns it.
    std::erase_if(entries_,
                  [](const Entry& entry) { return !entry.present && !entry.device->isClaimed(); });

    std::vector<std::shared_ptr<HidDevice>> arrived;
    for (const std::shared_ptr<HidDevice>& device : present) {
        const bool listed = std::ranges::any_of(
            entries_, [&](const Entry& entry) { return entry.device == device; });
        if (!listed) {
            entries_.push_back({device, true});
            arrived.push_back(device);
        }
    }

    // The list is settled before any handler runs, so handlers may enumerate and claim.
    const bool firstScan = !scannedOnce_;
    scannedOnce_ = true;
    for (const std::shared_ptr<HidDevice>& device : gone) {
        emit removal(device);
    }
    for (const std::shared_ptr<HidDevice>& device : arrived) {
        emit arrival(device);
    }
    // The first scan reports a change even when it finds nothing, so listeners learn that it is
    // done.
    if (firstScan || !gone.empty() || !arrived.empty()) {
        emit deviceChange();
    }
}

} // namespace zorvanta::platform
