#include "ServiceAccess.h"

#include <QByteArrayList>
#include <QFile>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/stat.h>

namespace zorvanta::links {

namespace {

// 127.0.0.0/8 or ::1, written as an address (a name would need a look-up).
bool isLoopbackAddress(const QString& host) {
    const QByteArray text = host.toLatin1();
    in_addr v4{};
    if (::inet_pton(AF_INET, text.constData(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    return ::inet_pton(AF_INET6, text.constData(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

ServiceAccess unusable(QString problem) {
    return ServiceAccess{true, std::nullopt, std::nullopt, std::move(problem)};
}

} // namespace

ServiceAccess ParseServiceAccess(QByteArrayView contents) {
    std::optional<QString> host;
    std::optional<QString> port;
    std::optional<QString> ups;
    std::optional<QString> user;
    std::optional<QString> password;
    std::optional<QString> httpPort;
    std::optional<QString> httpUser;
    std::optional<QString> httpPassword;
    const std::pair<const char*, std::optional<QString>*> names[] = {
        {"host", &host},
        {"port", &port},
        {"ups", &ups},
        {"user", &user},
        {"password", &password},
        {"http_port", &httpPort},
        {"http_user", &httpUser},
        {"http_password", &httpPassword}};
    const std::size_t requiredNames = 5;
    int lineNumber = 0;
    for (const QByteArray& rawLine : contents.toByteArray().split('\n')) {
        ++lineNumber;
        const QByteArray line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith('#')) {
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (equals <= 0) {
            return unusable(QStringLiteral("line %1 is not name=value").arg(lineNumber));
        }
        const QByteArray name = line.left(equals).trimmed();
        for (const auto& [known, value] : names) {
            if (name == known) {
                *value = QString::fromUtf8(line.mid(equals + 1).trimmed());
            }
        }
    }
    for (std::size_t index = 0; index < requiredNames; ++index) {
        const auto& [known, value] = names[index];
        if (!value->has_value() || (*value)->isEmpty()) {
            return unusable(QStringLiteral("it gives no %1").arg(QString::fromLatin1(known)));
        }
    }
    bool isNumber = false;
    const uint portNumber = port->toUInt(&isNumber);
    if (!isNumber || portNumber == 0 || portNumber > 65535) {
        return unusable(QStringLiteral("port %1 is not a port number").arg(*port));
    }
    if (!isLoopbackAddress(*host)) {
        return unusable(QStringLiteral("host %1 is not a loopback address").arg(*host));
    }
    RemoteUpsSettings settings;
    settings.Host = *host;
    settings.Port = static_cast<quint16>(portNumber);
    settings.UpsName = *ups;
    settings.User = *user;
    settings.Password = *password;
    // The status server is a sideline: a file whose lines for it do not fit still gives the
    // NUT server.
    std::optional<ServiceHttpAccess> http;
    const uint httpPortNumber = httpPort ? httpPort->toUInt(&isNumber) : 0;
    if (httpPort && isNumber && httpPortNumber > 0 && httpPortNumber <= 65535 &&
        httpUser.value_or(QString()).isEmpty() == httpPassword.value_or(QString()).isEmpty()) {
        http = ServiceHttpAccess{static_cast<quint16>(httpPortNumber), httpUser.value_or(QString()),
                                 httpPassword.value_or(QString())};
    }
    return ServiceAccess{true, settings, http, QString()};
}

ServiceAccess ReadServiceAccess(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            return ServiceAccess{};
        }
        // A folder the user may not enter: the file is there for the members of its group.
        return unusable(QStringLiteral("it cannot be read: %1")
                            .arg(QString::fromLocal8Bit(std::strerror(error))));
    }
    if (!S_ISREG(status.st_mode)) {
        return unusable(QStringLiteral("it is not a regular file"));
    }
    if (status.st_size > kMaxServiceAccessSize) {
        return unusable(QStringLiteral("it is larger than %1 bytes").arg(kMaxServiceAccessSize));
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return unusable(QStringLiteral("it cannot be read: %1").arg(file.errorString()));
    }
    return ParseServiceAccess(file.read(kMaxServiceAccessSize));
}

} // namespace zorvanta::links
