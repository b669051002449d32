/*
 * Maps line modes to and from their names and decides what one reply looks like on a faulty line.
 * The reply is shaped after the UPS has produced it, so a fault changes the transport and not the
 * command's effect. Random bytes come from the caller's generator, so its seed determines the
 * noise.
 */
#include "LineMode.h"

#include <array>
#include <utility>

namespace zorvanta::upssim {

namespace {

// Serves both lookups: a mode without an entry could not be chosen by name and would report an
// empty one.
constexpr std::array<std::pair<LineMode, std::string_view>, 6> kModeNames{{
    {LineMode::Normal, "normal"},
    {LineMode::Silent, "silent"},
    {LineMode::Garbage, "garbage"},
    {LineMode::Half, "half"},
    {LineMode::Vanish, "vanish"},
    {LineMode::Stream, "stream"},
}};

// Garbage answering a command that has no reply of its own.
constexpr std::size_t kGarbageWithoutReply = 8;

bool isNoiseByte(unsigned value) {
    const bool isLetter = (value >= 'A' && value <= 'Z') || (value >= 'a' && value <= 'z');
    return value != '\r' && value != '(' && value != '#' && !isLetter;
}

std::string firstHalf(const std::string& reply) {
    // Rounds down, so 47 bytes become 23 and a single byte becomes none.
    return reply.substr(0, reply.size() / 2);
}

} // namespace

std::optional<LineMode> lineModeFromName(std::string_view name) {
    for (const auto& [mode, modeName] : kModeNames) {
        if (modeName == name) {
            return mode;
        }
    }
    return std::nullopt;
}

std::string_view lineModeName(LineMode mode) {
    for (const auto& [candidate, name] : kModeNames) {
        if (candidate == mode) {
            return name;
        }
    }
    return {};
}

std::optional<LineOutput> shapeReply(LineMode mode, const std::optional<std::string>& reply,
                                     std::mt19937& random) {
    switch (mode) {
    case LineMode::Normal:
        return reply ? std::optional(LineOutput{.bytes = *reply, .vanishAfter = false})
                     : std::nullopt;
    case LineMode::Garbage:
        return LineOutput{.bytes =
                              garbageBytes(reply ? reply->size() : kGarbageWithoutReply, random),
                          .vanishAfter = false};
    case LineMode::Half:
        return reply ? std::optional(LineOutput{.bytes = firstHalf(*reply), .vanishAfter = false})
                     : std::nullopt;
    case LineMode::Vanish:
        // A command without a reply still yields an output, with no bytes, because the transport
        // has to go away regardless.
        return LineOutput{.bytes = reply ? firstHalf(*reply) : std::string(), .vanishAfter = true};
    case LineMode::Silent:
    case LineMode::Stream:
        return std::nullopt;
    }
    return std::nullopt;
}

std::string garbageBytes(std::size_t count, std::mt19937& random) {
    std::uniform_int_distribution<unsigned> byteValue(0, 255);
    std::string bytes;
    // Refused values are drawn again, so the result has exactly count bytes, spread evenly over
    // the 201 permitted values.
    while (bytes.size() < count) {
        const unsigned value = byteValue(random);
        if (isNoiseByte(value)) {
            bytes.push_back(static_cast<char>(value));
        }
    }
    return bytes;
}

} // namespace zorvanta::upssim
