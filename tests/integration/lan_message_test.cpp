// LAN messages through the Linux messenger: desktop notifications against python-dbusmock's
// notification daemon on a private session bus, and user messages to a pseudo-terminal listed
// in login records made by the test.

#include "LanSender.h"
#include "Messenger.h"
#include "PrivateSessionBus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QFile>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <utmpx.h>

namespace {

using namespace std::chrono_literals;
using zorvanta::notify::SendLANMessage;
using zorvanta::testing::PrivateSessionBus;
using zorvanta::testing::TempDirectory;

// The first word of a body goes with the icon expected later: a warning gets the warning icon, a
// report or an information the plain one.
const QString kWarningNotice =
    QStringLiteral("Warning - 3/14/15 10:20:30 AM Power fail\r\nVID: 0x PID: 0x Product: \r\n");
const QString kReportBody = QStringLiteral("Report - 3/14/15 10:20:30 AM\r\nUPS Status = \r\n");

QString ThisComputer() {
    // The name is asked of a messenger with neither a bus nor login records. A missing name
    // becomes an empty string, which the first test rules out before relying on it.
    return zorvanta::platform::createLinuxMessenger(QDBusConnection(QString()), QString())
        ->computerName()
        .value_or(QString());
}

TEST(LanNotification, WarningsAndReportsArriveWithTheirIcons) {
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.isUp());
    // The daemon records the calls it receives, so the test can compare what reached the bus and
    // not only the returned text.
    ASSERT_TRUE(bus.startNotificationDaemon());
    const auto messenger = zorvanta::platform::createLinuxMessenger(bus.connection(), QString());
    const QString computer = ThisComputer();
    ASSERT_FALSE(computer.isEmpty());

    struct Case {
        QString body;
        const char* icon;
    };
    const Case cases[] = {
        {kWarningNotice, "dialog-warning"},
        {kReportBody, "dialog-information"},
        {QStringLiteral("Information - 3/14/15 10:20:30 AM Power O.K.\r\n"), "dialog-information"},
    };
    for (const Case& testCase : cases) {
        // True addresses a computer by name and leads to a desktop notification; the user message
        // test passes false for a user name.
        EXPECT_EQ(SendLANMessage(messenger.get(), true, computer, testCase.body),
                  QStringLiteral("LAN Report sending success"));
    }
    const std::vector<QVariantList> calls = bus.notifyCalls();
    // Has to stop the test on a mismatch, because the loop pairs calls and cases by the same
    // index.
    ASSERT_EQ(calls.size(), std::size(cases));
    for (std::size_t index = 0; index < calls.size(); ++index) {
        const QVariantList& arguments = calls[index];
        // Index 4, the body, is the highest one read below. Index 1, the id of a notification to
        // replace, is not tested.
        ASSERT_GE(arguments.size(), 5);
        EXPECT_EQ(arguments[0].toString(), QStringLiteral("Zorvanta")); // the sending program
        EXPECT_EQ(arguments[2].toString(), QString::fromLatin1(cases[index].icon));
        EXPECT_EQ(arguments[3].toString(), QStringLiteral("Zorvanta")); // the title
        QString expectedBody = QStringLiteral("From: ") + computer + u'\n' + cases[index].body;
        // Applied to the whole text, since the message arrives with bare line feeds where the
        // sender's body has CR LF.
        expectedBody.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        EXPECT_EQ(arguments[4].toString(), expectedBody);
    }
}

TEST(LanNotification, FailuresKeepTheirTexts) {
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.isUp());
    const auto withoutDaemon =
        zorvanta::platform::createLinuxMessenger(bus.connection(), QString());
    // A bus without a notification service does not take the message.
    EXPECT_EQ(SendLANMessage(withoutDaemon.get(), true, ThisComputer(), kReportBody),
              QStringLiteral("LAN Report sending failed!"));

    ASSERT_TRUE(bus.startNotificationDaemon());
    // The same messenger now has a daemon to talk to, so the refusal comes from the foreign
    // computer name; the empty call list below shows that nothing was shown for it.
    EXPECT_EQ(
        SendLANMessage(withoutDaemon.get(), true, QStringLiteral("other-computer"), kWarningNotice),
        QStringLiteral("Could not open server!"));
    EXPECT_TRUE(bus.notifyCalls().empty());

    // No session bus at all.
    const QDBusConnection nowhere = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=/nonexistent"), QStringLiteral("zorvanta-no-bus"));
    const auto noBus = zorvanta::platform::createLinuxMessenger(nowhere, QString());
    // Without a connected bus the messenger reports that it cannot send session messages, and the
    // send fails with the same text as on a bus without a daemon.
    EXPECT_FALSE(noBus->services().sessionMessage);
    EXPECT_EQ(SendLANMessage(noBus.get(), true, ThisComputer(), kWarningNotice),
              QStringLiteral("LAN Report sending failed!"));
    // Qt keeps a named connection registered until it is disconnected by name, even after the
    // local objects are gone.
    QDBusConnection::disconnectFromBus(QStringLiteral("zorvanta-no-bus"));
}

// A pseudo-terminal in raw mode, listed for a user in a login-records file of the test.
class LoggedInTerminal {
public:
    // Leaves valid_ false when a step with a check fails, so a test must ask isValid() first. The
    // login record is written to a file in the test's directory, never to the system's own.
    explicit LoggedInTerminal(const TempDirectory& directory) : utmpPath_(directory.file("utmp")) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
            return;
        }
        const std::string slavePath = ::ptsname(master_);
        slave_ = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        // Raw mode switches off output processing, which would otherwise turn a line feed into CR
        // LF and spoil the byte comparison.
        termios mode{};
        ::tcgetattr(slave_, &mode);
        ::cfmakeraw(&mode);
        ::tcsetattr(slave_, TCSANOW, &mode);

        ::close(::open(utmpPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        utmpx entry{};
        entry.ut_type = USER_PROCESS;
        // The test's own process id ties the record to a process that is alive as long as the test
        // runs.
        entry.ut_pid = ::getpid();
        std::strncpy(entry.ut_user, "operator", sizeof entry.ut_user);
        // Login records name the line without its directory: "/dev/pts/4" loses its first five
        // characters and becomes "pts/4".
        std::strncpy(entry.ut_line, slavePath.substr(5).c_str(), sizeof entry.ut_line);
        std::strncpy(entry.ut_id, "zt1", sizeof entry.ut_id);
        ::utmpxname(utmpPath_.c_str());
        ::setutxent();
        valid_ = ::pututxline(&entry) != nullptr;
        ::endutxent();
    }
    ~LoggedInTerminal() {
        ::close(slave_);
        ::close(master_);
    }
    LoggedInTerminal(const LoggedInTerminal&) = delete;
    LoggedInTerminal& operator=(const LoggedInTerminal&) = delete;

    bool isValid() const { return valid_; }
    QString utmpPath() const { return QString::fromStdString(utmpPath_); }

    // Collects until count bytes are there, since one message may arrive in several pieces. Two
    // seconds without data end the wait, so a missing message shows up as short text instead of a
    // hang.
    std::string read(std::size_t count) {
        std::string received;
        while (received.size() < count) {
            pollfd ready{master_, POLLIN, 0};
            if (::poll(&ready, 1, 2000) <= 0) {
                break;
            }
            char chunk[512];
            const ssize_t got = ::read(master_, chunk, sizeof chunk);
            if (got <= 0) {
                break;
            }
            received.append(chunk, static_cast<std::size_t>(got));
        }
        return received;
    }

private:
    std::string utmpPath_;
    int master_ = -1;
    // Kept open for the object's whole life: on Linux, reading the master fails once no slave is
    // open.
    int slave_ = -1;
    bool valid_ = false;
};

TEST(LanUserMessage, ReachesTheUsersTerminalsOrNamesTheMissingUser) {
    const TempDirectory directory;
    LoggedInTerminal terminal(directory);
    ASSERT_TRUE(terminal.isValid());
    const auto messenger =
        zorvanta::platform::createLinuxMessenger(QDBusConnection(QString()), terminal.utmpPath());

    EXPECT_EQ(SendLANMessage(messenger.get(), false, QStringLiteral("operator"), kWarningNotice),
              QStringLiteral("LAN Report sending success"));
    // Here the CR LF line ends stay, also after the sender line, unlike in the desktop
    // notification. A raw terminal needs both characters to start a new line at the left edge.
    const std::string expected =
        (QStringLiteral("From: ") + ThisComputer() + QStringLiteral("\r\n") + kWarningNotice)
            .toStdString();
    EXPECT_EQ(terminal.read(expected.size()), expected);

    // The login records hold only "operator", so this name matches no entry and the text names
    // that reason, not a general failure.
    EXPECT_EQ(SendLANMessage(messenger.get(), false, QStringLiteral("nobody-here"), kReportBody),
              QStringLiteral("The user name could not be found!"));
}

} // namespace

int main(int argc, char** argv) {
    // Nothing here may reach the session bus of whoever runs the test.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    // Built only after the environment has been changed, so that Qt code started from here on
    // finds the unusable bus address.
    const QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
