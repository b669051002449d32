/*
 * Sends one text message over the LAN and turns the ways it can end into status texts.
 * SendLANMessage puts the computer's name above the body, then takes one of two paths: a session
 * message with an icon, or a user message. Both paths look at the messenger's list of services
 * before they send, so a null messenger or a missing service ends as kServiceFailed.
 */
#include "LanSender.h"

#include "Messenger.h"

namespace zorvanta::notify {

namespace {

QString SendAsSessionMessage(platform::Messenger* messenger, const QString& target,
                             const QString& message, platform::MessageIcon icon) {
    // Failure is the starting value, so a missing service and a refused message give the same
    // text.
    QString status = LanStatus::kServiceFailed;
    const platform::MessengerServices services =
        messenger != nullptr ? messenger->services() : platform::MessengerServices{};
    if (!services.sessionMessage) {
        return status;
    }
    platform::MessageServer server = platform::kThisComputer;
    // A server is opened only when it can also be closed; otherwise the handle stays
    // kThisComputer.
    const bool canOpen = services.openServer && services.closeServer;
    if (canOpen) {
        server = messenger->openServer(target);
        if (server == platform::kInvalidMessageServer) {
            return LanStatus::kCouldNotOpenServer;
        }
    }
    if (messenger->sendSessionMessage(server, QStringLiteral("Zorvanta"), message, icon)) {
        status = LanStatus::kSuccess;
    }
    // A refused message also gets here, so the opened handle is released either way. kThisComputer
    // was not opened here and is left alone.
    if (canOpen) {
        messenger->closeServer(server);
    }
    return status;
}

QString SendAsUserMessage(platform::Messenger* messenger, const QString& target,
                          const QString& message) {
    if (messenger == nullptr || !messenger->services().userMessage) {
        return LanStatus::kServiceFailed;
    }
    namespace Result = platform::UserMessageResult;
    switch (messenger->sendUserMessage(target, message)) {
    case Result::kSuccess:
        return LanStatus::kSuccess;
    case Result::kAccessDenied:
        return LanStatus::kAccessDenied;
    case Result::kNotSupported:
        return LanStatus::kNotSupported;
    case Result::kInvalidParameter:
        return LanStatus::kInvalidParameter;
    case Result::kNetworkFailure:
        return LanStatus::kNetworkFailure;
    case Result::kUserNotFound:
        return LanStatus::kUserNotFound;
    default:
        return LanStatus::kOtherFailure;
    }
}

} // namespace

// The comparison is case-sensitive, and a body shorter than seven characters does not match.
bool IsWarningBody(const QString& body) {
    return body.left(7) == QStringLiteral("Warning");
}

QString ComposeLanMessage(const QString& computerName, const QString& body) {
    return QStringLiteral("From: ") + computerName + QStringLiteral("\r\n") + body;
}

QString SendLANMessage(platform::Messenger* messenger, bool modernPlatform, const QString& target,
                       const QString& body) {
    const QString computerName =
        messenger != nullptr ? messenger->computerName().value_or(QString()) : QString();
    const QString message = ComposeLanMessage(computerName, body);
    if (modernPlatform) {
        // The icon is chosen from the body, because the composed message starts with "From: " and
        // would not match.
        return SendAsSessionMessage(messenger, target, message,
                                    IsWarningBody(body) ? platform::MessageIcon::Warning
                                                        : platform::MessageIcon::Information);
    }
    return SendAsUserMessage(messenger, target, message);
}

} // namespace zorvanta::notify
