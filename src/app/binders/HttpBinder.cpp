/*
 * Connects the HTTP page's controls to the status server. Ticking the box takes the port from the
 * form and starts or stops the server, while the other controls publish a complete new set of page
 * settings at each change. Attach publishes once itself, because the connections report only later
 * changes.
 */
#include "HttpBinder.h"

#include "Dialogs.h"
#include "MainForm.h"

#include <QCheckBox>
#include <QLineEdit>
#include <limits>

namespace zorvanta::app {

HttpBinder::HttpBinder(TMainForm& form, notify::HttpStatusServer& server,
                       notify::LatestValue<notify::HttpPageSettings>& settings, QString bindAddress)
    : form_(form), server_(server), settings_(settings), bindAddress_(std::move(bindAddress)) {}

void HttpBinder::Attach() {
    // The form is the context of these connections, so they last as long as it does; this binder
    // must exist whenever one of them fires.
    QObject::connect(form_.HTTPCB, &QCheckBox::toggled, &form_, [this] { HTTPCBClick(); });
    QObject::connect(form_.HTTPAuthCB, &QCheckBox::toggled, &form_, [this] {
        HTTPAuthCBClick();
        PublishSettings();
    });
    QObject::connect(form_.HTTPRefreshCB, &QCheckBox::toggled, &form_,
                     [this] { PublishSettings(); });
    for (QLineEdit* credential : {form_.HTTPUserE, form_.HTTPPasswordE}) {
        QObject::connect(credential, &QLineEdit::textChanged, &form_,
                         [this] { PublishSettings(); });
    }
    PublishSettings();
}

void HttpBinder::HTTPCBClick() {
    const QString portText = form_.HTTPPortE->text();
    bool isNumber = false;
    const int port = portText.toInt(&isNumber, 10);
    std::optional<QString> error;
    // "abc" fails as a number, 0 and 65536 fail the range, and neither reaches the server. The
    // check comes before the box is read, so it applies to unticking too; the locked field keeps
    // the port valid while the server listens.
    if (!isNumber) {
        error = QStringLiteral("'%1' is not a valid integer value").arg(portText);
    } else if (port < 1 || port > std::numeric_limits<std::uint16_t>::max()) {
        error =
            QStringLiteral("Could not bind socket. Port %1 is not between 1 and 65535").arg(port);
    } else if (form_.HTTPCB->isChecked()) {
        error = server_.Listen(static_cast<std::uint16_t>(port), bindAddress_);
    } else {
        server_.Stop();
    }
    if (error && unattended_) {
        form_.AppendLogLine(QStringLiteral("HTTP server: ") + *error);
        ModalDialogs::notice(&form_, QMessageBox::Critical, QStringLiteral("Zorvanta"), *error);
        return;
    }
    if (error) {
        ModalDialogs::message(&form_, QMessageBox::Critical, QStringLiteral("Zorvanta"), *error);
        return;
    }
    // Reached only without an error, so a failed attempt leaves the field as it was.
    form_.HTTPPortE->setEnabled(!server_.IsListening());
}

void HttpBinder::HTTPAuthCBClick() {
    const bool editable = !form_.HTTPAuthCB->isChecked();
    form_.HTTPUserE->setEnabled(editable);
    form_.HTTPPasswordE->setEnabled(editable);
}

void HttpBinder::PublishSettings() {
    settings_.Publish(notify::HttpPageSettings{
        form_.HTTPAuthCB->isChecked(), form_.HTTPUserE->text(), form_.HTTPPasswordE->text(),
        form_.HTTPRefreshCB->isChecked(), passwordUndecryptable_ && passwordUndecryptable_(),
        historyReaderPassword_});
}

} // namespace zorvanta::app
