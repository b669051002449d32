#include "CommandExchange.h"

#include "ReadData.h"

#include <algorithm>
#include <array>

namespace zorvanta::links {

namespace {

using monitoring::ReadData;

void logFailure(const LogSink& log, const char* step, const platform::HidDevice& device) {
    if (log) {
        log(QString::fromLatin1(step) + QString::fromStdString(device.lastError()));
    }
}

std::string exchangeOverHid(platform::HidDevice& device, std::string_view command,
                            platform::Sleeper& sleeper, const LogSink& log) {
    if (!device.openForWriting()) {
        logFailure(log, "OpenFile failed! ", device);
        return {};
    }
    // Our layer queues input like a driver and cannot be told to keep a single report: drop
    // whatever is queued so that nothing from before the command joins its reply.
    device.discardInput();
    // Output reports: report number 0, then up to 8 bytes of the command, zero-padded. A
    // command of up to 8 bytes is one report; a longer one ("S05R0003" and its CR) goes on in
    // the next report, as the UPS gathers a command up to its CR.
    constexpr std::size_t kDataBytes = platform::kHidReportSize - 1;
    for (std::size_t offset = 0; offset == 0 || offset < command.size(); offset += kDataBytes) {
        platform::HidReport report{};
        const std::string_view sent = command.substr(std::min(offset, command.size()), kDataBytes);
        std::copy(sent.begin(), sent.end(), report.begin() + 1);
        if (!device.writeReport(report)) {
            logFailure(log, "WriteFile failed! ", device);
            device.closeWriting();
            return {};
        }
    }
    device.closeWriting();

    sleeper.sleepFor(ReadData::kReplyDelay);

    if (!device.openForReading()) {
        logFailure(log, "OpenFileEx failed! ", device);
        return {};
    }
    // The reports that came during the pause are the start of the reply: keep them.
    device.setInputQueueLength(ReadData::kHidReplyQueueLength);
    std::array<std::uint8_t, ReadData::kBufferSize> buffer{};
    const std::size_t bytesRead = platform::ReadInputReports(device, buffer);
    std::string reply;
    if (bytesRead > 1) {
        reply.assign(buffer.begin() + 1, buffer.begin() + static_cast<std::ptrdiff_t>(bytesRead));
    }
    if (!device.cancelRead()) {
        logFailure(log, "CancelIO failed! ", device);
    }
    device.closeReading();
    return reply;
}

std::string exchangeOverSerial(platform::SerialPort& port, std::string_view command,
                               platform::Sleeper& sleeper) {
    std::array<std::uint8_t, ReadData::kBufferSize> buffer{};
    const std::size_t length = std::min(command.size(), buffer.size());
    std::copy_n(command.begin(), length, buffer.begin());
    // Whether the write was seen to complete or not, the read follows; its count is not used.
    port.write(std::span(buffer).first(length), ReadData::kSerialCompletionWait);

    sleeper.sleepFor(ReadData::kReplyDelay);

    const std::size_t bytesRead = port.read(buffer, ReadData::kSerialCompletionWait).value_or(0);
    return std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(bytesRead));
}

} // namespace

std::string ExchangeCommand(monitoring::SharedUpsState& state, std::string_view command,
                            platform::Sleeper& sleeper, const LogSink& log) {
    const std::lock_guard lock(state.DataZRVTMutex);
    const auto& hid = state.CurrentHidDevice;
    if (state.UsbLinkActive && hid && hid->isPluggedIn() && hid->isClaimed()) {
        return exchangeOverHid(*hid, command, sleeper, log);
    }
    if (state.ComLinkActive && state.ComHandle) {
        return exchangeOverSerial(*state.ComHandle, command, sleeper);
    }
    return {};
}

} // namespace zorvanta::links
