#pragma once

#include "UpsState.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zorvanta::app {

class TMainForm;

// What detection needs beyond the window and the shared state.
struct DetectionServices {
    // Sends one command over the active link and returns the raw reply (empty on failure).
    std::function<std::string(std::string_view command)> exchange;
    // Repeats of a failed probe over a serial port (0 or less: one probe only).
    std::function<std::int32_t()> comMaxAttempts;
    std::function<int()> comPortNumber;
    // The battery voltage dialog: the nominal voltage the user picks.
    std::function<int()> askNominalBatteryVoltage;
    // Ranges, defaults and stored values of the thresholds for a nominal voltage.
    std::function<void(long double nominalBatteryVoltage)> applyBatteryScale;
};

// Finds out which queries the UPS on the active link answers, what it is and its nominal
// battery voltage, and shows that on the window. The caller holds DataZRVTMutex and has
// MonitoringActive false.
class UpsDetection {
public:
    UpsDetection(TMainForm& form, monitoring::SharedUpsState& state, DetectionServices services);

    // True when the UPS answered Q1 or QS.
    bool DetectUps();

    bool ProbeQ1();
    bool ProbeQS();
    bool ProbeF();
    bool ProbeI();

private:
    // Over USB a probe is sent once; over a serial port it is repeated while it fails.
    bool repeated(bool (UpsDetection::*probe)());
    void announce(const QString& protocol);
    // Whether the USB UPS that detection talks to has been pulled out meanwhile.
    bool usbUpsGone() const;

    TMainForm& form_;
    monitoring::SharedUpsState& state_;
    DetectionServices services_;
};

} // namespace zorvanta::app
