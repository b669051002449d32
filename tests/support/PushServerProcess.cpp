#include "PushServerProcess.h"

#include <QJsonDocument>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zorvanta::testing {

PushServerProcess::PushServerProcess(const PushServerOptions& options,
                                     const TestCertificates* certificates) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) {
        return;
    }
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    std::vector<std::string> arguments = {
        "/usr/bin/python3", std::string(ZORVANTA_TEST_SUPPORT_DIR) + "/push_server.py",
        "--status",         std::to_string(options.status),
        "--answer",         options.answer,
        "--delay",          std::to_string(options.delaySeconds),
    };
    if (!options.certificate.empty() && certificates != nullptr) {
        https_ = true;
        arguments.insert(arguments.end(), {"--cert", certificates->certFile(options.certificate),
                                           "--key", certificates->keyFile(options.certificate)});
    }
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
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
        port_ = std::atoi(line->c_str() + 6);
    }
}

PushServerProcess::~PushServerProcess() {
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

QString PushServerProcess::url(const QString& path) const {
    return QStringLiteral("%1://127.0.0.1:%2%3")
        .arg(https_ ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(port_)
        .arg(path);
}

std::optional<QJsonObject> PushServerProcess::nextRequest(std::chrono::milliseconds timeout) {
    if (!output_) {
        return std::nullopt;
    }
    const auto line = output_->next(timeout);
    if (!line) {
        return std::nullopt;
    }
    return QJsonDocument::fromJson(QByteArray::fromStdString(*line)).object();
}

} // namespace zorvanta::testing
