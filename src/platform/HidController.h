#pragma once

#include "HidDevice.h"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace zorvanta::platform {

// The HID devices present, followed as they come and go. Its signals are emitted on the thread
// that owns it (the main thread), never on a reader thread.
//
// The list keeps the devices in the order they were first seen. A device that goes away while
// the program holds it stays listed (not plugged in) until it is returned, so that indexes
// handed out by enumerate() keep naming the same device.
class HidController : public QObject {
    Q_OBJECT
public:
    // Posts the first scan, which runs once the event loop does.
    explicit HidController(QObject* parent = nullptr);
    ~HidController() override = default;

    // The listed devices, in list order (the list the indexes refer to).
    std::vector<std::shared_ptr<HidDevice>> devices() const;
    // Calls visit with each plugged-in device and its index, in list order, until visit
    // returns false.
    void enumerate(const std::function<bool(const std::shared_ptr<HidDevice>&, int index)>& visit);
    // Claims the device at index; null when it is already claimed, gone, or cannot be opened.
    std::shared_ptr<HidDevice> claim(int index);
    // Gives a claimed device back (unclaims it; a device that is gone is forgotten).
    void returnDevice(const std::shared_ptr<HidDevice>& device);

    // Compares the devices present now with the list: raises removal for each one that went
    // away, arrival for each new one, then deviceChange once when anything changed (and always
    // after the first scan). Runs on the owning thread.
    void rescan();

signals:
    void arrival(const std::shared_ptr<zorvanta::platform::HidDevice>& device);
    void removal(const std::shared_ptr<zorvanta::platform::HidDevice>& device);
    void deviceChange();

protected:
    // The devices present now, in the system's order. A device seen before must come back as
    // the same object; one that went away must already report that it is not plugged in.
    virtual std::vector<std::shared_ptr<HidDevice>> presentDevices() = 0;

private:
    struct Entry {
        std::shared_ptr<HidDevice> device;
        bool present;
    };

    std::vector<Entry> entries_;
    bool scannedOnce_ = false;
};

// The system's HID devices through hidapi (hidraw) with udev hot-plug events.
std::unique_ptr<HidController> createSystemHidController(QObject* parent = nullptr);
// The simulated HID bus at socketPath; null with error when the bus cannot be reached.
std::unique_ptr<HidController> createSimHidController(const QString& socketPath, QString& error,
                                                      QObject* parent = nullptr);

} // namespace zorvanta::platform

Q_DECLARE_METATYPE(std::shared_ptr<zorvanta::platform::HidDevice>)
