/*
 * Converts between device records, raw bytes and the text lines of the simulated bus, and rebuilds
 * commands from the data of output reports. Outgoing replies are first cut into pieces of fixed
 * size and then written as hex, while an incoming line has to pass every check of shape and length
 * before its bytes are used. The one piece of state is the unfinished command in the assembler,
 * which outlives a call and is cleared by reset() when the stream starts anew.
 */
#include "HidBus.h"

#include <charconv>

namespace zorvanta::upssim {

namespace {

constexpr std::string_view kHexDigits = "0123456789ABCDEF";

std::optional<unsigned> hexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0');
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<unsigned>(c - 'A' + 10);
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<unsigned>(c - 'a' + 10);
    }
    return std::nullopt;
}

// Fills from the right, lowest four bits first, so leading zeros stay: 0x0665 gives "0665".
std::string fourHexDigits(std::uint16_t value) {
    std::string text(4, '0');
    for (std::size_t i = 0; i < 4; ++i) {
        text[3 - i] = kHexDigits[(static_cast<unsigned>(value) >> (4U * i)) & 0xFU];
    }
    return text;
}

std::optional<int> readId(std::string_view text) {
    int id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    // from_chars also succeeds on a numeric prefix, so the end check is what refuses "12x"; the
    // sign check refuses "-1".
    if (error != std::errc() || end != text.data() + text.size() || id < 0) {
        return std::nullopt;
    }
    return id;
}

} // namespace

std::optional<std::uint16_t> readHexId(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // Four digits at most keep the value within 0xFFFF, so the narrowing cast below loses nothing.
    if (text.empty() || text.size() > 4 || error != std::errc() ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::string toHex(std::string_view bytes) {
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // Where char is signed, a byte such as 0xFF would be negative and index outside the digit
        // table.
        const auto value = static_cast<unsigned char>(c);
        hex.push_back(kHexDigits[value >> 4U]);
        hex.push_back(kHexDigits[value & 0xFU]);
    }
    return hex;
}

std::optional<std::string> fromHex(std::string_view hex) {
    if (hex.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const auto high = hexDigitValue(hex[i]);
        const auto low = hexDigitValue(hex[i + 1]);
        if (!high || !low) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<char>((*high << 4U) | *low));
    }
    return bytes;
}

std::string addMessage(const HidDeviceInfo& device) {
    // An empty product becomes "-", which no real name can produce because names go out as hex
    // digits.
    return "ADD " + std::to_string(device.id) + ' ' + fourHexDigits(device.vendorId) + ' ' +
           fourHexDigits(device.productId) + ' ' +
           (device.product.empty() ? std::string("-") : toHex(device.product));
}

std::string removeMessage(int id) {
    return "REMOVE " + std::to_string(id);
}

std::string failMessage(int id) {
    return "FAIL " + std::to_string(id);
}

std::string inputReportMessage(int id, std::string_view dataBytes) {
    return "IN " + std::to_string(id) + ' ' + toHex(dataBytes);
}

std::vector<std::string> splitIntoReports(std::string_view reply) {
    std::vector<std::string> reports;
    // A 10-byte reply gives two reports, the second with 2 bytes and 6 zeros; an empty reply gives
    // none.
    for (std::size_t start = 0; start < reply.size(); start += kReportDataSize) {
        std::string report(reply.substr(start, kReportDataSize));
        report.resize(kReportDataSize, '\0');
        reports.push_back(std::move(report));
    }
    return reports;
}

std::optional<OutputReport> parseOutputReport(std::string_view line) {
    constexpr std::string_view kPrefix = "OUT ";
    if (!line.starts_with(kPrefix)) {
        return std::nullopt;
    }
    line.remove_prefix(kPrefix.size());
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) {
        return std::nullopt;
    }
    const auto id = readId(line.substr(0, space));
    const std::string_view hex = line.substr(space + 1);
    // Exactly 18 hex digits must follow the id, so a short report or an extra field is refused.
    if (!id || hex.size() != kOutputReportSize * 2) {
        return std::nullopt;
    }
    auto bytes = fromHex(hex);
    if (!bytes) {
        return std::nullopt;
    }
    return OutputReport{.id = *id, .bytes = std::move(*bytes)};
}

std::vector<std::string> CommandAssembler::add(std::string_view bytes) {
    std::vector<std::string> commands;
    for (const char c : bytes) {
        if (c == '\0') {
            continue;
        }
        pending_.push_back(c);
        if (c == '\r') {
            commands.push_back(std::move(pending_));
            // A moved-from string has unspecified contents, so it is emptied explicitly before the
            // next command.
            pending_.clear();
        } else if (pending_.size() > kMaxPending) {
            pending_.erase(0, pending_.size() - kMaxPending);
        }
    }
    return commands;
}

} // namespace zorvanta::upssim
