#pragma once

#include "Clock.h"
#include "UpsState.h"

#include <QString>
#include <functional>
#include <string>
#include <string_view>

namespace zorvanta::links {

// One log line's message (the window adds date and time). Failures carry the system's text.
using LogSink = std::function<void(const QString& message)>;

// Sends a command text that ends with CR over the active link (USB HID when UsbLinkActive and
// the device is plugged in and claimed, else serial when ComLinkActive) and returns the raw
// reply, empty when nothing came or anything failed. The caller holds state.DataZRVTMutex.
//
// Over HID the reply is every byte read except the very first (the first report's number):
// the report number that starts each later report stays in the reply, as does the padding of
// the last report. Over the serial port it is every byte the one read returned.
std::string ExchangeCommand(monitoring::SharedUpsState& state, std::string_view command,
                            platform::Sleeper& sleeper, const LogSink& log);

} // namespace zorvanta::links
