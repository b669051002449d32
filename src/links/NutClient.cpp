/*
 * Holds the client's side of a NUT conversation over a line channel: a request starts the
 * channel's time limit, sends one line and reads the answer. StartTls, LogIn and InstantCommand go
 * through simpleRequest, which turns a single reply line into success or a NutFailure, while
 * ListVariables feeds lines to a VariableListReader until it leaves its Reading state. With
 * StartTls called before LogIn, the password goes out encrypted whenever the server agrees to TLS.
 */
#include "NutClient.h"

namespace zorvanta::links {

// FailureText speaks of the last send or read, so call this right after the one that failed,
// before the channel is used again.
NutFailure NutClient::broken() const {
    return NutFailure{true, channel_.FailureText()};
}

std::optional<NutFailure> NutClient::simpleRequest(const QByteArray& request) {
    channel_.BeginRequest();
    if (!channel_.Send(request)) {
        return broken();
    }
    const std::optional<QByteArray> line = channel_.ReadLine();
    if (!line) {
        return broken();
    }
    const SimpleReply reply = ReadSimpleReply(*line);
    if (std::holds_alternative<Accepted>(reply)) {
        return std::nullopt;
    }
    if (const auto* error = std::get_if<ServerError>(&reply)) {
        // An ERR line is a proper answer, so the connection stays usable for the next request.
        return NutFailure{false, ServerErrorText(*error)};
    }
    return NutFailure{true,
                      QStringLiteral("the peer is no NUT server: it answered something else")};
}

std::optional<NutFailure> NutClient::StartTls(const RemoteUpsSettings& settings, bool& encrypted) {
    encrypted = false;
    if (std::optional<NutFailure> refused = simpleRequest(StartTlsRequest())) {
        if (refused->ConnectionBroken) {
            return refused;
        }
        if (settings.TlsRequired) {
            // The refusal itself left the channel intact; the flag is set so that the connection
            // is closed and no login follows in clear.
            return NutFailure{true,
                              QStringLiteral("TLS is required, and the server offers none (") +
                                  refused->Text + QLatin1Char(')')};
        }
        // The user named the certificate to trust: a login in clear is not what was set up.
        if (settings.RequiresTls()) {
            return NutFailure{true,
                              QStringLiteral("a certificate is given, so TLS is required, and the "
                                             "server offers none (") +
                                  refused->Text + QLatin1Char(')')};
        }
        return std::nullopt;
    }
    if (std::optional<QString> failure =
            channel_.UpgradeToTls(settings.Host, settings.CertificateFile)) {
        return NutFailure{true, *failure};
    }
    encrypted = true;
    return std::nullopt;
}

std::optional<NutFailure> NutClient::LogIn(const RemoteUpsSettings& settings) {
    if (settings.User.isEmpty()) {
        return std::nullopt;
    }
    // Each request gets a time limit of its own, and the first failure ends the login: LOGIN goes
    // out only after the server accepted both the user name and the password.
    for (const QByteArray& request :
         {UsernameRequest(settings.User), PasswordRequest(settings.Password),
          LoginRequest(settings.UpsName)}) {
        if (std::optional<NutFailure> failure = simpleRequest(request)) {
            return failure;
        }
    }
    return std::nullopt;
}

std::optional<NutFailure> NutClient::ListVariables(const QString& upsName,
                                                   std::map<QString, QString>& variables) {
    channel_.BeginRequest();
    if (!channel_.Send(ListVariablesRequest(upsName))) {
        return broken();
    }
    VariableListReader reader(upsName);
    while (reader.Current() == VariableListReader::State::Reading) {
        const std::optional<QByteArray> line = channel_.ReadLine();
        if (!line) {
            return broken();
        }
        reader.Take(*line);
    }
    switch (reader.Current()) {
    case VariableListReader::State::Complete:
        // Only a complete list is handed over; after any failure the caller's map still holds what
        // it held before.
        variables = reader.Variables();
        return std::nullopt;
    case VariableListReader::State::Refused:
        return NutFailure{false, ServerErrorText(reader.Error())};
    case VariableListReader::State::Broken:
    // The loop above cannot end in Reading; it is listed so that the switch names every state.
    case VariableListReader::State::Reading:
        break;
    }
    return NutFailure{true, QStringLiteral("the peer is no NUT server: its list of variables is "
                                           "broken or has no end")};
}

std::optional<NutFailure> NutClient::InstantCommand(const QString& upsName,
                                                    const QString& command) {
    return simpleRequest(InstantCommandRequest(upsName, command));
}

void NutClient::LogOut() {
    channel_.BeginRequest();
    // After a failed send there is no reply to wait for, so the read is skipped.
    if (channel_.Send(LogoutRequest())) {
        channel_.ReadLine();
    }
}

} // namespace zorvanta::links
