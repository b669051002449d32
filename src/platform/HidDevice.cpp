/*
 * Joins successive input reports into one reply: the first fills bytes 0 to 8, the next bytes 9 to
 * 17, until readReport() returns 0 or -1.
 */
#include "HidDevice.h"

namespace zorvanta::platform {

std::size_t ReadInputReports(HidDevice& device, std::span<std::uint8_t> buffer) {
    std::size_t bytesRead = 0;
    for (;;) {
        const int count = device.readReport(buffer.subspan(bytesRead), kHidReportWait);
        if (count <= 0) {
            return bytesRead;
        }
        bytesRead += static_cast<std::size_t>(count);
    }
}

} // namespace zorvanta::platform
