#pragma once

#include <QString>
#include <memory>

namespace zorvanta::platform {

// Marks the one running copy of the program for the current user.
class InstanceLock {
public:
    virtual ~InstanceLock() = default;
    // False when another living copy holds it; a lock left by a dead process does not count.
    virtual bool tryAcquire() = 0;
    virtual void release() = 0;
};

// A lock file named `name` + ".lock" in the user's runtime directory (the temporary directory
// when there is none).
std::unique_ptr<InstanceLock> createInstanceLock(const QString& name);

} // namespace zorvanta::platform
