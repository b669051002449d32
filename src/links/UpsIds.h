#pragma once

#include <QString>
#include <cstdint>
#include <span>
#include <utility>

namespace zorvanta::links {

// An id pair that the /I option adds to the built-in ones; FFFF:FFFF when none was given.
struct ExtraUpsId {
    std::uint16_t ExtraUpsVID = 0xFFFF;
    std::uint16_t ExtraUpsPID = 0xFFFF;
};

// The vendor and product ids that are always taken for a UPS; the udev rule that the package
// installs gives the desktop user access to exactly these.
std::span<const std::pair<std::uint16_t, std::uint16_t>> BuiltInUpsIds();

// Whether a USB HID device with these ids is taken for a UPS.
bool IsUpsHidId(std::uint16_t vendorId, std::uint16_t productId, const ExtraUpsId& extra);

// Four upper-case hexadecimal digits, as the log and the information page show ids.
QString HexWord(std::uint16_t value);

} // namespace zorvanta::links
