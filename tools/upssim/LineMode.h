#pragma once

#include <cstddef>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace zorvanta::upssim {

// How the UPS's line behaves. Every mode but normal is a fault for robustness tests; in all
// of them the UPS still reads and acts on the commands it receives.
enum class LineMode {
    Normal,  // replies as the UPS makes them
    Silent,  // nothing comes back
    Garbage, // random bytes in place of each reply
    Half,    // only the first half of each reply
    Vanish,  // the first half of the next reply, then the device or the pty goes away
    Stream,  // status replies flow without being asked; commands get no reply of their own
};

std::optional<LineMode> lineModeFromName(std::string_view name);
std::string_view lineModeName(LineMode mode);

// What goes back on the line for one command.
struct LineOutput {
    std::string bytes;
    bool vanishAfter = false; // the transport goes away once the bytes are out
};

// Turns the UPS's reply (std::nullopt: none) into what the line carries in the given mode;
// std::nullopt when the line stays quiet.
std::optional<LineOutput> shapeReply(LineMode mode, const std::optional<std::string>& reply,
                                     std::mt19937& random);

// Random bytes, 0x00 and bytes of 0x80 and above included, never a CR, '(', '#' or a letter:
// noise never passes for a reply or for the echo of a command.
std::string garbageBytes(std::size_t count, std::mt19937& random);

} // namespace zorvanta::upssim
