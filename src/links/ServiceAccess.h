#pragma once

#include "NutClient.h"

#include <QByteArrayView>
#include <QString>
#include <optional>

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
    std::optional<RemoteUpsSettings> Server;
    // Its status server, when the file names one that is usable.
    std::optional<ServiceHttpAccess> Http;
    // Why a present file is not usable, in words for the log.
    QString Problem;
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

} // namespace zorvanta::links
