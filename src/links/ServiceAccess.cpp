#include "ServiceAccess.h"

#include <QByteArrayList>
#include <QFile>
#include <algorithm>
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
    return ServiceAccess{.Present = true, .Problem = std::move(problem)};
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
    return ServiceAccess{.Present = true, .Server = settings, .Http = http};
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
    ServiceAccess access = ParseServiceAccess(file.read(kMaxServiceAccessSize));
    access.Owner = status.st_uid;
    access.WritableByOthers = (status.st_mode & S_IWOTH) != 0;
    return access;
}

namespace {

// One address of the tables: the hexadecimal words of the kernel's own memory layout, so
// that each 32-bit word read back in this machine's byte order gives the address's bytes.
std::optional<QByteArray> tableAddress(QByteArrayView hex) {
    if (hex.size() != 8 && hex.size() != 32) {
        return std::nullopt;
    }
    QByteArray bytes;
    for (qsizetype word = 0; word < hex.size(); word += 8) {
        bool ok = false;
        const quint32 value = hex.sliced(word, 8).toUInt(&ok, 16);
        if (!ok) {
            return std::nullopt;
        }
        bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    return bytes;
}

QByteArray bytesOf(const void* address, std::size_t size) {
    return {static_cast<const char*>(address), static_cast<qsizetype>(size)};
}

// The owners of the listening sockets of one table whose local address is among `addresses`.
void collectOwners(QByteArrayView table, const std::vector<QByteArray>& addresses, quint16 port,
                   std::vector<uid_t>& owners) {
    constexpr QByteArrayView kListening = "0A";
    const QList<QByteArray> lines = table.toByteArray().split('\n');
    // The first line names the columns.
    for (qsizetype index = 1; index < lines.size(); ++index) {
        const QList<QByteArray> fields = lines[index].simplified().split(' ');
        if (fields.size() < 8 || fields[3] != kListening) {
            continue;
        }
        const qsizetype colon = fields[1].indexOf(':');
        bool portOk = false;
        bool uidOk = false;
        const uint localPort = fields[1].mid(colon + 1).toUInt(&portOk, 16);
        const uint uid = fields[7].toUInt(&uidOk);
        const std::optional<QByteArray> local =
            tableAddress(QByteArrayView(fields[1]).first(colon < 0 ? 0 : colon));
        if (colon < 0 || !portOk || !uidOk || localPort != port || !local) {
            continue;
        }
        if (std::find(addresses.begin(), addresses.end(), *local) != addresses.end()) {
            owners.push_back(static_cast<uid_t>(uid));
        }
    }
}

QByteArray readTable(const char* path) {
    QFile file(QString::fromLatin1(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

std::vector<uid_t> ListeningSocketOwners(QByteArrayView tcpTable, QByteArrayView tcp6Table,
                                         const QString& host, quint16 port) {
    const QByteArray text = host.toLatin1();
    std::vector<QByteArray> v4Addresses;
    std::vector<QByteArray> v6Addresses{bytesOf(&in6addr_any, sizeof in6addr_any)};
    in_addr v4{};
    in6_addr v6{};
    if (::inet_pton(AF_INET, text.constData(), &v4) == 1) {
        const in_addr any{htonl(INADDR_ANY)};
        v4Addresses = {bytesOf(&v4, sizeof v4), bytesOf(&any, sizeof any)};
        // An IPv6 socket open to IPv4 takes it as its mapped address.
        in6_addr mapped{};
        mapped.s6_addr[10] = 0xFF;
        mapped.s6_addr[11] = 0xFF;
        std::memcpy(&mapped.s6_addr[12], &v4, sizeof v4);
        v6Addresses.push_back(bytesOf(&mapped, sizeof mapped));
    } else if (::inet_pton(AF_INET6, text.constData(), &v6) == 1) {
        v6Addresses.push_back(bytesOf(&v6, sizeof v6));
    } else {
        return {};
    }
    std::vector<uid_t> owners;
    collectOwners(tcpTable, v4Addresses, port, owners);
    collectOwners(tcp6Table, v6Addresses, port, owners);
    return owners;
}

std::vector<uid_t> ListeningSocketOwners(const QString& host, quint16 port) {
    return ListeningSocketOwners(readTable("/proc/net/tcp"), readTable("/proc/net/tcp6"), host,
                                 port);
}

} // namespace zorvanta::links
