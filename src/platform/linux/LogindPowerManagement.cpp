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
    : bus_(std::move(bus)), callTimeoutMs_(static_cast<int>(callTimeout.count())) {}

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

bool LogindPowerManagement::answersYes(const QString& method) {
    // A connection that never came up fails the call at once, without waiting.
    const QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kManagerInterface, method);
    const QDBusReply<QString> reply = bus_.call(call, QDBus::Block, callTimeoutMs_);
    return reply.isValid() && reply.value() == QStringLiteral("yes");
}

std::unique_ptr<PowerManagement> createLogindPowerManagement() {
    return std::make_unique<LogindPowerManagement>(QDBusConnection::systemBus());
}

} // namespace zorvanta::platform
