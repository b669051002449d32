#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorvanta::monitoring {

// Commands of the monitoring core; each ends with the carriage return the UPS waits for.
inline constexpr std::string_view kQueryQ1 = "Q1\r";
inline constexpr std::string_view kQueryQS = "QS\r";
inline constexpr std::string_view kQueryRating = "F\r";
inline constexpr std::string_view kQueryInformation = "I\r";

inline constexpr char kCarriageReturn = '\r';
// The CR that ends a reply is shown as this character in the data stream.
inline constexpr char kStreamEnd = '#';
inline constexpr std::size_t kMaxStreamLength = 255;
inline constexpr std::size_t kStatusFieldCount = 8;

// Positions of the status flags in field 8, counted from 1.
enum class StatusFlag : int {
    UtilityFail = 1,
    BatteryLow = 2,
    AvrActive = 3,
    UpsFailed = 4,
    StandbyType = 5,
    TestInProgress = 6,
    ShutdownActive = 7,
    BeeperOn = 8,
};

struct TUPSInformation {
    std::string Manufacturer;
    std::string Model;
    std::string Version;

    bool operator==(const TUPSInformation&) const = default;
};

// Turns the bytes of one status reply into the data stream: NUL and bytes of 0x80 or more
// are dropped (so the report numbers and padding of HID reports vanish and their characters
// join up), the first CR becomes '#' and ends the stream, and the text stops at 255
// characters.
std::string FormDataStream(std::span<const std::uint8_t> replyBytes);

// Splits a data stream into at most eight fields. std::nullopt when the stream is not a
// status stream (empty, or not starting with '('). A field begins with whatever character
// stands at its start and runs up to the next space or '#'.
std::optional<std::vector<std::string>> SplitStatusFields(std::string_view stream);

// True exactly when the flag's character in field 8 is '1'; positions past the end of a
// shorter field are not set.
bool IsStatusFlagSet(std::string_view flagsField, StatusFlag flag);

// Reads a number from the UPS or from a threshold edit: both '.' and ',' are decimal points,
// control characters and spaces around it are ignored, and only the part before an inner NUL
// counts. std::nullopt when the text is not a number.
std::optional<long double> ReadNumber(std::string_view text);

// Whether a status stream holds all eight fields with an input, output and battery voltage
// that read as numbers. The flags field may be of any length and hold any characters: some
// units send fewer than eight flags, and a flag beyond the end of the field is not set.
bool HasStatusReadings(std::string_view stream);

// Whether a reply to Q1 or QS is a status reply (an echo of the query is not): 46 characters
// or more beginning with '(', or a shorter reply whose stream has the status readings (a unit
// that sends fewer flags).
bool IsStatusReply(std::string_view reply);

// Reads a reply to F; the battery voltage field (the nominal battery voltage) when the reply
// is a rating reply with four numbers. NULs (the report numbers and padding of HID reports)
// are dropped first.
std::optional<long double> ReadRatingReply(std::string_view reply);

// Reads a reply to I: manufacturer, model and version from their fixed positions, counted in
// the reply without its NULs (the report numbers and padding of HID reports).
std::optional<TUPSInformation> ReadInformationReply(std::string_view reply);

} // namespace zorvanta::monitoring
