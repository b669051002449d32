#pragma once

#include "Clock.h"
#include "SerialPort.h"
#include "UpsState.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace zorvanta::links {

// Process-wide serial link values.
struct SerialLinkSettings {
    std::uint8_t ComPortNumber = 0; // 0: no port chosen
    bool ComDTR = false;
    bool ComRTS = false;
    std::int32_t ComMaxAttempts = 5; // repeats after a failed first try, as stored
};

// The most repeats a stored "COM MaxAttempts" can ask for. A larger (or damaged) stored value
// would keep the main thread probing a dead port, holding the data mutex, for ever.
inline constexpr std::int32_t kMostComRepeats = 100;

// The repeats after a failed first try that a stored ComMaxAttempts stands for: 0 to
// kMostComRepeats.
std::int32_t ComRepeats(std::int32_t comMaxAttempts);

// The COM Port dialog, as the link needs it (the app implements it with TCOMPortForm).
class ComPortChooser {
public:
    struct Choice {
        QString port;
        bool dtr;
        bool rts;
    };
    virtual ~ComPortChooser() = default;
    // Shows the names (first one selected); std::nullopt on Cancel or when nothing is selected.
    virtual std::optional<Choice> choose(const QStringList& portNames) = 0;
};

// The device path COMn stands for when the settings hold no "Ports/COMn" value: COM1-COM4 =
// /dev/ttyS0-3, COM5-COM8 = /dev/ttyUSB0-3, COM9 = /dev/ttyACM0; empty (no such port) for any
// other number.
QString DefaultComPortPath(int portNumber);

// The device path of COMn: the settings value "Ports/COMn" when present, else the default.
// Empty when COMn stands for no device.
using ComPortPathLookup = std::function<QString(int portNumber)>;

// The UPS on a serial port: lists the ports present, asks for one when none is
// chosen yet, and opens it with the line settings, time-outs and modem lines the UPS needs.
// The open port lives in state.ComHandle.
class SerialLink {
public:
    using Opener = std::function<platform::SerialOpenResult(const std::string& devicePath)>;
    using PresenceCheck = std::function<bool(const std::string& devicePath)>;

    // COM1 to COM9 are offered in the dialog; a stored number above 9 is used unchanged.
    static constexpr int kHighestListedPort = 9;
    // How long the modem lines settle before the port is used.
    static constexpr std::chrono::milliseconds kLineSettleTime{100};

    SerialLink(monitoring::SharedUpsState& state, SerialLinkSettings& settings,
               ComPortChooser& chooser, ComPortPathLookup pathOf, platform::Sleeper& sleeper,
               Opener opener = platform::openSerialPort,
               PresenceCheck isPresent = platform::serialPortPresent);

    // Lists the ports COM1..COM9 that are present (without opening them), asks for one when
    // none is stored, opens and
    // configures it with 1 + ComMaxAttempts tries; sets state.ComHandle. Caller holds the
    // mutex. Does not set ComLinkActive.
    bool OpenComPort();
    // At shut-down: when ComLinkActive and ComPortNumber != 0, lower DTR and close the port.
    void CloseComPort();
    // Closes the port of a failed start (used by the monitoring start).
    void ClosePort();
    // The last list built by OpenComPort.
    QStringList PortNames() const;
    // The device path of the chosen port; empty when COMn stands for no device.
    QString ChosenPortPath() const;
    // Why the last OpenComPort could not open the chosen port, in the system's words; empty
    // when it opened it (or no port was chosen).
    QString LastOpenError() const { return lastOpenError_; }
    // Whether the last OpenComPort found the chosen port held by another program.
    bool LastOpenInUse() const { return lastOpenInUse_; }
    // Whether the open port is still there: its device node is present and it still takes a
    // request (a USB-serial adapter that was pulled out leaves a handle that fails). The
    // caller holds the mutex.
    bool OpenPortStillThere();

private:
    std::unique_ptr<platform::SerialPort> openConfigured();

    monitoring::SharedUpsState& state_;
    SerialLinkSettings& settings_;
    ComPortChooser& chooser_;
    ComPortPathLookup pathOf_;
    platform::Sleeper& sleeper_;
    Opener opener_;
    PresenceCheck isPresent_;
    QStringList portNames_;
    QString lastOpenError_;
    bool lastOpenInUse_ = false;
};

} // namespace zorvanta::links
