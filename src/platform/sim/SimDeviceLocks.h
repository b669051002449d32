#pragma once

#include "DeviceLock.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace zorvanta::platform {

// Device locks within this process, for tests: a path can be marked as held by another
// program, or made to fail.
class SimDeviceLocks final : public DeviceLocks {
public:
    DeviceLockResult tryLock(const std::string& path) override;

    void HoldElsewhere(const std::string& path);
    void ReleaseElsewhere(const std::string& path);
    void FailWith(const std::string& path, std::string error);
    // Whether this program holds the lock of path now.
    bool HeldHere(const std::string& path) const;

private:
    class Lock;

    struct Shared {
        mutable std::mutex mutex;
        std::set<std::string> heldHere;
        std::set<std::string> heldElsewhere;
        std::map<std::string, std::string> failures;
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

} // namespace zorvanta::platform
