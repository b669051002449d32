#pragma once

#include "AnsweringWatch.h"
#include "Protection.h"
#include "ReadingsSnapshot.h"
#include "UpsState.h"

#include <functional>

namespace zorvanta::app {

class TMainForm;

// Publishes what the window shows, with the link and detection state, for the readers off the
// main thread. Main thread only: it runs after each evaluation, after each change of the link,
// and whenever a value check box of the "UPS Information" group changes.
class SnapshotPublisher {
public:
    SnapshotPublisher(TMainForm& form, monitoring::SharedUpsState& state,
                      std::function<bool()> usbUpsFound,
                      const monitoring::AnsweringWatch& answering,
                      monitoring::SnapshotStore& store);

    // Publishes on every change of a value check box from now on.
    void Attach();
    void Publish();
    // Fills in whether the machine is protected, for the snapshot about to be published.
    void SetProtection(
        std::function<power::ProtectionState(const monitoring::ReadingsSnapshot&)> evaluate) {
        protection_ = std::move(evaluate);
    }
    // Runs on this thread after each publish, with what was published.
    void SetAfterPublish(std::function<void(const monitoring::ReadingsSnapshot&)> step) {
        afterPublish_ = std::move(step);
    }

private:
    TMainForm& form_;
    monitoring::SharedUpsState& state_;
    std::function<bool()> usbUpsFound_;
    const monitoring::AnsweringWatch& answering_;
    monitoring::SnapshotStore& store_;
    std::function<void(const monitoring::ReadingsSnapshot&)> afterPublish_;
    std::function<power::ProtectionState(const monitoring::ReadingsSnapshot&)> protection_;
};

} // namespace zorvanta::app
