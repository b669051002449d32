#pragma once

#include "UpsSimulatorProcess.h"

#include <QJsonObject>
#include <QString>
#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zorvanta::testing {

// Certificates made by openssl for one test suite: a private authority, a server certificate
// for 127.0.0.1 it signed, one for another host name it signed, and one from an authority
// nobody trusts. Removed with the object.
class TestCertificates {
public:
    TestCertificates();

    bool isValid() const { return valid_; }
    std::string caFile() const { return directory_.file("ca.pem"); }
    // "server", "other-host" or "stranger".
    std::string certFile(const std::string& name) const { return directory_.file(name + ".pem"); }
    std::string keyFile(const std::string& name) const { return directory_.file(name + ".key"); }

private:
    TempDirectory directory_;
    bool valid_ = false;
};

// A test server written in Python, started as /usr/bin/python3 with these arguments on
// 127.0.0.1: it says "READY <port>" once it listens, reports what it gets as one JSON object a
// line, and stops when its standard input closes (when this object goes away).
class ScriptServerProcess {
public:
    static constexpr std::chrono::milliseconds kWait{15000};

    explicit ScriptServerProcess(std::vector<std::string> arguments);
    ~ScriptServerProcess();
    ScriptServerProcess(const ScriptServerProcess&) = delete;
    ScriptServerProcess& operator=(const ScriptServerProcess&) = delete;

    int port() const { return port_; }
    // The next object it reports, or nothing by the deadline.
    std::optional<QJsonObject> next(std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
    int stdinFd_ = -1;
    std::optional<LineReader> output_;
    int port_ = 0;
};

struct MailServerOptions {
    std::string certificate = "server"; // one of TestCertificates' names
    std::string mechanisms = "LOGIN,PLAIN";
    std::string user = "ups";
    std::string password = "secret";
};

// The test mail server (smtps_server.py under /usr/bin/python3) listening with implicit TLS on
// 127.0.0.1. It reports what it sees as JSON events; it stops when this object goes away (its
// standard input closes) or by itself after a minute.
class MailServerProcess {
public:
    static constexpr std::chrono::milliseconds kWait{15000};

    MailServerProcess(const TestCertificates& certificates, const MailServerOptions& options = {});

    bool isReady() const { return server_.port() > 0; }
    int port() const { return server_.port(); }
    QString portText() const { return QString::number(server_.port()); }

    // The next event, or nothing by the deadline.
    std::optional<QJsonObject> nextEvent(std::chrono::milliseconds timeout = kWait);
    // Every event up to and including the first "message" one; nothing when none came.
    std::optional<QJsonObject> waitForMessage(std::chrono::milliseconds timeout = kWait);
    // The events seen so far (kept by nextEvent and waitForMessage).
    const std::vector<QJsonObject>& events() const { return events_; }
    // Reads whatever else arrives within the time given.
    void drain(std::chrono::milliseconds timeout);
    // How many events of this kind were seen so far.
    int count(const QString& event) const;

private:
    ScriptServerProcess server_;
    std::vector<QJsonObject> events_;
};

} // namespace zorvanta::testing
