/*
 * Runs the NUT server from the window's controls. Attach connects the check box and the UPS fields
 * and sends the first settings. Later edits of those fields are passed on at once, while address
 * and port are read only when the box is checked. A start that fails is reported through
 * ServerFailed.
 */
#include "NutBinder.h"

#include "MainForm.h"
#include "UpDown.h"

#include <QCheckBox>
#include <QHostAddress>
#include <QLineEdit>
#include <algorithm>

namespace zorvanta::app {

using namespace std::chrono_literals;

NutBinder::NutBinder(TMainForm& form, const notify::SnapshotStore& snapshots,
                     const platform::Clock& clock, QString serverVersion,
                     std::function<std::chrono::milliseconds()> refreshInterval, QObject* parent)
    : QObject(parent), form_(form), refreshInterval_(std::move(refreshInterval)),
      server_(snapshots, clock, std::move(serverVersion)) {}

NutBinder::~NutBinder() = default;

void NutBinder::Attach() {
    // The toggled signal comes only on a change, so a box already checked at this point starts no
    // server.
    connect(form_.NUTServerCB, &QCheckBox::toggled, this, &NutBinder::NUTServerCBClick);
    for (QLineEdit* edit : {form_.NUTUpsNameE, form_.NUTUserE, form_.NUTPasswordE}) {
        connect(edit, &QLineEdit::textChanged, this, &NutBinder::applyUpsSettings);
    }
    applyUpsSettings();
}

void NutBinder::NUTServerCBClick() {
    if (form_.NUTServerCB->isChecked()) {
        applyUpsSettings();
        const QString addressText = form_.NUTListenE->text().trimmed();
        const QHostAddress address(addressText);
        bool portIsNumber = false;
        // Zero and anything above 65535 are refused below, before the cast to quint16, which would
        // turn 65536 into 0.
        const uint port = form_.NUTPortE->text().trimmed().toUInt(&portIsNumber);
        QString error;
        if (address.isNull()) {
            error = QStringLiteral("not an address: ") + addressText;
        } else if (!portIsNumber || port == 0 || port > 65535) {
            error = QStringLiteral("not a port: ") + form_.NUTPortE->text();
        } else {
            server_.Listen(address, static_cast<quint16>(port), &error);
        }
        if (!server_.IsListening()) {
            emit ServerFailed(QStringLiteral("NUT server: ") + error);
        }
    } else {
        server_.Close();
    }
    // Taken from the server and not from the box, so that the fields stay editable after a failed
    // start.
    const bool active = server_.IsListening();
    form_.NUTListenE->setEnabled(!active);
    form_.NUTPortE->setEnabled(!active);
}

std::chrono::seconds NutBinder::FsdWait() const {
    return std::chrono::seconds(form_.NUTFSDWaitUD->position());
}

void NutBinder::ForcedShutdownAndWait() {
    server_.ForcedShutdownAndWait(FsdWait());
}

// An empty name keeps the default of NutUpsSettings. Readings turn stale after three polls but not
// before 15 s: an interval of 2 s gives 15 s, one of 10 s gives 30 s.
void NutBinder::applyUpsSettings() {
    nut::NutUpsSettings settings;
    const QString name = form_.NUTUpsNameE->text().trimmed();
    if (!name.isEmpty()) {
        settings.UpsName = name;
    }
    settings.User = form_.NUTUserE->text();
    settings.Password = form_.NUTPasswordE->text();
    const auto threePolls =
        std::chrono::duration_cast<std::chrono::seconds>(refreshInterval_() * 3);
    settings.StaleAfter = std::max<std::chrono::seconds>(15s, threePolls);
    server_.Configure(settings);
}

} // namespace zorvanta::app
