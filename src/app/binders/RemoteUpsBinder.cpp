#include "RemoteUpsBinder.h"

#include "MainForm.h"
#include "NutReadings.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <mutex>

namespace zorvanta::app {

namespace {

const QString kOwnedByPrimary =
    QStringLiteral("The remote UPS belongs to its primary: this machine sends it no command.");

// The battery's nominal voltage until the server tells it.
constexpr long double kDefaultNominalVoltage = 12.0L;

} // namespace

RemoteUpsBinder::RemoteUpsBinder(TMainForm& form, monitoring::SharedUpsState& state,
                                 const platform::Clock& clock,
                                 std::function<void(long double)> applyBatteryScale,
                                 QObject* parent)
    : QObject(parent), form_(form), state_(state), clock_(clock),
      applyBatteryScale_(std::move(applyBatteryScale)), tests_([] {}, this),
      commands_([] {}, this) {}

void RemoteUpsBinder::Attach() {
    connect(form_.RemoteUPSTestB, &QPushButton::clicked, this,
            &RemoteUpsBinder::RemoteUPSTestBClick);
    connect(form_.RemoteUPSCB, &QCheckBox::toggled, this, &RemoteUpsBinder::RemoteUPSCBClick);
    // The toggled signal comes only with a change, so the first state of the box has to be applied
    // by hand.
    RemoteUPSCBClick();
}

void RemoteUpsBinder::RemoteUPSCBClick() {
    const bool remote = Wanted();
    form_.UPSShutdownCB->setEnabled(!remote);
    form_.UPSShutdownCB->setToolTip(remote ? kOwnedByPrimary : QString());
    form_.UPSRestartCB->setEnabled(!remote);
    form_.UPSRestartCB->setToolTip(remote ? kOwnedByPrimary : QString());
}

bool RemoteUpsBinder::Wanted() const {
    return form_.RemoteUPSCB->isChecked();
}

links::RemoteUpsSettings RemoteUpsBinder::ReadSettings() const {
    links::RemoteUpsSettings settings;
    settings.Host = form_.RemoteUPSHostE->text().trimmed();
    bool isNumber = false;
    const uint port = form_.RemoteUPSPortE->text().trimmed().toUInt(&isNumber);
    // Text that is no number, 0 or a port above 65535 leaves the port that the settings start
    // with. Without the upper limit the cast to 16 bits would turn 70000 into 4464.
    if (isNumber && port > 0 && port <= 65535) {
        settings.Port = static_cast<quint16>(port);
    }
    settings.UpsName = form_.RemoteUPSNameE->text().trimmed();
    // User and password go on as typed, because a space at either end can belong to them; the
    // fields around them are trimmed.
    settings.User = form_.RemoteUPSUserE->text();
    settings.Password = form_.RemoteUPSPasswordE->text();
    settings.CertificateFile = form_.RemoteUPSCertificateE->text().trimmed();
    settings.TlsRequired = form_.RemoteUPSTLSCB->isChecked();
    return settings;
}

links::LogSink RemoteUpsBinder::logSink() {
    // The polling thread reads the remote UPS: its log lines go to the window's thread.
    QPointer<TMainForm> form(&form_);
    return [form](const QString& message) {
        // The queued call carries its own copy of the message, as the reference passed in need not
        // last until the window's thread gets to it.
        QMetaObject::invokeMethod(
            form.data(),
            [form, message] {
                if (form) {
                    form->AppendLogLine(message);
                }
            },
            Qt::QueuedConnection);
    };
}

void RemoteUpsBinder::RemoteUPSTestBClick() {
    const links::RemoteUpsSettings settings = ReadSettings();
    form_.RemoteUPSTestB->setEnabled(false);
    form_.RemoteUPSAnswerL->setText(
        QStringLiteral("Testing %1@%2 ...").arg(settings.UpsName, settings.Host));
    // A connection of its own, so that the test neither waits for nor disturbs the polls.
    // A close gives the test up: its waits end within a tenth of a second.
    tests_.Start(
        [settings, &clock = clock_](const std::atomic<bool>& abandon) {
            links::RemoteUpsLink probeLink(settings, clock, links::LogSink());
            return links::RemoteUpsProbeText(settings, probeLink.Probe(abandon));
        },
        [this](const QString& answer) {
            form_.RemoteUPSAnswerL->setText(answer);
            form_.RemoteUPSTestB->setEnabled(true);
        });
}

bool RemoteUpsBinder::StartRemoteLink() {
    return StartRemoteLink(ReadSettings());
}

bool RemoteUpsBinder::StartRemoteLink(const links::RemoteUpsSettings& settings) {
    auto link = std::make_shared<links::RemoteUpsLink>(settings, clock_, logSink());
    // The server is first asked by the polls, off this thread and without the data mutex: a
    // silent or endless server must not hold the window. What they find comes back here.
    QPointer<RemoteUpsBinder> self(this);
    const std::weak_ptr<links::RemoteUpsLink> weakLink = link;
    link->SetFirstLookHandler([self, weakLink](const links::RemoteUpsProbe& probe) {
        // Not called once the binder has gone (it is the context); dropped when a later start
        // has made another link.
        QMetaObject::invokeMethod(
            self.data(),
            [binder = self.data(), weakLink, probe] {
                const std::shared_ptr<links::RemoteUpsLink> current = weakLink.lock();
                if (current != nullptr && current == binder->link_) {
                    binder->showFirstLook(probe);
                }
            },
            Qt::QueuedConnection);
    });
    link_ = link;
    state_.RemoteUps = link_;
    state_.RemoteLinkActive = true;
    state_.Q1Supported = false;
    state_.QSSupported = false;
    state_.UPSInformation = {};
    state_.NominalBatteryVoltage = kDefaultNominalVoltage;
    applyBatteryScale_(kDefaultNominalVoltage);
    form_.SetStatusText(QStringLiteral("Remote UPS: ") + link_->UpsAddress());
    form_.AppendLogLine(kOwnedByPrimary);
    return true;
}

void RemoteUpsBinder::showFirstLook(const links::RemoteUpsProbe& probe) {
    const QString where = QStringLiteral("Remote UPS: ") + link_->UpsAddress();
    if (!probe.Reached) {
        form_.SetStatusText(where + QStringLiteral(" - ") + probe.FailureText);
        return;
    }
    const monitoring::TUPSInformation information = links::ReadNutInformation(probe.Variables);
    const long double nominalVoltage =
        links::ReadNutNominalBatteryVoltage(probe.Variables).value_or(kDefaultNominalVoltage);
    {
        const std::lock_guard lock(state_.DataZRVTMutex);
        state_.UPSInformation = information;
        state_.NominalBatteryVoltage = nominalVoltage;
    }
    for (QWidget* control : std::initializer_list<QWidget*>{form_.MfrNL, form_.ModelNL, form_.VerNL,
                                                            form_.MfrE, form_.ModelE, form_.VerE}) {
        control->setEnabled(true);
    }
    form_.MfrE->setText(QString::fromStdString(information.Manufacturer));
    form_.ModelE->setText(QString::fromStdString(information.Model));
    form_.VerE->setText(QString::fromStdString(information.Version));
    if (nominalVoltage != kDefaultNominalVoltage) {
        applyBatteryScale_(nominalVoltage);
    }
    form_.SetStatusText(where);
}

bool RemoteUpsBinder::SendInstantCommand(const QString& command) {
    std::shared_ptr<links::RemoteUpsLink> link;
    {
        const std::lock_guard lock(state_.DataZRVTMutex);
        if (!state_.RemoteLinkActive) {
            return false;
        }
        link = link_;
    }
    // The link may be busy with a poll for as long as its time limit: the command waits on a
    // thread of its own, not in the window. Its outcome goes to the log.
    if (link) {
        commands_.Start(
            [link, command](const std::atomic<bool>& abandon) {
                link->SendInstantCommand(command, abandon);
                return QString();
            },
            [](const QString&) {});
    }
    return true;
}

} // namespace zorvanta::app
