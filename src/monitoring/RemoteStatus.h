#pragma once

#include "ReplyFormats.h"

#include <QString>
#include <array>
#include <atomic>
#include <optional>
#include <string>

namespace zorvanta::monitoring {

// Readings of a status reply that a remote UPS gives, in the order of the reply's fields:
// input voltage, input fault voltage, output voltage, load, input frequency, battery voltage
// and temperature.
inline constexpr std::size_t kRemoteReadingCount = kStatusFieldCount - 1;

// What the window shows for a remote UPS's temperature that its server does not report.
inline constexpr std::string_view kAbsentTemperature = "--.-";

// The status of a UPS that another machine shares over the NUT protocol, in the shape of a
// status reply: each reading as the server sent it (absent when it sent none, never made up),
// the eight status flags, and the charge when the server knows it.
struct RemoteStatus {
    std::array<std::optional<std::string>, kRemoteReadingCount> Readings;
    // In the order of StatusFlag.
    std::array<bool, kStatusFieldCount> Flags{};
    std::optional<long double> BatteryCharge;

    bool operator==(const RemoteStatus&) const = default;
};

// The remote UPS as the polling thread reads it; the remote link implements it.
class RemoteStatusSource {
public:
    virtual ~RemoteStatusSource() = default;
    // Reads the status once, within the source's time limits; std::nullopt when the server
    // cannot be reached or gives no status. Ends soon after abandoned turns true.
    virtual std::optional<RemoteStatus> ReadStatus(const std::atomic<bool>& abandoned) = 0;
    // Whether a read has brought a status since the source was made.
    virtual bool HasAnswered() const = 0;
    // "<name>@<host>", as the window and the reports name the UPS.
    virtual QString UpsAddress() const = 0;
};

// The eight status flags as a status reply carries them, "00001001".
std::string RemoteStatusFlagsText(const RemoteStatus& status);

// The data stream that stands for a remote status, as the window's "UPS Data Stream" line
// shows it: the readings and the flags in the order of a status reply, an absent reading as
// "--.-", ended by '#'.
std::string RemoteStatusStream(const RemoteStatus& status);

} // namespace zorvanta::monitoring
