#pragma once

#include <memory>
#include <string>

namespace zorvanta::platform {

// Held while this program uses one UPS device, against every other program on the machine
// (whichever user runs it, the service included); let go of when destroyed, or when the
// program ends in any way.
class DeviceLock {
public:
    virtual ~DeviceLock() = default;
};

enum class DeviceLockStatus {
    Taken, // the lock is this program's now
    InUse, // another program holds it
    Failed // the lock could not be tried (the error says why)
};

struct DeviceLockResult {
    std::unique_ptr<DeviceLock> lock; // set when Taken
    DeviceLockStatus status = DeviceLockStatus::Failed;
    std::string error; // the system's text, when Failed
};

// Takes the locks of UPS devices, each named by a file that stands for its device (the device
// node, see HidDevice::lockPath).
class DeviceLocks {
public:
    virtual ~DeviceLocks() = default;
    // Never waits: a lock that another program holds is InUse at once.
    virtual DeviceLockResult tryLock(const std::string& path) = 0;
};

// The system's locks: an flock on the file, which every program that can open the device can
// take, and which ends with the process that holds it.
std::unique_ptr<DeviceLocks> createSystemDeviceLocks();

} // namespace zorvanta::platform
