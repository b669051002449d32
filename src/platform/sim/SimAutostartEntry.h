#pragma once

#include "AutostartEntry.h"

namespace zorvanta::platform {

// An autostart entry held in memory; a test reads and sets `entry` directly.
class SimAutostartEntry final : public AutostartEntry {
public:
    std::optional<QString> command() const override { return entry; }
    bool write(const QString& command) override {
        entry = command;
        return true;
    }
    bool remove() override {
        entry.reset();
        return true;
    }

    std::optional<QString> entry;
};

} // namespace zorvanta::platform
