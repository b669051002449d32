// The LAN message rules over a simulated messenger: the path chosen by the platform, the icon,
// the message, and every status text.

#include "LanSender.h"
#include "sim/SimMessenger.h"

#include <gtest/gtest.h>

namespace {

using zorvanta::notify::SendLANMessage;
using zorvanta::platform::MessageIcon;
using zorvanta::platform::SimMessenger;
using zorvanta::platform::SimMessengerAnswers;
namespace Result = zorvanta::platform::UserMessageResult;

// The first word of a body decides the icon, and the expected messages below repeat the body
// whole, its closing \r\n included.
const QString kWarning = QStringLiteral("Warning - 3/14/15 10:20:30 AM Power fail\r\n");
const QString kInformation = QStringLiteral("Information - 3/14/15 10:20:30 AM Power O.K.\r\n");
const QString kReport = QStringLiteral("Report - 3/14/15 10:20:30 AM\r\n");

// Passing true as the second argument picks the session message, which is addressed to a computer;
// false picks the user message.
TEST(LanSessionMessage, IconTitleAndFromLine) {
    struct Case {
        QString body;
        MessageIcon icon;
    };
    // "Warnin" is one character short of "Warning", and the first seven characters of " Warning"
    // are " Warnin", so both rows get the Information icon.
    const Case cases[] = {
        {kWarning, MessageIcon::Warning},
        {kInformation, MessageIcon::Information},
        {kReport, MessageIcon::Information},
        // Only the first seven characters count.
        {QStringLiteral("Warnin"), MessageIcon::Information},
        {QStringLiteral(" Warning"), MessageIcon::Information},
    };
    for (const Case& testCase : cases) {
        // The messenger records what it is given, so each row needs a new one for the count of one
        // message to hold.
        SimMessenger messenger;
        EXPECT_EQ(SendLANMessage(&messenger, true, QStringLiteral("UPS-PC"), testCase.body),
                  QStringLiteral("LAN Report sending success"));
        // ASSERT leaves the test here on a wrong count, because front() on an empty list is
        // undefined.
        ASSERT_EQ(messenger.sessionMessages().size(), 1U);
        const auto sent = messenger.sessionMessages().front();
        EXPECT_EQ(sent.icon, testCase.icon) << testCase.body.toStdString();
        EXPECT_EQ(sent.title, QStringLiteral("Zorvanta"));
        // The name after "From: " is the messenger's own computer name, not the target. The two
        // are equal here; the user message test, whose target is "operator", tells them apart.
        EXPECT_EQ(sent.message, QStringLiteral("From: UPS-PC\r\n") + testCase.body);
        // The server opened for the message is closed again.
        EXPECT_EQ(messenger.closedServers(), std::vector{sent.server});
        EXPECT_TRUE(messenger.userMessages().empty());
    }
}

TEST(LanSessionMessage, ServicesAndServerDecideTheOutcome) {
    struct Case {
        const char* name;
        SimMessengerAnswers answers;
        QString target;
        const char* status;
        bool messageSent;
        bool serverClosed;
    };
    // Each of these answer sets starts from the defaults, under which a message to UPS-PC
    // succeeds, and turns one thing off, so a row's outcome has a single cause.
    SimMessengerAnswers noSessionMessage;
    noSessionMessage.services.sessionMessage = false;
    SimMessengerAnswers notAccepted;
    notAccepted.sessionMessageAccepted = false;
    SimMessengerAnswers noOpenServer;
    noOpenServer.services.openServer = false;
    SimMessengerAnswers noCloseServer;
    noCloseServer.services.closeServer = false;
    // A message that is not taken still closes its server, while a server that could not be opened
    // leaves nothing to send or close.
    const Case cases[] = {
        {"no session messages", noSessionMessage, QStringLiteral("UPS-PC"),
         "LAN Report sending failed!", false, false},
        {"another computer",
         {},
         QStringLiteral("OTHER-PC"),
         "Could not open server!",
         false,
         false},
        {"message not taken", notAccepted, QStringLiteral("UPS-PC"), "LAN Report sending failed!",
         true, true},
        // Without opening and closing, the message goes to this computer whatever the target.
        {"no opening", noOpenServer, QStringLiteral("OTHER-PC"), "LAN Report sending success", true,
         false},
        {"no closing", noCloseServer, QStringLiteral("OTHER-PC"), "LAN Report sending success",
         true, false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        SimMessenger messenger(testCase.answers);
        EXPECT_EQ(SendLANMessage(&messenger, true, testCase.target, kReport),
                  QString::fromLatin1(testCase.status));
        EXPECT_EQ(messenger.sessionMessages().size(), testCase.messageSent ? 1U : 0U);
        EXPECT_EQ(messenger.closedServers().size(), testCase.serverClosed ? 1U : 0U);
        // This holds for the "no opening" and "no closing" rows. Opening is not even tried when
        // closing is missing, since a server opened then could not be closed again.
        if (testCase.messageSent && !testCase.serverClosed) {
            EXPECT_EQ(messenger.sessionMessages().front().server,
                      zorvanta::platform::kThisComputer);
            EXPECT_TRUE(messenger.openedServers().empty());
        }
    }
    // A null messenger is a permitted argument and ends in the failure text.
    EXPECT_EQ(SendLANMessage(nullptr, true, QStringLiteral("UPS-PC"), kReport),
              QStringLiteral("LAN Report sending failed!"));
}

TEST(LanUserMessage, ResultsBecomeStatusTexts) {
    // 1234 matches no named result and gets the general text, which ends without the exclamation
    // mark that the missing service's text has further down.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {Result::kSuccess, "LAN Report sending success"},
        {Result::kAccessDenied, "User does not have access to the requested information!"},
        {Result::kNotSupported, "This request is not supported!"},
        {Result::kInvalidParameter, "The specified parameter is invalid!"},
        {Result::kNetworkFailure, "A general failure occurred in the network hardware!"},
        {Result::kUserNotFound, "The user name could not be found!"},
        {1234, "LAN Report sending failed"},
    };
    for (const auto& [result, status] : cases) {
        SimMessengerAnswers answers;
        answers.userMessageResult = result;
        SimMessenger messenger(answers);
        EXPECT_EQ(SendLANMessage(&messenger, false, QStringLiteral("operator"), kWarning),
                  QString::fromLatin1(status));
        ASSERT_EQ(messenger.userMessages().size(), 1U);
        // On this path the target argument is a user name and is passed on unchanged.
        EXPECT_EQ(messenger.userMessages().front().userName, QStringLiteral("operator"));
        EXPECT_EQ(messenger.userMessages().front().message,
                  QStringLiteral("From: UPS-PC\r\n") + kWarning);
        EXPECT_TRUE(messenger.sessionMessages().empty());
    }

    // Without the user message service there is no result code to translate, so the text is the
    // one with the exclamation mark.
    SimMessengerAnswers missing;
    missing.services.userMessage = false;
    SimMessenger withoutService(missing);
    EXPECT_EQ(SendLANMessage(&withoutService, false, QStringLiteral("operator"), kWarning),
              QStringLiteral("LAN Report sending failed!"));
}

TEST(LanMessage, UnreadableComputerNameLeavesTheFromLineEmpty) {
    // Only the computer name is replaced; the other answers keep their defaults, so the message
    // still goes out.
    SimMessenger messenger(SimMessengerAnswers{.computerName = std::nullopt});
    SendLANMessage(&messenger, true, QStringLiteral("UPS-PC"), kReport);
    ASSERT_EQ(messenger.sessionMessages().size(), 1U);
    // The "From: " line stays, with its space and line end, so the body starts on the second line
    // whether or not the name is known.
    EXPECT_EQ(messenger.sessionMessages().front().message, QStringLiteral("From: \r\n") + kReport);
}

} // namespace
