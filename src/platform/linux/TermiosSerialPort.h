#pragma once

#include "SerialPort.h"

namespace zorvanta::platform {

// A serial port on a tty device node, driven through termios and poll().
class TermiosSerialPort final : public SerialPort {
public:
    // Takes ownership of an open, configured descriptor.
    explicit TermiosSerialPort(int fd);
    ~TermiosSerialPort() override;
    TermiosSerialPort(const TermiosSerialPort&) = delete;
    TermiosSerialPort& operator=(const TermiosSerialPort&) = delete;

    std::optional<std::size_t> write(std::span<const std::uint8_t> bytes,
                                     std::chrono::milliseconds completionWait) override;
    std::optional<std::size_t> read(std::span<std::uint8_t> buffer,
                                    std::chrono::milliseconds completionWait) override;
    bool setDtr(bool raised) override;
    bool setRts(bool raised) override;
    bool purge() override;

private:
    bool setModemLine(int line, bool raised);

    int fd_;
};

} // namespace zorvanta::platform
