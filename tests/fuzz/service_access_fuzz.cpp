// Feeds arbitrary bytes to the parser of the service's access file and checks what it
// guarantees for any file: a usable one names a loopback server with every value given, and the
// values it gives, written out again as the service writes them, read back the same.

#include "FuzzCheck.h"
#include "ServiceAccess.h"

#include <QByteArray>
#include <QString>
#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <span>

namespace {

using namespace zorvanta::links;

zorvanta::fuzz::GuaranteeCheck check("service access fuzz");

bool loopback(const QString& host) {
    const QByteArray text = host.toLatin1();
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, text.constData(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    return inet_pton(AF_INET6, text.constData(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// A value as a line of the file holds it: no line end in it, no blank at either end.
bool fitsOneLine(const QString& value) {
    return !value.isEmpty() && !value.contains(u'\n') && value.trimmed() == value;
}

QByteArray writtenAsTheServiceDoes(const RemoteUpsSettings& server) {
    return QStringLiteral("# The NUT server of the service\nhost=%1\nport=%2\nups=%3\nuser=%4\n"
                          "password=%5\n")
        .arg(server.Host, QString::number(server.Port), server.UpsName, server.User,
             server.Password)
        .toUtf8();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check.Begin(std::span<const std::uint8_t>(data, size));
    const QByteArray contents(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    const ServiceAccess access = ParseServiceAccess(contents);
    check(access.Present, "a file that was read is present");
    check(access.Server.has_value() == access.Problem.isEmpty(),
          "a file is usable exactly when no problem is named");

    // Comments, blank lines and unknown names that follow change nothing.
    const ServiceAccess extended =
        ParseServiceAccess(contents + "\n# a comment\n\n   \nnot-a-value-of-ours = 1\n");
    check(extended.Server == access.Server && extended.Problem == access.Problem,
          "comments, blank lines and unknown names are passed over");

    if (!access.Server) {
        return 0;
    }
    const RemoteUpsSettings& server = *access.Server;
    check(loopback(server.Host), "a usable file names a loopback address");
    check(server.Port > 0, "a usable file names a port number");
    check(fitsOneLine(server.Host) && fitsOneLine(server.UpsName) && fitsOneLine(server.User) &&
              fitsOneLine(server.Password),
          "every value is given, on one line, without blanks at its ends");
    check(server.CertificateFile.isEmpty() && !server.TlsRequired,
          "the service's own server is reached over loopback without TLS");

    const ServiceAccess rewritten = ParseServiceAccess(writtenAsTheServiceDoes(server));
    check(rewritten.Server == access.Server, "the values read back as the service writes them");
    return 0;
}
