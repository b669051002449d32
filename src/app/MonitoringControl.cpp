/*
 * Starts, stops and restarts the watching of a UPS over a remote link, a USB HID device or a
 * serial port. StartMonitoring chooses the link in that order, and for the two local links
 * DetectUps decides whether a UPS really answers. The outcome lives in the shared state, which is
 * changed under DataZRVTMutex; the buttons and the signals follow once the mutex is free. Device
 * events that come in while a start runs are queued by deferDuringStart and replayed by runStart.
 * When a UPS is missing, lost or held by another program, the look-again timer keeps trying until
 * a start succeeds or the user stops monitoring.
 */
#include "MonitoringControl.h"

#include "DeviceLock.h"
#include "HidController.h"
#include "MainForm.h"
#include "SerialLink.h"
#include "UpDown.h"
#include "UpsDetection.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <mutex>

namespace zorvanta::app {

namespace {

constexpr int kMillisecondsPerMinute = 60000;

} // namespace

MonitoringControl::MonitoringControl(TMainForm& form, monitoring::SharedUpsState& state,
                                     platform::HidController* hid, links::SerialLink& serialLink,
                                     links::SerialLinkSettings& serialSettings,
                                     UpsDetection& detection, links::ExtraUpsId extraUpsId,
                                     Timers timers, QObject* parent)
    : QObject(parent), form_(form), state_(state), hid_(hid), serialLink_(serialLink),
      serialSettings_(serialSettings), detection_(detection), extraUpsId_(extraUpsId),
      timers_(timers) {
    // Without a HID controller no device events come in, and the remote and serial links work as
    // before.
    if (hid_ != nullptr) {
        connect(hid_, &platform::HidController::arrival, this, &MonitoringControl::HIDArrival);
        connect(hid_, &platform::HidController::removal, this, &MonitoringControl::HIDRemoval);
        connect(hid_, &platform::HidController::deviceChange, this,
                &MonitoringControl::HIDDeviceChange);
    }
    connect(&timers_.StartTimer, &QTimer::timeout, this, &MonitoringControl::StartTimerTimer);
    // Only the interval is set here; the timer runs once a start or a lost link gives it something
    // to look for.
    timers_.LookAgainTimer.setInterval(kLookAgainInterval);
    connect(&timers_.LookAgainTimer, &QTimer::timeout, this,
            &MonitoringControl::LookAgainTimerTimer);
    connect(form_.StartA, &QAction::triggered, this, &MonitoringControl::StartAExecute);
    connect(form_.StopA, &QAction::triggered, this, &MonitoringControl::StopAExecute);
}

bool MonitoringControl::isUps(const platform::HidDevice& device) const {
    return links::IsUpsHidId(device.vendorId(), device.productId(), extraUpsId_);
}

void MonitoringControl::logDevice(const platform::HidDevice& device, const char* what) {
    form_.AppendLogLine(QStringLiteral("Device(s) VID:0x%1 PID:0x%2 %3")
                            .arg(links::HexWord(device.vendorId()),
                                 links::HexWord(device.productId()), QString::fromLatin1(what)));
}

bool MonitoringControl::EnumerateHidUps() {
    usbUpsFound_ = false;
    upsInUseElsewhere_ = false;
    // Devices claimed by the last enumeration are handed back, and their locks dropped, before
    // anything is claimed again. HIDEnumerate must be able to take both anew for the same UPS.
    for (const auto& device : listedDevices_) {
        if (hid_ != nullptr) {
            hid_->returnDevice(device);
        }
    }
    listedDevices_.clear();
    releaseDeviceLocks();
    form_.USBLB->clear();
    state_.CurrentHidDevice.reset();
    form_.AppendLogLine(QStringLiteral("Device(s) enumerated"));
    if (hid_ != nullptr) {
        hid_->enumerate([this](const std::shared_ptr<platform::HidDevice>& device, int index) {
            return HIDEnumerate(device, index);
        });
    }
    // Set by HIDEnumerate, so this counts on enumerate() having made its calls before it returns.
    return usbUpsFound_;
}

// Called once for each HID device found, and returns true on every path, also for devices it
// passes over. With several UPSes each one claimed is listed, and the last becomes the current
// device and the selected entry.
bool MonitoringControl::HIDEnumerate(const std::shared_ptr<platform::HidDevice>& device,
                                     int index) {
    const QString vid = links::HexWord(device->vendorId());
    const QString pid = links::HexWord(device->productId());
    form_.AppendLogLine(QStringLiteral("HID found: Device VID=%1 PID=%2").arg(vid, pid));
    if (!isUps(*device)) {
        return true;
    }
    // The lock comes before the device is opened at all: hidraw hands every report to every
    // reader, so a second program's replies and commands would mix with ours.
    std::unique_ptr<platform::DeviceLock> lock;
    const std::string lockPath = device->lockPath();
    if (locks_ != nullptr && !lockPath.empty()) {
        platform::DeviceLockResult taken = locks_->tryLock(lockPath);
        if (taken.status == platform::DeviceLockStatus::InUse) {
            noteUpsInUse();
            return true;
        }
        // A lock that cannot be tried (a node that cannot be read) does not hold the UPS
        // back: the claim decides.
        lock = std::move(taken.lock);
    }
    // When the claim fails, the lock just taken goes with the local pointer, so a UPS that is not
    // used is not kept from other programs.
    const std::shared_ptr<platform::HidDevice> claimed = hid_->claim(index);
    if (!claimed || !claimed->isPluggedIn()) {
        return true;
    }
    // The lock is kept as long as the device is in use. The entry is null when there was no lock
    // to take.
    deviceLocks_.push_back(std::move(lock));
    const QString product = QString::fromStdString(claimed->productName());
    // Without a product string the entry names the ids, without leading zeros.
    form_.USBLB->addItem(product.isEmpty()
                             ? QStringLiteral("Device VID=%1 PID=%2")
                                   .arg(QString::number(claimed->vendorId(), 16).toUpper(),
                                        QString::number(claimed->productId(), 16).toUpper())
                             : product);
    listedDevices_.push_back(claimed);
    form_.AppendLogLine(QStringLiteral("USB UPS enumerated"));
    form_.USBLB->setCurrentIndex(form_.USBLB->count() - 1);
    state_.CurrentHidDevice = claimed;
    for (QWidget* control :
         std::initializer_list<QWidget*>{form_.VIDNL, form_.PIDNL, form_.ProductNameNL, form_.VIDE,
                                         form_.PIDE, form_.ProductNameE}) {
        control->setEnabled(true);
    }
    form_.VIDE->setText(vid);
    form_.PIDE->setText(pid);
    form_.ProductNameE->setText(product);
    usbUpsFound_ = true;
    form_.SetStatusText(QStringLiteral("USB UPS found"));
    return true;
}

template <class Start> void MonitoringControl::runStart(Start&& start) {
    // Counted up before the mutex is taken, so that a device event during the start is queued. Its
    // handler would otherwise ask for the mutex that the start holds.
    ++startsRunning_;
    {
        const std::lock_guard lock(state_.DataZRVTMutex);
        start();
    }
    --startsRunning_;
    // A start inside another start leaves the queue to the outer one.
    if (startsRunning_ > 0) {
        return;
    }
    // An applied arrival may start again and note more events; they join the queue.
    while (!eventsDuringStart_.empty() && startsRunning_ == 0) {
        // Copied and taken out before it is handled: the handler may add to the vector or, through
        // a start of its own, empty it in a nested runStart. The loop looks at the queue afresh
        // each time.
        const DeviceEvent event = eventsDuringStart_.front();
        eventsDuringStart_.erase(eventsDuringStart_.begin());
        switch (event.kind) {
        case DeviceEventKind::Arrival:
            HIDArrival(event.device);
            break;
        case DeviceEventKind::Removal:
            HIDRemoval(event.device);
            break;
        case DeviceEventKind::Change:
            HIDDeviceChange();
            break;
        }
    }
}

// The device handlers call this first and return at once on true; runStart calls them again later
// with the same device. The queue holds a shared pointer, so a device that is gone by then is
// still valid to read.
bool MonitoringControl::deferDuringStart(DeviceEventKind kind,
                                         const std::shared_ptr<platform::HidDevice>& device) {
    if (!StartRunning()) {
        return false;
    }
    eventsDuringStart_.push_back({kind, device});
    return true;
}

void MonitoringControl::HIDDeviceChange() {
    if (deferDuringStart(DeviceEventKind::Change, nullptr)) {
        return;
    }
    form_.AppendLogLine(QStringLiteral("Device(s) changed"));
}

void MonitoringControl::HIDArrival(const std::shared_ptr<platform::HidDevice>& device) {
    if (deferDuringStart(DeviceEventKind::Arrival, device)) {
        return;
    }
    logDevice(*device, "arrived");
    // The first start of monitoring enumerates by itself.
    if (timers_.StartTimer.isActive()) {
        return;
    }
    bool startWanted = false;
    {
        // Only the decision is made under the lock. The start comes after this block, because
        // runStart takes the mutex itself.
        const std::lock_guard lock(state_.DataZRVTMutex);
        startWanted = !closing_ && !state_.MonitoringActive && isUps(*device) && !remoteWanted();
    }
    if (startWanted) {
        runStart([this] {
            // An arrival tries USB alone; no serial port is opened and nobody is asked for one.
            state_.UsbLinkActive = EnumerateHidUps();
            if (state_.UsbLinkActive) {
                state_.MonitoringActive = detection_.DetectUps();
                // The look-again timer may still be running from before; its next tick sees that
                // monitoring is active and stops it.
                if (state_.MonitoringActive) {
                    inUseSaid_ = false;
                    ArmReportTimers();
                }
            }
            if (!state_.MonitoringActive) {
                // A UPS that did not answer is not held back from other programs.
                releaseDeviceLocks();
                if (upsInUseElsewhere_) {
                    timers_.LookAgainTimer.start();
                }
            }
        });
    }
    ShowMonitoringState();
    emit LinkChanged();
}

void MonitoringControl::HIDRemoval(const std::shared_ptr<platform::HidDevice>& device) {
    if (deferDuringStart(DeviceEventKind::Removal, device)) {
        return;
    }
    logDevice(*device, "removed");
    {
        const std::lock_guard lock(state_.DataZRVTMutex);
        // The pointer is compared as well as the ids, so unplugging a second UPS of the same model
        // does not stop the one being watched.
        if (state_.UsbLinkActive && isUps(*device) && device == state_.CurrentHidDevice) {
            DisarmReportTimers();
            state_.UsbLinkActive = false;
            state_.MonitoringActive = false;
            state_.CurrentHidDevice.reset();
            releaseDeviceLocks();
            if (lookAgainForUsb_) {
                // Port 0 means that no serial port is concerned; a port already remembered for
                // looking again stays remembered.
                lookAgainAfterFailedStart(0, QString());
            }
        }
    }
    ShowMonitoringState();
    emit LinkChanged();
}

void MonitoringControl::StartTimerTimer() {
    // Stopped before the start, which makes the timer fire once. While it is active HIDArrival
    // leaves arrivals to the first start, so it must not stay active.
    timers_.StartTimer.stop();
    StartAExecute();
}

void MonitoringControl::StartAExecute() {
    runStart([this] { StartMonitoring(); });
    ShowMonitoringState();
    // Sent after runStart has let go of the mutex and replayed the queued events, so listeners see
    // the state as it finally is, whether the start succeeded or not.
    emit StartFinished();
}

void MonitoringControl::ShowMonitoringState() {
    bool active = false;
    {
        // The flag is copied under the mutex and the buttons are set without it.
        const std::lock_guard lock(state_.DataZRVTMutex);
        active = state_.MonitoringActive;
    }
    form_.StartA->setEnabled(!active);
    form_.StopA->setEnabled(active);
}

// Runs inside runStart with the mutex held. Every link flag is cleared first, so a failed start
// leaves nothing of the previous link behind.
void MonitoringControl::StartMonitoring() {
    state_.UsbLinkActive = false;
    state_.ComLinkActive = false;
    state_.MonitoringActive = false;
    state_.RemoteLinkActive = false;
    state_.RemoteUps.reset();
    // A wanted remote UPS rules out the local links: when it does not start, neither USB nor a
    // serial port is tried in its place.
    if (remoteWanted()) {
        state_.MonitoringActive = remote_.Start();
        if (state_.MonitoringActive) {
            ArmReportTimers();
        }
        return;
    }
    state_.UsbLinkActive = EnumerateHidUps();
    if (!state_.UsbLinkActive && upsInUseElsewhere_) {
        // Another program monitors the UPS: no serial port is tried, the stored one is kept,
        // and the service (or the UPS set free) is looked for again.
        timers_.LookAgainTimer.start();
        return;
    }
    // The serial port is opened only when no USB UPS was claimed, so at most one of the two local
    // links is active when DetectUps runs.
    if (!state_.UsbLinkActive) {
        state_.ComLinkActive = serialLink_.OpenComPort();
    }
    if (state_.UsbLinkActive || state_.ComLinkActive) {
        state_.MonitoringActive = detection_.DetectUps();
    }
    if (state_.MonitoringActive) {
        lookingAgain_ = false;
        inUseSaid_ = false;
        lookAgainPort_ = 0;
        // A serial port is watched for going away; nothing else needs looking after.
        if (state_.ComLinkActive) {
            timers_.LookAgainTimer.start();
        } else {
            timers_.LookAgainTimer.stop();
        }
        ArmReportTimers();
        return;
    }
    // Worked out before the flags are cleared below: an open port means the UPS was silent, a
    // closed one that the port itself did not open.
    const QString comError = state_.ComLinkActive ? QStringLiteral("no reply to the status query")
                                                  : serialLink_.LastOpenError();
    if (!state_.UsbLinkActive && !state_.ComLinkActive && serialLink_.LastOpenInUse()) {
        // The port is another program's: said as for a USB UPS, and looked for again quietly.
        noteUpsInUse();
        // Remembered here because the port number is set to 0 at the end. LookAgainTimerTimer puts
        // it back when it tries again.
        lookAgainPort_ = serialSettings_.ComPortNumber;
        timers_.LookAgainTimer.start();
    } else if (!state_.UsbLinkActive) {
        lookAgainAfterFailedStart(serialSettings_.ComPortNumber, comError);
    }
    releaseDeviceLocks();
    // A failed start forgets the port, so that the next start asks for one again.
    if (state_.ComLinkActive) {
        serialLink_.ClosePort();
    }
    state_.UsbLinkActive = false;
    state_.ComLinkActive = false;
    serialSettings_.ComPortNumber = 0;
}

// Remembers what to look for and keeps the timer going. The warning is written once for each spell
// of looking: lookingAgain_ mutes the repeats until a start succeeds or a working port goes away.
// comPort 0 stands for USB, and is ignored unless USB is to be looked for.
void MonitoringControl::lookAgainAfterFailedStart(std::uint8_t comPort, const QString& comError) {
    if (comPort == 0 && !lookAgainForUsb_) {
        return;
    }
    if (comPort != 0) {
        lookAgainPort_ = comPort;
    }
    // A running timer is left alone, since start() would begin its interval again.
    if (!timers_.LookAgainTimer.isActive()) {
        timers_.LookAgainTimer.start();
    }
    if (lookingAgain_) {
        return;
    }
    lookingAgain_ = true;
    const QString seconds = QString::number(
        std::chrono::duration_cast<std::chrono::seconds>(kLookAgainInterval).count());
    if (comPort != 0) {
        const QString path = serialLink_.ChosenPortPath();
        form_.AppendWarningLine(
            QStringLiteral("No UPS answers on COM%1 (%2): %3; looking again every %4 s")
                .arg(QString::number(comPort), path, comError, seconds));
    } else {
        form_.AppendWarningLine(
            QStringLiteral("No USB UPS answers; looking again every %1 s").arg(seconds));
    }
}

// One UPS held by another program outweighs any free ones: with the first free and the second
// held, the answer is Taken. Devices that are unplugged or are no UPS do not count.
MonitoringControl::UsbUps MonitoringControl::usbUpsState() const {
    if (hid_ == nullptr) {
        return UsbUps::Absent;
    }
    UsbUps state = UsbUps::Absent;
    for (const auto& device : hid_->devices()) {
        if (!device->isPluggedIn() || !isUps(*device)) {
            continue;
        }
        state = UsbUps::Free;
        const std::string lockPath = device->lockPath();
        if (locks_ != nullptr && !lockPath.empty() &&
            locks_->tryLock(lockPath).status == platform::DeviceLockStatus::InUse) {
            return UsbUps::Taken;
        }
    }
    return state;
}

void MonitoringControl::noteUpsInUse() {
    upsInUseElsewhere_ = true;
    const QString text = QStringLiteral("The UPS is in use by another program");
    // The log gets the line once until a start succeeds, as the timer would otherwise repeat it at
    // every try; the status text is set each time.
    if (!inUseSaid_) {
        inUseSaid_ = true;
        form_.AppendLogLine(text);
    }
    form_.SetStatusText(text);
}

void MonitoringControl::releaseDeviceLocks() {
    deviceLocks_.clear();
}

// Tries the remembered port and closes it again, so that the start that follows can open it in the
// usual way. The caller holds the mutex. Example: with 0 chosen and COM3 remembered, an answer
// leaves the number at 3, and silence puts it back to 0.
bool MonitoringControl::storedPortAnswers() {
    const std::uint8_t chosenBefore = serialSettings_.ComPortNumber;
    serialSettings_.ComPortNumber = lookAgainPort_;
    bool answers = false;
    if (serialLink_.OpenComPort()) {
        // The probes go over the serial port only while it is the link.
        state_.ComLinkActive = true;
        // ProbeQS is sent only when ProbeQ1 gets no answer.
        answers = detection_.ProbeQ1() || detection_.ProbeQS();
        state_.ComLinkActive = false;
        serialLink_.ClosePort();
    }
    if (!answers) {
        serialSettings_.ComPortNumber = chosenBefore;
    }
    return answers;
}

// One tick does one of three things: it watches a working serial link, it stops when there is
// nothing to look for, or it checks whether a start would now find a UPS. A full start is made
// only in that last case, so failed tries do not fill the log.
void MonitoringControl::LookAgainTimerTimer() {
    if (closing_ || StartRunning()) {
        return;
    }
    bool startWanted = false;
    bool wentAway = false;
    {
        const std::lock_guard lock(state_.DataZRVTMutex);
        if (state_.MonitoringActive && state_.ComLinkActive) {
            // Without a function to ask, the UPS counts as answering. A silent UPS alone does not
            // end the link either: the port must be gone too.
            const bool answering = !upsAnswering_ || upsAnswering_();
            if (answering || serialLink_.OpenPortStillThere()) {
                return;
            }
            // Gone away: the polls would fail on this handle for ever, even once the adapter
            // is back. The port is let go of and looked for again.
            const std::uint8_t port = serialSettings_.ComPortNumber;
            serialLink_.ClosePort();
            state_.ComLinkActive = false;
            state_.MonitoringActive = false;
            DisarmReportTimers();
            // Reset so that losing the port is reported even if an earlier warning had muted the
            // next one.
            lookingAgain_ = false;
            lookAgainAfterFailedStart(port, QStringLiteral("the port is gone"));
            wentAway = true;
        } else if (state_.MonitoringActive ||
                   (lookAgainPort_ == 0 && !lookAgainForUsb_ && !upsInUseElsewhere_)) {
            timers_.LookAgainTimer.stop();
            return;
        }
    }
    if (wentAway) {
        // The new search waits for the next tick; this one only tells the window and the listeners
        // that the link is gone.
        ShowMonitoringState();
        emit LinkChanged();
        return;
    }
    // A USB UPS that arrives starts by itself; one that is listed but was not taken into use
    // (not yet readable when it arrived) is started here.
    if (lookAgainForUsb_ && hid_ != nullptr) {
        hid_->rescan();
    }
    {
        const std::lock_guard lock(state_.DataZRVTMutex);
        // Checked again because the mutex was free during the rescan, and HIDArrival may have
        // started monitoring meanwhile.
        if (state_.MonitoringActive || StartRunning()) {
            return;
        }
        // A USB UPS that another program holds is waited for until its lock is free; a serial
        // port that another program holds simply does not open until then.
        const UsbUps usbUps = usbUpsState();
        // A remote UPS is always worth a start. After an in-use finding, a listed UPS decides
        // alone: Free starts, Taken waits and leaves the serial port untouched. Otherwise a listed
        // USB UPS is enough if USB is looked for, and failing that the remembered port must
        // answer. The port is probed last, since that means opening it.
        startWanted = remoteWanted() || (upsInUseElsewhere_ && usbUps != UsbUps::Absent
                                             ? usbUps == UsbUps::Free
                                             : (lookAgainForUsb_ && usbUps != UsbUps::Absent) ||
                                                   (lookAgainPort_ != 0 && storedPortAnswers()));
        if (startWanted && lookAgainPort_ != 0) {
            // The failed start had set the number to 0. Put back, it lets the start open this port
            // if no USB UPS is claimed after all.
            serialSettings_.ComPortNumber = lookAgainPort_;
        }
    }
    if (startWanted) {
        StartAExecute();
    }
}

void MonitoringControl::ArmReportTimers() {
    // The two arrays go in step: entry 0 is SMTP and entry 1 is LAN in both, so a new pair needs a
    // place in each.
    const std::pair<UpDown*, QCheckBox*> reports[] = {{form_.SMTPDelayUD, form_.SMTPReportsCB},
                                                      {form_.LANDelayUD, form_.LANReportsCB}};
    QTimer* const timers[] = {&timers_.SMTPReportsTimer, &timers_.LANReportsTimer};
    for (std::size_t i = 0; i < 2; ++i) {
        // Minutes to milliseconds: 5 gives 300000. The interval is an int, so 35791 minutes is the
        // most it can hold. It is set even when the report is off, ready for a later start of the
        // timer.
        timers[i]->setInterval(reports[i].first->position() * kMillisecondsPerMinute);
        if (reports[i].second->isChecked() && !timers[i]->isActive()) {
            timers[i]->start();
        }
    }
    for (const ReportTimer& extra : extraReportTimers_) {
        extra.Timer->setInterval(extra.Delay->position() * kMillisecondsPerMinute);
        if (extra.Wanted() && !extra.Timer->isActive()) {
            extra.Timer->start();
        }
    }
    form_.AppendLogLine(QStringLiteral("Start Monitoring"));
}

// Stops the reports only; the callers clear MonitoringActive and the link flags themselves.
void MonitoringControl::DisarmReportTimers() {
    timers_.SMTPReportsTimer.stop();
    timers_.LANReportsTimer.stop();
    stopExtraReportTimers();
    form_.AppendLogLine(QStringLiteral("Stop Monitoring"));
}

void MonitoringControl::stopExtraReportTimers() {
    for (const ReportTimer& extra : extraReportTimers_) {
        extra.Timer->stop();
    }
}

void MonitoringControl::StopAExecute() {
    {
        const std::lock_guard lock(state_.DataZRVTMutex);
        state_.MonitoringActive = false;
        // Another program can take the UPS from here on.
        releaseDeviceLocks();
        // Stopped by hand: nothing starts again by itself.
        timers_.LookAgainTimer.stop();
        // With the port and the in-use mark cleared, nothing from the earlier search carries over
        // into the next start.
        lookAgainPort_ = 0;
        upsInUseElsewhere_ = false;
    }
    form_.AppendLogLine(QStringLiteral("Stop Monitoring"));
    timers_.SMTPReportsTimer.stop();
    timers_.LANReportsTimer.stop();
    stopExtraReportTimers();
    ShowMonitoringState();
    // Both signals follow the release of the mutex, so a listener can take it to read the state.
    emit MonitoringStopped();
    emit LinkChanged();
}

} // namespace zorvanta::app
