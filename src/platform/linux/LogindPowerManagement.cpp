/*
 * Asks logind over D-Bus whether the machine may sleep or power off, requests it, and relays the
 * announcement of sleep. Blocking calls go through answer() and request(), bounded by the time
 * limit given at construction; the others go through callAsync(), which takes a limit per call and
 * reports through a callback. Both routes use the one connection held in bus_. The sleep delay
 * lasts as long as the file descriptor in inhibitor_ stays open, so taking and releasing it means
 * filling and clearing that member.
 */
#include "LogindPowerManagement.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <utility>

namespace zorvanta::platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManagerInterface = QStringLiteral("org.freedesktop.login1.Manager");

// PowerOff leaves the switch for the return below it, and so would an enumerator without a case of
// its own.
QString questionMethod(PowerAction action) {
    switch (action) {
    case PowerAction::Suspend:
        return QStringLiteral("CanSuspend");
    case PowerAction::Hibernate:
        return QStringLiteral("CanHibernate");
    case PowerAction::PowerOff:
        break;
    }
    return QStringLiteral("CanPowerOff");
}

// Give a new PowerAction its own case here: without one it falls through to the last return and
// powers the machine off.
QString requestMethod(PowerAction action) {
    switch (action) {
    case PowerAction::Suspend:
        return QStringLiteral("Suspend");
    case PowerAction::Hibernate:
        return QStringLiteral("Hibernate");
    case PowerAction::PowerOff:
        break;
    }
    return QStringLiteral("PowerOff");
}

// The bus's message for an error, or its name when it came without one.
QString errorText(const QDBusError& error) {
    return error.message().isEmpty() ? error.name() : error.message();
}

} // namespace

// Subscribes at once, so that sleep is announced from construction on. The slot is named by text
// and matched at run time: renaming onPrepareForSleep or changing its parameter still compiles but
// ends the announcements.
LogindPowerManagement::LogindPowerManagement(QDBusConnection bus,
                                             std::chrono::milliseconds callTimeout)
    : bus_(std::move(bus)), callTimeoutMs_(static_cast<int>(callTimeout.count())) {
    bus_.connect(kService, kPath, kManagerInterface, QStringLiteral("PrepareForSleep"), this,
                 SLOT(onPrepareForSleep(bool)));
}

QString LogindPowerManagement::CanSuspend() {
    return answer(QStringLiteral("CanSuspend"));
}

QString LogindPowerManagement::CanHibernate() {
    return answer(QStringLiteral("CanHibernate"));
}

QString LogindPowerManagement::CanPowerOff() {
    return answer(QStringLiteral("CanPowerOff"));
}

// An error reply and a passed time limit both count as unavailable, since only a real reply has
// the type ReplyMessage.
bool LogindPowerManagement::isAvailable() {
    // Every D-Bus peer answers Ping; the bus starts logind first if it is not running yet.
    const QDBusMessage ping = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    return bus_.call(ping, QDBus::Block, callTimeoutMs_).type() == QDBusMessage::ReplyMessage;
}

bool LogindPowerManagement::PowerOff(QString& error) {
    return request(QStringLiteral("PowerOff"), error);
}

bool LogindPowerManagement::Suspend(QString& error) {
    return request(QStringLiteral("Suspend"), error);
}

bool LogindPowerManagement::Hibernate(QString& error) {
    return request(QStringLiteral("Hibernate"), error);
}

// A "no" or "challenge" from logind is still Answered, with that word as the text; the caller has
// to compare it with AllowedAnswer().
void LogindPowerManagement::AskAllowed(PowerAction action, std::chrono::milliseconds limit,
                                       PowerCallDone done) {
    callAsync(
        QDBusMessage::createMethodCall(kService, kPath, kManagerInterface, questionMethod(action)),
        limit, true, std::move(done));
}

void LogindPowerManagement::Request(PowerAction action, std::chrono::milliseconds limit,
                                    PowerCallDone done) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kManagerInterface, requestMethod(action));
    // The interactive flag, false for the same reason as in request().
    call << false;
    callAsync(call, limit, false, std::move(done));
}

// question tells whether the reply carries a string to hand on; a request's reply has none, so its
// text stays empty. done is called without a check and must not be an empty function.
void LogindPowerManagement::callAsync(const QDBusMessage& call, std::chrono::milliseconds limit,
                                      bool question, PowerCallDone done) {
    const QDBusPendingCall pending = bus_.asyncCall(call, static_cast<int>(limit.count()));
    // A child of this object: if the object goes first, the watcher goes with it and done never
    // runs.
    auto* watcher = new QDBusPendingCallWatcher(pending, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [question, done = std::move(done)](QDBusPendingCallWatcher* finished) {
                // Deleted later, because the watcher is still emitting the signal that runs this
                // code.
                finished->deleteLater();
                PowerCallOutcome outcome;
                if (!finished->isError()) {
                    outcome.kind = PowerCallOutcome::Kind::Answered;
                    if (question) {
                        const QDBusPendingReply<QString> reply = *finished;
                        outcome.text = reply.argumentAt<0>();
                    }
                } else {
                    // With a limit of 2000 ms and no reply by then, the outcome is NoAnswer; a
                    // denial that arrives sooner is Refused. In both cases the text holds the
                    // bus's message or error name.
                    const QDBusError error = finished->error();
                    // Qt reports a call past its limit as NoReply: logind may still be at it.
                    const bool late = error.type() == QDBusError::NoReply ||
                                      error.type() == QDBusError::Timeout ||
                                      error.type() == QDBusError::TimedOut;
                    outcome.kind =
                        late ? PowerCallOutcome::Kind::NoAnswer : PowerCallOutcome::Kind::Refused;
                    outcome.text = errorText(error);
                }
                done(outcome);
            });
}

bool LogindPowerManagement::TakeSleepDelay() {
    // A second Inhibit call would only replace the descriptor already held.
    if (SleepDelayHeld()) {
        return true;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kManagerInterface,
                                                       QStringLiteral("Inhibit"));
    // In logind's order: what to hold back, who asks, why, and the mode. "delay" only postpones
    // sleep up to logind's own limit, where "block" would forbid it.
    call << QStringLiteral("sleep") << QStringLiteral("Zorvanta")
         << QStringLiteral("Takes the UPS link before the computer sleeps")
         << QStringLiteral("delay");
    const QDBusReply<QDBusUnixFileDescriptor> reply = bus_.call(call, QDBus::Block, callTimeoutMs_);
    // QDBusUnixFileDescriptor keeps a duplicate of its own, so the inhibitor outlives the reply. A
    // failed call leaves inhibitor_ empty, and the result is then false.
    if (reply.isValid()) {
        inhibitor_ = reply.value();
    }
    return SleepDelayHeld();
}

void LogindPowerManagement::ReleaseSleepDelay() {
    // Closing the descriptor ends the inhibitor.
    inhibitor_ = QDBusUnixFileDescriptor();
}

void LogindPowerManagement::onPrepareForSleep(bool suspending) {
    emit PrepareForSleep(suspending);
}

// Returns the error text in place of an answer when the call fails. It differs from "yes", so the
// Is…Allowed checks then give false without handling errors separately.
QString LogindPowerManagement::answer(const QString& method) {
    // A connection that never came up fails the call at once, without waiting.
    const QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kManagerInterface, method);
    const QDBusReply<QString> reply = bus_.call(call, QDBus::Block, callTimeoutMs_);
    return reply.isValid() ? reply.value() : errorText(reply.error());
}

// error is written only on failure; after success it keeps what the caller had in it. A reply that
// does not come in time arrives here as an error message too, and so counts as refused.
bool LogindPowerManagement::request(const QString& method, QString& error) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kManagerInterface, method);
    // Not interactive: nobody may be there to type a password.
    call << false;
    const QDBusMessage reply = bus_.call(call, QDBus::Block, callTimeoutMs_);
    if (reply.type() == QDBusMessage::ReplyMessage) {
        return true;
    }
    error = errorText(QDBusError(reply));
    return false;
}

// logind is reached on the system bus, not the user's session bus; the blocking calls keep the
// constructor's default time limit.
std::unique_ptr<PowerManagement> createLogindPowerManagement() {
    return std::make_unique<LogindPowerManagement>(QDBusConnection::systemBus());
}

} // namespace zorvanta::platform
