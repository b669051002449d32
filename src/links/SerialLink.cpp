#include "SerialLink.h"

#include <algorithm>
#include <limits>

namespace zorvanta::links {

namespace {

const QString kPortPrefix = QStringLiteral("COM");

// The number in a dialog entry such as "COM3"; nothing when it names no port.
std::optional<std::uint8_t> portNumberOf(const QString& portName) {
    if (!portName.startsWith(kPortPrefix)) {
        return std::nullopt;
    }
    bool isNumber = false;
    const int number = portName.mid(kPortPrefix.size()).toInt(&isNumber);
    if (!isNumber || number < 1 || number > std::numeric_limits<std::uint8_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(number);
}

} // namespace

std::int32_t ComRepeats(std::int32_t comMaxAttempts) {
    return std::clamp<std::int32_t>(comMaxAttempts, 0, kMostComRepeats);
}

QString DefaultComPortPath(int portNumber) {
    if (portNumber >= 1 && portNumber <= 4) {
        return QStringLiteral("/dev/ttyS%1").arg(portNumber - 1);
    }
    if (portNumber >= 5 && portNumber <= 8) {
        return QStringLiteral("/dev/ttyUSB%1").arg(portNumber - 5);
    }
    if (portNumber == 9) {
        return QStringLiteral("/dev/ttyACM0");
    }
    return {};
}

SerialLink::SerialLink(monitoring::SharedUpsState& state, SerialLinkSettings& settings,
                       ComPortChooser& chooser, ComPortPathLookup pathOf,
                       platform::Sleeper& sleeper, Opener opener, PresenceCheck isPresent)
    : state_(state), settings_(settings), chooser_(chooser), pathOf_(std::move(pathOf)),
      sleeper_(sleeper), opener_(std::move(opener)), isPresent_(std::move(isPresent)) {}

bool SerialLink::OpenComPort() {
    const std::lock_guard lock(state_.DataZRVTMutex);
    // The port of an earlier start is held exclusively: let go of it, so that it can be
    // opened again.
    if (settings_.ComPortNumber != 0) {
        state_.ComHandle.reset();
    }

    // Listing changes nothing on the machine: only the port chosen is opened and configured.
    portNames_.clear();
    for (int number = 1; number <= kHighestListedPort; ++number) {
        const QString path = pathOf_(number);
        if (!path.isEmpty() && isPresent_(path.toStdString())) {
            portNames_.append(kPortPrefix + QString::number(number));
        }
    }

    if (settings_.ComPortNumber == 0) {
        const std::optional<ComPortChooser::Choice> choice = chooser_.choose(portNames_);
        if (!choice) {
            return false;
        }
        const std::optional<std::uint8_t> number = portNumberOf(choice->port);
        if (!number) {
            return false;
        }
        settings_.ComPortNumber = *number;
        settings_.ComDTR = choice->dtr;
        settings_.ComRTS = choice->rts;
    }

    state_.ComHandle.reset();
    const std::int32_t repeats = ComRepeats(settings_.ComMaxAttempts);
    for (std::int32_t attempt = 0; attempt <= repeats; ++attempt) {
        if (auto port = openConfigured()) {
            state_.ComHandle = std::move(port);
            return true;
        }
    }
    return false;
}

std::unique_ptr<platform::SerialPort> SerialLink::openConfigured() {
    // Both say what this attempt found, never an earlier one.
    lastOpenError_.clear();
    lastOpenInUse_ = false;
    const QString path = pathOf_(settings_.ComPortNumber);
    if (path.isEmpty()) {
        lastOpenError_ = QStringLiteral("no device stands for this port");
        return nullptr;
    }
    platform::SerialOpenResult opened = opener_(path.toStdString());
    if (!opened.port) {
        lastOpenError_ = QString::fromStdString(opened.error);
        lastOpenInUse_ = opened.inUse;
        return nullptr;
    }
    if (!opened.port->purge()) {
        lastOpenError_ = QStringLiteral("the port takes no request");
        return nullptr;
    }
    // A port without modem lines (a pseudo-terminal, some adapters) refuses these; the UPS
    // may still answer, so the results do not count.
    opened.port->setDtr(settings_.ComDTR);
    opened.port->setRts(settings_.ComRTS);
    sleeper_.sleepFor(kLineSettleTime);
    return std::move(opened.port);
}

void SerialLink::CloseComPort() {
    const std::lock_guard lock(state_.DataZRVTMutex);
    if (!state_.ComLinkActive || settings_.ComPortNumber == 0) {
        return;
    }
    // DTR goes down whatever ComDTR says.
    if (state_.ComHandle) {
        state_.ComHandle->setDtr(false);
    }
    state_.ComHandle.reset();
}

void SerialLink::ClosePort() {
    const std::lock_guard lock(state_.DataZRVTMutex);
    state_.ComHandle.reset();
}

QStringList SerialLink::PortNames() const {
    return portNames_;
}

QString SerialLink::ChosenPortPath() const {
    return pathOf_(settings_.ComPortNumber);
}

bool SerialLink::OpenPortStillThere() {
    const QString path = ChosenPortPath();
    return state_.ComHandle && !path.isEmpty() && isPresent_(path.toStdString()) &&
           state_.ComHandle->purge();
}

} // namespace zorvanta::links
