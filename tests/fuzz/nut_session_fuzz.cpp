// Feeds arbitrary bytes as a client's stream through the NUT server's line handling and
// sessions, with the server's own line limit, and checks what the server guarantees for any
// client: whole reply lines of the protocol's forms, the same answers however the stream is
// cut into pieces, and no login left behind.
//
// The first byte sets the scene: bit 0 a forced shut-down, bit 1 stale readings, bit 2 no
// password configured, bits 3 to 7 the size of the pieces the stream is cut into. The rest is
// the stream.

#include "FuzzCheck.h"
#include "NutConversation.h"
#include "NutServer.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace {

using namespace zorvanta;
using Next = nut::NutConversation::Next;

zorvanta::fuzz::GuaranteeCheck check("NUT session fuzz");

class FixedClock final : public platform::Clock {
public:
    // In UTC, so that no time zone is looked up on every request.
    QDateTime now() const override {
        return QDateTime(QDate(2026, 3, 1), QTime(12, 0, 0), Qt::UTC);
    }
};

const QString kVersion = QStringLiteral("Zorvanta fuzz");

monitoring::ReadingsSnapshot snapshotAt(const QDateTime& readingTime) {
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
    readings.StatusFlags = {true, false, true, false, true, true, false, true};
    snapshot.Manufacturer = QStringLiteral("Acme \"Power\"");
    snapshot.Model = QStringLiteral("Home\\600");
    snapshot.Version = QStringLiteral("V2.1");
    snapshot.NominalBatteryVoltage = 12.0;
    snapshot.ReadingTime = readingTime;
    snapshot.LastPollSucceeded = true;
    return snapshot;
}

bool startsWith(const QByteArray& line, const char* prefix) {
    return line.startsWith(prefix);
}

// As a client splits a line into words: no quote left open, no lone backslash at the end.
bool quotingIsWhole(QByteArrayView line) {
    bool inQuotes = false;
    for (qsizetype index = 0; index < line.size(); ++index) {
        if (line[index] == '\\') {
            if (++index == line.size()) {
                return false;
            }
        } else if (line[index] == '"') {
            inQuotes = !inQuotes;
        }
    }
    return !inQuotes;
}

// One reply line of the protocol's forms, whose words split as a client splits them, so that
// nothing a client sent can break a reply's quoting or start a line of its own.
void checkReplyLine(const QByteArray& line) {
    check(!line.isEmpty(), "no empty reply line");
    check(!line.contains('\r') && !line.contains('\0'), "no CR or NUL in a reply");
    check(quotingIsWhole(line), "a reply line's quoting is whole");
    if (startsWith(line, "ERR ")) {
        static const QByteArrayList codes = {
            "ACCESS-DENIED",        "UNKNOWN-UPS",       "VAR-NOT-SUPPORTED",
            "CMD-NOT-SUPPORTED",    "INVALID-ARGUMENT",  "FEATURE-NOT-CONFIGURED",
            "DATA-STALE",           "ALREADY-LOGGED-IN", "INVALID-PASSWORD",
            "ALREADY-SET-PASSWORD", "INVALID-USERNAME",  "ALREADY-SET-USERNAME",
            "USERNAME-REQUIRED",    "PASSWORD-REQUIRED", "UNKNOWN-COMMAND"};
        check(codes.contains(line.mid(4)), "an error is one of the protocol's codes");
        return;
    }
    static const char* const forms[] = {"OK",
                                        "VAR zorvanta ",
                                        "TYPE zorvanta ",
                                        "DESC zorvanta ",
                                        "UPSDESC zorvanta ",
                                        "NUMLOGINS zorvanta ",
                                        "BEGIN LIST ",
                                        "END LIST ",
                                        "UPS zorvanta ",
                                        "Commands: "};
    const bool known = line == kVersion.toUtf8() || line == "1.2" ||
                       std::any_of(std::begin(forms), std::end(forms),
                                   [&line](const char* form) { return startsWith(line, form); });
    check(known, "a reply line has one of the protocol's forms");
}

void checkReplies(const QByteArray& replies) {
    check(replies.isEmpty() || replies.endsWith('\n'), "replies are whole lines");
    qsizetype start = 0;
    for (qsizetype end = 0; (end = replies.indexOf('\n', start)) >= 0; start = end + 1) {
        checkReplyLine(replies.sliced(start, end - start));
    }
}

struct Outcome {
    QByteArray Delivered; // what reaches the client
    Next Ending = Next::Continue;
};

// Feeds the stream in the given pieces and keeps what the server would send. Checks the form of
// the replies only when asked: the other cuttings are compared with the one that was checked.
Outcome converse(nut::NutUps& ups, const std::vector<QByteArrayView>& pieces, bool checkForm) {
    Outcome outcome;
    {
        nut::NutConversation conversation(ups, kVersion, nut::NutServerLimits{}.MaxLineLength);
        for (const QByteArrayView piece : pieces) {
            const auto output = conversation.Receive(piece);
            if (checkForm) {
                checkReplies(output.Replies);
            }
            check(ups.Logins() == (conversation.LoggedIn() ? 1 : 0),
                  "the login count is this client's login");
            if (output.Then == Next::CloseNow) {
                check(output.Replies.isEmpty(), "nothing is sent on a connection closed at once");
                outcome.Ending = Next::CloseNow;
                break;
            }
            outcome.Delivered += output.Replies;
            if (output.Then == Next::CloseAfterSending) {
                outcome.Ending = Next::CloseAfterSending;
                check(!conversation.LoggedIn(), "LOGOUT logs out");
                const auto after = conversation.Receive("VER\n");
                check(after.Then == Next::CloseNow && after.Replies.isEmpty(),
                      "nothing is answered after LOGOUT");
                break;
            }
        }
    }
    check(ups.Logins() == 0, "a conversation that ends logs its client out");
    return outcome;
}

// One piece per line, each with its LF: the server sees each line end on its own, as it would
// one byte at a time.
std::vector<QByteArrayView> linePieces(QByteArrayView stream) {
    std::vector<QByteArrayView> pieces;
    qsizetype start = 0;
    while (start < stream.size()) {
        const qsizetype end = stream.indexOf('\n', start);
        const qsizetype next = end < 0 ? stream.size() : end + 1;
        pieces.push_back(stream.sliced(start, next - start));
        start = next;
    }
    return pieces;
}

std::vector<QByteArrayView> fixedPieces(QByteArrayView stream, qsizetype size) {
    std::vector<QByteArrayView> pieces;
    for (qsizetype start = 0; start < stream.size(); start += size) {
        pieces.push_back(stream.sliced(start, std::min(size, stream.size() - start)));
    }
    return pieces;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check.Begin(std::span<const std::uint8_t>(data, size));
    if (size == 0) {
        return 0;
    }
    const std::uint8_t scene = data[0];
    const QByteArrayView stream(reinterpret_cast<const char*>(data + 1),
                                static_cast<qsizetype>(size - 1));

    static const FixedClock clock;
    monitoring::SnapshotStore snapshots;
    const bool stale = (scene & 0x02) != 0;
    snapshots.Publish(snapshotAt(clock.now().addSecs(stale ? -3600 : -2)));
    nut::NutUps ups(snapshots, clock, [] { return std::chrono::milliseconds(3000); });
    nut::NutUpsSettings settings;
    settings.User = QStringLiteral("monuser");
    settings.Password = (scene & 0x04) != 0 ? QString() : QStringLiteral("pass word");
    ups.Configure(settings);
    if ((scene & 0x01) != 0) {
        ups.SetForcedShutdown();
    }

    // Line by line is the reference: any other cutting sends the same, up to the point where a
    // line outgrew the limit.
    const Outcome byLine = converse(ups, linePieces(stream), true);
    // Pieces of 1 to 24 bytes, of sizes around the line limit, or the whole stream at once.
    static constexpr std::array<qsizetype, 32> kPieceSizes{
        1,  2,  3,  4,  5,  6,  7,  8,  9,   10,  11,  12,  13,  14,  15,   16,
        17, 18, 19, 20, 21, 22, 23, 24, 255, 256, 511, 512, 513, 514, 1024, 0};
    const qsizetype pieceSize = kPieceSizes[scene >> 3];
    const Outcome cut =
        converse(ups, fixedPieces(stream, pieceSize == 0 ? stream.size() : pieceSize), false);
    check(cut.Ending == byLine.Ending, "the conversation ends alike however it is cut");
    if (cut.Ending == Next::CloseNow) {
        check(byLine.Delivered.startsWith(cut.Delivered),
              "what is sent before a close is what line by line sends");
    } else {
        check(cut.Delivered == byLine.Delivered, "the same replies however it is cut");
    }
    return 0;
}
