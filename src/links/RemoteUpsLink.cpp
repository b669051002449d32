/*
 * Keeps a logged-in connection to a remote UPS's server and answers requests for its status, a
 * probe or an instant command. Each public request holds mutex_ and lends its abandon flag to the
 * link through Abandonable, so that waits deep in the channel can see it. ReadStatus and Probe
 * connect when channel_ is empty and then list the variables; a broken connection goes through
 * lose, which drops the channel and sets the back-off that ReadStatus keeps to.
 */
#include "RemoteUpsLink.h"

#include "NutSocketChannel.h"

namespace zorvanta::links {

NutConnector SocketConnector() {
    return [](const RemoteUpsSettings& settings, QString& failureText,
              const NutAbandonCheck& abandoned) {
        // The resolver is named only because the abandon check follows it in the parameter list.
        // Holding the channel by its base type gives the lambda the return type that NutConnector
        // needs.
        std::unique_ptr<NutLineChannel> channel = NutSocketChannel::Connect(
            settings.Host, settings.Port, NutSocketChannel::kDefaultTimeLimit, failureText,
            ::getaddrinfo, abandoned);
        return channel;
    };
}

class RemoteUpsLink::Abandonable {
public:
    // The flag belongs to the caller of one request, so the link may point to it only while that
    // request runs. Made after the lock, this object clears the pointer before mutex_ is released.
    Abandonable(RemoteUpsLink& link, const std::atomic<bool>* flag) : link_(link) {
        link_.abandonFlag_ = flag;
    }
    ~Abandonable() { link_.abandonFlag_ = nullptr; }
    Abandonable(const Abandonable&) = delete;
    Abandonable& operator=(const Abandonable&) = delete;

private:
    RemoteUpsLink& link_;
};

bool RemoteUpsLink::abandoned() const {
    const std::atomic<bool>* flag = abandonFlag_;
    return flag != nullptr && flag->load();
}

QString RemoteUpsProbeText(const RemoteUpsSettings& settings, const RemoteUpsProbe& probe) {
    const QString address = settings.UpsName + QLatin1Char('@') + settings.Host;
    if (!probe.Reached) {
        return address + QStringLiteral(": ") + probe.FailureText;
    }
    const auto value = [&probe](const char* name) {
        const auto found = probe.Variables.find(QString::fromLatin1(name));
        return found == probe.Variables.end() ? QStringLiteral("?") : found->second;
    };
    // One arg call fills all places in a single pass, so a %1 inside a value from the server is
    // not replaced. A variable that the server did not list shows as "?".
    return QStringLiteral("%1: %2 %3, status %4, %5")
        .arg(address, value("device.mfr"), value("device.model"), value("ups.status"),
             probe.Encrypted ? QStringLiteral("over TLS")
                             : QStringLiteral("in clear (the server offers no TLS)"));
}

RemoteUpsLink::RemoteUpsLink(RemoteUpsSettings settings, const platform::Clock& clock, LogSink log,
                             NutConnector connector)
    : settings_(std::move(settings)), clock_(clock), log_(std::move(log)),
      connector_(std::move(connector)) {}

QString RemoteUpsLink::UpsAddress() const {
    return settings_.UpsName + QLatin1Char('@') + settings_.Host;
}

// The new channel stays local until TLS and login are through, so a failure on the way closes it
// and leaves channel_ empty.
bool RemoteUpsLink::connect(QString& failureText) {
    // The channel lives no longer than the link, and asks it whether the request under way
    // has been given up.
    std::unique_ptr<NutLineChannel> channel =
        connector_(settings_, failureText, [this] { return abandoned(); });
    if (!channel) {
        return false;
    }
    NutClient client(*channel);
    bool encrypted = false;
    if (const std::optional<NutFailure> failure = client.StartTls(settings_, encrypted)) {
        failureText = failure->Text;
        return false;
    }
    if (const std::optional<NutFailure> failure = client.LogIn(settings_)) {
        if (failure->ConnectionBroken) {
            failureText = failure->Text;
            return false;
        }
        // The readings still protect this machine; only the primary will not wait for it.
        if (log_) {
            log_(QStringLiteral("Remote UPS login refused: ") + failure->Text);
        }
    }
    channel_ = std::move(channel);
    encrypted_ = encrypted;
    // Forgetting the last failure lets the same one be logged again if it returns after this
    // connection.
    lastLoggedFailure_.clear();
    if (log_) {
        log_((encrypted ? QStringLiteral("Remote UPS connected over TLS: ")
                        : QStringLiteral("Remote UPS connected: ")) +
             UpsAddress());
    }
    return true;
}

void RemoteUpsLink::lose(const QString& reason) {
    // A wait that the caller gave up says nothing of the server: no log line, no longer wait.
    if (abandoned()) {
        channel_.reset();
        return;
    }
    backoff_.Failed(clock_.now());
    disconnect(reason);
}

void RemoteUpsLink::disconnect(const QString& reason) {
    channel_.reset();
    // The same reason is logged once, not at every retry.
    if (log_ && reason != lastLoggedFailure_) {
        log_(QStringLiteral("Remote UPS: ") + reason);
    }
    lastLoggedFailure_ = reason;
}

// Needs a channel. An error that leaves the connection intact keeps the channel and does not touch
// the back-off.
RemoteUpsProbe RemoteUpsLink::listVariables() {
    RemoteUpsProbe probe;
    NutClient client(*channel_);
    if (const std::optional<NutFailure> failure =
            client.ListVariables(settings_.UpsName, probe.Variables)) {
        probe.FailureText = failure->Text;
        if (failure->ConnectionBroken) {
            lose(failure->Text);
        } else if (log_ && failure->Text != lastLoggedFailure_) {
            log_(QStringLiteral("Remote UPS: ") + failure->Text);
            lastLoggedFailure_ = failure->Text;
        }
        return probe;
    }
    probe.Reached = true;
    probe.Encrypted = encrypted_;
    // The wait is reset only by a listed answer, not by connecting, so a server that accepts and
    // then fails is still tried less and less often.
    backoff_.Succeeded();
    return probe;
}

std::optional<monitoring::RemoteStatus>
RemoteUpsLink::ReadStatus(const std::atomic<bool>& abandoned) {
    const std::lock_guard lock(mutex_);
    const Abandonable abandonable(*this, &abandoned);
    RemoteUpsProbe probe;
    if (!channel_) {
        // No try is due yet: return without touching the network or calling firstLook_.
        if (!backoff_.MayTry(clock_.now())) {
            return std::nullopt;
        }
        if (!connect(probe.FailureText)) {
            lose(probe.FailureText);
        }
    }
    if (channel_) {
        probe = listVariables();
    }
    // Here abandoned is the request's flag, not the method. firstLook_ gets each outcome, failures
    // too, until one has reached the UPS, and runs while mutex_ is held.
    if (firstLook_ && !abandoned) {
        firstLook_(probe);
        if (probe.Reached) {
            firstLook_ = nullptr;
        }
    }
    if (!probe.Reached || !HasNutStatus(probe.Variables)) {
        return std::nullopt;
    }
    answered_ = true;
    return ReadNutStatus(probe.Variables);
}

// Does not ask the back-off, so it tries at once; a failure still lengthens the wait for
// ReadStatus.
RemoteUpsProbe RemoteUpsLink::Probe(const std::atomic<bool>& abandoned) {
    const std::lock_guard lock(mutex_);
    const Abandonable abandonable(*this, &abandoned);
    if (!channel_) {
        QString failureText;
        if (!connect(failureText)) {
            lose(failureText);
            return RemoteUpsProbe{false, {}, failureText};
        }
    }
    return listVariables();
}

// Uses only a connection that is already open and does not make one; without it the command fails
// as "not connected".
bool RemoteUpsLink::SendInstantCommand(const QString& command, const std::atomic<bool>& abandoned) {
    const std::lock_guard lock(mutex_);
    const Abandonable abandonable(*this, &abandoned);
    QString failureText = QStringLiteral("not connected");
    if (channel_) {
        NutClient client(*channel_);
        const std::optional<NutFailure> failure = client.InstantCommand(settings_.UpsName, command);
        if (!failure) {
            if (log_) {
                log_(QStringLiteral("Remote UPS command sent: ") + command);
            }
            return true;
        }
        failureText = failure->Text;
        if (failure->ConnectionBroken) {
            lose(failure->Text);
        }
    }
    if (log_) {
        log_(QStringLiteral("Remote UPS refused %1: %2").arg(command, failureText));
    }
    return false;
}

} // namespace zorvanta::links
