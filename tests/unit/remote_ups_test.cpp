/*
 * Tests the link to a remote NUT server from the bytes up: cutting replies into lines, quoting
 * requests, reading variable lists, holding the conversation, turning variables into status
 * fields, and reconnecting. ScriptedChannel stands at the lowest level and answers requests from a
 * queue, which lets NutClient be tested without a socket. ScriptedConnector hands such channels to
 * RemoteUpsLink, one script per connection, and keeps a transcript across all of them. Time comes
 * from a settable clock, so the growing waits between tries are checked by moving the clock. A
 * script must hold its replies in the order in which the client asks for them.
 */
#include "Fakes.h"
#include "NutClient.h"
#include "NutClientProtocol.h"
#include "NutReadings.h"
#include "ReconnectBackoff.h"
#include "RemoteUpsLink.h"

#include <algorithm>
#include <deque>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// QString, which is the global one. Inside the unnamed namespace below it would not be found, and
// failed comparisons would not show the text in readable form.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

// The flag of a caller that never gives up.
const std::atomic<bool> kGoOn{false};

using namespace zorvanta::links;
using zorvanta::monitoring::RemoteStatus;
using zorvanta::monitoring::StatusFlag;

// A server's side of a conversation: answers each request with the next of its scripted
// replies (several lines at once where a script line holds them). Once the script runs out
// it falls silent, as a server that never answers does.
// Its TLS upgrade succeeds unless tlsFailure holds what went wrong.
class ScriptedChannel final : public NutLineChannel {
public:
    // The transcript is not owned and may be null. When given, it must outlive the channel, which
    // appends to it on every successful send.
    explicit ScriptedChannel(std::deque<QByteArray> replies, QByteArray* transcript = nullptr)
        : replies_(std::move(replies)), transcript_(transcript) {}

    // The script answers at once: no time limit to start.
    void BeginRequest() override {}
    // Bytes are recorded only while the channel works, so sent and the transcript hold just what a
    // real peer would have received.
    bool Send(QByteArrayView bytes) override {
        if (broken_) {
            return false;
        }
        sent.append(bytes.toByteArray());
        if (transcript_ != nullptr) {
            transcript_->append(bytes.toByteArray());
        }
        return true;
    }
    // No value means success. A failure also breaks the channel, so nothing can be sent or read in
    // clear after a failed upgrade.
    std::optional<QString> UpgradeToTls(const QString& host,
                                        const QString& certificateFile) override {
        upgradedFor = host + QLatin1Char('|') + certificateFile;
        if (tlsFailure) {
            broken_ = true;
        }
        return tlsFailure;
    }
    // Running out of replies breaks the channel for good: later reads return nothing and later
    // sends fail, as after a real timeout.
    std::optional<QByteArray> ReadLine() override {
        if (!broken_ && !replies_.empty()) {
            QByteArray line = replies_.front();
            replies_.pop_front();
            return line;
        }
        broken_ = true;
        return std::nullopt;
    }
    // The text is the same whatever broke the channel. Tests of a silent server compare against
    // it, while a TLS failure is reported through the result of UpgradeToTls.
    QString FailureText() const override {
        return QStringLiteral("the server did not answer in time");
    }

    QByteArray sent;
    // Set this before the conversation starts; it is looked at when the upgrade is asked for.
    std::optional<QString> tlsFailure;
    QString upgradedFor; // host|certificate file of the TLS upgrade, if there was one

private:
    std::deque<QByteArray> replies_;
    QByteArray* transcript_;
    bool broken_ = false;
};

// An empty list gives a channel that is silent from the first request on.
std::deque<QByteArray> lines(std::initializer_list<const char*> texts) {
    std::deque<QByteArray> all;
    for (const char* text : texts) {
        all.emplace_back(text);
    }
    return all;
}

// The settings of the UPS "ups" on the server "nas".
RemoteUpsSettings nasSettings(const QString& user = {}, const QString& password = {}) {
    // The TLS fields keep their defaults here; the STARTTLS test sets them for each case.
    RemoteUpsSettings settings;
    settings.Host = QStringLiteral("nas");
    settings.UpsName = QStringLiteral("ups");
    settings.User = user;
    settings.Password = password;
    return settings;
}

// --- Lines ---

TEST(ReplyLineReaderTest, CutsLinesAndRefusesOverlongOnesAndNuls) {
    ReplyLineReader reader;
    // The second line arrives in two pieces, cut inside ACCESS, and must come out whole. Both CR
    // LF and a bare LF end a line. The last LF yields an empty line, which is not the same as
    // std::nullopt for no line at all.
    ASSERT_TRUE(reader.Receive("OK\r\nERR ACC"));
    ASSERT_TRUE(reader.Receive("ESS-DENIED\n\n"));
    EXPECT_EQ(reader.NextLine(), QByteArray("OK"));
    EXPECT_EQ(reader.NextLine(), QByteArray("ERR ACCESS-DENIED"));
    EXPECT_EQ(reader.NextLine(), QByteArray());
    EXPECT_EQ(reader.NextLine(), std::nullopt);

    // Line ends do not count towards the limit, so the first row passes with two bytes more than
    // the limit. The row over the limit has two extra bytes and no line end, because a single
    // extra byte could still be the CR of a full line. The NUL row needs an explicit length, as a
    // plain C string would end at the NUL; 13 bytes reach up to the closing quote, so the refusal
    // comes before a line end.
    const struct {
        const char* name;
        QByteArray bytes;
        LineFault fault;
    } cases[] = {
        {"a line at the limit", QByteArray(kMaxReplyLineLength, 'x') + "\r\n", LineFault::None},
        {"one byte over the limit", QByteArray(kMaxReplyLineLength + 2, 'x'), LineFault::Overlong},
        {"a megabyte without a line end", QByteArray(1 << 20, 'x'), LineFault::Overlong},
        {"a NUL", QByteArray("VAR ups a \"\0\"\n", 13), LineFault::HoldsNul},
        {"a NUL in a long line", QByteArray(100, 'x') + QByteArray(1, '\0'), LineFault::HoldsNul},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool accepted = c.fault == LineFault::None;
        ReplyLineReader fresh;
        EXPECT_EQ(fresh.Receive(c.bytes), accepted);
        EXPECT_EQ(fresh.Refused(), !accepted);
        EXPECT_EQ(fresh.Fault(), c.fault);
        if (!accepted) {
            // A refusal is final. Where the next line begins can no longer be known, so even a
            // well-formed line is turned away afterwards.
            EXPECT_FALSE(fresh.Receive("OK\n")) << "nothing is taken after a refusal";
            EXPECT_EQ(fresh.NextLine(), std::nullopt);
        }
    }
}

// Without the quotes the server would read "mon user" as two words. Names are quoted even where
// they hold no space, and each request ends in a single LF.
TEST(NutRequestTest, NamesAndSecretsAreQuotedSoTheyArriveWhole) {
    EXPECT_EQ(UsernameRequest(QStringLiteral("mon user")), QByteArray("USERNAME \"mon user\"\n"));
    // A quote and a backslash each get a backslash in front: the five characters p"w\d travel as
    // p\"w\\d between the outer quotes. If they were left as they are, the quote would end the
    // password early.
    EXPECT_EQ(PasswordRequest(QStringLiteral("p\"w\\d")), QByteArray("PASSWORD \"p\\\"w\\\\d\"\n"));
    EXPECT_EQ(LoginRequest(QStringLiteral("ups")), QByteArray("LOGIN \"ups\"\n"));
    EXPECT_EQ(ListVariablesRequest(QStringLiteral("ups")), QByteArray("LIST VAR \"ups\"\n"));
    EXPECT_EQ(InstantCommandRequest(QStringLiteral("ups"), QStringLiteral("beeper.toggle")),
              QByteArray("INSTCMD \"ups\" \"beeper.toggle\"\n"));
}

TEST(NutReplyTest, SimpleRepliesAndErrorsInWords) {
    EXPECT_EQ(ReadSimpleReply("OK"), SimpleReply(Accepted{}));
    // Further words after OK do not matter; only the first word decides.
    EXPECT_EQ(ReadSimpleReply("OK TRACKING 1234"), SimpleReply(Accepted{}));
    EXPECT_EQ(ReadSimpleReply("ERR ACCESS-DENIED"),
              SimpleReply(ServerError{QStringLiteral("ACCESS-DENIED")}));
    // A bare ERR is no reply because it names no error. The open quote and the lower-case "okay"
    // show that the first word must be well formed and match exactly.
    for (const char* garbage : {"", "ERR", "HELLO", "\"OK", "okay"}) {
        EXPECT_EQ(ReadSimpleReply(garbage), SimpleReply(NotAReply{})) << garbage;
    }
    EXPECT_EQ(ServerErrorText({QStringLiteral("UNKNOWN-UPS")}),
              QStringLiteral("the server knows no UPS of that name"));
    EXPECT_EQ(ServerErrorText({QStringLiteral("DATA-STALE")}),
              QStringLiteral("the server's UPS does not answer: its data is stale"));
    // A code without wording of its own is passed on as it came, so an error from a newer server
    // still reaches the user.
    EXPECT_EQ(ServerErrorText({QStringLiteral("NEW-ERROR")}),
              QStringLiteral("the server answered NEW-ERROR"));
}

TEST(VariableListReaderTest, ReadsAWholeListAndRefusesAnythingElse) {
    VariableListReader reader(QStringLiteral("ups"));
    for (const char* line : {"BEGIN LIST VAR ups", "VAR ups ups.status \"OL\"",
                             "VAR ups device.model \"Smart 1500\"", "END LIST VAR ups"}) {
        reader.Take(line);
    }
    EXPECT_EQ(reader.Current(), VariableListReader::State::Complete);
    EXPECT_EQ(reader.Variables(),
              (NutVariableMap{{QStringLiteral("device.model"), QStringLiteral("Smart 1500")},
                              {QStringLiteral("ups.status"), QStringLiteral("OL")}}));

    // An ERR is a proper refusal only in place of the list. Once BEGIN has been read, the same
    // kind of line breaks the list, as does a list that belongs to another UPS.
    const struct {
        const char* name;
        std::initializer_list<const char*> lines;
        VariableListReader::State state;
    } cases[] = {
        {"an error first", {"ERR UNKNOWN-UPS"}, VariableListReader::State::Refused},
        {"another UPS's list", {"BEGIN LIST VAR other"}, VariableListReader::State::Broken},
        {"garbage", {"BEGIN LIST VAR ups", "\x01\x02 zzz"}, VariableListReader::State::Broken},
        {"an open quote",
         {"BEGIN LIST VAR ups", "VAR ups a \"b"},
         VariableListReader::State::Broken},
        {"an error inside",
         {"BEGIN LIST VAR ups", "ERR DATA-STALE"},
         VariableListReader::State::Broken},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VariableListReader fresh(QStringLiteral("ups"));
        for (const char* line : c.lines) {
            fresh.Take(line);
        }
        EXPECT_EQ(fresh.Current(), c.state);
    }

    VariableListReader flood(QStringLiteral("ups"));
    flood.Take("BEGIN LIST VAR ups");
    // The loop runs to kMaxListedVariables inclusive and so offers one distinct name more than
    // allowed, which bounds the memory a server can make the reader use.
    for (std::size_t index = 0; index <= kMaxListedVariables; ++index) {
        flood.Take(QByteArray("VAR ups v") + QByteArray::number(static_cast<qulonglong>(index)) +
                   " \"1\"");
    }
    EXPECT_EQ(flood.Current(), VariableListReader::State::Broken);

    // The same variable over and over, as a broken server may repeat itself: the list ends.
    VariableListReader repeating(QStringLiteral("ups"));
    repeating.Take("BEGIN LIST VAR ups");
    // Counts the accepted lines, starting at 1 for BEGIN. Repeats add no new name, so the limit on
    // variables would never stop this list and a limit on lines has to. The line that breaks the
    // list is not counted, which is why the count ends at exactly kMaxListLines.
    std::size_t taken = 1;
    while (repeating.Take("VAR ups ups.status \"OL\"") == VariableListReader::State::Reading) {
        // Ends the test with a failure if the reader goes on accepting, instead of looping for
        // ever.
        ASSERT_LE(++taken, kMaxListLines);
    }
    EXPECT_EQ(repeating.Current(), VariableListReader::State::Broken);
    EXPECT_EQ(taken, kMaxListLines);
}

// --- Conversations ---

TEST(NutClientTest, LogsInAsASecondaryAndStopsAtTheFirstRefusal) {
    const RemoteUpsSettings settings =
        nasSettings(QStringLiteral("monuser"), QStringLiteral("secret"));
    // One OK answers each of the three requests, and no value in return means success. The
    // requests have to go out in this order: user, password, then the UPS to log in to.
    ScriptedChannel accepting(lines({"OK", "OK", "OK"}));
    EXPECT_EQ(NutClient(accepting).LogIn(settings), std::nullopt);
    EXPECT_EQ(accepting.sent,
              QByteArray("USERNAME \"monuser\"\nPASSWORD \"secret\"\nLOGIN \"ups\"\n"));

    // The refusal answers PASSWORD, so LOGIN must not follow. The false in the failure says that
    // the connection itself still works and can be used for further requests.
    ScriptedChannel refusing(lines({"OK", "ERR ACCESS-DENIED"}));
    EXPECT_EQ(NutClient(refusing).LogIn(settings),
              (NutFailure{false, ServerErrorText({QStringLiteral("ACCESS-DENIED")})}));
    EXPECT_FALSE(refusing.sent.contains("LOGIN"));

    // Silence, unlike a refusal, marks the connection as broken, so the same failure type tells
    // the caller whether to reconnect.
    ScriptedChannel silent(lines({}));
    EXPECT_EQ(NutClient(silent).LogIn(settings),
              (NutFailure{true, QStringLiteral("the server did not answer in time")}));

    // Without a user there is nothing to log in with. The call succeeds without sending a byte,
    // which the empty script proves: any request would have met silence.
    ScriptedChannel anonymous(lines({}));
    RemoteUpsSettings withoutUser = settings;
    withoutUser.User.clear();
    EXPECT_EQ(NutClient(anonymous).LogIn(withoutUser), std::nullopt);
    EXPECT_TRUE(anonymous.sent.isEmpty());
}

TEST(NutClientTest, ListsVariablesAndSendsCommands) {
    // One script serves four calls: the first three lines answer the listing, and the remaining
    // three answer one command each.
    ScriptedChannel channel(
        lines({"BEGIN LIST VAR ups", "VAR ups ups.status \"OB LB\"", "END LIST VAR ups", "OK",
               "ERR CMD-NOT-SUPPORTED", "HTTP/1.1 400 Bad Request"}));
    NutClient client(channel);
    NutVariableMap variables;
    EXPECT_EQ(client.ListVariables(QStringLiteral("ups"), variables), std::nullopt);
    EXPECT_EQ(variables.at(QStringLiteral("ups.status")), QStringLiteral("OB LB"));
    EXPECT_EQ(client.InstantCommand(QStringLiteral("ups"), QStringLiteral("beeper.toggle")),
              std::nullopt);
    EXPECT_EQ(
        client.InstantCommand(QStringLiteral("ups"), QStringLiteral("test.battery.start.deep")),
        (NutFailure{false, QStringLiteral("the UPS does not support that command")}));
    // The answer is the HTTP line. It is no NUT reply, so the connection counts as broken, whereas
    // the refused command before it left the connection usable.
    const auto notNut = client.InstantCommand(QStringLiteral("ups"), QStringLiteral("x"));
    ASSERT_TRUE(notNut.has_value());
    EXPECT_TRUE(notNut->ConnectionBroken);
}

TEST(NutClientTest, StartTlsEncryptsWhenOfferedAndGoesOnInClearOnlyWhenAllowed) {
    const QString untrusted =
        QStringLiteral("the server's certificate is not trusted: self-signed certificate");
    const QString certificate = QStringLiteral("/etc/nas.pem");
    // Whether going on in clear is allowed depends on two settings: TlsRequired and a given
    // certificate file each rule it out. That is why "not configured" succeeds without encryption
    // on its own but fails as soon as either is set, with a text that names the setting
    // responsible. A reply that is no NUT reply, or none at all, fails whatever the settings are.
    const struct {
        const char* name;
        std::deque<QByteArray> replies;
        bool tlsRequired;
        QString certificateFile;
        std::optional<QString> tlsFailure;
        std::optional<NutFailure> expected;
        bool encrypted;
        // Tells whether the upgrade was tried, not whether it worked. With a refused certificate
        // it is true while encrypted is false.
        bool upgraded;
    } cases[] = {
        {"offered", lines({"OK STARTTLS"}), false, {}, std::nullopt, std::nullopt, true, true},
        {"offered and required", lines({"OK STARTTLS"}), true, certificate, std::nullopt,
         std::nullopt, true, true},
        {"offered, certificate refused", lines({"OK STARTTLS"}), false, certificate, untrusted,
         NutFailure{true, untrusted}, false, true},
        {"not configured",
         lines({"ERR FEATURE-NOT-CONFIGURED"}),
         false,
         {},
         std::nullopt,
         std::nullopt,
         false,
         false},
        {"unknown to an old server",
         lines({"ERR UNKNOWN-COMMAND"}),
         false,
         {},
         std::nullopt,
         std::nullopt,
         false,
         false},
        {"not configured but required",
         lines({"ERR FEATURE-NOT-CONFIGURED"}),
         true,
         {},
         std::nullopt,
         NutFailure{true, QStringLiteral("TLS is required, and the server offers none (the "
                                         "server is not set up for that feature)")},
         false,
         false},
        {"not configured, a certificate given", lines({"ERR FEATURE-NOT-CONFIGURED"}), false,
         certificate, std::nullopt,
         NutFailure{true, QStringLiteral("a certificate is given, so TLS is required, and the "
                                         "server offers none (the server is not set up for "
                                         "that feature)")},
         false, false},
        {"unknown, a certificate given", lines({"ERR UNKNOWN-COMMAND"}), false, certificate,
         std::nullopt,
         NutFailure{true, QStringLiteral("a certificate is given, so TLS is required, and the "
                                         "server offers none (the server does not know the "
                                         "request)")},
         false, false},
        {"no NUT server",
         lines({"SSH-2.0-OpenSSH_9.2"}),
         false,
         {},
         std::nullopt,
         NutFailure{true, QStringLiteral("the peer is no NUT server: it answered something "
                                         "else")},
         false,
         false},
        {"silent",
         lines({}),
         false,
         {},
         std::nullopt,
         NutFailure{true, QStringLiteral("the server did not answer in time")},
         false,
         false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        RemoteUpsSettings settings =
            nasSettings(QStringLiteral("monuser"), QStringLiteral("secret"));
        settings.CertificateFile = each.certificateFile;
        settings.TlsRequired = each.tlsRequired;
        ScriptedChannel channel(each.replies);
        channel.tlsFailure = each.tlsFailure;
        // Starts from the opposite of the expected value, so StartTls has to write the result in
        // every case, failures included, for the check to pass.
        bool encrypted = !each.encrypted;
        EXPECT_EQ(NutClient(channel).StartTls(settings, encrypted), each.expected);
        EXPECT_EQ(encrypted, each.encrypted);
        // User and password are set, yet nothing but STARTTLS may go out at this stage, because
        // the line may still be in clear.
        EXPECT_EQ(channel.sent, QByteArray("STARTTLS\n"));
        EXPECT_EQ(channel.upgradedFor,
                  each.upgraded ? QStringLiteral("nas|") + each.certificateFile : QString());
    }
}

// --- The mapping of variables to status fields ---

TEST(NutReadingsTest, VariablesMapToTheFieldsOfAStatusReply) {
    const NutVariableMap full{
        {QStringLiteral("input.voltage"), QStringLiteral("231.0")},
        {QStringLiteral("input.voltage.fault"), QStringLiteral("140.0")},
        {QStringLiteral("output.voltage"), QStringLiteral("230.5")},
        {QStringLiteral("ups.load"), QStringLiteral("27")},
        {QStringLiteral("input.frequency"), QStringLiteral("49.9")},
        {QStringLiteral("battery.voltage"), QStringLiteral("27.2")},
        {QStringLiteral("ups.temperature"), QStringLiteral("31.0")},
        {QStringLiteral("battery.charge"), QStringLiteral("100")},
        {QStringLiteral("ups.status"), QStringLiteral("OL")},
    };
    // The seven readings follow the order of the fields in a serial status reply and keep the
    // server's text, so a load of "27" does not become "27.0". The charge is no such field and is
    // held apart as a number.
    const RemoteStatus status = ReadNutStatus(full);
    const std::array<const char*, 7> readings{"231.0", "140.0", "230.5", "27",
                                              "49.9",  "27.2",  "31.0"};
    for (std::size_t index = 0; index < readings.size(); ++index) {
        EXPECT_EQ(status.Readings[index], std::string(readings[index])) << "field " << index + 1;
    }
    EXPECT_EQ(status.BatteryCharge, 100.0L);

    // A missing fault voltage takes the input voltage. "n/a" is no number, so the battery voltage
    // at index 5 counts as absent, just like the variables that were not sent.
    const NutVariableMap sparse{{QStringLiteral("input.voltage"), QStringLiteral("229")},
                                {QStringLiteral("battery.voltage"), QStringLiteral("n/a")},
                                {QStringLiteral("ups.status"), QStringLiteral("OL")}};
    const RemoteStatus fewer = ReadNutStatus(sparse);
    EXPECT_EQ(fewer.Readings[0], std::string("229"));
    EXPECT_EQ(fewer.Readings[1], std::string("229")) << "fault voltage: the input voltage";
    for (const std::size_t absent : {2U, 3U, 4U, 5U, 6U}) {
        EXPECT_EQ(fewer.Readings[absent], std::nullopt) << "field " << absent + 1;
    }
    EXPECT_EQ(fewer.BatteryCharge, std::nullopt);
    // The presence of ups.status decides, since without it the flags could not be told from those
    // of a UPS in normal operation.
    EXPECT_TRUE(HasNutStatus(sparse));
    EXPECT_FALSE(HasNutStatus({{QStringLiteral("input.voltage"), QStringLiteral("229")}}));
}

// A value no UPS can report is no reading: it must reach neither the window nor the history
// nor /metrics, where 1e39 % would read as a charge ratio of 1e37 and 1e400 V as infinity.
TEST(NutReadingsTest, ValuesThatAreNoFiniteNumberInTheirRangeAreAbsent) {
    // The rows mark the edges: a charge from 0 to 100 is kept, a voltage of 999.9 is kept and 1000
    // is not, a load may exceed 100, and only the temperature may be negative. Text such as "inf"
    // and "nan" must be refused by name, because common number parsers accept it.
    const struct {
        const char* variable;
        const char* value;
        bool kept;
    } cases[] = {
        {"battery.charge", "1e39", false},   {"battery.charge", "100.5", false},
        {"battery.charge", "-1", false},     {"battery.charge", "0", true},
        {"battery.charge", "100", true},     {"input.voltage", "1e400", false},
        {"input.voltage", "inf", false},     {"input.voltage", "nan", false},
        {"input.voltage", "-230", false},    {"input.voltage", "999.9", true},
        {"input.voltage", "1000", false},    {"output.voltage", "1e400", false},
        {"battery.voltage", "27.2", true},   {"ups.load", "1e39", false},
        {"ups.load", "120", true},           {"input.frequency", "1e6", false},
        {"input.frequency", "50.0", true},   {"ups.temperature", "-5.5", true},
        {"ups.temperature", "-1e39", false}, {"input.voltage.fault", "1e39", false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(std::string(each.variable) + " = " + each.value);
        const NutVariableMap variables{
            {QStringLiteral("ups.status"), QStringLiteral("OL")},
            {QString::fromLatin1(each.variable), QString::fromLatin1(each.value)}};
        const RemoteStatus status = ReadNutStatus(variables);
        // The charge is not among the seven readings, so it needs a check of its own.
        if (std::string_view(each.variable) == "battery.charge") {
            EXPECT_EQ(status.BatteryCharge.has_value(), each.kept);
            continue;
        }
        // Looking for any reading is enough, as ups.status fills none and the row gives just one
        // other variable. It also covers input.voltage, which fills the fault voltage too.
        const bool anyReading =
            std::any_of(status.Readings.begin(), status.Readings.end(),
                        [](const auto& reading) { return reading.has_value(); });
        EXPECT_EQ(anyReading, each.kept);
    }
    // The nominal voltage obeys the same kind of limits, and zero is refused as well: no battery
    // has a nominal voltage of 0 V.
    const auto nominal = [](const char* value) {
        return ReadNutNominalBatteryVoltage(
            {{QStringLiteral("battery.voltage.nominal"), QString::fromLatin1(value)}});
    };
    EXPECT_EQ(nominal("24"), 24.0L);
    EXPECT_EQ(nominal("1e400"), std::nullopt);
    EXPECT_EQ(nominal("0"), std::nullopt);
    EXPECT_EQ(ReadNutNominalBatteryVoltage({}), std::nullopt);
}

TEST(NutReadingsTest, StatusWordsAndTheirNeighboursSetTheEightFlags) {
    using Flags = std::array<bool, 8>;
    const struct {
        NutVariableMap variables;
        Flags flags; // power fail, battery low, AVR, UPS failed, standby, test, shutdown, beeper
    } cases[] = {
        {{{QStringLiteral("ups.status"), QStringLiteral("OL")}}, {}},
        {{{QStringLiteral("ups.status"), QStringLiteral("OB DISCHRG")}},
         {true, false, false, false, false, false, false, false}},
        {{{QStringLiteral("ups.status"), QStringLiteral("OB LB")}},
         {true, true, false, false, false, false, false, false}},
        {{{QStringLiteral("ups.status"), QStringLiteral("OL BOOST")}},
         {false, false, true, false, false, false, false, false}},
        {{{QStringLiteral("ups.status"), QStringLiteral("OL TRIM")}},
         {false, false, true, false, false, false, false, false}},
        {{{QStringLiteral("ups.status"), QStringLiteral("OL ALARM")}},
         {false, false, false, true, false, false, false, false}},
        {{{QStringLiteral("ups.status"), QStringLiteral("OL")},
          {QStringLiteral("ups.test.result"), QStringLiteral("Done and failed")}},
         {false, false, false, true, false, false, false, false}},
        {{{QStringLiteral("ups.status"), QStringLiteral("OL")},
          {QStringLiteral("ups.type"), QStringLiteral("offline")}},
         {false, false, false, false, true, false, false, false}},
        {{{QStringLiteral("ups.status"), QStringLiteral("OL CAL")}},
         {false, false, false, false, false, true, false, false}},
        {{{QStringLiteral("ups.status"), QStringLiteral("FSD OB LB")}},
         {true, true, false, false, false, false, true, false}},
        {{{QStringLiteral("ups.status"), QStringLiteral("OL")},
          {QStringLiteral("ups.beeper.status"), QStringLiteral("enabled")}},
         {false, false, false, false, false, false, false, true}},
        {{{QStringLiteral("ups.status"), QStringLiteral("OL")},
          {QStringLiteral("ups.beeper.status"), QStringLiteral("disabled")},
          {QStringLiteral("ups.type"), QStringLiteral("online")},
          {QStringLiteral("ups.test.result"), QStringLiteral("Done and passed")}},
         {}},
        // Words are whole words: a status word must not be found inside another.
        {{{QStringLiteral("ups.status"), QStringLiteral("OBX LBY")}}, {}},
    };
    for (const auto& c : cases) {
        // Shows the value of whichever entry the map holds first, so in rows with several
        // variables this need not be the status.
        SCOPED_TRACE(c.variables.begin()->second.toStdString());
        EXPECT_EQ(ReadNutStatus(c.variables).Flags, c.flags);
    }
}

TEST(NutReadingsTest, InformationLineTakesMakerModelAndFirmware) {
    const auto information =
        ReadNutInformation({{QStringLiteral("device.mfr"), QStringLiteral("Maker")},
                            {QStringLiteral("device.model"), QStringLiteral("Model 9")},
                            {QStringLiteral("ups.firmware"), QStringLiteral("1.2")}});
    EXPECT_EQ(information, (zorvanta::monitoring::TUPSInformation{"Maker", "Model 9", "1.2"}));
    // Variables that are absent leave their parts empty, so an empty map gives the same as a
    // default object.
    EXPECT_EQ(ReadNutInformation({}), zorvanta::monitoring::TUPSInformation{});
}

// --- Reconnecting ---

TEST(ReconnectBackoffTest, WaitsDoubleFromOneSecondToThirtyAndResetOnSuccess) {
    // The clock counts whole seconds, and no failure has been noted yet, so the first try is
    // allowed at once.
    zorvanta::testing::SettableClock clock(1000);
    ReconnectBackoff backoff;
    EXPECT_TRUE(backoff.MayTry(clock.now()));
    std::int64_t now = 1000;
    // Each round fails, then looks one second before the wait is over and again when it is. From
    // 1000 the tries fall due at 1001, 1003, 1007, 1015, 1031, 1061 and 1091. Doubling 16 would
    // give 32, so the limit of 30 takes hold from the sixth wait on.
    for (const int wait : {1, 2, 4, 8, 16, 30, 30}) {
        SCOPED_TRACE(wait);
        backoff.Failed(clock.now());
        clock.set(now + wait - 1);
        EXPECT_FALSE(backoff.MayTry(clock.now()));
        now += wait;
        clock.set(now);
        EXPECT_TRUE(backoff.MayTry(clock.now()));
    }
    // After a success the next failure starts again with the shortest wait instead of continuing
    // at 30 s.
    backoff.Succeeded();
    backoff.Failed(clock.now());
    EXPECT_EQ(backoff.CurrentWait(), ReconnectBackoff::kFirstWait);
    // A clock set back an hour does not hold the next try off for an hour.
    clock.set(now - 3600);
    // The last failure was noted at 1091 and the clock now reads 3600 s less. Comparing with the
    // due time of 1092 alone would refuse the try.
    EXPECT_TRUE(backoff.MayTry(clock.now()));
}

// A connector that hands out scripted channels, or fails while none are left.
// Each connection's script starts with the answer to STARTTLS.
struct ScriptedConnector {
    // Each connection takes the front script. Tests may add more while a link is in use, which is
    // how a server comes back.
    std::deque<std::deque<QByteArray>> connections;
    QByteArray startTlsReply = "ERR FEATURE-NOT-CONFIGURED";
    std::optional<QString> tlsFailure;
    // Counts failed tries as well, so a test can tell a try that failed from one that was held
    // back.
    int attempts = 0;
    QByteArray transcript; // everything sent over every connection

    // The returned function works on this object through its pointer, so the connector must
    // outlive the link and must not be moved meanwhile.
    NutConnector connector() {
        return [this](const RemoteUpsSettings&, QString& failureText,
                      const NutAbandonCheck&) -> std::unique_ptr<NutLineChannel> {
            ++attempts;
            if (connections.empty()) {
                failureText = QStringLiteral("cannot connect to nas port 3493: Connection refused");
                return nullptr;
            }
            std::deque<QByteArray> script = std::move(connections.front());
            connections.pop_front();
            // STARTTLS is the first request on a new connection, so its answer goes in front and
            // the scripts list only what follows it.
            script.push_front(startTlsReply);
            auto channel = std::make_unique<ScriptedChannel>(std::move(script), &transcript);
            // Copied when the connection is made: a later change of tlsFailure affects the next
            // connection, not one that is already open.
            channel->tlsFailure = tlsFailure;
            return channel;
        };
    }
};

const char* const kListOnBattery[] = {"BEGIN LIST VAR ups", "VAR ups ups.status \"OB\"",
                                      "END LIST VAR ups"};

// Each listing is three lines and answers one poll, so the count is the number of polls a
// connection survives.
std::deque<QByteArray> listings(int count) {
    std::deque<QByteArray> all;
    for (int index = 0; index < count; ++index) {
        for (const char* line : kListOnBattery) {
            all.emplace_back(line);
        }
    }
    return all;
}

TEST(RemoteUpsLinkTest, ALostServerIsTriedAgainWithGrowingWaitsAndLoggedOnce) {
    zorvanta::testing::SettableClock clock(5000);
    ScriptedConnector server;
    server.connections.push_back(listings(1));
    QStringList log;
    RemoteUpsLink link(
        nasSettings(), clock, [&log](const QString& line) { log.append(line); },
        server.connector());

    // Connects at 5000 and uses up the only listing.
    const auto first = link.ReadStatus(kGoOn);
    ASSERT_TRUE(first.has_value());
    // StatusFlag counts from 1 while the array starts at 0, hence the subtraction.
    EXPECT_TRUE(first->Flags[static_cast<std::size_t>(StatusFlag::UtilityFail) - 1]);

    // The script has run out: the server is silent, then gone.
    EXPECT_EQ(link.ReadStatus(kGoOn), std::nullopt);
    // The failed read used the connection that was already open, so there is still just one try.
    // It starts the first wait of 1 s.
    EXPECT_EQ(server.attempts, 1);
    EXPECT_EQ(link.ReadStatus(kGoOn), std::nullopt) << "the first wait has not passed";
    EXPECT_EQ(server.attempts, 1);
    // The tries fall at 5001, 5003 and 5007. Each finds no script left and fails, which brings the
    // count from 1 to 4 and sets the next wait to 8 s.
    for (const int wait : {1, 2, 4}) {
        clock.set(clock.now().toSecsSinceEpoch() + wait);
        EXPECT_EQ(link.ReadStatus(kGoOn), std::nullopt);
    }
    EXPECT_EQ(server.attempts, 4);

    // Back again: the next due try reconnects without anyone asking.
    server.connections.push_back(listings(1));
    clock.set(clock.now().toSecsSinceEpoch() + 8);
    EXPECT_TRUE(link.ReadStatus(kGoOn).has_value());
    // Three tries were refused but only one line tells of it, because a failure that repeats
    // itself is not logged again. The new connection is logged, as it ends the outage.
    EXPECT_EQ(log, (QStringList{QStringLiteral("Remote UPS connected: ups@nas"),
                                QStringLiteral("Remote UPS: the server did not answer in time"),
                                QStringLiteral("Remote UPS: cannot connect to nas port 3493: "
                                               "Connection refused"),
                                QStringLiteral("Remote UPS connected: ups@nas")}));
}

// Reaching the server and having an answer are two things here: the first-look handler is told as
// soon as a listing arrives, while HasAnswered waits for one that holds a status.
TEST(RemoteUpsLinkTest, TheFirstPollsTellTheStartWhatTheyFoundAndAnsweringWaitsForAStatus) {
    zorvanta::testing::SettableClock clock(5000);
    ScriptedConnector server;
    // The first connection lists no status; the next one does.
    server.connections.push_back(
        lines({"BEGIN LIST VAR ups", "VAR ups device.mfr \"ACME\"", "END LIST VAR ups"}));
    RemoteUpsLink link(nasSettings(), clock, LogSink(), server.connector());
    std::vector<RemoteUpsProbe> looks;
    link.SetFirstLookHandler([&looks](const RemoteUpsProbe& probe) { looks.push_back(probe); });

    EXPECT_FALSE(link.HasAnswered());
    EXPECT_EQ(link.ReadStatus(kGoOn), std::nullopt) << "reached, but no status";
    EXPECT_FALSE(link.HasAnswered());
    // The poll gives no status, yet the handler receives the variables that did arrive, so the
    // maker is known already.
    ASSERT_EQ(looks.size(), 1U);
    EXPECT_TRUE(looks[0].Reached);
    EXPECT_EQ(looks[0].Variables.at(QStringLiteral("device.mfr")), QStringLiteral("ACME"));

    // Once it has reached the UPS, the start is told no more.
    EXPECT_EQ(link.ReadStatus(kGoOn), std::nullopt);
    EXPECT_EQ(looks.size(), 1U);

    // This link has no connection to hand out, so its first look reports a failure along with the
    // text of the connector.
    ScriptedConnector gone;
    RemoteUpsLink away(nasSettings(), clock, LogSink(), gone.connector());
    std::vector<RemoteUpsProbe> failures;
    away.SetFirstLookHandler(
        [&failures](const RemoteUpsProbe& probe) { failures.push_back(probe); });
    EXPECT_EQ(away.ReadStatus(kGoOn), std::nullopt);
    ASSERT_EQ(failures.size(), 1U);
    EXPECT_FALSE(failures[0].Reached);
    EXPECT_EQ(failures[0].FailureText,
              QStringLiteral("cannot connect to nas port 3493: Connection refused"));
    EXPECT_FALSE(away.HasAnswered());

    // Only a listing with ups.status turns HasAnswered true. The empty log sink shows that a link
    // works without a log.
    ScriptedConnector answering;
    answering.connections.push_back(listings(1));
    RemoteUpsLink reached(nasSettings(), clock, LogSink(), answering.connector());
    EXPECT_TRUE(reached.ReadStatus(kGoOn).has_value());
    EXPECT_TRUE(reached.HasAnswered());
}

TEST(RemoteUpsLinkTest, ARefusedLoginStillWatchesAndTheLogSaysWhy) {
    zorvanta::testing::SettableClock clock(5000);
    ScriptedConnector server;
    // OK answers USERNAME and the error answers PASSWORD. LOGIN is not sent after that, so the
    // listing has to follow directly in the script.
    std::deque<QByteArray> script = lines({"OK", "ERR INVALID-PASSWORD"});
    // The temporary list lives until the loop ends, so its lines can be moved out of it.
    for (QByteArray& line : listings(1)) {
        script.push_back(std::move(line));
    }
    server.connections.push_back(std::move(script));
    QStringList log;
    RemoteUpsLink link(
        nasSettings(QStringLiteral("monuser"), QStringLiteral("wrong")), clock,
        [&log](const QString& line) { log.append(line); }, server.connector());
    EXPECT_TRUE(link.ReadStatus(kGoOn).has_value());
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(log.first(), QStringLiteral("Remote UPS login refused: the password is not valid"));
    // Every line is searched, not just the refusal, since any of them could have carried the
    // password.
    for (const QString& line : log) {
        EXPECT_FALSE(line.contains(QStringLiteral("wrong"))) << "the password is never logged";
    }
}

TEST(RemoteUpsLinkTest, AnUntrustedServerGetsNoPasswordAndATrustedOneIsLoggedAsTls) {
    zorvanta::testing::SettableClock clock(5000);
    ScriptedConnector server;
    server.startTlsReply = "OK STARTTLS";
    server.tlsFailure =
        QStringLiteral("the server's certificate is not trusted: hostname mismatch");
    // This listing is never read, as the failed upgrade ends the conversation first.
    server.connections.push_back(listings(1));
    QStringList log;
    RemoteUpsLink link(
        nasSettings(QStringLiteral("monuser"), QStringLiteral("secret")), clock,
        [&log](const QString& line) { log.append(line); }, server.connector());
    const RemoteUpsProbe refused = link.Probe(kGoOn);
    EXPECT_FALSE(refused.Reached);
    // The transcript covers all connections, so this also rules out a second connection in clear
    // that would have given the password away.
    EXPECT_EQ(server.transcript, QByteArray("STARTTLS\n"));
    EXPECT_EQ(log, QStringList{QStringLiteral("Remote UPS: the server's certificate is not "
                                              "trusted: hostname mismatch")});

    // The clock still stands at 5000, and yet the next Probe connects: after a failure it is not
    // held back by the wait that ReadStatus keeps.
    server.tlsFailure.reset();
    // Three replies for USERNAME, PASSWORD and LOGIN. The listing is then appended to the same
    // script, because a second entry would belong to another connection.
    server.connections.push_back(lines({"OK", "OK", "OK"}));
    server.connections.front().insert(server.connections.front().end(), std::begin(kListOnBattery),
                                      std::end(kListOnBattery));
    const RemoteUpsProbe trusted = link.Probe(kGoOn);
    EXPECT_TRUE(trusted.Reached);
    EXPECT_TRUE(trusted.Encrypted);
    EXPECT_TRUE(server.transcript.contains("PASSWORD \"secret\""));
    EXPECT_EQ(log.last(), QStringLiteral("Remote UPS connected over TLS: ups@nas"));
}

TEST(RemoteUpsLinkTest, ProbeTextNamesTheUpsOrTheFailure) {
    const RemoteUpsSettings settings = nasSettings();
    // The fields in order are whether the UPS was reached, its variables, the failure text and
    // whether the line is encrypted.
    RemoteUpsProbe reached{true,
                           {{QStringLiteral("device.mfr"), QStringLiteral("Maker")},
                            {QStringLiteral("device.model"), QStringLiteral("Model 9")},
                            {QStringLiteral("ups.status"), QStringLiteral("OL CHRG")}},
                           {},
                           false};
    EXPECT_EQ(RemoteUpsProbeText(settings, reached),
              QStringLiteral("ups@nas: Maker Model 9, status OL CHRG, in clear (the server "
                             "offers no TLS)"));
    reached.Encrypted = true;
    EXPECT_EQ(RemoteUpsProbeText(settings, reached),
              QStringLiteral("ups@nas: Maker Model 9, status OL CHRG, over TLS"));
    // For a failure the text is the name and the reason alone. The remark about encryption is left
    // out, though Encrypted is false as in the first case.
    EXPECT_EQ(RemoteUpsProbeText(settings, {false,
                                            {},
                                            QStringLiteral("the server knows no UPS "
                                                           "of that name"),
                                            false}),
              QStringLiteral("ups@nas: the server knows no UPS of that name"));
}

} // namespace
