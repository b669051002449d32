#include "Application.h"

#include "ComPortForm.h"
#include "CommandExchange.h"
#include "Dialogs.h"
#include "InstanceLock.h"
#include "MainForm.h"
#include "OsLabel.h"
#include "PowerManagement.h"
#include "ProcessRunner.h"
#include "SnapshotReader.h"
#include "UpDown.h"

#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QToolButton>
#include <mutex>
#include <utility>

namespace zorvanta::app {

namespace {

constexpr auto kAuthorLine = "Zorvanta, a UPS monitor by Tallorick, 2009-2026.";

} // namespace

Application::Application(const CommandLine& commandLine, PlatformServices services,
                         std::unique_ptr<platform::InstanceLock> instanceLock)
    : commandLine_(commandLine), services_(std::move(services)),
      instanceLock_(std::move(instanceLock)) {}

Application::~Application() {
    if (!shutDown_ && form_) {
        FormClose();
    }
}

bool Application::FormCreate() {
    if (!services_.os.IsSupported()) {
        return false;
    }
    form_ = std::make_unique<TMainForm>(services_.clock);
    if (commandLine_.Headless) {
        headless_ = std::make_unique<HeadlessRun>(*form_, services_.settingsFile, stderr);
        headless_->Attach();
    }
    binder_ = std::make_unique<StatusBinder>(*form_, state_, services_.clock, *this);
    settingsStore_ =
        std::make_unique<settings::SettingsStore>(services_.settingsFile, *services_.protection);
    settings_ = std::make_unique<SettingsBinder>(
        *form_, state_, serialSettings_, *settingsStore_, *services_.autostart, services_.os,
        [this](const QString& message) { form_->AppendLogLine(message); });
    // The stored thresholds are read anew at each detection.
    thresholds_ = std::make_unique<ThresholdsBinder>(
        *form_, [this](const QString& name) { return settings_->StoredThreshold(name); });
    connect(form_.get(), &TMainForm::FormClose, this, &Application::FormClose);
    nut_ = std::make_unique<NutBinder>(
        *form_, snapshots_, services_.clock,
        QStringLiteral("Zorvanta ") + QCoreApplication::applicationVersion(),
        [this] { return std::chrono::milliseconds(form_->RefreshUD->position() * 1000); });
    connect(nut_.get(), &NutBinder::ServerFailed, form_.get(), &TMainForm::SetStatusText);
    // The service's access file names a loopback address for the programs of this machine,
    // which it therefore serves whatever network address it is given.
    nut_->Server().SetAlsoOnLoopback(headless_ != nullptr);
    nut_->Attach();
    publisher_ = std::make_unique<SnapshotPublisher>(
        *form_, state_, [this] { return monitoring_ && monitoring_->USBUPSFound(); },
        binder_->memory().Answering, snapshots_);
    publisher_->Attach();
    history_ = std::make_unique<HistoryBinder>(
        services_.historyFile, services_.clock,
        [this](const QString& message) { form_->AppendLogLine(message); });
    history_->PublishTotalsTo(snapshots_);
    battery_ = std::make_unique<BatteryBinder>(
        *form_, history_->Store(), snapshots_, services_.clock,
        BatteryOutlets{
            [this](const QString& text) { form_->AppendLogLine(text); },
            [this](const QString& text, const QDateTime& eventTime) {
                SendEventNotice(QStringLiteral("Warning"), text, eventTime,
                                form_->SMTPWarningsCB->isChecked(),
                                form_->LANWarningsCB->isChecked(),
                                form_->PushCB->isChecked() && form_->PushWarningsCB->isChecked());
            },
        });
    windowStatus_ = std::make_unique<WindowStatusPresenter>(*form_);
    publisher_->SetAfterPublish([this](const monitoring::ReadingsSnapshot& snapshot) {
        history_->SnapshotPublished(snapshot);
        battery_->SnapshotPublished(snapshot);
        windowStatus_->Show(snapshot);
    });
    historyTab_ = std::make_unique<HistoryTab>(history_->Store(), services_.clock, [this] {
        return std::chrono::milliseconds(form_->RefreshUD->position() * 1000);
    });
    form_->AddHistoryTab(historyTab_.get());
    httpServer_ = std::make_unique<notify::HttpStatusServer>(snapshots_, httpSettings_,
                                                             services_.clock, form_->locale());
    // The server's thread hands its lines to the window's.
    httpServer_->SetLogSink([form = form_.get()](const QString& line) {
        QMetaObject::invokeMethod(
            form, [form, line] { form->AppendLogLine(line); }, Qt::QueuedConnection);
    });
    historyWeb_ = std::make_unique<HistoryWebSource>(services_.historyFile);
    httpServer_->ServeHistory(historyWeb_.get());
    http_ = std::make_unique<HttpBinder>(*form_, *httpServer_, httpSettings_, httpBindAddress_);
    http_->Attach();
    smtpReports_ =
        std::make_unique<SMTPReportsBinder>(*form_, services_.clock, services_.smtpTransport);
    lanReports_ = std::make_unique<LANReportsBinder>(*form_, services_.clock, services_.messenger,
                                                     services_.os.IsModernPlatform());
    push_ = std::make_unique<PushBinder>(
        *form_, snapshots_, services_.clock,
        [this](const QString& message) { form_->AppendLogLine(message); }, services_.pushTransport);

    form_->OSL->setText(ComposeOsLabel(services_.os));
    // The two "Force" options only mean something to the old platforms.
    form_->ForceSuspendCB->setEnabled(!services_.os.IsModernPlatform());
    form_->ForceShutdownCB->setEnabled(!services_.os.IsModernPlatform());
    form_->VersionL->setText(QCoreApplication::applicationVersion());

    thresholds_->Attach();
    remoteUps_ = std::make_unique<RemoteUpsBinder>(
        *form_, state_, services_.clock, [this](long double volts) { applyBatteryScale(volts); });
    remoteUps_->Attach();
    serviceWindow_ = std::make_unique<ServiceWindow>(*form_, services_.serviceAccessFile);
    actionPermission_ = std::make_unique<ActionPermissionWatch>(
        services_.power, [this] { return ChosenPowerFailAction(*form_); });
    protection_ = std::make_unique<ProtectionBinder>(
        *form_, state_, *actionPermission_, [this] { return serviceWindow_->ServiceOwnsUps(); });
    publisher_->SetProtection([this](const monitoring::ReadingsSnapshot& snapshot) {
        return protection_->Evaluate(snapshot);
    });
    form_->LANServerNameE->setText(services_.computerName);
    {
        const std::lock_guard lock(state_.DataZRVTMutex);
        state_.RefreshIntervalMs = monitoring::SharedUpsState::kDefaultRefreshIntervalMs;
    }
    // Binders that own a check box connect its handler before this point: loading a box in
    // another state runs the handler, as a click would. Until the first start of the
    // monitoring has run, nothing may wait for an answer.
    http_->SetUnattended(true);
    settings_->LoadSettings();
    // A stored password the key cannot open admits nobody until a new one is typed.
    http_->SetPasswordUndecryptable(
        [this] { return settings_->PasswordUndecryptable("HTTP Password"); });
    http_->PublishSettings();
    nut_->SetPasswordUndecryptable(
        [this] { return settings_->PasswordUndecryptable("NUT Password"); });
    serialSettings_.ComPortNumber = 0;
    serialSettings_.ComMaxAttempts = links::SerialLinkSettings{}.ComMaxAttempts;
    settings_->LoadComSettings();
    const bool nutAccessGenerated = headless_ && headless_->ApplyServiceDefaults();
    if (headless_) {
        http_->SetHistoryReaderPassword(headless_->HistoryReaderPassword());
        headless_->PublishNutAccess();
    }

    extraUpsVid_ = commandLine_.ExtraUpsVID;
    extraUpsPid_ = commandLine_.ExtraUpsPID;
    if (commandLine_.ShowAuthor) {
        ModalDialogs::notice(form_.get(), QMessageBox::Information, QStringLiteral("Zorvanta"),
                             QString::fromLatin1(kAuthorLine));
    }

    // Learned after the settings are loaded, so that the installation date counts.
    battery_->Attach();
    StartPollingThread();
    {
        const std::lock_guard lock(state_.DataZRVTMutex);
        state_.CurrentHidDevice.reset();
    }

    createLinks();
    createPowerResponse();
    // Asked once the settings have chosen the action; from then on a change publishes anew.
    actionPermission_->Start();
    protection_->Attach([this] { publisher_->Publish(); });
    if (headless_) {
        connect(
            monitoring_.get(), &MonitoringControl::StartFinished, this,
            [this] {
                headless_->WriteStartLine(startFacts());
                headless_->FollowProtection(*protection_);
            },
            Qt::SingleShotConnection);
    }
    if (nutAccessGenerated) {
        // Saved, the password protected, once the first start has settled the link (a save
        // before it would forget a stored COM port): a program killed later still has them,
        // so that the access file stays true.
        connect(
            monitoring_.get(), &MonitoringControl::StartFinished, this,
            [this] { settings_->SaveSettings(); }, Qt::SingleShotConnection);
    }
    StartTimer.setInterval(kStartDelay);
    StartTimer.start();

    if (auto* guiApplication = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(guiApplication, &QGuiApplication::commitDataRequest, this,
                &Application::CloseForSystem);
    }
    if (!headless_) {
        form_->ShowAtStartIfNoTray();
    }
    return true;
}

void Application::createLinks() {
    comPortForm_ = std::make_unique<TCOMPortForm>();
    if (headless_) {
        comPortChooser_ = headless_->CreateComPortChooser();
    } else {
        comPortChooser_ = std::make_unique<ComPortDialogChooser>(*comPortForm_);
    }
    // A COM port's device path: the settings value "Ports/COMn" when present.
    const links::ComPortPathLookup comPortPath = [this](int portNumber) {
        return settings_->StoredComPortPath(portNumber).value_or(services_.comPortPath(portNumber));
    };
    serialLink_ = std::make_unique<links::SerialLink>(state_, serialSettings_, *comPortChooser_,
                                                      comPortPath, services_.sleeper);
    const links::LogSink log = [this](const QString& message) {
        form_->AppendLogLine(message);
    };
    detection_ = std::make_unique<UpsDetection>(
        *form_, state_,
        DetectionServices{
            [this, log](std::string_view command) {
                return links::ExchangeCommand(state_, command, services_.sleeper, log);
            },
            [this] { return serialSettings_.ComMaxAttempts; },
            [this] { return int{serialSettings_.ComPortNumber}; },
            [this] {
                if (headless_) {
                    return headless_->NominalBatteryVoltage(
                        [this] { return thresholds_->AskNominalBatteryVoltage(); });
                }
                return thresholds_->AskNominalBatteryVoltage();
            },
            [this](long double volts) { applyBatteryScale(volts); },
        });
    monitoring_ = std::make_unique<MonitoringControl>(
        *form_, state_, services_.hid, *serialLink_, serialSettings_, *detection_,
        links::ExtraUpsId{extraUpsVid_, extraUpsPid_},
        MonitoringControl::Timers{StartTimer, smtpReports_->SMTPReportsTimer,
                                  lanReports_->LANReportsTimer, LookAgainTimer});
    monitoring_->AddReportTimer({&push_->PushReportsTimer, form_->PushDelayUD, [this] {
                                     return form_->PushCB->isChecked() &&
                                            form_->PushReportsCB->isChecked();
                                 }});
    monitoring_->SetLookAgainForUsb(headless_ != nullptr);
    monitoring_->SetDeviceLocks(services_.deviceLocks.get());
    monitoring_->SetUpsAnswering([this] { return !binder_->memory().Answering.NotAnswering(); });
    // The user's own remote UPS comes first; else the service on this machine, when it answers.
    monitoring_->SetRemoteStart(
        {[this] {
             const bool remote = remoteUps_->Wanted() || serviceWindow_->ServiceAnswers();
             if (!remote) {
                 historyTab_->ShowServiceHistory(std::nullopt);
             }
             return remote;
         },
         [this] {
             if (remoteUps_->Wanted()) {
                 serviceWindow_->Left();
                 historyTab_->ShowServiceHistory(std::nullopt);
                 return remoteUps_->StartRemoteLink();
             }
             const bool started = remoteUps_->StartRemoteLink(serviceWindow_->WatchSettings());
             serviceWindow_->Joined();
             // The service keeps the history; this program's own file stays empty meanwhile.
             historyTab_->ShowServiceHistory(serviceWindow_->ServiceHistory());
             return started;
         }});
    connect(monitoring_.get(), &MonitoringControl::StartFinished, this, [this] {
        http_->HTTPAuthCBClick();
        http_->HTTPCBClick();
        http_->SetUnattended(false);
        publisher_->Publish();
    });
    connect(monitoring_.get(), &MonitoringControl::LinkChanged, this,
            [this] { publisher_->Publish(); });
    connect(monitoring_.get(), &MonitoringControl::MonitoringStopped, this, [this] {
        if (powerFail_) {
            powerFail_->MonitoringStopped();
        }
    });
}

void Application::createPowerResponse() {
    if (services_.processes == nullptr) {
        ownProcessRunner_ = platform::createProcessRunner();
    }
    systemPower_ = std::make_unique<SystemPowerBinder>(
        *form_,
        SystemPowerServices{
            services_.power,
            services_.processes != nullptr ? *services_.processes : *ownProcessRunner_,
            state_,
            smtpReports_->SMTPReportsTimer,
            lanReports_->LANReportsTimer,
            [this](std::function<void()> afterStop) { StopPollingThread(std::move(afterStop)); },
            [this] { StartPollingThread(); },
        });
    systemPower_->AddReportTimer(push_->PushReportsTimer);
    systemPower_->Attach();
    const UpsExchange exchange = [this](std::string_view command) {
        return exchangeCommand(command);
    };
    powerFail_ = std::make_unique<PowerFailBinder>(*form_, *systemPower_, state_, exchange);
    // The systems that watch the UPS through the NUT server go down before this one; when
    // this machine stays on after all, they must not stay told to shut down.
    powerFail_->SetForcedShutdownSteps(
        [this](std::function<void()> allGone) { nut_->SetForcedShutdown(std::move(allGone)); },
        [this] { nut_->LiftForcedShutdown(); },
        [this] { return std::chrono::milliseconds(nut_->FsdWait()); });
    // The record of what the sequence does is on the disk before it acts.
    powerFail_->SetBeforeAction(
        [this](const power::ActionPlan& plan) { history_->ActionAboutToRun(plan); });
    // An outage that went on through the sleep is announced again with its next reply.
    connect(&services_.power, &platform::PowerManagement::PrepareForSleep, this,
            [this](bool suspending) {
                if (!suspending) {
                    binder_->WokeUp();
                }
            });
    upsCommands_ = std::make_unique<UpsCommandsBinder>(*form_, state_, exchange);
    upsCommands_->Attach();
    upsCommands_->SetCommandTaken([this](power::UpsCommandKind kind) {
        if (kind == power::UpsCommandKind::Test10Seconds) {
            battery_->TestStarted(power::BatteryTestWatch::Kind::Short);
        } else if (kind == power::UpsCommandKind::TestUntilLow) {
            battery_->TestStarted(power::BatteryTestWatch::Kind::UntilLow);
        }
    });
    upsCommands_->SetRemoteCommandSender([this](const QString& command) {
        if (serviceWindow_->LeaveToService(QStringLiteral("The UPS command %1").arg(command))) {
            return true;
        }
        return remoteUps_->SendInstantCommand(command);
    });
}

void Application::applyBatteryScale(long double nominalBatteryVoltage) {
    thresholds_->ApplyBatteryScale(nominalBatteryVoltage);
    settings_->ThresholdsApplied();
}

StartFacts Application::startFacts() {
    StartFacts facts;
    facts.Version = QCoreApplication::applicationVersion();
    facts.SettingsFile = services_.settingsFile;
    facts.HistoryFile = services_.historyFile;
    const std::shared_ptr<const monitoring::ReadingsSnapshot> snapshot = snapshots_.Latest();
    {
        const std::lock_guard lock(state_.DataZRVTMutex);
        if (state_.UsbLinkActive) {
            facts.Link =
                QStringLiteral("USB UPS %1:%2").arg(form_->VIDE->text(), form_->PIDE->text());
        } else if (state_.ComLinkActive) {
            facts.Link = QStringLiteral("COM%1").arg(serialSettings_.ComPortNumber);
        } else if (state_.RemoteLinkActive) {
            facts.Link = QStringLiteral("remote UPS ") + snapshot->Readings.RemoteUps;
        } else {
            facts.Link = QStringLiteral("no UPS found");
        }
    }
    facts.PowerFail = protection_->PolicyText(*snapshot);
    if (httpServer_->IsListening()) {
        facts.Serves << QStringLiteral("HTTP on port %1").arg(httpServer_->Port());
    }
    if (nut_->Server().IsListening()) {
        facts.Serves << QStringLiteral("NUT on %1 port %2")
                            .arg(form_->NUTListenE->text().trimmed())
                            .arg(nut_->Server().ServerPort());
    }
    return facts;
}

std::string Application::exchangeCommand(std::string_view command) {
    return links::ExchangeCommand(
        state_, command, services_.sleeper,
        [this](const QString& message) { form_->AppendLogLine(message); });
}

void Application::WMDataReady() {
    ++handOffDepth_;
    binder_->EvaluateStatus();
    publisher_->Publish();
    feedPowerFail();
    --handOffDepth_;
    if (pollingStopDeferred_ && !HandOffInProgress()) {
        // The polling thread goes on once this returns; the stop it was spared comes next.
        QMetaObject::invokeMethod(
            this, [this] { StopPollingThread(); }, Qt::QueuedConnection);
    }
}

void Application::PollWithoutReply() {
    binder_->PollWithoutReply();
    publisher_->Publish();
    feedPowerFail();
}

void Application::feedPowerFail() {
    // The service on this machine acts for it: this window only shows the readings.
    if (serviceWindow_->ServiceOwnsUps()) {
        return;
    }
    power::event::ReplyEvaluated reply = binder_->LastReply();
    if (reply.answering) {
        if (const auto snapshot = snapshots_.Latest()) {
            reply.runtimeSeconds = snapshot->RuntimeSeconds;
        }
    }
    powerFail_->ReplyEvaluated(reply);
}

void Application::StopPollingThread(std::function<void()> afterStop) {
    if (afterStop) {
        afterPollingStop_.push_back(std::move(afterStop));
    }
    if (pollingStopUnderWay_) {
        return;
    }
    if (HandOffInProgress()) {
        pollingStopDeferred_ = true;
        return;
    }
    pollingStopDeferred_ = false;
    pollingStopUnderWay_ = true;
    // Hand-offs in flight are served meanwhile, so that a poll that has begun completes. A
    // poll that hangs (a remote server that never ends its reply) holds nobody for longer
    // than the limit: the thread is left to end by itself once its poll returns.
    if (readDataThread_) {
        if (!readDataThread_->StopAndWait(kPollingStopLimit)) {
            form_->AppendLogLine(
                QStringLiteral("The polling thread did not stop within %1 s; going on without it")
                    .arg(std::chrono::duration_cast<std::chrono::seconds>(kPollingStopLimit)
                             .count()));
            monitoring::ReadData* leftBehind = readDataThread_.release();
            connect(leftBehind, &QThread::finished, leftBehind, &QObject::deleteLater);
            // It may have ended between the time-out and the connection.
            if (leftBehind->isFinished()) {
                leftBehind->deleteLater();
            }
        }
        readDataThread_.reset();
    }
    pollingStopUnderWay_ = false;
    pollingStopDeferred_ = false;
    for (const auto& action : std::exchange(afterPollingStop_, {})) {
        action();
    }
}

void Application::StartPollingThread() {
    if (shutDown_) {
        return;
    }
    if (readDataThread_) {
        if (readDataThread_->isRunning()) {
            return;
        }
        // A loop that has ended (nothing to query) is replaced: a wake-up always resumes.
        readDataThread_->wait();
        readDataThread_.reset();
    }
    // The hand-off: the polling thread waits until the evaluation on this thread is done.
    readDataThread_ =
        std::make_unique<monitoring::ReadData>(state_, services_.sleeper, services_.clock, [this] {
            QMetaObject::invokeMethod(
                this, [this] { WMDataReady(); }, Qt::BlockingQueuedConnection);
        });
    readDataThread_->SetFailedPollReport([this] {
        QMetaObject::invokeMethod(
            this, [this] { PollWithoutReply(); }, Qt::BlockingQueuedConnection);
    });
    readDataThread_->Start();
}

void Application::CloseForSystem() {
    if (form_ && !shutDown_) {
        form_->CloseAllowed = true;
        form_->close();
    }
}

void Application::FormClose() {
    if (shutDown_) {
        return;
    }
    if (monitoring_) {
        monitoring_->StopStartingOnArrival();
    }
    // A dialog of a start in progress runs while the data mutex is held, and the polling
    // thread cannot end before it is released: end the dialog first and come back.
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        dialog->done(QDialog::Rejected);
        QTimer::singleShot(10, this, &Application::FormClose);
        return;
    }
    shutDown_ = true;
    if (powerFail_) {
        powerFail_->CloseRequested();
    }
    smtpReports_->SMTPReportsTimer.stop();
    lanReports_->LANReportsTimer.stop();
    push_->PushReportsTimer.stop();
    // A polling thread waiting for the mutex held since a suspend could never end.
    if (systemPower_) {
        systemPower_->ReleaseSuspendHold();
    }
    // The polling thread goes first: nothing it uses may be closed under it.
    StopPollingThread([this] {
        if (httpServer_) {
            httpServer_->Stop();
        }
        if (serialLink_) {
            serialLink_->CloseComPort();
        }
        if (instanceLock_) {
            instanceLock_->release();
        }
        settings_->SaveSettings();
        emit ShutDown();
    });
}

// The evaluation's calls are announcements here: the power-fail sequence takes the whole
// reply once the evaluation is done (feedPowerFail).
void Application::ArmDelayAction() {
    serviceWindow_->LeaveToService(QStringLiteral("The power-fail action"));
    emit DelayActionArmed();
}

void Application::TriggerVoltageAction() {
    serviceWindow_->LeaveToService(QStringLiteral("The power-fail action"));
    emit VoltageActionTriggered();
}

void Application::CancelPowerFailAction() {
    emit PowerFailActionCancelled();
}

void Application::SendEventNotice(const QString& kind, const QString& text,
                                  const QDateTime& eventTime, bool byEMail, bool byLAN,
                                  bool byPush) {
    const notify::ReportText notice = notify::BuildEventNotice(
        kind, text, eventTime, ReadSnapshotFromForm(*form_).Readings, form_->locale());
    if (byEMail) {
        smtpReports_->StartEMailSend(notice);
    }
    if (byLAN) {
        lanReports_->StartLANSend(notice.Body);
    }
    if (byPush) {
        push_->SendEventNotice(kind, text, eventTime);
    }
    emit EventNoticeRequested(kind, text, eventTime, byEMail, byLAN);
}

} // namespace zorvanta::app
