#pragma once

#include "Messenger.h"

#include <QStringList>
#include <mutex>
#include <vector>

namespace zorvanta::platform {

// What a simulated messenger offers and answers.
struct SimMessengerAnswers {
    MessengerServices services{true, true, true, true};
    std::optional<QString> computerName = QStringLiteral("UPS-PC");
    // Server names that open; any other gives kInvalidMessageServer.
    QStringList openableServers{QStringLiteral("UPS-PC")};
    bool sessionMessageAccepted = true;
    std::uint32_t userMessageResult = UserMessageResult::kSuccess;
};

// A messenger whose services and answers the test or the simulated setup chooses; it records
// every message it was given.
class SimMessenger final : public Messenger {
public:
    struct SessionMessage {
        MessageServer server;
        QString title;
        QString message;
        MessageIcon icon;
    };
    struct UserMessage {
        QString userName;
        QString message;
    };

    using Answers = SimMessengerAnswers;

    SimMessenger();
    explicit SimMessenger(Answers answers);
    void setAnswers(Answers answers);

    MessengerServices services() const override;
    std::optional<QString> computerName() const override;
    MessageServer openServer(const QString& serverName) override;
    bool sendSessionMessage(MessageServer server, const QString& title, const QString& message,
                            MessageIcon icon) override;
    void closeServer(MessageServer server) override;
    std::uint32_t sendUserMessage(const QString& userName, const QString& message) override;

    std::vector<SessionMessage> sessionMessages() const;
    std::vector<UserMessage> userMessages() const;
    std::vector<QString> openedServers() const;
    std::vector<MessageServer> closedServers() const;

private:
    mutable std::mutex mutex_;
    Answers answers_;
    std::vector<SessionMessage> sessionMessages_;
    std::vector<UserMessage> userMessages_;
    std::vector<QString> openedServers_;
    std::vector<MessageServer> closedServers_;
};

} // namespace zorvanta::platform
