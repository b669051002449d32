#include "LogindPowerManagement.h"

#include <QDBusMessage>
#include <QDBusReply>
#include <utility>

namespace zorvanta::platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManagerInterface = QStringLiteral("org.freedesktop.login1.Manager");

} // namespace

LogindPowerManagement::LogindPowerManagement(QDBusConnection bus,
                                             std::chrono::milliseconds callTimeout)
    : bus_(std::move(bus)), callTimeoutMs_(static_cast<int>(callTimeout.count())) {
    bus_.connect(kService, kPath, kManagerInterface, QStringLiteral("PrepareForSleep"), this,
                 SLOT(onPrepareForSleep(bool)));
}

bool LogindPowerManagement::IsPwrSuspendAllowed() {
    return answersYes(QStringLiteral("CanSuspend"));
}

bool LogindPowerManagement::IsPwrHibernateAllowed() {
    return answersYes(QStringLiteral("CanHibernate"));
}

bool LogindPowerManagement::IsPwrShutdownAllowed() {
    return answersYes(QStringLiteral("CanPowerOff"));
}

bool LogindPowerManagement::isAvailable() {
    // Every D-Bus peer answers Ping; the bus starts logind first if it is not running yet.
    const QDBusMessage ping = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    return bus_.call(ping, QDBus::Block, callTimeoutMs_).type() == QDBusMessage::ReplyMessage;
}

bool LogindPowerManagement::PowerOff() {
    return request(QStringLiteral("PowerOff"));
}

bool LogindPowerManagement::Suspend() {
    return request(QStringLiteral("Suspend"));
}

bool LogindPowerManagement::Hibernate() {
    return request(QStringLiteral("Hibernate"));
}

bool LogindPowerManagement::TakeSleepDelay() {
    if (SleepDelayHeld()) {
        return true;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kManagerInterface,
                                                       QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << QStringLiteral("Zorvanta")
         << QStringLiteral("Takes the UPS link before the computer sleeps")
         << QStringLiteral("delay");
    const QDBusReply<QDBusUnixFileDescriptor> reply = bus_.call(call, QDBus::Block, callTimeoutMs_);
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

bool LogindPowerManagement::answersYes(const QString& method) {
    // A connection that never came up fails the call at once, without waiting.
    const QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kManagerInterface, method);
    const QDBusReply<QString> reply = bus_.call(call, QDBus::Block, callTimeoutMs_);
    return reply.isValid() && reply.value() == QStringLiteral("yes");
}

bool LogindPowerManagement::request(const QString& method) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kManagerInterface, method);
    // Not interactive: nobody may be there to type a password.
    call << false;
    return bus_.call(call, QDBus::Block, callTimeoutMs_).type() == QDBusMessage::ReplyMessage;
}

std::unique_ptr<PowerManagement> createLogindPowerManagement() {
    return std::make_unique<LogindPowerManagement>(QDBusConnection::systemBus());
}

} // namespace zorvanta::platform
