/*
 * Runs test servers as child processes and turns their output into JSON events. A script server is
 * spawned with pipes on its standard input and output, and construction blocks until it announces
 * its port or the wait runs out. Each later line is parsed on request, and the mail server wrapper
 * keeps every parsed event so that it can be counted afterwards. Nothing reads in the background:
 * a count covers only what earlier calls have fetched.
 */
#include "MailServerProcess.h"

#include <QJsonDocument>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zorvanta::testing {

TestCertificates::TestCertificates() {
    if (!directory_.isValid()) {
        return;
    }
    const std::string command = std::string("bash '") + ZORVANTA_TEST_SUPPORT_DIR +
                                "/make_test_certs.sh' '" + directory_.file("") + "'";
    // system() returns the shell's wait status, which is 0 only when the script ran and exited
    // with 0.
    valid_ = std::system(command.c_str()) == 0;
}

ScriptServerProcess::ScriptServerProcess(std::vector<std::string> arguments) {
    int in[2];
    int out[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child. If the child inherited the
    // write end of its own input, it would never see that input close.
    if (::pipe2(in, O_CLOEXEC) != 0) {
        return;
    }
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    std::string interpreter = "/usr/bin/python3";
    std::vector<char*> argv{interpreter.data()};
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates made by dup2 do not carry close-on-exec, so these two survive the exec.
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdinFd_ = in[1];
    output_.emplace(out[0]);
    if (pid_ <= 0) {
        return;
    }
    if (const auto line = output_->waitFor("READY ", kWait)) {
        // Skips the six characters of "READY ": "READY 40123" gives 40123. Without such a line the
        // port stays 0.
        port_ = std::atoi(line->c_str() + 6);
    }
}

// Closing the input comes first because it is the server's signal to stop; SIGKILL follows only if
// the output has not ended after 5 s. waitpid then reaps the child, so no zombie is left.
ScriptServerProcess::~ScriptServerProcess() {
    if (stdinFd_ >= 0) {
        ::close(stdinFd_);
    }
    if (pid_ <= 0) {
        return;
    }
    if (!output_->waitForEnd(std::chrono::seconds(5))) {
        ::kill(pid_, SIGKILL);
    }
    ::waitpid(pid_, nullptr, 0);
}

std::optional<QJsonObject> ScriptServerProcess::next(std::chrono::milliseconds timeout) {
    if (!output_) {
        return std::nullopt;
    }
    const auto line = output_->next(timeout);
    if (!line) {
        return std::nullopt;
    }
    // A line that is not a JSON object gives an empty object, not nullopt.
    return QJsonDocument::fromJson(QByteArray::fromStdString(*line)).object();
}

MailServerProcess::MailServerProcess(const TestCertificates& certificates,
                                     const MailServerOptions& options)
    : server_({
          std::string(ZORVANTA_TEST_SUPPORT_DIR) + "/smtps_server.py",
          "--cert",
          certificates.certFile(options.certificate),
          "--key",
          certificates.keyFile(options.certificate),
          "--mechanisms",
          options.mechanisms,
          "--user",
          options.user,
          "--password",
          options.password,
      }) {}

std::optional<QJsonObject> MailServerProcess::nextEvent(std::chrono::milliseconds timeout) {
    std::optional<QJsonObject> event = server_.next(timeout);
    if (event) {
        events_.push_back(*event);
    }
    return event;
}

std::optional<QJsonObject> MailServerProcess::waitForMessage(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // The time left is worked out anew for each event, so a stream of other events cannot
        // extend the total wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const auto event = nextEvent(left);
        if (!event) {
            return std::nullopt;
        }
        if (event->value(QStringLiteral("event")).toString() == QStringLiteral("message")) {
            return event;
        }
    }
    return std::nullopt;
}

void MailServerProcess::drain(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (!nextEvent(left)) {
            return;
        }
    }
}

int MailServerProcess::count(const QString& event) const {
    int found = 0;
    for (const QJsonObject& seen : events_) {
        found += seen.value(QStringLiteral("event")).toString() == event ? 1 : 0;
    }
    return found;
}

} // namespace zorvanta::testing
