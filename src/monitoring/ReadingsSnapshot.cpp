#include "ReadingsSnapshot.h"

namespace zorvanta::monitoring {

SnapshotStore::SnapshotStore() : latest_(std::make_shared<const ReadingsSnapshot>()) {}

void SnapshotStore::Publish(ReadingsSnapshot snapshot) {
    const std::lock_guard lock(mutex_);
    snapshot.LastGoodReadingTime =
        snapshot.LastPollSucceeded ? snapshot.ReadingTime : latest_->LastGoodReadingTime;
    latest_ = std::make_shared<const ReadingsSnapshot>(std::move(snapshot));
}

std::shared_ptr<const ReadingsSnapshot> SnapshotStore::Latest() const {
    const std::lock_guard lock(mutex_);
    return latest_;
}

} // namespace zorvanta::monitoring
