// Feeds arbitrary bytes as a NUT server's replies to the remote UPS client, with the client's
// own limits, and checks what the client guarantees whatever a server sends: every request
// ends (a server that repeats itself without end included), the outcome is the same however
// the bytes are cut into pieces, nothing of the login goes out after a refusal or to a server
// that must offer TLS and does not, and the readings taken from a list are sound numbers.
//
// The first byte sets the scene: bits 0 and 1 the conversation (the connection's whole start:
// STARTTLS and the login, then LIST VAR; or LIST VAR alone; or an instant command; or a
// login), bit 2 a certificate given, bit 3 "Require TLS", bit 4 a server whose TLS handshake
// fails, bits 5 to 7 the size of the pieces the bytes arrive in. The rest is what the server
// sends; once it has all been sent, the server sends its last line again, for ever, as a
// server stuck in a loop does (the whole of it again when it holds no line end).

#include "FuzzCheck.h"
#include "NutClient.h"
#include "NutClientProtocol.h"
#include "NutReadings.h"

#include <QByteArray>
#include <QString>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace {

using namespace zorvanta::links;

zorvanta::fuzz::GuaranteeCheck check("NUT client fuzz");

// The most lines one request may read: the longest list and one line more to see it refused.
constexpr int kMostLinesPerRequest = static_cast<int>(kMaxListLines) + 1;
// The most bytes one request may take in: its lines at the limit, with their line ends.
constexpr qsizetype kMostBytesPerRequest = (kMostLinesPerRequest + 1) * (kMaxReplyLineLength + 2);

// Where a script's last line begins: after the line end before its last one.
qsizetype lastLineStart(QByteArrayView script) {
    if (script.size() < 2) {
        return 0;
    }
    const qsizetype lastEnd = script.first(script.size() - 1).lastIndexOf('\n');
    return lastEnd < 0 ? 0 : lastEnd + 1;
}

// A server that sends the script's bytes in pieces of one size, then its last line over and
// over; the lines and bytes that one request reads are counted.
class RepeatingServer final : public NutLineChannel {
public:
    RepeatingServer(QByteArrayView script, qsizetype pieceSize, bool handshakeFails)
        : script_(script), pieceSize_(pieceSize), handshakeFails_(handshakeFails),
          loopStart_(lastLineStart(script)) {}

    void BeginRequest() override {
        linesThisRequest_ = 0;
        bytesThisRequest_ = 0;
    }
    bool Send(QByteArrayView bytes) override {
        if (broken_) {
            return false;
        }
        sent.append(bytes.toByteArray());
        return true;
    }
    std::optional<QByteArray> ReadLine() override {
        check(++linesThisRequest_ <= kMostLinesPerRequest, "a request ends within its lines");
        if (broken_) {
            return std::nullopt;
        }
        for (;;) {
            if (std::optional<QByteArray> line = reader_.NextLine()) {
                check(line->size() <= kMaxReplyLineLength + 1, "no line beyond the limit");
                check(!line->contains('\0') && !line->contains('\n'), "no NUL or LF in a line");
                return line;
            }
            // The lines before a refused one are read first, as the socket channel does.
            if (reader_.Refused() || script_.isEmpty()) {
                broken_ = true; // a server that sends nothing: the time limit ends the wait
                return std::nullopt;
            }
            const qsizetype size = std::min(pieceSize_, script_.size() - position_);
            bytesThisRequest_ += size;
            check(bytesThisRequest_ <= kMostBytesPerRequest, "a request ends within its bytes");
            reader_.Receive(script_.sliced(position_, size));
            position_ += size;
            if (position_ == script_.size()) {
                position_ = loopStart_;
            }
        }
    }
    QString FailureText() const override { return QStringLiteral("the server failed"); }
    std::optional<QString> UpgradeToTls(const QString&, const QString&) override {
        check(sent == "STARTTLS\n", "nothing but STARTTLS goes out before the handshake");
        upgraded = true;
        if (handshakeFails_) {
            broken_ = true;
            return QStringLiteral("the handshake failed");
        }
        return std::nullopt;
    }

    QByteArray sent;
    bool upgraded = false;

private:
    QByteArrayView script_;
    qsizetype pieceSize_;
    bool handshakeFails_;
    qsizetype loopStart_;
    ReplyLineReader reader_;
    qsizetype position_ = 0;
    int linesThisRequest_ = 0;
    qsizetype bytesThisRequest_ = 0;
    bool broken_ = false;
};

enum class Conversation { Start, List, Command, Login };

// What a conversation came to, for the comparison of the cuttings.
struct Outcome {
    std::vector<std::optional<NutFailure>> Results;
    NutVariableMap Variables;
    QByteArray Sent;
    bool Encrypted = false;

    bool operator==(const Outcome&) const = default;
};

const QString kUps = QStringLiteral("ups");

// Whether the lines sent are a start of "USERNAME, PASSWORD, LOGIN" after what came before:
// the login goes out in its order, one request at a time.
bool loginInOrder(const QByteArray& sent, const RemoteUpsSettings& settings) {
    const QByteArray whole = UsernameRequest(settings.User) + PasswordRequest(settings.Password) +
                             LoginRequest(settings.UpsName);
    return whole.startsWith(sent);
}

void checkReadings(const NutVariableMap& variables) {
    check(variables.size() <= kMaxListedVariables, "a list holds at most its limit");
    const zorvanta::monitoring::RemoteStatus status = ReadNutStatus(variables);
    for (const std::optional<std::string>& reading : status.Readings) {
        if (reading) {
            const auto number = zorvanta::monitoring::ReadNumber(*reading);
            check(number.has_value(), "a reading is a number");
            check(std::isfinite(static_cast<double>(*number)) && *number >= -99.9L &&
                      *number <= 999.9L,
                  "a reading is a finite number in range");
        }
    }
    if (status.BatteryCharge) {
        check(*status.BatteryCharge >= 0 && *status.BatteryCharge <= 100,
              "a charge is between 0 and 100 %");
    }
    if (const auto nominal = ReadNutNominalBatteryVoltage(variables)) {
        check(std::isfinite(static_cast<double>(*nominal)) && *nominal > 0,
              "a nominal voltage is a finite number of volts");
    }
}

Outcome converse(QByteArrayView script, qsizetype pieceSize, Conversation conversation,
                 const RemoteUpsSettings& settings, bool handshakeFails) {
    RepeatingServer server(script, pieceSize, handshakeFails);
    NutClient client(server);
    Outcome outcome;
    const auto list = [&] {
        NutVariableMap variables;
        outcome.Results.push_back(client.ListVariables(kUps, variables));
        if (!outcome.Results.back()) {
            checkReadings(variables);
            outcome.Variables.insert(variables.begin(), variables.end());
        } else {
            check(variables.empty(), "a failed list leaves no variables");
        }
    };
    switch (conversation) {
    case Conversation::Start: {
        outcome.Results.push_back(client.StartTls(settings, outcome.Encrypted));
        const std::optional<NutFailure>& tls = outcome.Results.back();
        check(outcome.Encrypted == (server.upgraded && !tls),
              "encrypted only after a handshake that succeeded");
        if (settings.RequiresTls() && !outcome.Encrypted) {
            check(tls && tls->ConnectionBroken, "a server without TLS is refused when it must");
        }
        if (tls && tls->ConnectionBroken) {
            break;
        }
        const qsizetype before = server.sent.size();
        outcome.Results.push_back(client.LogIn(settings));
        check(loginInOrder(server.sent.mid(before), settings), "the login goes out in order");
        if (outcome.Results.back() && outcome.Results.back()->ConnectionBroken) {
            break;
        }
        list();
        break;
    }
    case Conversation::List:
        list();
        list();
        break;
    case Conversation::Command:
        outcome.Results.push_back(client.InstantCommand(kUps, QStringLiteral("beeper.toggle")));
        break;
    case Conversation::Login:
        outcome.Results.push_back(client.LogIn(settings));
        check(loginInOrder(server.sent, settings), "the login goes out in order");
        break;
    }
    for (const std::optional<NutFailure>& result : outcome.Results) {
        check(!result || !result->Text.isEmpty(), "a failure is said in words");
    }
    outcome.Sent = server.sent;
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check.Begin(std::span<const std::uint8_t>(data, size));
    if (size == 0) {
        return 0;
    }
    const std::uint8_t scene = data[0];
    const QByteArrayView script(reinterpret_cast<const char*>(data + 1),
                                static_cast<qsizetype>(size - 1));
    const auto conversation = static_cast<Conversation>(scene & 0x03);
    RemoteUpsSettings settings;
    settings.Host = QStringLiteral("nas");
    settings.UpsName = kUps;
    settings.User = QStringLiteral("monuser");
    settings.Password = QStringLiteral("pass word");
    if ((scene & 0x04) != 0) {
        settings.CertificateFile = QStringLiteral("/etc/nas.pem");
    }
    settings.TlsRequired = (scene & 0x08) != 0;
    const bool handshakeFails = (scene & 0x10) != 0;
    const qsizetype pieceSize = 1 + ((scene >> 5) & 0x07) * 37;

    const Outcome cut = converse(script, pieceSize, conversation, settings, handshakeFails);
    const Outcome whole = converse(script, std::max<qsizetype>(script.size(), 1), conversation,
                                   settings, handshakeFails);
    check(cut == whole, "the outcome is the same however the replies are cut");
    return 0;
}
