#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

class QDBusConnection;

namespace zorvanta::platform {

// Which of the messaging services this system offers, found once at start-up. A missing one is
// no error: a message that needs it is simply not delivered.
struct MessengerServices {
    // A message in a box on the desktop of a logged-in session (the desktop's notification
    // service on the session bus).
    bool sessionMessage = false;
    // Opening and closing a named server for sessionMessage; without them messages go to this
    // computer.
    bool openServer = false;
    bool closeServer = false;
    // A message to every terminal of a named user (the login records).
    bool userMessage = false;
};

// Handles of a server opened for session messages.
using MessageServer = std::uintptr_t;
inline constexpr MessageServer kThisComputer = 0;
inline constexpr MessageServer kInvalidMessageServer = ~MessageServer{0};

// The icon of a session message: the values of the platform's message-box styles.
enum class MessageIcon : std::uint32_t { Warning = 0x30, Information = 0x40 };

// Result codes of a user message, as the platform's messenger gives them.
namespace UserMessageResult {
inline constexpr std::uint32_t kSuccess = 0;
inline constexpr std::uint32_t kAccessDenied = 5;
inline constexpr std::uint32_t kNotSupported = 50;
inline constexpr std::uint32_t kInvalidParameter = 87;
inline constexpr std::uint32_t kNetworkFailure = 2136;
inline constexpr std::uint32_t kUserNotFound = 2273;
} // namespace UserMessageResult

// Pop-up messages to a person at this or another computer. Every call may come from any
// thread, and several at once.
class Messenger {
public:
    virtual ~Messenger() = default;

    virtual MessengerServices services() const = 0;
    // This computer's name; nothing when it cannot be read.
    virtual std::optional<QString> computerName() const = 0;

    // kInvalidMessageServer when the server cannot be opened.
    virtual MessageServer openServer(const QString& serverName) = 0;
    // True when the message was handed over to the session.
    virtual bool sendSessionMessage(MessageServer server, const QString& title,
                                    const QString& message, MessageIcon icon) = 0;
    virtual void closeServer(MessageServer server) = 0;

    // One of the UserMessageResult codes.
    virtual std::uint32_t sendUserMessage(const QString& userName, const QString& message) = 0;
};

// Linux: session messages as desktop notifications (org.freedesktop.Notifications) on the given
// session bus, to this computer only; user messages written to the user's terminals as the
// login records (utmp at utmpPath) list them.
std::unique_ptr<Messenger> createLinuxMessenger(const QDBusConnection& sessionBus,
                                                const QString& utmpPath);

// The system's login records.
QString DefaultUtmpPath();

} // namespace zorvanta::platform
