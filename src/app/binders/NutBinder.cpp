/*
 * Runs the NUT server from its settings page. Ticking the box checks the address and port and
 * tries to listen; if that fails, a timer repeats the attempt with the same values until it
 * succeeds or the box is unticked. Name and login edits reach the server through applyUpsSettings
 * at each change, whether or not it listens. A forced shutdown is announced through the same
 * server, and the caller is told once no system is logged in.
 */
#include "NutBinder.h"

#include "MainForm.h"
#include "NutWords.h"
#include "UpDown.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

namespace zorvanta::app {

using namespace std::chrono_literals;

namespace {

constexpr auto kListenRetryInterval = 30s;

QString endpointText(const QHostAddress& address, quint16 port) {
    return QStringLiteral("%1:%2").arg(address.toString()).arg(port);
}

} // namespace

NutBinder::NutBinder(TMainForm& form, const monitoring::SnapshotStore& snapshots,
                     const platform::Clock& clock, QString serverVersion,
                     std::function<std::chrono::milliseconds()> refreshInterval, QObject* parent)
    : QObject(parent), form_(form),
      server_(snapshots, clock, std::move(refreshInterval), std::move(serverVersion)) {
    listenRetry_.setInterval(kListenRetryInterval);
    connect(&listenRetry_, &QTimer::timeout, this, &NutBinder::ListenRetryTimerTimer);
}

NutBinder::~NutBinder() = default;

void NutBinder::Attach() {
    connect(form_.NUTServerCB, &QCheckBox::toggled, this, &NutBinder::NUTServerCBClick);
    for (QLineEdit* edit : {form_.NUTUpsNameE, form_.NUTUserE, form_.NUTPasswordE}) {
        connect(edit, &QLineEdit::textChanged, this, &NutBinder::applyUpsSettings);
    }
    applyUpsSettings();
}

void NutBinder::NUTServerCBClick() {
    // Each toggle ends an earlier retry first, so the timer cannot go on with an address and port
    // from before.
    listenRetry_.stop();
    if (form_.NUTServerCB->isChecked()) {
        // The name and login are handed over before listening, so the first client already meets
        // the current ones.
        applyUpsSettings();
        const QString addressText = form_.NUTListenE->text().trimmed();
        const QHostAddress address(addressText);
        bool portIsNumber = false;
        const uint port = form_.NUTPortE->text().trimmed().toUInt(&portIsNumber);
        QString error;
        // Text that does not parse as an IP address gives a null address, so a host name is
        // refused here. For the port, "-1" fails as a number, while 0 and 70000 fail the range.
        if (address.isNull()) {
            error = QStringLiteral("not an address: ") + addressText;
        } else if (!portIsNumber || port == 0 || port > 65535) {
            error = QStringLiteral("not a port: ") + form_.NUTPortE->text();
        } else {
            // Kept for the retry timer, which uses these values and does not read the edits again.
            listenAddress_ = address;
            listenPort_ = static_cast<quint16>(port);
            if (!server_.Listen(listenAddress_, listenPort_, &error)) {
                form_.AppendLogLine(
                    QStringLiteral("NUT server: cannot listen on %1 (%2); trying again every %3 s")
                        .arg(endpointText(listenAddress_, listenPort_), error)
                        .arg(std::chrono::seconds(kListenRetryInterval).count()));
                // Only a failed Listen is retried. An address or port that cannot be parsed would
                // fail the same way each time, so those cases only emit ServerFailed below.
                listenRetry_.start();
            }
        }
        if (!server_.IsListening()) {
            emit ServerFailed(QStringLiteral("NUT server: ") + error);
        }
    } else {
        server_.Close();
    }
    showEditsLocked();
}

void NutBinder::ListenRetryTimerTimer() {
    if (!form_.NUTServerCB->isChecked() || server_.IsListening()) {
        listenRetry_.stop();
        return;
    }
    // A failed retry is not logged, which keeps the log from gaining a line every 30 seconds. The
    // edits need no update on success: they were locked by the running timer and stay locked by
    // the listening server.
    if (server_.Listen(listenAddress_, listenPort_)) {
        listenRetry_.stop();
        form_.AppendLogLine(QStringLiteral("NUT server: listening on %1")
                                .arg(endpointText(listenAddress_, listenPort_)));
    }
}

void NutBinder::showEditsLocked() {
    // While the server listens or waits to, the address and port it was given stay in view.
    const bool active = server_.IsListening() || listenRetry_.isActive();
    form_.NUTListenE->setEnabled(!active);
    form_.NUTPortE->setEnabled(!active);
}

std::chrono::seconds NutBinder::FsdWait() const {
    return std::chrono::seconds(form_.NUTFSDWaitUD->position());
}

void NutBinder::SetForcedShutdown(std::function<void()> allGone) {
    // A repeated call replaces the earlier watch, so at most one is connected.
    disconnect(allGoneWatch_);
    server_.SetForcedShutdown();
    if (server_.NoneLoggedIn()) {
        // Queued, so allGone runs after this method has returned even when nobody is logged in,
        // and the caller is not re-entered.
        QMetaObject::invokeMethod(this, std::move(allGone), Qt::QueuedConnection);
        return;
    }
    allGoneWatch_ = connect(&server_, &nut::NutServer::LoggedInSystemsChanged, this,
                            [this, allGone = std::move(allGone)] {
                                if (server_.NoneLoggedIn()) {
                                    // Disconnected before the call, so later logins and logouts
                                    // cannot run allGone a second time.
                                    disconnect(allGoneWatch_);
                                    allGone();
                                }
                            });
}

void NutBinder::LiftForcedShutdown() {
    // Without this, systems logging out after the shutdown was lifted would still trigger allGone.
    disconnect(allGoneWatch_);
    server_.ClearForcedShutdown();
}

void NutBinder::applyUpsSettings() {
    nut::NutUpsSettings settings;
    const QString name = form_.NUTUpsNameE->text().trimmed();
    // An empty or blank name leaves the default of NutUpsSettings in place.
    if (!name.isEmpty()) {
        settings.UpsName = name;
    }
    // Unlike the name, the login is taken exactly as typed, because spaces at its ends may belong
    // to it.
    settings.User = form_.NUTUserE->text();
    settings.Password = form_.NUTPasswordE->text();

    // The password is not shown: the warning names the kinds of character, not the ones used.
    QStringList warnings;
    for (const auto& [field, text] :
         {std::pair{"user name", settings.User}, std::pair{"password", settings.Password}}) {
        // Each of the two is tested on its own, so both warnings can appear, one per line. A
        // password such as a\b brings up the second one only.
        if (!nut::UpsmonCanSend(text)) {
            warnings << QStringLiteral("upsmon cannot send this %1: it may hold only plain ASCII "
                                       "characters other than \" and \\.")
                            .arg(QLatin1String(field));
        }
    }
    form_.NUTLoginWarningL->setText(warnings.join(QLatin1Char('\n')));
    form_.NUTLoginWarningL->setVisible(!warnings.isEmpty());

    // The settings are applied even with a warning showing; the warning concerns what upsmon can
    // send and does not block the login.
    server_.Configure(settings);
}

} // namespace zorvanta::app
