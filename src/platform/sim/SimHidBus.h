#pragma once

#include "HidDevice.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zorvanta::platform {

// The program's end of the simulated HID bus: a UNIX stream socket served by the UPS
// simulator, carrying one text line per message (see docs/simulator.md). It takes the place
// of hidapi and udev when the program runs with --hid-sim.
class SimHidBus {
public:
    using DeviceEvent = std::function<void(const std::shared_ptr<HidDevice>&)>;

    // Called on the bus's reader thread as devices come and go; whoever needs them on
    // another thread passes them on.
    struct Listener {
        DeviceEvent arrival;
        DeviceEvent removal;
    };

    struct ConnectResult {
        std::unique_ptr<SimHidBus> bus; // null when the socket could not be reached
        std::string error;
    };
    static ConnectResult connect(const std::string& socketPath, Listener listener = {});

    ~SimHidBus();
    SimHidBus(const SimHidBus&) = delete;
    SimHidBus& operator=(const SimHidBus&) = delete;

    // The devices plugged in now, in the order they arrived.
    std::vector<std::shared_ptr<HidDevice>> devices() const;

    // Applies one line from the simulator; malformed lines are ignored. Public so that tests
    // can feed lines that a well-behaved simulator would never send.
    void handleLine(const std::string& line);

private:
    class Device;
    class Connection;

    SimHidBus(int fd, Listener listener, std::string socketPath);
    // The file that stands for device `id` as a device node does, for the locks of the
    // programs that share the bus: beside the socket, made when the device arrives.
    std::string lockPathOf(const std::string& id) const;
    void readLoop();
    void removeAll();

    // Shared with the devices, which may outlive the bus in the hands of their users.
    std::shared_ptr<Connection> connection_;
    Listener listener_;
    std::string socketPath_;
    mutable std::mutex devicesMutex_;
    std::map<std::string, std::shared_ptr<Device>> devices_;
    std::vector<std::string> arrivalOrder_;
    std::thread reader_;
};

} // namespace zorvanta::platform
