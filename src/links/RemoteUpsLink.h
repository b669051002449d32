#pragma once

#include "Clock.h"
#include "CommandExchange.h"
#include "NutClient.h"
#include "NutReadings.h"
#include "ReconnectBackoff.h"
#include "RemoteStatus.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace zorvanta::links {

// Whether whoever waits for the server has given up (the program closes).
using NutAbandonCheck = std::function<bool()>;

// Opens a connection to a NUT server: the channel, or null with the reason in words. Every
// wait of the channel ends soon after abandoned() turns true.
using NutConnector = std::function<std::unique_ptr<NutLineChannel>(
    const RemoteUpsSettings& settings, QString& failureText, const NutAbandonCheck& abandoned)>;

// The connector over TCP, with NutSocketChannel's time limit.
NutConnector SocketConnector();

// What one look at a remote UPS found, for the "Test" button and the start of monitoring.
struct RemoteUpsProbe {
    bool Reached = false; // the server listed the UPS's variables
    NutVariableMap Variables;
    QString FailureText;
    bool Encrypted = false; // the connection is TLS
};

// The text the "Test" button shows for a probe: the UPS's maker, model and status, or what
// went wrong in words.
QString RemoteUpsProbeText(const RemoteUpsSettings& settings, const RemoteUpsProbe& probe);

// The UPS that another machine's NUT server shares. It keeps one connection, encrypted when
// the server offers TLS, logged in as a secondary when a user is given, and reads every
// variable at each poll. A lost connection is tried again with ReconnectBackoff's waits,
// without anyone asking. Safe to use from the polling thread and the main thread at once.
class RemoteUpsLink final : public monitoring::RemoteStatusSource {
public:
    // What a poll found, on the polling thread, until the first poll that reached the UPS.
    using FirstLookHandler = std::function<void(const RemoteUpsProbe& probe)>;

    RemoteUpsLink(RemoteUpsSettings settings, const platform::Clock& clock, LogSink log,
                  NutConnector connector = SocketConnector());

    // Set before the first poll: the polls hand what they find to it, so that the start of
    // monitoring need not ask the server itself.
    void SetFirstLookHandler(FirstLookHandler handler) { firstLook_ = std::move(handler); }

    // One poll: connects first when needed and due, then lists the variables.
    std::optional<monitoring::RemoteStatus> ReadStatus(const std::atomic<bool>& abandoned) override;
    bool HasAnswered() const override { return answered_; }
    // Connects when needed (now, whatever the backoff says) and lists the variables once.
    RemoteUpsProbe Probe(const std::atomic<bool>& abandoned);
    // Sends an instant command; false and a log line when the server refuses it.
    bool SendInstantCommand(const QString& command, const std::atomic<bool>& abandoned);

    const RemoteUpsSettings& Settings() const { return settings_; }
    QString UpsAddress() const override;

private:
    // Holds the caller's abandon flag for the channel's waits while one request is under way.
    class Abandonable;

    bool connect(QString& failureText);
    // The connection failed: closes it, logs why once, and waits longer before the next try.
    void lose(const QString& reason);
    void disconnect(const QString& reason);
    RemoteUpsProbe listVariables();
    bool abandoned() const;

    const RemoteUpsSettings settings_;
    const platform::Clock& clock_;
    LogSink log_;
    NutConnector connector_;
    std::mutex mutex_;
    std::unique_ptr<NutLineChannel> channel_;
    bool encrypted_ = false;
    ReconnectBackoff backoff_;
    // The last failure that was logged, so that a server that stays away is logged once.
    QString lastLoggedFailure_;
    FirstLookHandler firstLook_;
    std::atomic<bool> answered_{false};
    std::atomic<const std::atomic<bool>*> abandonFlag_{nullptr};
};

} // namespace zorvanta::links
