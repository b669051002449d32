/*
 * Swaps a shared pointer to an immutable snapshot under a mutex, so readers hold the lock only
 * while copying the pointer.
 */
#include "ReadingsSnapshot.h"

namespace zorvanta::monitoring {

// Starting with an empty snapshot keeps latest_ non-null, so the publishers dereference it
// unchecked.
SnapshotStore::SnapshotStore() : latest_(std::make_shared<const ReadingsSnapshot>()) {}

void SnapshotStore::Publish(ReadingsSnapshot snapshot) {
    const std::lock_guard lock(mutex_);
    // A failed poll keeps the earlier time: good at 10:00, failed at 10:01 leaves 10:00.
    snapshot.LastGoodReadingTime =
        snapshot.LastPollSucceeded ? snapshot.ReadingTime : latest_->LastGoodReadingTime;
    // Replaces any totals the caller set; the battery estimates stay as passed in.
    snapshot.Outages = latest_->Outages;
    latest_ = std::make_shared<const ReadingsSnapshot>(std::move(snapshot));
}

void SnapshotStore::PublishOutageTotals(std::optional<OutageTotals> totals) {
    const std::lock_guard lock(mutex_);
    if (latest_->Outages == totals) {
        return;
    }
    auto snapshot = std::make_shared<ReadingsSnapshot>(*latest_);
    snapshot->Outages = totals;
    latest_ = std::move(snapshot);
}

void SnapshotStore::PublishBatteryEstimates(std::optional<int> runtimeSeconds,
                                            std::optional<double> batteryHealth) {
    const std::lock_guard lock(mutex_);
    if (latest_->RuntimeSeconds == runtimeSeconds && latest_->BatteryHealth == batteryHealth) {
        return;
    }
    // Edits a copy, because readers may still hold the current snapshot.
    auto snapshot = std::make_shared<ReadingsSnapshot>(*latest_);
    snapshot->RuntimeSeconds = runtimeSeconds;
    snapshot->BatteryHealth = batteryHealth;
    latest_ = std::move(snapshot);
}

std::shared_ptr<const ReadingsSnapshot> SnapshotStore::Latest() const {
    const std::lock_guard lock(mutex_);
    return latest_;
}

} // namespace zorvanta::monitoring
