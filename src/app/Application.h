#pragma once

#include "ActionPermissionWatch.h"
#include "AutostartEntry.h"
#include "BatteryBinder.h"
#include "ComPortChooser.h"
#include "CommandLine.h"
#include "DataProtection.h"
#include "DeviceLock.h"
#include "HeadlessRun.h"
#include "HistoryBinder.h"
#include "HistoryTab.h"
#include "HistoryWebSource.h"
#include "HttpBinder.h"
#include "HttpStatusServer.h"
#include "LANReportsBinder.h"
#include "LatestValue.h"
#include "MonitoringControl.h"
#include "NutBinder.h"
#include "OsInfo.h"
#include "PowerFailBinder.h"
#include "ProtectionBinder.h"
#include "PushBinder.h"
#include "ReadData.h"
#include "ReadingsSnapshot.h"
#include "RemoteUpsBinder.h"
#include "SMTPReportsBinder.h"
#include "SerialLink.h"
#include "ServiceWindow.h"
#include "SettingsBinder.h"
#include "SettingsStore.h"
#include "SnapshotPublisher.h"
#include "StatusBinder.h"
#include "SystemPowerBinder.h"
#include "ThresholdsBinder.h"
#include "UpsCommandsBinder.h"
#include "UpsDetection.h"
#include "UpsState.h"
#include "WindowStatusPresenter.h"

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace zorvanta::platform {
class HidController;
class InstanceLock;
class Messenger;
class PowerManagement;
class ProcessRunner;
} // namespace zorvanta::platform

namespace zorvanta::app {

class TCOMPortForm;
class TMainForm;

// The services the program runs on, chosen by main(): real ones there, simulated ones in
// tests.
struct PlatformServices {
    const platform::Clock& clock;
    platform::Sleeper& sleeper;
    platform::PowerManagement& power;
    platform::OSVersionInfo os;
    QString computerName;
    // The USB HID devices (none: the program looks for a UPS on the serial port only).
    platform::HidController* hid = nullptr;
    // The device path behind COMn when the settings name none.
    links::ComPortPathLookup comPortPath = links::DefaultComPortPath;
    // Where the settings live, how the stored passwords are protected, and the entry that
    // starts the program at logon.
    QString settingsFile = settings::DefaultSettingsFile();
    std::shared_ptr<platform::DataProtection> protection =
        platform::createKeyFileDataProtection(platform::DefaultProtectionKeyFile());
    std::shared_ptr<platform::AutostartEntry> autostart = platform::createXdgAutostartEntry(
        platform::DefaultAutostartFile(), {platform::OlderAutostartFile()});
    // The history of readings and outages.
    QString historyFile = DefaultHistoryFile();
    // The LAN messages' delivery (none: no message can be delivered).
    platform::Messenger* messenger = nullptr;
    // How e-mail reaches its server; tests trust their own certificate authority.
    notify::SmtpTransport smtpTransport{};
    // How push notices reach their server; tests trust their own certificate authority.
    notify::PushTransport pushTransport{};
    // Runs the external program (none: the system's own way of starting programs).
    platform::ProcessRunner* processes = nullptr;
    // The access file of the service on this machine, whose window the desktop program
    // becomes while the service answers (none: no service is looked for).
    QString serviceAccessFile = QString();
    // The locks that keep a UPS to one program (none: the system's file locks).
    std::shared_ptr<platform::DeviceLocks> deviceLocks = platform::createSystemDeviceLocks();
};

// The life of the program: start-up builds the window and the polling thread, every hand-off
// is evaluated into the window, and closing the window shuts everything down in order.
class Application : public QObject, public EvaluationOutlets {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kStartDelay{100};

    Application(const CommandLine& commandLine, PlatformServices services,
                std::unique_ptr<platform::InstanceLock> instanceLock);
    ~Application() override;

    // Where the status server listens, set before FormCreate; by default every address of
    // the host.
    void SetHttpBindAddress(const QString& address) { httpBindAddress_ = address; }

    // Start-up; returns false when the program must end at once (an unsupported system).
    bool FormCreate();

    TMainForm& MainForm() { return *form_; }
    monitoring::SharedUpsState& UpsState() { return state_; }
    StatusBinder& Evaluation() { return *binder_; }
    MonitoringControl& Monitoring() { return *monitoring_; }
    // The timer that looks again for a UPS that is missing or went away.
    QTimer& LookAgain() { return LookAgainTimer; }
    links::SerialLinkSettings& SerialSettings() { return serialSettings_; }
    const QTimer& SMTPReports() const { return smtpReports_->SMTPReportsTimer; }
    const QTimer& LANReports() const { return lanReports_->LANReportsTimer; }
    SMTPReportsBinder& SMTPReportsPage() { return *smtpReports_; }
    LANReportsBinder& LANReportsPage() { return *lanReports_; }
    PushBinder& PushPage() { return *push_; }
    ThresholdsBinder& Thresholds() { return *thresholds_; }
    SettingsBinder& Settings() { return *settings_; }
    // The latest readings for every reader off the window.
    monitoring::SnapshotStore& Snapshots() { return snapshots_; }
    NutBinder& Nut() { return *nut_; }
    HistoryTab& HistoryPage() { return *historyTab_; }
    BatteryBinder& Battery() { return *battery_; }
    HistoryBinder& History() { return *history_; }
    SnapshotPublisher& Publisher() { return *publisher_; }
    HttpBinder& Http() { return *http_; }
    notify::HttpStatusServer& HttpServer() { return *httpServer_; }
    PowerFailBinder& PowerFail() { return *powerFail_; }
    SystemPowerBinder& SystemPower() { return *systemPower_; }
    UpsCommandsBinder& UpsCommands() { return *upsCommands_; }
    ServiceWindow& Service() { return *serviceWindow_; }
    ActionPermissionWatch& ActionPermission() { return *actionPermission_; }
    ProtectionBinder& Protection() { return *protection_; }
    std::uint16_t ExtraUpsVID() const { return extraUpsVid_; }
    std::uint16_t ExtraUpsPID() const { return extraUpsPid_; }
    bool PollingThreadRunning() const { return readDataThread_ != nullptr; }

    // Every path that stops the polling thread from the main thread goes through here. The
    // evaluation of a hand-off lets queued input run while it works; a stop asked for from
    // there (Exit, a termination signal, the end of the session, a shut-down action) must not
    // wait for the polling thread, which is itself waiting for that very evaluation. Such a
    // stop is put off until the hand-off has returned, then carried out. `afterStop` runs on
    // the main thread once the thread has ended (at once when none runs); requests made while
    // a stop is under way join it and run after it, in the order they came.
    // How long a stop waits for the polling thread before it goes on without it.
    static constexpr std::chrono::milliseconds kPollingStopLimit{10000};
    void StopPollingThread(std::function<void()> afterStop = {});
    // Starts the polling thread when none runs and the program is not shutting down.
    void StartPollingThread();
    // Whether the evaluation of a hand-off is on the main thread's stack.
    bool HandOffInProgress() const { return handOffDepth_ > 0; }

    // The system ends the session, or a termination signal came: close as Exit does.
    void CloseForSystem();

    // What an evaluation starts beyond the window. The power-fail policy and the notice
    // senders connect here.
    void ArmDelayAction() override;
    void TriggerVoltageAction() override;
    void CancelPowerFailAction() override;
    void SendEventNotice(const QString& kind, const QString& text, const QDateTime& eventTime,
                         bool byEMail, bool byLAN, bool byPush) override;

signals:
    // Shut-down has run; the program ends now.
    void ShutDown();
    // The power-fail policy's operations, as the evaluation calls them.
    void DelayActionArmed();
    void VoltageActionTriggered();
    void PowerFailActionCancelled();
    void EventNoticeRequested(const QString& kind, const QString& text, const QDateTime& eventTime,
                              bool byEMail, bool byLAN);

private:
    void WMDataReady();
    void PollWithoutReply();
    void FormClose();
    void createLinks();
    void createPowerResponse();
    // The thresholds of a UPS of this battery voltage, the stored ones where they fit.
    void applyBatteryScale(long double nominalBatteryVoltage);
    std::string exchangeCommand(std::string_view command);
    StartFacts startFacts();
    // The last evaluation, or poll without a reply, goes to the power-fail sequence.
    void feedPowerFail();

    CommandLine commandLine_;
    PlatformServices services_;
    std::unique_ptr<platform::InstanceLock> instanceLock_;
    monitoring::SharedUpsState state_;
    std::unique_ptr<TMainForm> form_;
    // Only when the program runs headless.
    std::unique_ptr<HeadlessRun> headless_;
    std::unique_ptr<SMTPReportsBinder> smtpReports_;
    std::unique_ptr<LANReportsBinder> lanReports_;
    std::unique_ptr<PushBinder> push_;
    std::unique_ptr<StatusBinder> binder_;
    std::unique_ptr<settings::SettingsStore> settingsStore_;
    std::unique_ptr<SettingsBinder> settings_;
    std::unique_ptr<ThresholdsBinder> thresholds_;
    std::unique_ptr<RemoteUpsBinder> remoteUps_;
    std::unique_ptr<ServiceWindow> serviceWindow_;
    monitoring::SnapshotStore snapshots_;
    std::unique_ptr<NutBinder> nut_;
    std::unique_ptr<HistoryBinder> history_;
    // Goes before the history it learns from.
    std::unique_ptr<BatteryBinder> battery_;
    // Goes before the store it reads, although the window holds it.
    std::unique_ptr<HistoryTab> historyTab_;
    notify::LatestValue<notify::HttpPageSettings> httpSettings_;
    std::unique_ptr<SnapshotPublisher> publisher_;
    // Declared before the server, which reads it until it stops.
    std::unique_ptr<HistoryWebSource> historyWeb_;
    std::unique_ptr<notify::HttpStatusServer> httpServer_;
    std::unique_ptr<HttpBinder> http_;
    QString httpBindAddress_;
    std::unique_ptr<monitoring::ReadData> readDataThread_;
    links::SerialLinkSettings serialSettings_;
    std::unique_ptr<TCOMPortForm> comPortForm_;
    std::unique_ptr<links::ComPortChooser> comPortChooser_;
    std::unique_ptr<links::SerialLink> serialLink_;
    std::unique_ptr<UpsDetection> detection_;
    std::unique_ptr<MonitoringControl> monitoring_;
    std::unique_ptr<platform::ProcessRunner> ownProcessRunner_;
    std::unique_ptr<SystemPowerBinder> systemPower_;
    std::unique_ptr<PowerFailBinder> powerFail_;
    std::unique_ptr<UpsCommandsBinder> upsCommands_;
    std::unique_ptr<ActionPermissionWatch> actionPermission_;
    std::unique_ptr<ProtectionBinder> protection_;
    std::unique_ptr<WindowStatusPresenter> windowStatus_;
    QTimer StartTimer;
    QTimer LookAgainTimer;
    std::uint16_t extraUpsVid_ = kNoExtraUpsId;
    std::uint16_t extraUpsPid_ = kNoExtraUpsId;
    bool shutDown_ = false;
    int handOffDepth_ = 0;
    bool pollingStopDeferred_ = false;
    bool pollingStopUnderWay_ = false;
    std::vector<std::function<void()>> afterPollingStop_;
};

} // namespace zorvanta::app
