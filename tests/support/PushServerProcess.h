#pragma once

#include "MailServerProcess.h"
#include "UpsSimulatorProcess.h"

#include <QJsonObject>
#include <QString>
#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zorvanta::testing {

struct PushServerOptions {
    // Empty: plain HTTP; else one of TestCertificates' names, served over HTTPS.
    std::string certificate;
    int status = 200;
    std::string answer = R"({"id":"abc123"})";
    double delaySeconds = 0.0;
};

// The test push service (push_server.py under /usr/bin/python3) on 127.0.0.1. It reports each
// request it gets as a JSON object: method, path, headers, body. It stops when this object goes
// away (its standard input closes) or by itself after a minute.
class PushServerProcess {
public:
    static constexpr std::chrono::milliseconds kWait{15000};

    explicit PushServerProcess(const PushServerOptions& options = {},
                               const TestCertificates* certificates = nullptr);

    bool isReady() const { return server_.port() > 0; }
    int port() const { return server_.port(); }
    // "<scheme>://127.0.0.1:<port>" and path.
    QString url(const QString& path = {}) const;

    // The next request, or nothing by the deadline.
    std::optional<QJsonObject> nextRequest(std::chrono::milliseconds timeout = kWait);

private:
    bool https_ = false;
    ScriptServerProcess server_;
};

} // namespace zorvanta::testing
