/*
 * Answers messenger calls from a replaceable set of chosen answers and logs what it is given
 * instead of delivering it. One mutex guards both the answers and the logs, so a call sees either
 * the old answers or the new ones whole. Opening and sending log before they answer, so refused
 * attempts appear in the logs too.
 */
#include "SimMessenger.h"

namespace zorvanta::platform {

namespace {
// The handle the simulated messenger gives an opened server.
constexpr MessageServer kOpenedServer = 7;
} // namespace

SimMessenger::SimMessenger() = default;

SimMessenger::SimMessenger(Answers answers) : answers_(std::move(answers)) {}

void SimMessenger::setAnswers(Answers answers) {
    const std::lock_guard lock(mutex_);
    answers_ = std::move(answers);
}

MessengerServices SimMessenger::services() const {
    const std::lock_guard lock(mutex_);
    return answers_.services;
}

std::optional<QString> SimMessenger::computerName() const {
    const std::lock_guard lock(mutex_);
    return answers_.computerName;
}

// The name must match an openable one exactly, case included. Servers that open share one handle,
// so closedServers() cannot tell them apart.
MessageServer SimMessenger::openServer(const QString& serverName) {
    const std::lock_guard lock(mutex_);
    openedServers_.push_back(serverName);
    return answers_.openableServers.contains(serverName) ? kOpenedServer : kInvalidMessageServer;
}

// The handle is not checked against openServer(): a message for kInvalidMessageServer is recorded
// as well and gets the same chosen answer.
bool SimMessenger::sendSessionMessage(MessageServer server, const QString& title,
                                      const QString& message, MessageIcon icon) {
    const std::lock_guard lock(mutex_);
    sessionMessages_.push_back({server, title, message, icon});
    return answers_.sessionMessageAccepted;
}

void SimMessenger::closeServer(MessageServer server) {
    const std::lock_guard lock(mutex_);
    closedServers_.push_back(server);
}

std::uint32_t SimMessenger::sendUserMessage(const QString& userName, const QString& message) {
    const std::lock_guard lock(mutex_);
    userMessages_.push_back({userName, message});
    return answers_.userMessageResult;
}

std::vector<SimMessenger::SessionMessage> SimMessenger::sessionMessages() const {
    const std::lock_guard lock(mutex_);
    return sessionMessages_;
}

std::vector<SimMessenger::UserMessage> SimMessenger::userMessages() const {
    const std::lock_guard lock(mutex_);
    return userMessages_;
}

std::vector<QString> SimMessenger::openedServers() const {
    const std::lock_guard lock(mutex_);
    return openedServers_;
}

std::vector<MessageServer> SimMessenger::closedServers() const {
    const std::lock_guard lock(mutex_);
    return closedServers_;
}

} // namespace zorvanta::platform
