/*
 * Builds one snapshot of the UPS state and puts it in the store. Publish starts from what the
 * window shows, adds the link and reading state under the data mutex, carries the battery
 * estimates over from the snapshot before, and asks for the protection verdict last. The store
 * then gets the finished snapshot, and the after-publish step gets what was stored. Attach makes
 * each value check box trigger the same path.
 */
#include "SnapshotPublisher.h"

#include "DateTimeText.h"
#include "MainForm.h"
#include "SnapshotReader.h"

#include <QCheckBox>
#include <mutex>

namespace zorvanta::app {

SnapshotPublisher::SnapshotPublisher(TMainForm& form, monitoring::SharedUpsState& state,
                                     std::function<bool()> usbUpsFound,
                                     const monitoring::AnsweringWatch& answering,
                                     monitoring::SnapshotStore& store)
    : form_(form), state_(state), usbUpsFound_(std::move(usbUpsFound)), answering_(answering),
      store_(store) {}

// The form is the context object, so Qt drops these connections with the form and not with this
// publisher, which must therefore live as long as the boxes can toggle.
void SnapshotPublisher::Attach() {
    for (QCheckBox* lineSwitch :
         {form_.IPVoltageCB, form_.IPFaultVoltageCB, form_.OPVoltageCB, form_.OPCurrentCB,
          form_.IPFrequencyCB, form_.BatteryVoltageCB, form_.TemperatureCB, form_.UPSStatusCB,
          form_.PowerFailCB, form_.BatteryLowCB, form_.AVRCB, form_.UPSFailCB}) {
        QObject::connect(lineSwitch, &QCheckBox::toggled, &form_, [this] { Publish(); });
    }
}

void SnapshotPublisher::Publish() {
    monitoring::ReadingsSnapshot snapshot = ReadSnapshotFromForm(form_);
    snapshot.USBUPSFound = usbUpsFound_();
    {
        const std::lock_guard lock(state_.DataZRVTMutex);
        // The first active link wins: with both the USB and the remote flag set, Link is Usb,
        // although the remote address below is still filled in.
        snapshot.Link = state_.UsbLinkActive      ? monitoring::LinkKind::Usb
                        : state_.ComLinkActive    ? monitoring::LinkKind::Com
                        : state_.RemoteLinkActive ? monitoring::LinkKind::Remote
                                                  : monitoring::LinkKind::None;
        if (state_.RemoteLinkActive && state_.RemoteUps) {
            snapshot.Readings.RemoteUps = state_.RemoteUps->UpsAddress();
            snapshot.AwaitingFirstReply = !state_.RemoteUps->HasAnswered();
        }
        if (state_.MonitoringActive) {
            snapshot.NominalBatteryVoltage = static_cast<double>(state_.NominalBatteryVoltage);
        }
        snapshot.ReadingTime = state_.DataTime;
        // Replies of a UPS that does not answer (zeros, noise) are no readings to serve.
        snapshot.LastPollSucceeded = !state_.DataStream.empty() && !answering_.NotAnswering();
    }
    snapshot.NotAnswering = answering_.NotAnswering();
    if (snapshot.NotAnswering) {
        snapshot.NotAnsweringSince =
            monitoring::DateTimeText(answering_.NotAnsweringSince(), form_.locale());
    }
    // The battery's estimates are the battery binder's, which publishes them anew once it has
    // seen this reading.
    const auto before = store_.Latest();
    // Without this copy each publish would wipe the estimates until they are worked out again.
    snapshot.RuntimeSeconds = before->RuntimeSeconds;
    snapshot.BatteryHealth = before->BatteryHealth;
    // Asked once the other fields are filled in, because the verdict is drawn from this snapshot.
    if (protection_) {
        const power::ProtectionState protection = protection_(snapshot);
        snapshot.Protected = protection.Protected;
        snapshot.Protection = protection.Text;
    }
    store_.Publish(std::move(snapshot));
    // The local snapshot has been moved from, so the step is given the stored one.
    if (afterPublish_) {
        afterPublish_(*store_.Latest());
    }
}

} // namespace zorvanta::app
