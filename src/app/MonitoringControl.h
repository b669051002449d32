#pragma once

#include "UpsIds.h"
#include "UpsState.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace zorvanta::platform {
class DeviceLock;
class DeviceLocks;
class HidController;
class HidDevice;
} // namespace zorvanta::platform

namespace zorvanta::links {
class SerialLink;
struct SerialLinkSettings;
} // namespace zorvanta::links

namespace zorvanta::app {

class TMainForm;
class UpsDetection;
class UpDown;

// Starting and stopping the monitoring, and following USB UPS devices as they come and go.
// Everything runs on the main thread; the link state changes only under DataZRVTMutex.
class MonitoringControl : public QObject {
    Q_OBJECT

public:
    struct Timers {
        QTimer& StartTimer;
        QTimer& SMTPReportsTimer;
        QTimer& LANReportsTimer;
        // Looks again for a UPS that is missing or went away; see LookAgainTimerTimer.
        QTimer& LookAgainTimer;
    };

    // How often a UPS that is missing, or went away, is looked for again.
    static constexpr std::chrono::milliseconds kLookAgainInterval{30000};

    MonitoringControl(TMainForm& form, monitoring::SharedUpsState& state,
                      platform::HidController* hid, links::SerialLink& serialLink,
                      links::SerialLinkSettings& serialSettings, UpsDetection& detection,
                      links::ExtraUpsId extraUpsId, Timers timers, QObject* parent = nullptr);

    // USB first: claims and lists every UPS among the HID devices. The caller holds the mutex.
    bool EnumerateHidUps();
    bool HIDEnumerate(const std::shared_ptr<platform::HidDevice>& device, int index);
    void HIDArrival(const std::shared_ptr<platform::HidDevice>& device);
    void HIDRemoval(const std::shared_ptr<platform::HidDevice>& device);
    void HIDDeviceChange();

    void StartTimerTimer();
    // Every kLookAgainInterval: a serial UPS that no longer answers on a port that is gone (a
    // USB-serial adapter pulled out) is let go of; while nothing is monitored, the stored
    // serial port is tried with one status query, and a USB UPS looked for where asked
    // (SetLookAgainForUsb); monitoring starts when one answers.
    void LookAgainTimerTimer();
    // The service has no hot-plug to rely on at start (the device may not yet be readable when
    // it arrives): it looks again for a USB UPS as for a serial one.
    void SetLookAgainForUsb(bool lookAgain) { lookAgainForUsb_ = lookAgain; }
    // Whether the UPS answers the polls; a serial UPS that does not, on a port that is gone,
    // has gone away.
    void SetUpsAnswering(std::function<bool()> answering) { upsAnswering_ = std::move(answering); }
    // One program per UPS: a USB UPS is taken into use only with its lock, held for as long as
    // it is monitored. A UPS whose lock another program holds is not opened; the service, or
    // the UPS set free, is then looked for again. None: the devices are used unlocked.
    void SetDeviceLocks(platform::DeviceLocks* locks) { locks_ = locks; }
    void StartAExecute();
    void StopAExecute();
    // Start is enabled while nothing is monitored, Stop while the UPS is.
    void ShowMonitoringState();
    // The caller holds the mutex.
    void StartMonitoring();
    void ArmReportTimers();
    void DisarmReportTimers();
    // A report timer beyond the mail's and the LAN page's, armed and stopped with them: its
    // period is Delay's position in minutes, and it runs while Wanted says so.
    struct ReportTimer {
        QTimer* Timer;
        const UpDown* Delay;
        std::function<bool()> Wanted;
    };
    void AddReportTimer(ReportTimer timer) { extraReportTimers_.push_back(std::move(timer)); }

    // The remote UPS: whether the settings ask for it, and its start, which makes it the link
    // (the caller holds the mutex). While it is wanted, no USB or serial UPS is looked for.
    struct RemoteStart {
        std::function<bool()> Wanted;
        std::function<bool()> Start;
    };
    void SetRemoteStart(RemoteStart remote) { remote_ = std::move(remote); }

    // Set when an enumeration has taken a USB UPS into use, cleared when one starts; never set
    // for a UPS on a COM port.
    bool USBUPSFound() const { return usbUpsFound_; }
    // Whether a start (enumeration and detection, with its dialogs) is running.
    bool StartRunning() const { return startsRunning_ > 0; }
    // The program is closing: a UPS that arrives from now on is logged but starts nothing,
    // so that a close asked for during a start is not held up by another detection.
    void StopStartingOnArrival() { closing_ = true; }

signals:
    // A start of the monitoring has ended and released the data mutex, successful or not.
    void StartFinished();
    // A USB UPS arrived or went away, or the monitoring stopped: the link may have changed.
    void LinkChanged();
    // The user stopped monitoring.
    void MonitoringStopped();

private:
    // A start holds the data mutex and runs nested event loops (the COM Port and battery
    // voltage dialogs), in which device arrival and removal can come in. They are noted and
    // applied in order once the start has finished, so that a start never works on a link that
    // changed under it.
    enum class DeviceEventKind { Arrival, Removal, Change };
    struct DeviceEvent {
        DeviceEventKind kind;
        std::shared_ptr<platform::HidDevice> device;
    };
    // Runs one start; afterwards the device events that came during it are applied.
    template <class Start> void runStart(Start&& start);
    bool deferDuringStart(DeviceEventKind kind, const std::shared_ptr<platform::HidDevice>& device);

    bool isUps(const platform::HidDevice& device) const;
    // After a start that found no UPS: says once, at warning priority, where none answers and
    // that it is looked for again. `comPort` is the serial port the start tried, 0 for none.
    void lookAgainAfterFailedStart(std::uint8_t comPort, const QString& comError);
    // One status query on the stored serial port, without a word in the log; the port is
    // closed again. The caller holds the mutex.
    bool storedPortAnswers();
    // Whether a USB UPS is plugged in, and whether another program holds one of those present
    // (each lock is tried and let go of at once).
    enum class UsbUps { Absent, Free, Taken };
    UsbUps usbUpsState() const;
    void noteUpsInUse();
    void releaseDeviceLocks();
    void logDevice(const platform::HidDevice& device, const char* what);

    TMainForm& form_;
    monitoring::SharedUpsState& state_;
    platform::HidController* hid_;
    links::SerialLink& serialLink_;
    links::SerialLinkSettings& serialSettings_;
    UpsDetection& detection_;
    links::ExtraUpsId extraUpsId_;
    void stopExtraReportTimers();
    Timers timers_;
    std::vector<ReportTimer> extraReportTimers_;
    bool remoteWanted() const { return remote_.Wanted && remote_.Wanted(); }

    RemoteStart remote_;
    bool lookAgainForUsb_ = false;
    std::function<bool()> upsAnswering_;
    // The serial port looked for again; 0: none.
    std::uint8_t lookAgainPort_ = 0;
    // Whether the warning that a UPS is looked for again has been given for this absence.
    bool lookingAgain_ = false;
    bool usbUpsFound_ = false;
    int startsRunning_ = 0;
    bool closing_ = false;
    std::vector<DeviceEvent> eventsDuringStart_;
    // The devices behind the entries of USBLB, in the same order.
    std::vector<std::shared_ptr<platform::HidDevice>> listedDevices_;
    // The locks of the listed devices, held while they are listed.
    std::vector<std::unique_ptr<platform::DeviceLock>> deviceLocks_;
    platform::DeviceLocks* locks_ = nullptr;
    bool upsInUseElsewhere_ = false;
    // Whether "in use by another program" has been logged since the UPS was last monitored.
    bool inUseSaid_ = false;
};

} // namespace zorvanta::app
