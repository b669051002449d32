#pragma once

#include "AutostartEntry.h"

namespace zorvanta::platform {

// An autostart entry held in memory; a test reads and sets `entry` directly.
class SimAutostartEntry final : public AutostartEntry {
public:
    std::optional<Contents> read() const override { return entry; }
    bool write(const QString& command) override {
        entry = Contents{command, true};
        return true;
    }
    bool remove() override {
        entry.reset();
        return true;
    }

    std::optional<Contents> entry;
};

} // namespace zorvanta::platform
