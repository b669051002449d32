// The service's NUT access file as the desktop program reads it: which files make it the
// service's window and which leave it on its own.
#include "OrdinaryUser.h"
#include "ServiceAccess.h"
#include "UpsSimulatorProcess.h"

#include <arpa/inet.h>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using zorvanta::links::ListeningSocketOwners;
using zorvanta::links::ParseServiceAccess;
using zorvanta::links::ReadServiceAccess;
using zorvanta::links::RemoteUpsSettings;
using zorvanta::links::ServiceAccess;

// As the service writes it.
const char* const kWritten = "# The NUT server of zorvanta --headless, for the programs on this "
                             "machine.\n"
                             "# Written at every start; change these values in the settings "
                             "file.\n"
                             "host=127.0.0.1\nport=3493\nups=zorvanta\nuser=zorvanta-3fK9qLz2\n"
                             "password=Abc123\n";

TEST(ServiceAccess, WhatMakesTheFileUsable) {
    const struct {
        const char* contents;
        // Compared word for word, so a changed message in the parser needs the same change here.
        const char* problem; // empty: usable
    } cases[] = {
        {kWritten, ""},
        // Order, blanks around names and values, CR LF line ends and unknown names do not
        // matter.
        {"password=p\r\n user = u \r\n\r\nups=zorvanta\r\nport= 3493\r\nhost=::1\r\nextra=1\r\n",
         ""},
        {"host=127.1.2.3\nport=1\nups=a\nuser=u\npassword=p", ""},
        {"", "it gives no host"},
        {"# nothing but a comment\n", "it gives no host"},
        {"host=127.0.0.1\nport=3493\nups=zorvanta\nuser=u\n", "it gives no password"},
        {"host=127.0.0.1\nport=3493\nups=zorvanta\nuser=u\npassword=\n", "it gives no password"},
        {"host=127.0.0.1\nport=3493\nups=\nuser=u\npassword=p\n", "it gives no ups"},
        {"host=127.0.0.1\nport=3493\nups=zorvanta\npassword=p\n", "it gives no user"},
        {"host=127.0.0.1\nups=zorvanta\nuser=u\npassword=p\n", "it gives no port"},
        {"host=127.0.0.1\nport=0\nups=zorvanta\nuser=u\npassword=p\n",
         "port 0 is not a port number"},
        {"host=127.0.0.1\nport=65536\nups=zorvanta\nuser=u\npassword=p\n",
         "port 65536 is not a port number"},
        {"host=127.0.0.1\nport=34x\nups=zorvanta\nuser=u\npassword=p\n",
         "port 34x is not a port number"},
        // Another machine's server is not this machine's service.
        {"host=192.168.1.5\nport=3493\nups=zorvanta\nuser=u\npassword=p\n",
         "host 192.168.1.5 is not a loopback address"},
        {"host=localhost\nport=3493\nups=zorvanta\nuser=u\npassword=p\n",
         "host localhost is not a loopback address"},
        {"host=0.0.0.0\nport=3493\nups=zorvanta\nuser=u\npassword=p\n",
         "host 0.0.0.0 is not a loopback address"},
        // Garbage is not the service's file.
        {"host=127.0.0.1\nport=3493\nups=zorvanta\nuser=u\npassword=p\ngarbage\n",
         "line 6 is not name=value"},
        {"=x\nhost=127.0.0.1\n", "line 1 is not name=value"},
        {"\x01\x02\xff\xfe", "line 1 is not name=value"},
    };
    for (const auto& c : cases) {
        // The rows have no names, so a failure is identified by the contents it was parsing.
        SCOPED_TRACE(c.contents);
        const ServiceAccess access = ParseServiceAccess(QByteArray(c.contents));
        // Present holds even for empty contents: it tells that there is a file, not that the file
        // can be used.
        EXPECT_TRUE(access.Present);
        EXPECT_EQ(access.Problem.toStdString(), c.problem);
        // Ties the two results together: a server is given exactly when the problem text is empty.
        // "port 0 is not a port number" begins with 'p', not the terminator, so that row must give
        // no server.
        EXPECT_EQ(access.Server.has_value(), *c.problem == '\0');
    }
}

TEST(ServiceAccess, TheValuesAsWritten) {
    const ServiceAccess access = ParseServiceAccess(QByteArray(kWritten));
    // Stops the test here when there is no server, as the next check dereferences the optional.
    ASSERT_TRUE(access.Server);
    // Compares the whole struct, so the last two members, which no line of the file sets, are held
    // to {} and false too. The extra parentheses keep the macro from splitting the braced list at
    // its commas.
    EXPECT_EQ(*access.Server, (RemoteUpsSettings{QStringLiteral("127.0.0.1"),
                                                 3493,
                                                 QStringLiteral("zorvanta"),
                                                 QStringLiteral("zorvanta-3fK9qLz2"),
                                                 QStringLiteral("Abc123"),
                                                 {},
                                                 false}));
    // A password may hold "=".
    const ServiceAccess withEquals =
        ParseServiceAccess(QByteArray("host=127.0.0.1\nport=1\nups=u\nuser=n\npassword=a=b\n"));
    ASSERT_TRUE(withEquals.Server);
    // Only the first "=" of a line separates: "password=a=b" is the name "password" and the value
    // "a=b".
    EXPECT_EQ(withEquals.Server->Password, QStringLiteral("a=b"));
}

// Only a regular file of a sensible size is read: a pipe would hold the start-up, a missing
// file means no service and is no problem at all.
TEST(ServiceAccess, TheFileOnDisk) {
    zorvanta::testing::TempDirectory directory;
    const auto path = [&](const char* name) {
        return QString::fromStdString(directory.file(name));
    };
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before anything reads it.
    std::ofstream(directory.file("written")) << kWritten;
    // 5000 bytes, over the limit of 4096. Parsed, this single comment line would give "it gives no
    // host", so the message expected below shows that the size is judged first.
    std::ofstream(directory.file("large")) << std::string(5000, '#');
    // Nothing ever writes to this pipe. A plain blocking open for reading would wait for a writer,
    // so a reader that opens it that way hangs the test instead of failing it.
    ASSERT_EQ(::mkfifo(directory.file("pipe").c_str(), 0600), 0);
    std::filesystem::create_directory(directory.file("folder"));

    // This name is never created. Absence is the one case here with neither a server nor a
    // problem, and Present is what tells it from the others.
    const ServiceAccess missing = ReadServiceAccess(path("missing"));
    EXPECT_FALSE(missing.Present);
    EXPECT_FALSE(missing.Server);
    EXPECT_TRUE(missing.Problem.isEmpty());

    EXPECT_TRUE(ReadServiceAccess(path("written")).Server);
    EXPECT_EQ(ReadServiceAccess(path("large")).Problem,
              QStringLiteral("it is larger than 4096 bytes"));
    EXPECT_EQ(ReadServiceAccess(path("pipe")).Problem, QStringLiteral("it is not a regular file"));
    EXPECT_EQ(ReadServiceAccess(path("folder")).Problem,
              QStringLiteral("it is not a regular file"));
}

// A user outside the service's group: the file cannot be read, or its folder cannot be entered.
// Either is a problem to log (the user may need to join the group), not a missing file.
TEST(ServiceAccess, AFileTheUserMayNotRead) {
    zorvanta::testing::TempDirectory directory;
    // "x" is never created; its path only serves to get at the directory itself.
    const std::filesystem::path top = std::filesystem::path(directory.file("x")).parent_path();
    // Others may pass through the top directory but not list it. Without the search bit both reads
    // would already fail here, and the two folders below would no longer be different cases.
    ASSERT_EQ(::chmod(top.c_str(), 0711), 0);
    for (const char* folder : {"open", "closed"}) {
        std::filesystem::create_directory(top / folder);
        std::ofstream(top / folder / "nut-credentials") << kWritten;
        // Taken away only after the contents are written, since a file of mode 0 cannot be opened
        // for writing by an ordinary user.
        ASSERT_EQ(::chmod((top / folder / "nut-credentials").c_str(), 0), 0);
    }
    // In "open" the file can be reached and only its own mode refuses the read; in "closed" the
    // missing search permission already stops the path lookup.
    ASSERT_EQ(::chmod((top / "open").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((top / "closed").c_str(), 0700), 0);
    // Permission bits do not hold root back, so the reads have to run as an ordinary user for the
    // modes to count.
    zorvanta::testing::AsOrdinaryUser([&] {
        const ServiceAccess unreadable =
            ReadServiceAccess(QString::fromStdString(top / "open" / "nut-credentials"));
        EXPECT_TRUE(unreadable.Present);
        EXPECT_FALSE(unreadable.Server);
        EXPECT_TRUE(unreadable.Problem.startsWith(QStringLiteral("it cannot be read: ")))
            << unreadable.Problem.toStdString();
        const ServiceAccess hidden =
            ReadServiceAccess(QString::fromStdString(top / "closed" / "nut-credentials"));
        // A refused lookup must not pass for a missing file, although the reader cannot see
        // whether the file is there.
        EXPECT_TRUE(hidden.Present);
        EXPECT_FALSE(hidden.Server);
        EXPECT_EQ(hidden.Problem, QStringLiteral("it cannot be read: Permission denied"));
    });
}

// The kernel's tables as /proc/net/tcp and /proc/net/tcp6 show them: listening sockets (state
// 0A) of users 0, 110 and 65534, and one connection (state 01) that is no listener.
const QByteArray kTcpTable =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n"
    "   0: 0100007F:0DA5 00000000:0000 0A 00000000:00000000 00:00000000 00000000   110        0 "
    "1001 1 0000000000000000 100 0 0 10 0\n"
    "   1: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
    "1002 1 0000000000000000 100 0 0 10 0\n"
    "   2: 0200007F:1F91 00000000:0000 0A 00000000:00000000 00:00000000 00000000 65534        0 "
    "1003 1 0000000000000000 100 0 0 10 0\n"
    "   3: 0100007F:1F92 0100007F:D431 01 00000000:00000000 00:00000000 00000000 65534        0 "
    "1004 1 0000000000000000 20 4 30 10 -1\n";
const QByteArray kTcp6Table =
    "  sl  local_address                         remote_address                        st "
    "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000001000000:1F93 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000 65534        0 2001 1 0000000000000000 100 0 0 10 0\n"
    "   1: 00000000000000000000000000000000:1F94 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000   110        0 2002 1 0000000000000000 100 0 0 10 0\n"
    "   2: 0000000000000000FFFF00000100007F:1F95 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000 65534        0 2003 1 0000000000000000 100 0 0 10 0\n";

// Uses the overload that takes the tables as text, so the answers do not depend on what listens on
// the machine running the test.
TEST(ServiceAccess, TheListenersOfAPortComeFromTheKernelsTables) {
    const struct {
        const char* host;
        quint16 port;
        // User ids of the matching listeners; empty when nobody listens at that address and port.
        std::vector<uid_t> owners;
    } cases[] = {
        {"127.0.0.1", 3493, {110}},   // its own address
        {"127.0.0.1", 8080, {0}},     // every IPv4 address
        {"127.0.0.2", 8080, {0}},     //
        {"127.0.0.1", 8081, {}},      // another loopback address
        {"127.0.0.2", 8081, {65534}}, //
        {"127.0.0.1", 8082, {}},      // a connection, no listener
        {"::1", 8083, {65534}},       // IPv6 loopback
        {"127.0.0.1", 8083, {}},      //
        {"127.0.0.1", 8084, {110}},   // every IPv6 address, IPv4 too
        {"::1", 8084, {110}},         //
        {"127.0.0.1", 8085, {65534}}, // a mapped IPv4 address
        {"localhost", 3493, {}},      // not an address
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ListeningSocketOwners(kTcpTable, kTcp6Table, QString::fromLatin1(c.host), c.port),
                  c.owners)
            << c.host << " port " << c.port;
    }
    // A row cut short, with a port that is no number, is passed over and yields no owner.
    EXPECT_TRUE(
        ListeningSocketOwners("garbage\n   0: 01:xx", "", QStringLiteral("127.0.0.1"), 1).empty());
}

TEST(ServiceAccess, TheListenersOfThisMachineAreFoundWithTheirUsers) {
    const int listener = ::socket(AF_INET6, SOCK_STREAM, 0);
    // Turning IPV6_V6ONLY off, which has to happen before bind, lets this one socket serve IPv4 as
    // well, so both loopback addresses below must lead to it.
    const int off = 0;
    ::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    // Zeroed, so the port is 0 and the kernel picks a free one; getsockname reads it back after
    // the bind.
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A socket that is only bound is not in the listening state and would not be found.
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const quint16 port = ntohs(address.sin6_port);
    EXPECT_EQ(ListeningSocketOwners(QStringLiteral("127.0.0.1"), port),
              std::vector<uid_t>{::geteuid()});
    EXPECT_EQ(ListeningSocketOwners(QStringLiteral("::1"), port), std::vector<uid_t>{::geteuid()});
    ::close(listener);
    // With the socket closed the port has no owner, so the next listener found on it can only be
    // the new one.
    EXPECT_TRUE(ListeningSocketOwners(QStringLiteral("127.0.0.1"), port).empty());

    // The checks above have already run at this point; only the part with a second user is left
    // out.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "another user's listener needs root";
    }
    // Takes over the port just released, so it must come after the close. The object stays in
    // scope during the lookup, which keeps its socket listening.
    const zorvanta::testing::OrdinaryUserListener stranger(port);
    ASSERT_TRUE(stranger.listening());
    // The id has to come from the socket's entry: a lookup that simply answered with the caller's
    // own id would pass the earlier checks and fail here.
    EXPECT_EQ(ListeningSocketOwners(QStringLiteral("127.0.0.1"), port),
              std::vector<uid_t>{zorvanta::testing::kOrdinaryUser});
}

TEST(ServiceAccess, TheReadFileSaysWhoOwnsItAndWhetherOthersMayWriteIt) {
    const std::string path = ::testing::TempDir() + "service-access-owner";
    std::ofstream(path) << kWritten;
    // The owner's read bit is set in each mode, so the file stays readable without root. Masked
    // with S_IWOTH (0002), 0640 gives 0, while 0602 and 0666 give 2.
    for (const mode_t mode : {mode_t{0640}, mode_t{0602}, mode_t{0666}}) {
        // Set explicitly, because the mode of a newly created file depends on the umask.
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        const ServiceAccess access = ReadServiceAccess(QString::fromStdString(path));
        // A file that others may write still yields its server: the parser's result and the
        // warning sign are reported separately, and the caller has to look at WritableByOthers
        // itself.
        ASSERT_TRUE(access.Server.has_value());
        EXPECT_EQ(access.Owner, ::geteuid());
        // On failure the mode is printed in decimal, so 0602 shows as 386.
        EXPECT_EQ(access.WritableByOthers, (mode & S_IWOTH) != 0) << mode;
    }
    ::unlink(path.c_str());
}

} // namespace
