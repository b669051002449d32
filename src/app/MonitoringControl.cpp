#include "MonitoringControl.h"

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
    if (hid_ != nullptr) {
        connect(hid_, &platform::HidController::arrival, this, &MonitoringControl::HIDArrival);
        connect(hid_, &platform::HidController::removal, this, &MonitoringControl::HIDRemoval);
        connect(hid_, &platform::HidController::deviceChange, this,
                &MonitoringControl::HIDDeviceChange);
    }
    connect(&timers_.StartTimer, &QTimer::timeout, this, &MonitoringControl::StartTimerTimer);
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
    for (const auto& device : listedDevices_) {
        if (hid_ != nullptr) {
            hid_->returnDevice(device);
        }
    }
    listedDevices_.clear();
    form_.USBLB->clear();
    state_.CurrentHidDevice.reset();
    form_.AppendLogLine(QStringLiteral("Device(s) enumerated"));
    if (hid_ != nullptr) {
        hid_->enumerate([this](const std::shared_ptr<platform::HidDevice>& device, int index) {
            return HIDEnumerate(device, index);
        });
    }
    return usbUpsFound_;
}

bool MonitoringControl::HIDEnumerate(const std::shared_ptr<platform::HidDevice>& device,
                                     int index) {
    const QString vid = links::HexWord(device->vendorId());
    const QString pid = links::HexWord(device->productId());
    form_.AppendLogLine(QStringLiteral("HID found: Device VID=%1 PID=%2").arg(vid, pid));
    if (!isUps(*device)) {
        return true;
    }
    const std::shared_ptr<platform::HidDevice> claimed = hid_->claim(index);
    if (!claimed || !claimed->isPluggedIn()) {
        return true;
    }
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
    ++startsRunning_;
    {
        const std::lock_guard lock(state_.DataZRVTMutex);
        start();
    }
    --startsRunning_;
    if (startsRunning_ > 0) {
        return;
    }
    // An applied arrival may start again and note more events; they join the queue.
    while (!eventsDuringStart_.empty() && startsRunning_ == 0) {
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
        const std::lock_guard lock(state_.DataZRVTMutex);
        startWanted = !closing_ && !state_.MonitoringActive && isUps(*device) && !remoteWanted();
    }
    if (startWanted) {
        runStart([this] {
            state_.UsbLinkActive = EnumerateHidUps();
            if (state_.UsbLinkActive) {
                state_.MonitoringActive = detection_.DetectUps();
                if (state_.MonitoringActive) {
                    ArmReportTimers();
                }
            }
        });
    }
    emit LinkChanged();
}

void MonitoringControl::HIDRemoval(const std::shared_ptr<platform::HidDevice>& device) {
    if (deferDuringStart(DeviceEventKind::Removal, device)) {
        return;
    }
    logDevice(*device, "removed");
    {
        const std::lock_guard lock(state_.DataZRVTMutex);
        if (state_.UsbLinkActive && isUps(*device) && device == state_.CurrentHidDevice) {
            DisarmReportTimers();
            state_.UsbLinkActive = false;
            state_.MonitoringActive = false;
            state_.CurrentHidDevice.reset();
        }
    }
    emit LinkChanged();
}

void MonitoringControl::StartTimerTimer() {
    timers_.StartTimer.stop();
    form_.StartA->trigger();
}

void MonitoringControl::StartAExecute() {
    runStart([this] { StartMonitoring(); });
    emit StartFinished();
}

void MonitoringControl::StartMonitoring() {
    state_.UsbLinkActive = false;
    state_.ComLinkActive = false;
    state_.MonitoringActive = false;
    state_.RemoteLinkActive = false;
    state_.RemoteUps.reset();
    if (remoteWanted()) {
        state_.MonitoringActive = remote_.Start();
        if (state_.MonitoringActive) {
            ArmReportTimers();
        }
        return;
    }
    state_.UsbLinkActive = EnumerateHidUps();
    if (!state_.UsbLinkActive) {
        state_.ComLinkActive = serialLink_.OpenComPort();
    }
    if (state_.UsbLinkActive || state_.ComLinkActive) {
        state_.MonitoringActive = detection_.DetectUps();
    }
    if (state_.MonitoringActive) {
        ArmReportTimers();
        return;
    }
    // A failed start forgets the port, so that the next start asks for one again.
    if (state_.ComLinkActive) {
        serialLink_.ClosePort();
    }
    state_.UsbLinkActive = false;
    state_.ComLinkActive = false;
    serialSettings_.ComPortNumber = 0;
}

void MonitoringControl::ArmReportTimers() {
    const std::pair<UpDown*, QCheckBox*> reports[] = {{form_.SMTPDelayUD, form_.SMTPReportsCB},
                                                      {form_.LANDelayUD, form_.LANReportsCB}};
    QTimer* const timers[] = {&timers_.SMTPReportsTimer, &timers_.LANReportsTimer};
    for (std::size_t i = 0; i < 2; ++i) {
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
    }
    form_.AppendLogLine(QStringLiteral("Stop Monitoring"));
    timers_.SMTPReportsTimer.stop();
    timers_.LANReportsTimer.stop();
    stopExtraReportTimers();
    form_.StartA->setEnabled(true);
    form_.StopA->setEnabled(false);
}

} // namespace zorvanta::app
