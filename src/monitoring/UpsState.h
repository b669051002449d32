#pragma once

#include "HidDevice.h"
#include "RemoteStatus.h"
#include "ReplyFormats.h"
#include "SerialPort.h"

#include <QDateTime>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zorvanta::monitoring {

// What the program knows of the UPS and its link, shared by the polling thread and the main
// thread. Every member is read and written only while holding DataZRVTMutex, which also
// spans every exchange with the UPS. Nobody holds it while waiting for the polling thread,
// and the polling thread never holds it while waiting for the main thread.
struct SharedUpsState {
    static constexpr std::int32_t kDefaultRefreshIntervalMs = 3000;

    std::recursive_mutex DataZRVTMutex;

    // The last status reply by the stream rule, and when it was read.
    std::string DataStream;
    QDateTime DataTime;
    // The status behind DataStream when the remote link read it; empty for other links.
    std::optional<RemoteStatus> RemoteReading;

    bool MonitoringActive = false;

    // What detection learned of the UPS.
    bool Q1Supported = false;
    bool QSSupported = false;
    bool FSupported = false;
    bool ISupported = false;
    long double NominalBatteryVoltage = 12.0L;
    TUPSInformation UPSInformation;

    bool UsbLinkActive = false;
    std::shared_ptr<platform::HidDevice> CurrentHidDevice;
    bool ComLinkActive = false;
    std::shared_ptr<platform::SerialPort> ComHandle;
    // A UPS that another machine's NUT server shares.
    bool RemoteLinkActive = false;
    std::shared_ptr<RemoteStatusSource> RemoteUps;

    std::int32_t RefreshIntervalMs = kDefaultRefreshIntervalMs;
};

// DataStream, DataTime and RemoteReading, copied together under the mutex.
struct StreamSnapshot {
    std::string DataStream;
    QDateTime DataTime;
    std::optional<RemoteStatus> Remote;
};

StreamSnapshot TakeStreamSnapshot(SharedUpsState& state);

} // namespace zorvanta::monitoring
