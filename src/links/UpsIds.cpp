/*
 * Tells by vendor and product id whether a USB HID device is taken for a UPS, from a fixed table
 * and one extra pair, and writes ids as text.
 */
#include "UpsIds.h"

#include <array>

namespace zorvanta::links {

namespace {

constexpr std::array<std::pair<std::uint16_t, std::uint16_t>, 3> kBuiltInUpsIds{{
    {0x06DA, 0x0003},
    {0x0F03, 0x0001},
    {0x0665, 0x5161},
}};

} // namespace

std::span<const std::pair<std::uint16_t, std::uint16_t>> BuiltInUpsIds() {
    return kBuiltInUpsIds;
}

bool IsUpsHidId(std::uint16_t vendorId, std::uint16_t productId, const ExtraUpsId& extra) {
    for (const auto& [vendor, product] : BuiltInUpsIds()) {
        if (vendorId == vendor && productId == product) {
            return true;
        }
    }
    return vendorId == extra.ExtraUpsVID && productId == extra.ExtraUpsPID;
}

QString HexWord(std::uint16_t value) {
    // Padding comes before upper-casing: 0x6DA becomes "06da", then "06DA".
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper();
}

} // namespace zorvanta::links
