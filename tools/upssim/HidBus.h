#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvanta::upssim {

// Messages of the simulated HID bus: one text line each, fields separated by one space,
// hexadecimal in upper case, device ids in decimal. docs/simulator.md is the contract.

inline constexpr std::size_t kReportDataSize = 8;
inline constexpr std::size_t kOutputReportSize = 9; // report number, then 8 data bytes

struct HidDeviceInfo {
    int id = 1;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string product; // UTF-8, empty when the device has none

    bool operator==(const HidDeviceInfo&) const = default;
};

// A vendor or product id: one to four hex digits, either case.
std::optional<std::uint16_t> readHexId(std::string_view text);

std::string toHex(std::string_view bytes);
// Either case is read; std::nullopt for an odd length or a character that is not a hex digit.
std::optional<std::string> fromHex(std::string_view hex);

std::string addMessage(const HidDeviceInfo& device);
std::string removeMessage(int id);
// "FAIL id": the device's reading fails as a driver reports an I/O error.
std::string failMessage(int id);
std::string inputReportMessage(int id, std::string_view dataBytes);

// Cuts a reply into the data bytes of input reports, the last one padded with zeros.
std::vector<std::string> splitIntoReports(std::string_view reply);

struct OutputReport {
    int id = 0;
    std::string bytes; // kOutputReportSize bytes, report number first
};

// Reads "OUT id hex"; std::nullopt for any other line.
std::optional<OutputReport> parseOutputReport(std::string_view line);

// Collects the bytes that arrive for the UPS into commands. A command ends with its CR; NUL
// bytes (the padding of output reports) are dropped.
class CommandAssembler {
public:
    // Returns the commands the bytes complete, each with its CR.
    std::vector<std::string> add(std::string_view bytes);
    void reset() { pending_.clear(); }

private:
    // Longer input without a CR is line noise; the oldest bytes are dropped.
    static constexpr std::size_t kMaxPending = 255;
    std::string pending_;
};

} // namespace zorvanta::upssim
