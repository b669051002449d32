#pragma once

#include "HttpStatusServer.h"
#include "LatestValue.h"
#include "StatusPage.h"

#include <QString>
#include <functional>

namespace zorvanta::app {

class TMainForm;

// The "HTTP" settings page: switches the status server on and off, locks what may not change
// while it matters, and publishes the page's settings for the server's threads.
class HttpBinder {
public:
    // bindAddress: where the server listens; empty means every address of the host.
    HttpBinder(TMainForm& form, notify::HttpStatusServer& server,
               notify::LatestValue<notify::HttpPageSettings>& settings, QString bindAddress);

    // Connects the page's controls to their handlers and publishes the settings they hold.
    void Attach();

    // The server listens on the port of HTTPPortE exactly while HTTPCB is ticked; the port
    // can be edited only while it does not. A port that cannot be used is reported in an
    // error box and changes nothing.
    void HTTPCBClick();
    // While the program starts nobody may be there to answer a box, and a box that waits would
    // hold up the start of the monitoring: unattended, an error is logged and shown in a box
    // that does not wait.
    void SetUnattended(bool unattended) { unattended_ = unattended; }
    // The credentials can be edited only while authentication is off.
    void HTTPAuthCBClick();
    void PublishSettings();
    // Whether the stored "HTTP Password" could not be decrypted and no new one was typed; it
    // is asked at each publication.
    void SetPasswordUndecryptable(std::function<bool()> undecryptable) {
        passwordUndecryptable_ = std::move(undecryptable);
    }
    // The password of the history-only login (the service's, for its window); empty: none.
    void SetHistoryReaderPassword(QString password) {
        historyReaderPassword_ = std::move(password);
        PublishSettings();
    }

private:
    TMainForm& form_;
    notify::HttpStatusServer& server_;
    notify::LatestValue<notify::HttpPageSettings>& settings_;
    QString bindAddress_;
    bool unattended_ = false;
    std::function<bool()> passwordUndecryptable_;
    QString historyReaderPassword_;
};

} // namespace zorvanta::app
