// Feeds arbitrary bytes as a client's stream through the NUT server's line handling and
// sessions, with the server's own line limit, and checks what the server guarantees for any
// client: whole reply lines of the protocol's forms, the same answers however the stream is
// cut into pieces, and no login left behind.
//
// The first byte sets the scene: bit 0 a forced shut-down, bit 1 stale readings, bit 2 no
// password configured, bits 3 to 7 the size of the pieces (1 to 32 bytes). The rest is the
// stream.

#include "NutConversation.h"
#include "NutServer.h"
#include "NutWords.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

namespace {

using namespace zorvanta;
using Next = nut::NutConversation::Next;

std::span<const std::uint8_t> currentInput;

// Reports the broken guarantee with the input that broke it and aborts, so that both libFuzzer
// and the replay test stop at the first failure.
void check(bool condition, const char* guarantee) {
    if (condition) {
        return;
    }
    std::fprintf(stderr, "NUT session fuzz: broken guarantee: %s\ninput (%zu bytes):", guarantee,
                 currentInput.size());
    for (const std::uint8_t byte : currentInput) {
        std::fprintf(stderr, " %02X", static_cast<unsigned>(byte));
    }
    std::fprintf(stderr, "\n");
    std::abort();
}

class FixedClock final : public platform::Clock {
public:
    QDateTime now() const override { return QDateTime(QDate(2026, 3, 1), QTime(12, 0, 0)); }
};

const QString kVersion = QStringLiteral("Zorvanta fuzz");

notify::ReadingsSnapshot snapshotAt(const QDateTime& readingTime) {
    notify::ReadingsSnapshot snapshot;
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

// One reply line of the protocol's forms, whose words split as a client splits them, so that
// nothing a client sent can break a reply's quoting or start a line of its own.
void checkReplyLine(const QByteArray& line) {
    check(!line.isEmpty(), "no empty reply line");
    check(!line.contains('\r') && !line.contains('\0'), "no CR or NUL in a reply");
    check(nut::SplitRequestWords(line).has_value(), "a reply line's quoting is whole");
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

// Feeds the stream in pieces of the given size and keeps what the server would send.
Outcome converse(nut::NutUps& ups, QByteArrayView stream, qsizetype pieceSize) {
    const qsizetype maxLineLength = nut::NutServerLimits{}.MaxLineLength;
    Outcome outcome;
    {
        nut::NutConversation conversation(ups, kVersion, maxLineLength);
        for (qsizetype start = 0; start < stream.size(); start += pieceSize) {
            const auto output = conversation.Receive(
                stream.sliced(start, std::min(pieceSize, stream.size() - start)));
            checkReplies(output.Replies);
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    currentInput = std::span<const std::uint8_t>(data, size);
    if (size == 0) {
        return 0;
    }
    const std::uint8_t scene = data[0];
    const QByteArrayView stream(reinterpret_cast<const char*>(data + 1),
                                static_cast<qsizetype>(size - 1));

    static const FixedClock clock;
    notify::SnapshotStore snapshots;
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

    // One byte at a time is the reference: any other cutting sends the same, up to the point
    // where a line outgrew the limit.
    const Outcome byteByByte = converse(ups, stream, 1);
    const qsizetype pieceSize = 1 + (scene >> 3);
    for (const qsizetype cutSize : {pieceSize, std::max<qsizetype>(stream.size(), 1)}) {
        const Outcome cut = converse(ups, stream, cutSize);
        check(cut.Ending == byteByByte.Ending, "the conversation ends alike however it is cut");
        if (cut.Ending == Next::CloseNow) {
            check(byteByByte.Delivered.startsWith(cut.Delivered),
                  "what is sent before a close is what one byte at a time sends");
        } else {
            check(cut.Delivered == byteByByte.Delivered, "the same replies however it is cut");
        }
    }
    return 0;
}
