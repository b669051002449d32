// The NUT protocol as plain code: request words, the variable map and one client's dialogue
// against a snapshot store and a clock the test sets.

#include "NutConversation.h"
#include "NutSession.h"
#include "NutVariables.h"
#include "NutWords.h"

#include <QDateTime>
#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace zorvanta;
using nut::NutSession;
using nut::NutUps;

// A clock that stands still until a test assigns to time, so the age of a reading is exact to the
// second and no test has to wait.
class SettableClock final : public platform::Clock {
public:
    QDateTime now() const override { return time; }
    QDateTime time = QDateTime(QDate(2026, 3, 1), QTime(12, 0, 0));
};

// Reads exactly eight characters, the leftmost into index 0, so the text must be at least that
// long. Anything but '1' counts as not set: "00001001" sets index 4 and index 7.
std::array<bool, 8> flagsFrom(const char* bits) {
    std::array<bool, 8> flags{};
    for (std::size_t index = 0; index < flags.size(); ++index) {
        flags[index] = bits[index] == '1';
    }
    return flags;
}

// A complete snapshot of a UPS on mains. The reading time is the caller's, because the session
// tests judge freshness by it; the tests of the variables pass a null time, as NutVariables serves
// the readings without asking how old they are.
monitoring::ReadingsSnapshot mainsSnapshot(const QDateTime& readingTime) {
    monitoring::ReadingsSnapshot snapshot;
    auto& readings = snapshot.Readings;
    readings.InputVoltage = QStringLiteral("228.0");
    readings.InputFaultVoltage = QStringLiteral("140.0");
    readings.OutputVoltage = QStringLiteral("228.0");
    readings.OutputCurrent = QStringLiteral("011");
    readings.InputFrequency = QStringLiteral("50.0");
    readings.BatteryVoltage = QStringLiteral("13.5");
    readings.Temperature = QStringLiteral("25.0");
    readings.BatteryCharge = QStringLiteral("95.0");
    readings.StatusFlags = flagsFrom("00001001");
    snapshot.Manufacturer = QStringLiteral("Acme Power");
    snapshot.Model = QStringLiteral("Home 600");
    snapshot.Version = QStringLiteral("V2.1");
    snapshot.NominalBatteryVoltage = 12.0;
    snapshot.ReadingTime = readingTime;
    snapshot.LastPollSucceeded = true;
    return snapshot;
}

// Returns the reply text alone. Tests that look at ChecksLogin, LoginRefused or CloseAfter call
// Answer themselves.
std::string answer(NutSession& session, const char* request) {
    return session.Answer(QByteArrayView(request)).Text.toStdString();
}

TEST(NutWords, SplitsLikeNutClientsQuote) {
    struct Case {
        const char* line;
        std::vector<const char*> words;
    };
    // A quoted word may hold blanks, a backslash takes the next character as it stands inside and
    // outside quotes, and "" is a word of its own although it is empty. An empty line is a valid
    // request with no words, which differs from the nullopt of a broken one.
    const std::vector<Case> cases = {
        {"GET VAR zorvanta ups.status", {"GET", "VAR", "zorvanta", "ups.status"}},
        {"  LIST\tUPS  ", {"LIST", "UPS"}},
        {"PASSWORD \"two words\"", {"PASSWORD", "two words"}},
        {"PASSWORD \"say \\\"hi\\\"\"", {"PASSWORD", "say \"hi\""}},
        {"PASSWORD back\\\\slash", {"PASSWORD", "back\\slash"}},
        {"PASSWORD \"\"", {"PASSWORD", ""}},
        {"USERNAME a\\ b", {"USERNAME", "a b"}},
        {"", {}},
    };
    for (const Case& testCase : cases) {
        const auto words = nut::SplitRequestWords(QByteArrayView(testCase.line));
        ASSERT_TRUE(words.has_value()) << testCase.line;
        QStringList expected;
        for (const char* word : testCase.words) {
            expected << QString::fromUtf8(word);
        }
        EXPECT_EQ(*words, expected) << testCase.line;
    }
    // A quote left open and a backslash with nothing after it leave the last word undecided, so
    // the whole line is refused instead of being split as far as it goes.
    for (const char* broken : {"PASSWORD \"open", "PASSWORD ends\\"}) {
        EXPECT_FALSE(nut::SplitRequestWords(QByteArrayView(broken)).has_value()) << broken;
    }
}

TEST(NutWords, QuotedValuesReadBackUnchanged) {
    for (const char* value : {"OL", "", "with \"quotes\"", "back\\slash", "a b"}) {
        const QByteArray line = "VAR " + nut::QuoteValue(QString::fromUtf8(value));
        const auto words = nut::SplitRequestWords(line);
        ASSERT_TRUE(words.has_value()) << value;
        // Two words also for the empty value, which shows that it is written as "" and not left
        // out. The check has to stop the test, since at(1) below needs the second word.
        ASSERT_EQ(words->size(), 2) << value;
        EXPECT_EQ(words->at(1), QString::fromUtf8(value));
    }
}

// upsmon sends "PASSWORD " and the password as it stands; other clients quote it.
TEST(NutWords, TheRestOfARequestIsTakenWholeAndUnquoted) {
    struct Case {
        const char* line;
        std::optional<const char*> rest;
    };
    // Just one blank or tab after the command word is the separator; what follows belongs to the
    // password. So "PASSWORD  leading" with two blanks gives " leading", and blanks at the end
    // stay. A bare PASSWORD gives an empty text, while a broken quote or escape gives nullopt.
    const std::vector<Case> cases = {
        {"PASSWORD pass word", "pass word"},
        {"PASSWORD pass  word ", "pass  word "},
        {"PASSWORD  leading", " leading"},
        {"PASSWORD\tpass", "pass"},
        {"  PASSWORD pass", "pass"},
        {"PASSWORD \"pass word\"", "pass word"},
        {"PASSWORD \"say \\\"hi\\\"\"", "say \"hi\""},
        {"PASSWORD back\\\\slash", "back\\slash"},
        {"PASSWORD back\\slash", "backslash"}, // what upsmon sends for back\slash
        {"PASSWORD #hash", "#hash"},
        {"PASSWORD", ""},
        {"PASSWORD \"open", std::nullopt},
        {"PASSWORD ends\\", std::nullopt},
    };
    for (const Case& testCase : cases) {
        const std::optional<QString> rest = nut::UnquotedRestOfRequest(testCase.line);
        // Stops on a mismatch, so that testCase.rest surely has a value where it is read below.
        ASSERT_EQ(rest.has_value(), testCase.rest.has_value()) << testCase.line;
        if (rest) {
            EXPECT_EQ(rest->toStdString(), *testCase.rest) << testCase.line;
        }
    }
}

TEST(NutWords, UpsmonSendsOnlyPlainAsciiWithoutQuotesOrBackslashes) {
    // The long text holds punctuation that needs no escape; a blank at the front is fine too,
    // since just one separator is taken off. The empty text passes here, although a session
    // refuses an empty PASSWORD.
    for (const char* sendable :
         {"", "secret", "pass word", " lead", "#!$%&'()*+,-./:;<=>?@[]^_`{|}~"}) {
        EXPECT_TRUE(nut::UpsmonCanSend(QString::fromUtf8(sendable))) << sendable;
    }
    // One text for each reason to refuse: the quote, the backslash, a control character, letters
    // outside ASCII and a character that QString stores as two units.
    for (const char* refused :
         {"say \"hi\"", "back\\slash", "tab\tbed", "gr\xC3\xBC\xC3\x9F", "\xF0\x9F\x94\x8B"}) {
        EXPECT_FALSE(nut::UpsmonCanSend(QString::fromUtf8(refused))) << refused;
    }
}

// Every NUT client reads the UPS as through NUT's own driver for these UPSes: the mains state
// comes from the utility-fail flag alone (a battery test runs on the mains), and the UPS's
// shut-down-active flag is a forced shut-down.
TEST(NutVariables, StatusWordsFollowTheFlagsAndRegulation) {
    struct Case {
        const char* bits;
        const char* input;
        const char* output;
        bool forcedShutdown;
        const char* status;
    };
    // The words come in a fixed order: FSD, then OL or OB, LB, the regulation word and CAL. With
    // the third flag set, input is compared with output: 205 to 220 is BOOST, 230 to 220 is TRIM,
    // equal is BYPASS, and an unreadable input gives no word. LB appears on mains as well as on
    // battery, and CAL does not depend on the fifth flag.
    const std::vector<Case> cases = {
        {"00001001", "228.0", "228.0", false, "OL"},
        {"00000000", "228.0", "228.0", false, "OL"},
        {"10001001", "0.0", "228.0", false, "OB"},
        {"11001001", "0.0", "228.0", false, "OB LB"},
        {"01001001", "228.0", "228.0", false, "OL LB"},
        {"00101001", "205.0", "220.0", false, "OL BOOST"},
        {"00101001", "230.0", "220.0", false, "OL TRIM"},
        {"00101001", "220.0", "220.0", false, "OL BYPASS"},
        {"00101001", "", "220.0", false, "OL"},
        {"00001101", "228.0", "228.0", false, "OL CAL"},
        {"00000100", "228.0", "228.0", false, "OL CAL"},
        {"10001101", "0.0", "228.0", false, "OB CAL"},
        {"11001101", "0.0", "228.0", false, "OB LB CAL"},
        {"00010001", "228.0", "228.0", false, "OL"}, // UPS failed: no status word of its own
        {"00001011", "228.0", "228.0", false, "FSD OL"},
        {"11001011", "0.0", "228.0", false, "FSD OB LB"},
        {"11001001", "0.0", "228.0", true, "FSD OB LB"},
        {"00001001", "228.0", "228.0", true, "FSD OL"},
        {"10001011", "0.0", "228.0", true, "FSD OB"}, // FSD once, whoever asks for it
        {"11111111", "205.0", "220.0", true, "FSD OB LB BOOST CAL"},
    };
    for (const Case& testCase : cases) {
        monitoring::ReadingsSnapshot snapshot;
        // The snapshot holds just the flags and the two voltages, so the status can depend on
        // nothing else from the UPS.
        snapshot.Readings.StatusFlags = flagsFrom(testCase.bits);
        snapshot.Readings.InputVoltage = QString::fromLatin1(testCase.input);
        snapshot.Readings.OutputVoltage = QString::fromLatin1(testCase.output);
        EXPECT_EQ(nut::NutStatus(snapshot, testCase.forcedShutdown).toStdString(), testCase.status)
            << testCase.bits << " " << testCase.input << "/" << testCase.output;
    }
}

TEST(NutVariables, MapsEveryReadingToItsStandardName) {
    // Whole maps are compared, so a variable too many fails like one that is missing. The device's
    // texts go out as they came, "95.0" and "011", unlike the ratios in the metrics; the nominal
    // voltage is a number and is written as 12. The map would hide a name served twice.
    std::map<std::string, std::string> served;
    for (const auto& variable : nut::NutVariables(mainsSnapshot(QDateTime()), false)) {
        served[variable.Name.toStdString()] = variable.Value.toStdString();
    }
    const std::map<std::string, std::string> expected = {
        {"battery.charge", "95.0"},
        {"battery.voltage", "13.5"},
        {"battery.voltage.nominal", "12"},
        {"device.mfr", "Acme Power"},
        {"device.model", "Home 600"},
        {"device.type", "ups"},
        {"driver.name", "zorvanta"},
        {"input.frequency", "50.0"},
        {"input.voltage", "228.0"},
        {"input.voltage.fault", "140.0"},
        {"output.voltage", "228.0"},
        {"ups.beeper.status", "enabled"},
        {"ups.firmware", "V2.1"},
        {"ups.load", "011"},
        {"ups.status", "OL"},
        {"ups.temperature", "25.0"},
    };
    EXPECT_EQ(served, expected);
}

// Every NUT client gets a runtime for this UPS once one is learned; none before.
TEST(NutVariables, LearnedRuntimeIsServedInSeconds) {
    monitoring::ReadingsSnapshot snapshot = mainsSnapshot(QDateTime());
    // Gives nullopt when the variable is not in the list, which keeps "not served" apart from an
    // empty value.
    const auto runtimeOf = [](const monitoring::ReadingsSnapshot& served) {
        std::optional<std::string> runtime;
        for (const auto& variable : nut::NutVariables(served, false)) {
            if (variable.Name == QStringLiteral("battery.runtime")) {
                runtime = variable.Value.toStdString();
            }
        }
        return runtime;
    };
    // The low limit alone must not bring a runtime with it: the first check has the limit set and
    // still expects none.
    snapshot.RuntimeLowSeconds = 300;
    EXPECT_EQ(runtimeOf(snapshot), std::nullopt);
    snapshot.RuntimeSeconds = 1380;
    EXPECT_EQ(runtimeOf(snapshot), "1380");
    std::vector<std::string> names;
    for (const auto& variable : nut::NutVariables(snapshot, false)) {
        names.push_back(variable.Name.toStdString());
        if (variable.Name == QStringLiteral("battery.runtime.low")) {
            EXPECT_EQ(variable.Value, QStringLiteral("300")) << "Min Runtime in seconds";
        }
    }
    // The check of the value in the loop runs only if the variable turns up, so without this line
    // a missing battery.runtime.low would pass unnoticed.
    EXPECT_NE(std::find(names.begin(), names.end(), "battery.runtime.low"), names.end());
}

TEST(NutVariables, ReadingsNeverSentAreLeftOut) {
    monitoring::ReadingsSnapshot snapshot; // nothing read yet: empty texts, "..." for the charge
    snapshot.Readings.BatteryCharge = QStringLiteral("...");
    snapshot.Readings.InputVoltage = QStringLiteral("22,5");
    std::vector<std::string> names;
    for (const auto& variable : nut::NutVariables(snapshot, false)) {
        names.push_back(variable.Name.toStdString());
        if (variable.Name == QStringLiteral("input.voltage")) {
            EXPECT_EQ(variable.Value.toStdString(), "22.5"); // NUT numbers use the dot
        }
    }
    // The order counts here, and it is that of the names. The status and the beeper are served
    // even though nothing was read, as they come from the flags, which always have a value; the
    // texts that are empty or "..." are dropped.
    EXPECT_EQ(names, (std::vector<std::string>{"device.type", "driver.name", "input.voltage",
                                               "ups.beeper.status", "ups.status"}));
}

// Gives each test a store, a clock and a NutUps with a login configured. Tests move the clock or
// publish another snapshot, and the sessions they open on ups_ see the change at their next
// request.
class NutSessionTest : public ::testing::Test {
protected:
    // The interval is handed over as a function, so a test that changes pollingInterval_ later is
    // heeded without configuring ups_ again.
    NutSessionTest() : ups_(store_, clock_, [this] { return pollingInterval_; }) {
        // The reading is 2 s old at the start, which the ages worked out in the tests below
        // include.
        store_.Publish(mainsSnapshot(clock_.time.addSecs(-2)));
        nut::NutUpsSettings settings;
        settings.User = QStringLiteral("monuser");
        // The blank in the password is there on purpose: it makes quoted and unquoted PASSWORD
        // lines take different ways to the same text.
        settings.Password = QStringLiteral("s3cret pass");
        ups_.Configure(settings);
    }

    // Members are built in this order and destroyed in reverse. ups_ is given the store, the clock
    // and the interval, so it must stay behind them.
    monitoring::SnapshotStore store_;
    SettableClock clock_;
    std::chrono::milliseconds pollingInterval_{3000};
    NutUps ups_;
};

TEST_F(NutSessionTest, ReadSideAnswersAndRefusals) {
    struct Case {
        const char* request;
        const char* reply;
    };
    // Command words and the UPS name are matched without regard to case, and the reply gives the
    // name in its own spelling. A request with too few words is an invalid argument, an unclosed
    // quote too, while an empty line gets no reply at all. LIST ENUM and LIST RANGE of a known
    // variable give an empty pair of brackets, not an error.
    const std::vector<Case> cases = {
        {"VER", "Zorvanta 9.9\n"},
        {"NETVER", "1.2\n"},
        {"LIST UPS", "BEGIN LIST UPS\nUPS zorvanta \"Acme Power Home 600\"\nEND LIST UPS\n"},
        {"GET VAR zorvanta ups.status", "VAR zorvanta ups.status \"OL\"\n"},
        {"get var ZORVANTA battery.charge", "VAR zorvanta battery.charge \"95.0\"\n"},
        {"GET VAR other ups.status", "ERR UNKNOWN-UPS\n"},
        {"GET VAR zorvanta ups.nothing", "ERR VAR-NOT-SUPPORTED\n"},
        {"GET VAR zorvanta", "ERR INVALID-ARGUMENT\n"},
        {"GET UPSDESC zorvanta", "UPSDESC zorvanta \"Acme Power Home 600\"\n"},
        {"GET NUMLOGINS zorvanta", "NUMLOGINS zorvanta 0\n"},
        {"GET NUMLOGINS other", "ERR UNKNOWN-UPS\n"},
        {"GET SOMETHING zorvanta", "ERR INVALID-ARGUMENT\n"},
        {"GET TYPE zorvanta input.voltage", "TYPE zorvanta input.voltage NUMBER\n"},
        {"GET TYPE zorvanta ups.status", "TYPE zorvanta ups.status STRING:20\n"},
        {"GET TYPE zorvanta device.mfr", "TYPE zorvanta device.mfr STRING:15\n"},
        {"GET TYPE zorvanta ups.nothing", "ERR VAR-NOT-SUPPORTED\n"},
        {"GET TYPE other ups.status", "ERR UNKNOWN-UPS\n"},
        {"GET TYPE zorvanta", "ERR INVALID-ARGUMENT\n"},
        {"GET DESC zorvanta ups.status", "DESC zorvanta ups.status \"Unavailable\"\n"},
        {"get desc zorvanta battery.charge", "DESC zorvanta battery.charge \"Unavailable\"\n"},
        {"GET DESC zorvanta ups.nothing", "ERR VAR-NOT-SUPPORTED\n"},
        {"GET CMDDESC zorvanta load.off", "ERR CMD-NOT-SUPPORTED\n"},
        {"GET CMDDESC other load.off", "ERR UNKNOWN-UPS\n"},
        {"LIST ENUM zorvanta ups.status",
         "BEGIN LIST ENUM zorvanta ups.status\nEND LIST ENUM zorvanta ups.status\n"},
        {"LIST RANGE zorvanta input.voltage",
         "BEGIN LIST RANGE zorvanta input.voltage\nEND LIST RANGE zorvanta input.voltage\n"},
        {"LIST ENUM zorvanta ups.nothing", "ERR VAR-NOT-SUPPORTED\n"},
        {"LIST RANGE other input.voltage", "ERR UNKNOWN-UPS\n"},
        {"LIST ENUM zorvanta", "ERR INVALID-ARGUMENT\n"},
        {"LIST CMD zorvanta", "BEGIN LIST CMD zorvanta\nEND LIST CMD zorvanta\n"},
        {"LIST RW zorvanta", "BEGIN LIST RW zorvanta\nEND LIST RW zorvanta\n"},
        {"LIST VAR other", "ERR UNKNOWN-UPS\n"},
        {"LIST CLIENT zorvanta", "ERR ACCESS-DENIED\n"},
        {"SET VAR zorvanta ups.delay.shutdown 20", "ERR ACCESS-DENIED\n"},
        {"INSTCMD zorvanta load.off", "ERR ACCESS-DENIED\n"},
        {"FSD zorvanta", "ERR ACCESS-DENIED\n"},
        {"STARTTLS", "ERR FEATURE-NOT-CONFIGURED\n"},
        {"REBOOT now", "ERR UNKNOWN-COMMAND\n"},
        {"\x01\x02\xff garbage", "ERR UNKNOWN-COMMAND\n"},
        {"GET VAR \"zorvanta", "ERR INVALID-ARGUMENT\n"},
        {"", ""},
    };
    // One session takes all the requests in turn, so a refusal must neither end the conversation
    // nor change later replies. It sends no user name or password: reading needs no login, while
    // SET, INSTCMD, FSD and LIST CLIENT are denied.
    NutSession session(ups_, QStringLiteral("Zorvanta 9.9"));
    for (const Case& testCase : cases) {
        EXPECT_EQ(answer(session, testCase.request), testCase.reply) << testCase.request;
    }
    EXPECT_TRUE(answer(session, "HELP").starts_with("Commands: HELP"));
}

TEST_F(NutSessionTest, ListVarGivesEveryVariableBetweenItsBrackets) {
    NutSession session(ups_, QString());
    const std::string reply = answer(session, "LIST VAR zorvanta");
    // The first variable directly after the opening line shows that nothing comes between them.
    EXPECT_TRUE(reply.starts_with("BEGIN LIST VAR zorvanta\nVAR zorvanta battery.charge"));
    // The line breaks on both sides make the search match a complete line, quotes included.
    EXPECT_NE(reply.find("\nVAR zorvanta device.mfr \"Acme Power\"\n"), std::string::npos);
    EXPECT_NE(reply.find("\nVAR zorvanta ups.load \"011\"\n"), std::string::npos);
    EXPECT_TRUE(reply.ends_with("\nEND LIST VAR zorvanta\n"));
}

TEST_F(NutSessionTest, ReadingsGoStaleWhenNoPollSucceedsForAWhile) {
    NutSession session(ups_, QString());
    clock_.time = clock_.time.addSecs(12); // 14 s after the reading: still fresh
    EXPECT_EQ(answer(session, "GET VAR zorvanta ups.status"), "VAR zorvanta ups.status \"OL\"\n");
    // Now 16 s old. Three intervals of 3 s are just 9 s, so the lower bound of 15 s is the limit
    // that counts.
    clock_.time = clock_.time.addSecs(2);
    EXPECT_EQ(answer(session, "GET VAR zorvanta ups.status"), "ERR DATA-STALE\n");
    for (const char* request :
         {"LIST VAR zorvanta", "GET TYPE zorvanta ups.status", "GET DESC zorvanta ups.status",
          "GET CMDDESC zorvanta load.off", "LIST ENUM zorvanta ups.status",
          "LIST RANGE zorvanta input.voltage"}) {
        EXPECT_EQ(answer(session, request), "ERR DATA-STALE\n") << request;
    }
    // The number of logins is the server's own knowledge and does not age with the readings.
    EXPECT_EQ(answer(session, "GET NUMLOGINS zorvanta"), "NUMLOGINS zorvanta 0\n");

    // Failed polls keep what the window shows until the last good poll is too old.
    store_.Publish(mainsSnapshot(clock_.time));
    // Published straight after the good snapshot, with no request between them, so the time of the
    // good poll must have been kept by then and not be looked up when a client asks.
    auto failed = mainsSnapshot(clock_.time.addSecs(5));
    failed.LastPollSucceeded = false;
    store_.Publish(failed);
    clock_.time = clock_.time.addSecs(10);
    EXPECT_EQ(answer(session, "GET VAR zorvanta ups.status"), "VAR zorvanta ups.status \"OL\"\n");
    // 16 s after the good poll but 11 s after the failed one. Were the failed poll's time counted,
    // the status would still be fresh here.
    clock_.time = clock_.time.addSecs(6);
    EXPECT_EQ(answer(session, "GET VAR zorvanta ups.status"), "ERR DATA-STALE\n");

    // A NutUps of its own, without the past of ups_. With an empty snapshot it has to call the
    // data stale instead of serving a status made from flags nobody sent.
    NutUps neverPolled(store_, clock_, [] { return std::chrono::milliseconds(3000); });
    store_.Publish(monitoring::ReadingsSnapshot{});
    NutSession other(neverPolled, QString());
    EXPECT_EQ(answer(other, "GET VAR zorvanta ups.status"), "ERR DATA-STALE\n");
}

// Three refresh intervals, at least 15 s, as the interval is at the moment of the request.
TEST_F(NutSessionTest, TheStaleLimitFollowsTheRefreshInterval) {
    NutSession session(ups_, QString());
    struct Case {
        int refreshSeconds;
        int readingAgeSeconds;
        bool fresh;
    };
    // The limit itself is still fresh: 15 s for an interval of 3 s or 1 s, 90 s for 30 s and 180 s
    // for 60 s; one second more is stale.
    const std::vector<Case> cases = {
        {3, 15, true},   {3, 16, false}, {30, 16, true}, {30, 90, true},
        {30, 91, false}, {1, 15, true},  {1, 16, false}, {60, 180, true},
    };
    for (const Case& testCase : cases) {
        // The clock stands still and the reading is dated back instead. Some cases publish an
        // older reading than the case before, 16 s after 15 s for one, so the age must be that of
        // the latest snapshot and not of the newest time ever seen.
        store_.Publish(mainsSnapshot(clock_.time.addSecs(-testCase.readingAgeSeconds)));
        pollingInterval_ = std::chrono::seconds(testCase.refreshSeconds);
        EXPECT_EQ(answer(session, "GET VAR zorvanta ups.status"),
                  testCase.fresh ? "VAR zorvanta ups.status \"OL\"\n" : "ERR DATA-STALE\n")
            << testCase.refreshSeconds << " s refresh, " << testCase.readingAgeSeconds << " s old";
    }
}

TEST_F(NutSessionTest, LoginNeedsTheOneUserAndPassword) {
    struct Case {
        std::vector<const char*> requests; // the last one's reply is checked
        const char* lastReply;
        int logins;
    };
    // LOGIN names what is missing, user before password, but PRIMARY and its older form MASTER
    // just deny access. They check the same pair without counting a login, hence 0. A wrong UPS
    // name is told even after the right pair, and a second LOGIN in one session is refused and not
    // counted again.
    const std::vector<Case> cases = {
        {{"USERNAME monuser", "PASSWORD \"s3cret pass\"", "LOGIN zorvanta"}, "OK\n", 1},
        {{"USERNAME monuser", "PASSWORD s3cret", "LOGIN zorvanta"}, "ERR ACCESS-DENIED\n", 0},
        {{"USERNAME other", "PASSWORD \"s3cret pass\"", "LOGIN zorvanta"},
         "ERR ACCESS-DENIED\n",
         0},
        {{"USERNAME monuser", "PASSWORD \"s3cret pass\"", "LOGIN other"}, "ERR UNKNOWN-UPS\n", 0},
        {{"LOGIN zorvanta"}, "ERR USERNAME-REQUIRED\n", 0},
        {{"USERNAME monuser", "LOGIN zorvanta"}, "ERR PASSWORD-REQUIRED\n", 0},
        {{"USERNAME monuser", "USERNAME again"}, "ERR ALREADY-SET-USERNAME\n", 0},
        {{"PASSWORD one", "PASSWORD two"}, "ERR ALREADY-SET-PASSWORD\n", 0},
        {{"PASSWORD \"\""}, "ERR INVALID-PASSWORD\n", 0},
        // upsmon does not quote: the words after PASSWORD are the password
        {{"USERNAME monuser", "PASSWORD s3cret pass", "LOGIN zorvanta"}, "OK\n", 1},
        {{"USERNAME monuser", "PASSWORD \"s3cret pass\"", "LOGIN zorvanta", "LOGIN zorvanta"},
         "ERR ALREADY-LOGGED-IN\n",
         1},
        {{"USERNAME monuser", "PASSWORD \"s3cret pass\"", "PRIMARY zorvanta"}, "OK\n", 0},
        {{"USERNAME monuser", "PASSWORD \"s3cret pass\"", "MASTER zorvanta"}, "OK\n", 0},
        {{"USERNAME monuser", "PASSWORD wrong", "MASTER zorvanta"}, "ERR ACCESS-DENIED\n", 0},
        {{"PRIMARY zorvanta"}, "ERR ACCESS-DENIED\n", 0},
    };
    for (const Case& testCase : cases) {
        {
            // The session lives in a block of its own, so that its destructor has run before the
            // count is checked for 0 below.
            NutSession session(ups_, QString());
            std::string reply;
            for (const char* request : testCase.requests) {
                reply = answer(session, request);
            }
            EXPECT_EQ(reply, testCase.lastReply) << testCase.requests.back();
            // Checked while the session is still open; once it ends, the count is 0 in any case.
            EXPECT_EQ(ups_.Logins(), testCase.logins) << testCase.requests.back();
        }
        EXPECT_EQ(ups_.Logins(), 0) << "a session that ends logs its system out";
    }
}

TEST_F(NutSessionTest, AnUndecryptablePasswordAdmitsNobodyAndLoginsSayWhatTheyChecked) {
    NutSession guess(ups_, QString());
    // A user name by itself tests nothing. The PASSWORD line is marked as part of a login check,
    // but its answer does not yet say whether the password fits; the verdict comes with LOGIN,
    // where LoginRefused is set.
    EXPECT_FALSE(guess.Answer("USERNAME monuser").ChecksLogin);
    const nut::NutAnswer password = guess.Answer("PASSWORD wrong");
    EXPECT_TRUE(password.ChecksLogin);
    EXPECT_FALSE(password.LoginRefused);
    const nut::NutAnswer refused = guess.Answer("LOGIN zorvanta");
    EXPECT_TRUE(refused.ChecksLogin);
    EXPECT_TRUE(refused.LoginRefused);

    // Starts from the working login, so in the first round the client sends exactly the stored
    // password and the flag alone has to refuse it. In the second round the stored password is
    // empty.
    nut::NutUpsSettings settings = ups_.Settings();
    settings.PasswordUndecryptable = true;
    // The braces hold copies of both texts, so assigning to settings.Password in the loop does not
    // change what is still to come.
    for (const QString& stored : {settings.Password, QString()}) {
        settings.Password = stored;
        ups_.Configure(settings);
        for (const char* login : {"LOGIN zorvanta", "PRIMARY zorvanta"}) {
            NutSession session(ups_, QString());
            answer(session, "USERNAME monuser");
            answer(session, "PASSWORD \"s3cret pass\"");
            EXPECT_EQ(answer(session, login), "ERR ACCESS-DENIED\n") << login;
        }
    }
    EXPECT_EQ(ups_.Logins(), 0);
}

// The password is the whole rest of the PASSWORD line: upsmon sends it as it stands, other
// clients quote it.
TEST_F(NutSessionTest, PasswordsWithBlanksQuotesAndBackslashes) {
    struct Case {
        const char* configured;
        const char* request;
        const char* reply;
    };
    // The same password is accepted quoted and unquoted, and blanks count one by one: "pass  word"
    // with two blanks is not matched by "pass word". In "PASSWORD  lead" the first blank separates
    // and the second belongs to the password.
    const std::vector<Case> cases = {
        {"pass  word", "PASSWORD pass  word", "OK\n"},
        {"pass  word", "PASSWORD \"pass  word\"", "OK\n"},
        {"pass  word", "PASSWORD pass word", "ERR ACCESS-DENIED\n"},
        {" lead", "PASSWORD  lead", "OK\n"},
        {"trail ", "PASSWORD trail ", "OK\n"},
        {"#hash", "PASSWORD #hash", "OK\n"},
        {"say \"hi\"", "PASSWORD \"say \\\"hi\\\"\"", "OK\n"},
        {"back\\slash", "PASSWORD back\\\\slash", "OK\n"},
        // What upsmon sends for this password: why the NUT page warns about it.
        {"back\\slash", "PASSWORD back\\slash", "ERR ACCESS-DENIED\n"},
    };
    for (const Case& testCase : cases) {
        nut::NutUpsSettings settings;
        settings.User = QStringLiteral("monuser");
        settings.Password = QString::fromUtf8(testCase.configured);
        // Configured before the session opens, and replacing the login of the case before, so each
        // case knows a single password.
        ups_.Configure(settings);
        NutSession session(ups_, QString());
        EXPECT_EQ(answer(session, "USERNAME monuser"), "OK\n");
        // OK means that the line was understood, not that the password is right. The cases that
        // end in ACCESS-DENIED get it here too.
        EXPECT_EQ(answer(session, testCase.request), "OK\n") << testCase.request;
        EXPECT_EQ(answer(session, "LOGIN zorvanta"), testCase.reply) << testCase.request;
    }
}

// Lines may arrive in any pieces; a CR before the LF is dropped; a line longer than the limit
// ends the conversation at once, as does LOGOUT once its reply is out.
TEST_F(NutSessionTest, ConversationCutsTheStreamIntoLinesWithinTheLimit) {
    using Next = nut::NutConversation::Next;
    // Puts the replies and the next step into one pair, so that each check covers both: a reply
    // sent although the connection is to be closed would show up.
    const auto receive = [](nut::NutConversation& conversation, const std::string& bytes) {
        const auto output = conversation.Receive(QByteArray::fromStdString(bytes));
        return std::pair{output.Replies.toStdString(), output.Then};
    };
    nut::NutConversation pieces(ups_, QStringLiteral("Zorvanta 9.9"), 32);
    // The first line is complete and answered with its CR dropped. NET has no line end yet and is
    // kept until the pieces below make it NETVER.
    EXPECT_EQ(receive(pieces, "VER\r\nNET"),
              std::pair(std::string("Zorvanta 9.9\n"), Next::Continue));
    EXPECT_EQ(receive(pieces, "VER"), std::pair(std::string(), Next::Continue));
    // The first LF completes NETVER; the second ends an empty line, which gets no reply and does
    // not end the conversation.
    EXPECT_EQ(receive(pieces, "\n\n"), std::pair(std::string("1.2\n"), Next::Continue));
    // "GET VAR zorvanta " has 17 characters, and 15 more make exactly the limit of 32.
    const std::string longest = "GET VAR zorvanta " + std::string(15, 'x'); // 32 characters
    // 33 bytes are waiting now, one over the limit, but the last is a CR that does not count once
    // the LF follows. Closing here would refuse a line of allowed length just because it was cut
    // at this place.
    EXPECT_EQ(receive(pieces, longest + "\r"), std::pair(std::string(), Next::Continue));
    EXPECT_EQ(receive(pieces, "\n"),
              std::pair(std::string("ERR VAR-NOT-SUPPORTED\n"), Next::Continue));
    // 33 characters before the LF are one too many. The VER behind it in the same piece is not
    // answered any more.
    EXPECT_EQ(receive(pieces, longest + "x\nVER\n"), std::pair(std::string(), Next::CloseNow));
    // Closed stays closed: a valid line that comes later does not revive the conversation.
    EXPECT_EQ(receive(pieces, "VER\n"), std::pair(std::string(), Next::CloseNow));

    nut::NutConversation unended(ups_, QString(), 32);
    // One byte over the limit is still waited on, since no line end has come; the next byte
    // closes. So a client that sends no LF at all cannot make the buffer grow beyond that.
    EXPECT_EQ(receive(unended, longest + "x"), std::pair(std::string(), Next::Continue));
    EXPECT_EQ(receive(unended, "x"), std::pair(std::string(), Next::CloseNow));

    nut::NutConversation loggingOut(ups_, QString(), 32);
    // All lines come in one piece, and the replies up to the goodbye are joined in order. What
    // follows LOGOUT is dropped, and the close waits until the goodbye is sent.
    EXPECT_EQ(receive(loggingOut, "USERNAME monuser\nPASSWORD s3cret pass\nLOGIN zorvanta\n"
                                  "LOGOUT\nVER\n"),
              std::pair(std::string("OK\nOK\nOK\nOK Goodbye\n"), Next::CloseAfterSending));
    // The conversation object still exists, so it is LOGOUT and not the destructor that has given
    // the login back.
    EXPECT_EQ(ups_.Logins(), 0);
    EXPECT_EQ(receive(loggingOut, "VER\n"), std::pair(std::string(), Next::CloseNow));
}

TEST_F(NutSessionTest, LoginsAreCountedAcrossSessionsUntilLogout) {
    std::vector<int> changes;
    // Declared after changes and used by sessions declared after both: second is still logged in
    // when the test ends, and the list has to outlive it.
    ups_.LoginsChanged = [&changes](int count) {
        changes.push_back(count);
    };
    NutSession first(ups_, QString());
    NutSession second(ups_, QString());
    for (NutSession* session : {&first, &second}) {
        answer(*session, "USERNAME monuser");
        answer(*session, "PASSWORD \"s3cret pass\"");
        EXPECT_EQ(answer(*session, "LOGIN zorvanta"), "OK\n");
    }
    // Either session sees both logins, as the count is kept in ups_ and not in the session.
    EXPECT_EQ(answer(first, "GET NUMLOGINS zorvanta"), "NUMLOGINS zorvanta 2\n");

    const nut::NutAnswer goodbye = first.Answer("LOGOUT");
    EXPECT_EQ(goodbye.Text.toStdString(), "OK Goodbye\n");
    EXPECT_TRUE(goodbye.CloseAfter);
    EXPECT_FALSE(first.LoggedIn());
    EXPECT_EQ(answer(second, "GET NUMLOGINS zorvanta"), "NUMLOGINS zorvanta 1\n");
    // Each change is told with the new count. It is checked while second is still logged in, so no
    // 0 has been added yet.
    EXPECT_EQ(changes, (std::vector<int>{1, 2, 1}));
}

TEST_F(NutSessionTest, NobodyLogsInWithoutAConfiguredPassword) {
    nut::NutUpsSettings settings;
    // An empty password in the settings means that no login is possible, not that one without a
    // password is. A client could not match it anyway, as an empty PASSWORD is refused.
    settings.User = QStringLiteral("monuser"); // password left empty
    ups_.Configure(settings);
    NutSession session(ups_, QString());
    answer(session, "USERNAME monuser");
    answer(session, "PASSWORD anything");
    EXPECT_EQ(answer(session, "LOGIN zorvanta"), "ERR ACCESS-DENIED\n");
}

TEST_F(NutSessionTest, ForcedShutdownShowsInTheStatusUntilCleared) {
    NutSession session(ups_, QString());
    // Set on ups_ and not in the snapshot, so it shows at the next request without a new poll, in
    // front of the state the UPS itself reports. Clearing it brings back the plain OL from the
    // same snapshot.
    ups_.SetForcedShutdown();
    EXPECT_EQ(answer(session, "GET VAR zorvanta ups.status"),
              "VAR zorvanta ups.status \"FSD OL\"\n");
    ups_.ClearForcedShutdown();
    EXPECT_EQ(answer(session, "GET VAR zorvanta ups.status"), "VAR zorvanta ups.status \"OL\"\n");
}

} // namespace
