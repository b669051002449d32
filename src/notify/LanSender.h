#pragma once

#include <QString>

namespace zorvanta::platform {
class Messenger;
}

namespace zorvanta::notify {

// The status texts of a LAN message, as the status bar shows them.
namespace LanStatus {
inline const QString kSuccess = QStringLiteral("LAN Report sending success");
// The service is missing or the message was not taken.
inline const QString kServiceFailed = QStringLiteral("LAN Report sending failed!");
inline const QString kCouldNotOpenServer = QStringLiteral("Could not open server!");
inline const QString kAccessDenied =
    QStringLiteral("User does not have access to the requested information!");
inline const QString kNotSupported = QStringLiteral("This request is not supported!");
inline const QString kInvalidParameter = QStringLiteral("The specified parameter is invalid!");
inline const QString kNetworkFailure =
    QStringLiteral("A general failure occurred in the network hardware!");
inline const QString kUserNotFound = QStringLiteral("The user name could not be found!");
// Any other result of a user message.
inline const QString kOtherFailure = QStringLiteral("LAN Report sending failed");
} // namespace LanStatus

// Whether a message body is a warning notice: its first seven characters are "Warning".
bool IsWarningBody(const QString& body);

// "From: " and this computer's name (empty when it cannot be read), CR LF, then the body.
QString ComposeLanMessage(const QString& computerName, const QString& body);

// One LAN message (blocking; call it on a worker thread). Modern platforms send it as a session
// message under the title "Zorvanta" to the server named by target; older ones as a user
// message to the user named by target. Returns the status text. No messenger: nothing is
// available.
QString SendLANMessage(platform::Messenger* messenger, bool modernPlatform, const QString& target,
                       const QString& body);

} // namespace zorvanta::notify
