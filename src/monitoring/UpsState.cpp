/*
 * Gives callers their own consistent copy of the latest status.
 */
#include "UpsState.h"

namespace zorvanta::monitoring {

StreamSnapshot TakeStreamSnapshot(SharedUpsState& state) {
    const std::lock_guard lock(state.DataZRVTMutex);
    // The copy is complete before the lock is released.
    return {state.DataStream, state.DataTime, state.RemoteReading};
}

} // namespace zorvanta::monitoring
