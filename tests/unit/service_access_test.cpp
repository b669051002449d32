// The service's NUT access file as the desktop program reads it: which files make it the
// service's window and which leave it on its own.
#include "OrdinaryUser.h"
#include "ServiceAccess.h"
#include "UpsSimulatorProcess.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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
        SCOPED_TRACE(c.contents);
        const ServiceAccess access = ParseServiceAccess(QByteArray(c.contents));
        EXPECT_TRUE(access.Present);
        EXPECT_EQ(access.Problem.toStdString(), c.problem);
        EXPECT_EQ(access.Server.has_value(), *c.problem == '\0');
    }
}

TEST(ServiceAccess, TheValuesAsWritten) {
    const ServiceAccess access = ParseServiceAccess(QByteArray(kWritten));
    ASSERT_TRUE(access.Server);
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
    EXPECT_EQ(withEquals.Server->Password, QStringLiteral("a=b"));
}

// Only a regular file of a sensible size is read: a pipe would hold the start-up, a missing
// file means no service and is no problem at all.
TEST(ServiceAccess, TheFileOnDisk) {
    zorvanta::testing::TempDirectory directory;
    const auto path = [&](const char* name) {
        return QString::fromStdString(directory.file(name));
    };
    std::ofstream(directory.file("written")) << kWritten;
    std::ofstream(directory.file("large")) << std::string(5000, '#');
    ASSERT_EQ(::mkfifo(directory.file("pipe").c_str(), 0600), 0);
    std::filesystem::create_directory(directory.file("folder"));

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
    const std::filesystem::path top = std::filesystem::path(directory.file("x")).parent_path();
    ASSERT_EQ(::chmod(top.c_str(), 0711), 0);
    for (const char* folder : {"open", "closed"}) {
        std::filesystem::create_directory(top / folder);
        std::ofstream(top / folder / "nut-credentials") << kWritten;
        ASSERT_EQ(::chmod((top / folder / "nut-credentials").c_str(), 0), 0);
    }
    ASSERT_EQ(::chmod((top / "open").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((top / "closed").c_str(), 0700), 0);
    zorvanta::testing::AsOrdinaryUser([&] {
        const ServiceAccess unreadable =
            ReadServiceAccess(QString::fromStdString(top / "open" / "nut-credentials"));
        EXPECT_TRUE(unreadable.Present);
        EXPECT_FALSE(unreadable.Server);
        EXPECT_TRUE(unreadable.Problem.startsWith(QStringLiteral("it cannot be read: ")))
            << unreadable.Problem.toStdString();
        const ServiceAccess hidden =
            ReadServiceAccess(QString::fromStdString(top / "closed" / "nut-credentials"));
        EXPECT_TRUE(hidden.Present);
        EXPECT_FALSE(hidden.Server);
        EXPECT_EQ(hidden.Problem, QStringLiteral("it cannot be read: Permission denied"));
    });
}

} // namespace
