#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace zorvanta::platform {

// An open serial port, configured for the UPS: 2400 baud, 8 data bits, no parity, one stop
// bit, raw. Every read ends when its buffer is full or kReadTotalTimeout after it began, with
// whatever has arrived by then; writes have no time-out of their own.
class SerialPort {
public:
    static constexpr std::chrono::milliseconds kReadTotalTimeout{500};

    virtual ~SerialPort() = default;

    // Sends the bytes. Returns the count written when the write completed within
    // completionWait; std::nullopt when it could not be started or was not seen to complete
    // in time (the pending output is then cancelled).
    virtual std::optional<std::size_t> write(std::span<const std::uint8_t> bytes,
                                             std::chrono::milliseconds completionWait) = 0;

    // Reads into buffer. Returns the count read (0 when nothing came within the total read
    // time-out); std::nullopt when the read could not be started or failed.
    virtual std::optional<std::size_t> read(std::span<std::uint8_t> buffer,
                                            std::chrono::milliseconds completionWait) = 0;

    // Modem lines; a port that has none (a pseudo-terminal) ignores the request, and callers
    // never look at the result.
    virtual bool setDtr(bool raised) = 0;
    virtual bool setRts(bool raised) = 0;

    // Drops whatever is queued for sending or has been received and not read.
    virtual bool purge() = 0;
};

struct SerialOpenResult {
    std::unique_ptr<SerialPort> port; // null when the port could not be opened or configured
    std::string error;                // the system's text for the failure
    bool inUse = false;               // another program holds the port
};

// Opens a device path exclusively and configures it for the UPS (platform-specific factory).
SerialOpenResult openSerialPort(const std::string& devicePath);

// Whether a serial port is there at devicePath, decided without opening it: opening a port
// can raise its modem lines, which resets a microcontroller board or disturbs a modem. The
// node must be a terminal's character device; a built-in UART also needs the hardware that
// the kernel found behind it.
bool serialPortPresent(const std::string& devicePath);

} // namespace zorvanta::platform
