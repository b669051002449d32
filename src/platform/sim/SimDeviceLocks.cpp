/*
 * Hands out device locks that exist only as paths in sets, guarded by one mutex. A path taken
 * through tryLock stays in heldHere until its Lock is destroyed. The other methods let a test mark
 * paths as held elsewhere or failing, and ask what is held.
 */
#include "SimDeviceLocks.h"

namespace zorvanta::platform {

class SimDeviceLocks::Lock final : public DeviceLock {
public:
    Lock(std::shared_ptr<Shared> shared, std::string path)
        : shared_(std::move(shared)), path_(std::move(path)) {}
    ~Lock() override {
        const std::lock_guard lock(shared_->mutex);
        shared_->heldHere.erase(path_);
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    // Shared ownership lets a lock outlive the SimDeviceLocks that gave it out and still clear its
    // entry.
    std::shared_ptr<Shared> shared_;
    std::string path_;
};

DeviceLockResult SimDeviceLocks::tryLock(const std::string& path) {
    const std::lock_guard lock(shared_->mutex);
    // A set failure goes before the check for holders, and tryLock does not use it up: later tries
    // fail too.
    if (const auto failure = shared_->failures.find(path); failure != shared_->failures.end()) {
        return {nullptr, DeviceLockStatus::Failed, failure->second};
    }
    // The lock is not recursive: a second try from this program is refused as well.
    if (shared_->heldElsewhere.contains(path) || shared_->heldHere.contains(path)) {
        return {nullptr, DeviceLockStatus::InUse, {}};
    }
    shared_->heldHere.insert(path);
    return {std::make_unique<Lock>(shared_, path), DeviceLockStatus::Taken, {}};
}

void SimDeviceLocks::HoldElsewhere(const std::string& path) {
    const std::lock_guard lock(shared_->mutex);
    shared_->heldElsewhere.insert(path);
}

void SimDeviceLocks::ReleaseElsewhere(const std::string& path) {
    const std::lock_guard lock(shared_->mutex);
    shared_->heldElsewhere.erase(path);
}

void SimDeviceLocks::FailWith(const std::string& path, std::string error) {
    const std::lock_guard lock(shared_->mutex);
    shared_->failures[path] = std::move(error);
}

bool SimDeviceLocks::HeldHere(const std::string& path) const {
    const std::lock_guard lock(shared_->mutex);
    return shared_->heldHere.contains(path);
}

} // namespace zorvanta::platform
