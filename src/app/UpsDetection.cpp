/*
 * Finds out which queries the UPS on the open link answers, and records the result in the shared
 * state and on the window. DetectUps runs the probes in order: Q1 and QS decide whether a UPS is
 * there, then come the information and the battery rating. UsbLinkActive has to be right
 * beforehand, since it sets the number of tries and the texts shown. The callers hold the data
 * mutex throughout, as the probes write to the shared state.
 */
#include "UpsDetection.h"

#include "MainForm.h"
#include "ReplyFormats.h"
#include "SerialLink.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <algorithm>

namespace zorvanta::app {

namespace {

constexpr int kUsbPicture = 0;
constexpr int kComPicture = 1;

QString fromUps(const std::string& text) {
    // Latin-1 maps each byte to one character, so bytes outside ASCII cannot make the conversion
    // fail.
    return QString::fromLatin1(text);
}

} // namespace

UpsDetection::UpsDetection(TMainForm& form, monitoring::SharedUpsState& state,
                           DetectionServices services)
    : form_(form), state_(state), services_(std::move(services)) {}

bool UpsDetection::ProbeQ1() {
    return monitoring::IsStatusReply(services_.exchange(monitoring::kQueryQ1));
}

bool UpsDetection::ProbeQS() {
    return monitoring::IsStatusReply(services_.exchange(monitoring::kQueryQS));
}

bool UpsDetection::ProbeF() {
    const auto batteryVoltage =
        monitoring::ReadRatingReply(services_.exchange(monitoring::kQueryRating));
    // Written only on a good reply; otherwise the value DetectUps put there stays.
    if (batteryVoltage) {
        state_.NominalBatteryVoltage = *batteryVoltage;
    }
    return batteryVoltage.has_value();
}

bool UpsDetection::ProbeI() {
    const auto information =
        monitoring::ReadInformationReply(services_.exchange(monitoring::kQueryInformation));
    // Without a readable reply the earlier information and the fields stay as they are.
    if (!information) {
        return false;
    }
    state_.UPSInformation = *information;
    for (QWidget* control : std::initializer_list<QWidget*>{form_.MfrNL, form_.ModelNL, form_.VerNL,
                                                            form_.MfrE, form_.ModelE, form_.VerE}) {
        control->setEnabled(true);
    }
    form_.MfrE->setText(fromUps(information->Manufacturer));
    form_.ModelE->setText(fromUps(information->Model));
    form_.VerE->setText(fromUps(information->Version));
    return true;
}

// Over USB the probe runs once. Over a COM port it runs once plus ComRepeats more times, so 2
// repeats allow three probes, and the first success ends the loop.
bool UpsDetection::repeated(bool (UpsDetection::*probe)()) {
    if (state_.UsbLinkActive) {
        return (this->*probe)();
    }
    const std::int32_t probes = 1 + links::ComRepeats(services_.comMaxAttempts());
    for (std::int32_t i = 0; i < probes; ++i) {
        if ((this->*probe)()) {
            return true;
        }
    }
    return false;
}

// The USB ids come from the fields HIDEnumerate filled, so enumeration has to come before.
void UpsDetection::announce(const QString& protocol) {
    const QString detected = protocol + QStringLiteral(" protocol UPS detected:");
    const QString where =
        state_.UsbLinkActive
            ? QStringLiteral("USB: VID: 0x%1 PID: 0x%2").arg(form_.VIDE->text(), form_.PIDE->text())
            : QStringLiteral("COM%1").arg(services_.comPortNumber());
    form_.ShowBalloon(QStringLiteral("UPS"), detected + u'\n' + where,
                      QSystemTrayIcon::Information);
    form_.SetStatusText(detected + u' ' + where);
}

bool UpsDetection::DetectUps() {
    // An unchecked box skips the exchange and counts as not supported. QS is probed even if Q1
    // answered, so both can be set, and both are then announced.
    state_.Q1Supported = form_.Q1_CB->isChecked() && repeated(&UpsDetection::ProbeQ1);
    form_.Q1_L->setEnabled(state_.Q1Supported);
    state_.QSSupported = form_.QS_CB->isChecked() && repeated(&UpsDetection::ProbeQS);
    form_.QS_L->setEnabled(state_.QSSupported);

    const bool detected = state_.Q1Supported || state_.QSSupported;
    if (!detected) {
        const QString text = QStringLiteral("Supported protocol UPS not detected!");
        form_.SetStatusText(text);
        form_.ShowBalloon(QStringLiteral("Warning!"), text, QSystemTrayIcon::Warning);
    } else {
        if (state_.Q1Supported) {
            announce(QStringLiteral("Megatec"));
        }
        if (state_.QSSupported) {
            announce(QStringLiteral("Mustek"));
        }
        if (state_.UsbLinkActive) {
            form_.SetConnIIndex(kUsbPicture);
            form_.USBL->setEnabled(true);
        } else {
            form_.SetConnIIndex(kComPicture);
            form_.COML->setText(QStringLiteral("COM%1").arg(services_.comPortNumber()));
            form_.COML->setEnabled(true);
        }
        // The information query is never repeated.
        state_.ISupported = form_.I_CB->isChecked() && ProbeI();
        form_.I_L->setEnabled(state_.ISupported);
    }

    // A USB UPS pulled out during detection leaves nothing to detect and no one to ask about
    // its battery: its removal is applied once the start has finished, and a UPS plugged back
    // in is detected afresh. The nominal voltage and the scale stay as they were.
    const long double knownNominalVoltage = state_.NominalBatteryVoltage;
    if (usbUpsGone()) {
        return false;
    }
    // This part runs even if no protocol was detected. The 12 V is only a start value: a good
    // rating reply, or else the answer to the question, replaces it.
    state_.NominalBatteryVoltage = 12.0L;
    state_.FSupported = form_.F_CB->isChecked() && repeated(&UpsDetection::ProbeF);
    form_.F_L->setEnabled(state_.FSupported);
    if (!state_.FSupported) {
        // The rating may have failed because the UPS was pulled out meanwhile. The question is
        // then skipped, and a known 24 V, say, is put back in place of the 12 V.
        if (usbUpsGone()) {
            state_.NominalBatteryVoltage = knownNominalVoltage;
            return false;
        }
        state_.NominalBatteryVoltage = services_.askNominalBatteryVoltage();
    }
    services_.applyBatteryScale(state_.NominalBatteryVoltage);
    return detected;
}

// False for a serial link and when no device is claimed, so only an unplugged USB UPS ends
// detection early.
bool UpsDetection::usbUpsGone() const {
    return state_.UsbLinkActive && state_.CurrentHidDevice &&
           !state_.CurrentHidDevice->isPluggedIn();
}

} // namespace zorvanta::app
