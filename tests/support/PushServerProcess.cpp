/*
 * Turns the options into the script's command line and passes its URL and received requests to the
 * test. The script process is started by the constructor and belongs to the object.
 */
#include "PushServerProcess.h"

namespace zorvanta::testing {

namespace {

std::vector<std::string> pushArguments(const PushServerOptions& options,
                                       const TestCertificates* certificates) {
    std::vector<std::string> arguments = {
        std::string(ZORVANTA_TEST_SUPPORT_DIR) + "/push_server.py",
        "--status",
        std::to_string(options.status),
        "--answer",
        options.answer,
        "--delay",
        std::to_string(options.delaySeconds),
    };
    // A certificate name without certificates still means plain HTTP; https_ repeats this
    // condition and must agree with it.
    if (!options.certificate.empty() && certificates != nullptr) {
        arguments.insert(arguments.end(), {"--cert", certificates->certFile(options.certificate),
                                           "--key", certificates->keyFile(options.certificate)});
    }
    return arguments;
}

} // namespace

PushServerProcess::PushServerProcess(const PushServerOptions& options,
                                     const TestCertificates* certificates)
    : https_(!options.certificate.empty() && certificates != nullptr),
      server_(pushArguments(options, certificates)) {}

QString PushServerProcess::url(const QString& path) const {
    // The path is filled in last, so a percent escape in it, such as %20, is not taken for a place
    // marker.
    return QStringLiteral("%1://127.0.0.1:%2%3")
        .arg(https_ ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(server_.port())
        .arg(path);
}

std::optional<QJsonObject> PushServerProcess::nextRequest(std::chrono::milliseconds timeout) {
    return server_.next(timeout);
}

} // namespace zorvanta::testing
