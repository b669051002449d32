#pragma once

#include "NutClient.h"

#include <QByteArrayView>
#include <QString>
#include <optional>
#include <sys/types.h>
#include <vector>

namespace zorvanta::links {

// The service's status server, reached on the NUT server's loopback address; User empty when
// it asks for no login.
struct ServiceHttpAccess {
    quint16 Port = 0;
    QString User;
    QString Password;
};

// The access file of the service (`zorvanta --headless`) on this machine: "host=", "port=",
// "ups=", "user=" and "password=" lines that tell how to reach its NUT server, optional
// "http_port=", "http_user=" and "http_password=" lines for its status server, comments
// starting with "#" and blank lines.
struct ServiceAccess {
    // Whether there is a file at all (or one that may not be reached); a machine without the
    // service has none.
    bool Present = false;
    // The service's NUT server, when the file is usable.
    std::optional<RemoteUpsSettings> Server{};
    // Its status server, when the file names one that is usable.
    std::optional<ServiceHttpAccess> Http{};
    // Why a present file is not usable, in words for the log.
    QString Problem{};
    // Who owns the file read, and whether users other than its owner and group may write it
    // (then anybody may have put another server in it).
    std::optional<uid_t> Owner{};
    bool WritableByOthers = false;
};

// What the file says. Usable only when every one of the five values is given, the port is a
// port number and the host a loopback address: a file that names another machine is not this
// machine's service. Unknown names are passed over; a line that is not "name=value" makes the
// file unusable.
ServiceAccess ParseServiceAccess(QByteArrayView contents);

// Reads and parses the file at `path`. Only a regular file of at most kMaxServiceAccessSize
// bytes is read, so that neither a pipe nor a huge file can hold the caller.
inline constexpr qint64 kMaxServiceAccessSize = 4096;
ServiceAccess ReadServiceAccess(const QString& path);

// The users whose sockets listen on host (a loopback address as the access file gives it) and
// port, bound to that address or to every address, from the kernel's tables of TCP sockets: the
// text of /proc/net/tcp and of /proc/net/tcp6. Empty when nothing listens there.
std::vector<uid_t> ListeningSocketOwners(QByteArrayView tcpTable, QByteArrayView tcp6Table,
                                         const QString& host, quint16 port);
// The same from this machine's tables.
std::vector<uid_t> ListeningSocketOwners(const QString& host, quint16 port);

} // namespace zorvanta::links
