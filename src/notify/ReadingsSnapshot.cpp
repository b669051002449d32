/*
 * Shares the latest snapshot between threads; a new one is built before locking, and readers keep
 * shared ownership of theirs.
 */
#include "ReadingsSnapshot.h"

namespace zorvanta::notify {

// Starting with a default snapshot keeps Latest from returning null.
SnapshotStore::SnapshotStore() : latest_(std::make_shared<const ReadingsSnapshot>()) {}

void SnapshotStore::Publish(ReadingsSnapshot snapshot) {
    auto published = std::make_shared<const ReadingsSnapshot>(std::move(snapshot));
    const std::lock_guard lock(mutex_);
    latest_ = std::move(published);
}

std::shared_ptr<const ReadingsSnapshot> SnapshotStore::Latest() const {
    const std::lock_guard lock(mutex_);
    return latest_;
}

} // namespace zorvanta::notify
