/*
 * Checks how a status reply of a UPS, or a poll that brought none, becomes control texts, a tray
 * icon and an ordered list of actions. The shared fixture's evaluate() wraps a reply text in a
 * snapshot and passes it to EvaluateStatus together with the fixture's input, memory and clock.
 * The memory carries states from one reply to the next, so the order of calls within a test
 * matters, and cases that need a fresh start reset it first. describe() turns the returned actions
 * into text lines, so that whole sequences compare at once. A derived fixture sends remote
 * readings down the same path, where a reading may be absent.
 */
#include "RemoteStatus.h"
#include "StatusEvaluation.h"

#include <array>
#include <gtest/gtest.h>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

// Readable failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
namespace zorvanta::monitoring {
// GoogleTest finds this printer by argument-dependent lookup, so it has to stand in the namespace
// of AvrModeDisplay; in the unnamed namespace below it would not be picked up. A failed comparison
// then shows, for example, "TRIM" enabled.
inline void PrintTo(const AvrModeDisplay& mode, std::ostream* os) {
    *os << '"' << mode.Text.toStdString() << (mode.Enabled ? "\" enabled" : "\" disabled");
}
} // namespace zorvanta::monitoring

namespace {

using namespace zorvanta::monitoring;

// The time of the reading and the time of the events lie half an hour apart, so a test that finds
// 10:30:05 or 11:00:00 knows which source the evaluation used. The first comes with the snapshot,
// the second from the clock.
const QDateTime kReadingTime(QDate(2026, 12, 15), QTime(10, 30, 5));
const QDateTime kFirstEventTime(QDate(2026, 12, 15), QTime(11, 0, 0));

// Each reading of the clock is one second later, so that a test sees how often and where the
// event time was taken.
class SteppingClock final : public zorvanta::platform::Clock {
public:
    // The post-increment hands out the count before raising it: the first call gives 11:00:00, the
    // second 11:00:01. A test can tell from an event time which reading of the clock it was.
    QDateTime now() const override { return kFirstEventTime.addSecs(readings_++); }
    // The count runs on for the whole test. A test with several cases therefore compares it with
    // its value from before the evaluation, not with zero.
    int readings() const { return readings_; }

private:
    // Mutable because now() is const in the interface it overrides, yet has to advance the count.
    mutable int readings_ = 0;
};

// Builds a reply of eight fields between "(" and "#", separated by single spaces. The four
// arguments fill fields 1, 3, 6 and 8, the ones the evaluation derives something from; the other
// four are fixed. statusStream("0.0", "228.0", "10.9", "10000000") gives "(0.0 228.0 228.0 011
// 50.0 10.9 25.0 10000000#".
std::string statusStream(std::string_view inputVoltage, std::string_view outputVoltage,
                         std::string_view batteryVoltage, std::string_view flags) {
    return "(" + std::string(inputVoltage) + " 228.0 " + std::string(outputVoltage) + " 011 50.0 " +
           std::string(batteryVoltage) + " 25.0 " + std::string(flags) + "#";
}

// For tests about flags alone: equal input and output voltages make an active AVR read BYPASS, and
// 13.5 lies above the fixture's minimum of 11.0, so an outage does not add a voltage trigger to
// the expected actions.
std::string withFlags(std::string_view flags) {
    return statusStream("228.0", "228.0", "13.5", flags);
}

// The actions as one line each, for comparing whole sequences.
std::vector<std::string> describe(const std::vector<EvaluationAction>& actions) {
    // std::visit needs a call operator for each alternative of EvaluationAction. A new kind of
    // action stops this from compiling until it gets its own line here, so it cannot slip through
    // the sequence checks unnoticed.
    struct Describer {
        std::string operator()(const BalloonAction& balloon) const {
            return std::string("balloon ") +
                   (balloon.Icon == BalloonIcon::Warning ? "warning " : "information ") +
                   balloon.Title.toStdString() + ": " + balloon.Text.toStdString();
        }
        // The event time is left out of the line, so the expected sequences do not depend on the
        // clock. The times have their own test, EventsOfOneReplyRunInOrderEachWithItsOwnTime.
        std::string operator()(const LogAction& log) const {
            return "log " + log.Text.toStdString();
        }
        // The switch has no default, which lets a compiler warn when PolicyCall gains a value that
        // is not handled here.
        std::string operator()(PolicyCall call) const {
            switch (call) {
            case PolicyCall::ArmDelayAction:
                return "ArmDelayAction";
            case PolicyCall::CancelPowerFailAction:
                return "CancelPowerFailAction";
            case PolicyCall::TriggerVoltageAction:
                return "TriggerVoltageAction";
            }
            // Reached only by a value that matches none of the cases above; the text then shows up
            // as a mismatch in the compared sequence.
            return "unknown policy call";
        }
        // The transports are appended in a fixed order, e-mail, LAN, push, and a transport that is
        // off adds nothing. A notice with all three ends in "by e-mail by LAN by push".
        std::string operator()(const NoticeAction& notice) const {
            return "notice " + notice.Kind.toStdString() + " - " + notice.Text.toStdString() +
                   (notice.SendEMail ? " by e-mail" : "") + (notice.SendLAN ? " by LAN" : "") +
                   (notice.SendPush ? " by push" : "");
        }
    };
    std::vector<std::string> lines;
    for (const auto& action : actions) {
        // One line for each action, in the order of the actions, so comparing the result with an
        // expected list checks order and number as well as content.
        lines.push_back(std::visit(Describer{}, action));
    }
    return lines;
}

// The order within an event is part of the expectation: balloon, policy call, log, notice. The
// transports match the fixture's settings, e-mail and LAN on; a test that changes those boxes has
// to write its own notice line.
const std::vector<std::string> kPowerFailEvent = {"balloon warning UPS Status: Power fail",
                                                  "ArmDelayAction", "log Power Fail",
                                                  "notice Warning - Power fail by e-mail by LAN"};
// The counterpart of the power-fail event: what the start of the outage armed is cancelled here,
// and both balloon and notice drop from warning to information.
const std::vector<std::string> kPowerBackEvent = {
    "balloon information UPS Status: Power O.K.", "CancelPowerFailAction", "log Power O.K.",
    "notice Information - Power O.K. by e-mail by LAN"};
// AVR events carry no policy call. They inform the user but neither arm nor cancel a shutdown
// action.
const std::vector<std::string> kAvrOnEvent = {"balloon information UPS Status: AVR On",
                                              "log AVR On",
                                              "notice Warning - AVR On by e-mail by LAN"};
const std::vector<std::string> kAvrOffEvent = {"balloon information UPS Status: AVR Off",
                                               "log AVR Off",
                                               "notice Information - AVR Off by e-mail by LAN"};
// There is no matching list for the end of a low battery, because that end raises no event.
const std::vector<std::string> kBatteryLowEvent = {"balloon warning UPS Status: Battery Low",
                                                   "log Battery Low",
                                                   "notice Warning - Battery Low by e-mail by LAN"};

// Joins the expected lines of several events in the given order. An empty part adds nothing, so a
// table row can pass an empty list where a notice or trigger is not expected.
std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

using Checks = std::array<bool, kStatusFieldCount>;

// GoogleTest builds a new fixture for each test, so tests do not influence each other. Within one
// test, input, memory and clock persist from call to call; that is what lets a test play a
// sequence of replies.
class StatusEvaluationTest : public ::testing::Test {
protected:
    // Monitoring is on, a status query is supported, the voltage trigger and the notices are
    // enabled, and warnings go by e-mail and LAN. Tests change single settings from here, so a
    // different default would shift the expected sequences of many of them.
    StatusEvaluationTest() {
        input.MonitoringActive = true;
        input.Q1Supported = true;
        // The two battery thresholds are whole tenths of a volt: 137 stands for 13.7 and 97 for
        // 9.7. A battery at 13.5 thus gives (135 - 97) / (137 - 97) = 95 percent.
        input.FullBatteryVoltageUD = 137;
        input.EmptyBatteryVoltageUD = 97;
        // Held as text, as typed into an edit, so the evaluation has to parse it and can fail on
        // it; tests below use that with "--" and with a decimal comma.
        input.MinVoltageE = QStringLiteral("11.0");
        input.MinVoltageCB = true;
        input.PowerFailCB = true;
        input.AVRCB = true;
        input.BatteryLowCB = true;
        input.SMTPWarningsCB = true;
        input.LANWarningsCB = true;
    }

    // Hands one reply of a local UPS to the evaluation; the empty third member of the snapshot
    // says that there is no remote status. The stream stays in the input afterwards, and the
    // memory is updated in place, so each call continues from the one before. The locale defaults
    // to C to keep decimal points in the expected texts.
    EvaluationResult evaluate(const std::string& stream, const QLocale& locale = QLocale::c()) {
        input.Stream = StreamSnapshot{stream, kReadingTime, std::nullopt};
        return EvaluateStatus(input, memory, clock, locale);
    }

    // Everything behind the stream edit stayed as it was.
    static void expectNothingBeyondTheStream(const EvaluationResult& result) {
        for (const auto& field : result.FieldEdits) {
            EXPECT_FALSE(field.has_value());
        }
        EXPECT_FALSE(result.BatteryChargeL.has_value());
        EXPECT_FALSE(result.BatteryChargeRL.has_value());
        expectNoFlagEvaluation(result);
    }

    // Covers what is derived from the flags and the input voltage range. It also demands an
    // untouched tray icon and no actions, so it does not suit a reply that completes a silence of
    // the UPS, which brings both.
    static void expectNoFlagEvaluation(const EvaluationResult& result) {
        EXPECT_FALSE(result.IPVoltageMinL.has_value());
        EXPECT_FALSE(result.IPVoltageMaxL.has_value());
        EXPECT_FALSE(result.UPSModeL.has_value());
        EXPECT_FALSE(result.AVRModeL.has_value());
        EXPECT_FALSE(result.UPSStatusCBChecked.has_value());
        EXPECT_FALSE(result.UPSStatusCB5Caption.has_value());
        EXPECT_FALSE(result.TrayIconIndex.has_value());
        EXPECT_TRUE(result.Actions.empty());
    }

    EvaluationInput input;
    // Holds what one reply leaves for the next: the event states, the input voltage range, the
    // spinner step and the answering watch. Assigning a fresh EvaluationMemory makes the next
    // reply count as the first one.
    EvaluationMemory memory;
    // It is not reset together with the memory, so event times keep advancing across the cases of
    // one test.
    SteppingClock clock;
};

// --- A whole reply on mains ---

TEST_F(StatusEvaluationTest, TimeOfTheReadingIsTheLocalesLongTimeWithoutAZone) {
    // The same moment is shown in three locales. Only the United States case adds AM; a zone name
    // at the end, as long time formats can have, would fail in all of them.
    const struct {
        QLocale locale;
        const char* shown;
    } cases[] = {
        {QLocale::c(), "10:30:05"},
        {QLocale(QLocale::English, QLocale::UnitedStates), "10:30:05 AM"},
        {QLocale(QLocale::German, QLocale::Germany), "10:30:05"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        const auto result = evaluate("(228.0 228.0 228.0 011 50.0 13.5 25.0 00001001#", c.locale);
        ASSERT_TRUE(result.TimeL.has_value());
        EXPECT_EQ(*result.TimeL, QString::fromUtf8(c.shown));
    }
}

TEST_F(StatusEvaluationTest, DefaultReplyOnMainsFillsEveryControlWithoutEvents) {
    const auto result = evaluate("(228.0 228.0 228.0 011 50.0 13.5 25.0 00001001#");

    // The first hand-off shows the first character of the spinner.
    EXPECT_EQ(QString(result.ProgressL), QStringLiteral("|"));
    ASSERT_TRUE(result.TimeL.has_value());
    EXPECT_EQ(*result.TimeL, QStringLiteral("10:30:05"));
    EXPECT_EQ(result.ReportStringE,
              QStringLiteral("(228.0 228.0 228.0 011 50.0 13.5 25.0 00001001#"));
    const std::array<const char*, 8> fields = {"228.0", "228.0", "228.0", "011",
                                               "50.0",  "13.5",  "25.0",  "00001001"};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(result.FieldEdits[i], QString::fromLatin1(fields[i])) << "field " << i + 1;
    }
    // The label is a localized text, the gauge below a whole number; both come from the same 95
    // percent.
    EXPECT_EQ(result.BatteryChargeL, QStringLiteral("95.0"));
    EXPECT_EQ(result.BatteryChargeRL, 95);
    // With a single reading so far the lowest and the highest input voltage are the same.
    EXPECT_EQ(result.IPVoltageMinL, QStringLiteral("228.0"));
    EXPECT_EQ(result.IPVoltageMaxL, QStringLiteral("228.0"));
    EXPECT_EQ(result.UPSModeL, QStringLiteral("OL"));
    EXPECT_EQ(result.AVRModeL, (AvrModeDisplay{QStringLiteral("..."), false}));
    // Position i of the array belongs to character i of the flags field: "00001001" has its ones
    // at indexes 4 and 7.
    EXPECT_EQ(result.UPSStatusCBChecked,
              (Checks{false, false, false, false, true, false, false, true}));
    // The caption follows the fifth flag, which is set here; with it unset the caption is "Online
    // UPS".
    EXPECT_EQ(result.UPSStatusCB5Caption, QStringLiteral("Standby UPS"));
    // No value means that the icon stays as it is. A plain reply on mains sets it only when
    // something has just ended.
    EXPECT_FALSE(result.TrayIconIndex.has_value());
    EXPECT_TRUE(result.Actions.empty());
    EXPECT_TRUE(result.HandleWaitingMessages);
    // The shown time comes from the snapshot, and without an event nothing needs the clock.
    EXPECT_EQ(clock.readings(), 0);
    EXPECT_FALSE(memory.PowerFailState || memory.AVRState || memory.BatteryLowState);
}

TEST_F(StatusEvaluationTest, StatusFlagsSetTheirCheckBoxesAndTheMode) {
    // The rows also fix the precedence of the modes: the first or the sixth flag gives OB, even
    // together with the seventh; the seventh without them gives OFF; otherwise the mode is OL. So
    // "00000110" and "10000010" are OB, while "00000010" is OFF.
    const struct {
        const char* flags;
        Checks checked;
        const char* mode;
        const char* cb5Caption;
    } cases[] = {
        {"00000001", {false, false, false, false, false, false, false, true}, "OL", "Online UPS"},
        {"00010000", {false, false, false, true, false, false, false, false}, "OL", "Online UPS"},
        {"00000100", {false, false, false, false, false, true, false, false}, "OB", "Online UPS"},
        {"00000010", {false, false, false, false, false, false, true, false}, "OFF", "Online UPS"},
        {"00000110", {false, false, false, false, false, true, true, false}, "OB", "Online UPS"},
        {"10000010", {true, false, false, false, false, false, true, false}, "OB", "Online UPS"},
        // Only '1' sets a flag; a short field leaves the missing flags unset.
        {"0000x0 2", {false, false, false, false, false, false, false, false}, "OL", "Online UPS"},
        {"0001", {false, false, false, true, false, false, false, false}, "OL", "Online UPS"},
        {"0000001", {false, false, false, false, false, false, true, false}, "OFF", "Online UPS"},
        {"00001", {false, false, false, false, true, false, false, false}, "OL", "Standby UPS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        // Each row starts from nothing, so an outage in one row cannot reach into the next.
        memory = EvaluationMemory{};
        const auto result = evaluate(withFlags(c.flags));
        EXPECT_EQ(result.UPSStatusCBChecked, c.checked);
        EXPECT_EQ(result.UPSModeL, QString::fromLatin1(c.mode));
        EXPECT_EQ(result.UPSStatusCB5Caption, QString::fromLatin1(c.cb5Caption));
    }
}

TEST_F(StatusEvaluationTest, SpinnerTurnsAtEveryHandOffWhateverFollows) {
    // A mix of good replies, an empty stream, an echo and an unreadable number: each of them
    // leaves the evaluation at a different point, and the spinner has to turn before any of these
    // exits.
    const std::string streams[] = {withFlags("00000000"), "", "Q1#", withFlags("00000000"),
                                   "(abc 1 2 3 4 5 6 7#"};
    QString seen;
    for (int turn = 0; turn < 10; ++turn) {
        // The fourth hand-off comes with monitoring stopped and still moves the spinner, so the
        // pattern seen below has no gap.
        input.MonitoringActive = turn != 3;
        seen += evaluate(streams[turn % 5]).ProgressL;
    }
    EXPECT_EQ(seen, QStringLiteral("|/-\\|/-\\|/"));
    // Ten turns through four characters leave step 10 mod 4 = 2, the next one to show.
    EXPECT_EQ(memory.ProgressStep, 2);
}

// --- Streams that are not evaluated ---

TEST_F(StatusEvaluationTest, StreamsThatAreNotStatusRepliesShowOnlySpinnerTimeAndStream) {
    // The two last columns differ on purpose. An empty stream shows nothing but still lets waiting
    // messages be handled; stopped monitoring holds back both.
    const struct {
        const char* name;
        bool monitoring;
        bool q1;
        bool qs;
        std::string stream;
        bool showsStream;
        bool handlesMessages;
    } cases[] = {
        {"monitoring stopped", false, true, false, withFlags("00000000"), false, false},
        {"empty stream", true, true, false, "", false, true},
        {"echo of the query", true, true, false, "Q1#", true, true},
        {"rating reply", true, true, false, "#220.0 003 12.00 50.0#", true, true},
        {"no status query supported", true, false, false, withFlags("00000000"), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        input.MonitoringActive = c.monitoring;
        input.Q1Supported = c.q1;
        input.QSSupported = c.qs;
        // An outage in progress must survive a stream that is not evaluated.
        memory.PowerFailState = true;
        memory.AVRState = true;
        memory.BatteryLowState = true;
        // One such stream is no silence of the UPS yet (three in a row are, see below).
        memory.Answering = AnsweringWatch{};
        const auto result = evaluate(c.stream);
        // Time and stream text appear together or not at all.
        EXPECT_EQ(result.TimeL.has_value(), c.showsStream);
        EXPECT_EQ(result.ReportStringE.has_value(), c.showsStream);
        if (c.showsStream) {
            EXPECT_EQ(result.ReportStringE, QString::fromStdString(c.stream));
        }
        expectNothingBeyondTheStream(result);
        EXPECT_EQ(result.HandleWaitingMessages, c.handlesMessages);
        EXPECT_TRUE(memory.PowerFailState && memory.AVRState && memory.BatteryLowState);
        // The starting value of the lowest voltage. It lies far above any reading used here, so
        // the first one taken into account replaces it; finding it unchanged shows that none was.
        EXPECT_EQ(memory.MinInputVoltage, 1e9L);
    }
}

TEST_F(StatusEvaluationTest, TheMustekQueryAloneIsEnough) {
    // Either status query is enough on its own. With both switched off, the same kind of reply is
    // shown but not evaluated, as the table above has it.
    input.Q1Supported = false;
    input.QSSupported = true;
    EXPECT_EQ(evaluate(withFlags("00000000")).UPSModeL, QStringLiteral("OL"));
}

TEST_F(StatusEvaluationTest, AStreamWithFewerFieldsFillsOnlyThoseAndRaisesNoEvent) {
    // An outage is in progress from the start. The missing flags field must not read as "mains
    // present", or the short reply would end the outage and raise the power-back event.
    memory.PowerFailState = true;
    const auto two = evaluate("(230.1 229.9#");
    EXPECT_EQ(two.FieldEdits[0], QStringLiteral("230.1"));
    EXPECT_EQ(two.FieldEdits[1], QStringLiteral("229.9"));
    for (std::size_t i = 2; i < kStatusFieldCount; ++i) {
        EXPECT_FALSE(two.FieldEdits[i].has_value()) << "field " << i + 1;
    }
    EXPECT_FALSE(two.BatteryChargeL.has_value());
    expectNoFlagEvaluation(two);
    EXPECT_TRUE(two.HandleWaitingMessages);

    // Seven fields: the charge is shown, the missing status field evaluates no flag.
    const auto seven = evaluate("(228.0 228.0 228.0 011 50.0 13.5 25.0#");
    EXPECT_EQ(seven.FieldEdits[6], QStringLiteral("25.0"));
    EXPECT_FALSE(seven.FieldEdits[7].has_value());
    EXPECT_EQ(seven.BatteryChargeL, QStringLiteral("95.0"));
    expectNoFlagEvaluation(seven);
    // Holds after both short replies, since the memory was not reset between them.
    EXPECT_TRUE(memory.PowerFailState);
}

// --- Unreadable numbers end the evaluation where it stands ---

TEST_F(StatusEvaluationTest, AnUnreadableVoltageEndsTheEvaluationAfterItsEdit) {
    // The field number counts from one and names the field with the unreadable text. All three
    // replies carry the outage and the AVR flag, so an evaluation that went on regardless would
    // show up as events.
    const struct {
        std::size_t field;
        std::string stream;
    } cases[] = {
        {1, statusStream("abc", "228.0", "13.5", "10100000")},
        {3, statusStream("228.0", "---", "13.5", "10100000")},
        {6, statusStream("228.0", "228.0", "1x", "10100000")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        memory = EvaluationMemory{};
        // Taken for each case, because the good reply at the end of the loop body reads the clock
        // for its power-fail event.
        const int clockReadings = clock.readings();
        const auto result = evaluate(c.stream);
        EXPECT_TRUE(result.ReportStringE.has_value());
        for (std::size_t i = 0; i < kStatusFieldCount; ++i) {
            // The index counts from zero and the field from one, so i < c.field includes the
            // unreadable field itself: it is shown as it came, and the fields after it are not.
            // For field 3 the edits 0, 1 and 2 are filled.
            EXPECT_EQ(result.FieldEdits[i].has_value(), i < c.field) << "field " << i + 1;
        }
        EXPECT_FALSE(result.BatteryChargeL.has_value());
        EXPECT_FALSE(result.BatteryChargeRL.has_value());
        expectNoFlagEvaluation(result);
        // The evaluation ends early here, unlike for a reply with too few fields, where waiting
        // messages are still handled.
        EXPECT_FALSE(result.HandleWaitingMessages);
        EXPECT_FALSE(memory.PowerFailState || memory.AVRState);
        EXPECT_EQ(clock.readings(), clockReadings);

        // The next good reply is evaluated in full and sees the outage begin.
        const auto next = evaluate(statusStream("228.0", "228.0", "13.5", "10000000"));
        // The full event shows that the unreadable reply recorded no outage; if it had, this reply
        // would look like the second of the outage and stay silent.
        EXPECT_EQ(describe(next.Actions), kPowerFailEvent);
        EXPECT_TRUE(next.HandleWaitingMessages);
    }
}

TEST_F(StatusEvaluationTest, AnUnreadableMinimumVoltageEndsAnOutageReplyAfterTheTrayIcon) {
    // The minimum is parsed during an outage whether or not the trigger is enabled, so switching
    // the box off does not avoid the early end.
    for (const bool triggerEnabled : {true, false}) {
        SCOPED_TRACE(triggerEnabled);
        memory = EvaluationMemory{};
        input.MinVoltageCB = triggerEnabled;
        input.MinVoltageE = QStringLiteral("--");
        const auto result = evaluate(statusStream("228.0", "228.0", "10.0", "10100001"));
        EXPECT_EQ(result.FieldEdits[7], QStringLiteral("10100001"));
        // The charge is worked out before the minimum voltage is needed: (100 - 97) / 40 = 7.5
        // percent.
        EXPECT_EQ(result.BatteryChargeL, QStringLiteral("7.5"));
        EXPECT_EQ(result.UPSModeL, QStringLiteral("OB"));
        // The flags are worked through one after the other. The first is set, then the evaluation
        // ends, so the third and the eighth stay unchecked although the reply has them as '1'.
        EXPECT_EQ(result.UPSStatusCBChecked,
                  (Checks{true, false, false, false, false, false, false, false}));
        EXPECT_EQ(result.TrayIconIndex, kTrayIconPowerFail);
        EXPECT_FALSE(result.AVRModeL.has_value());
        EXPECT_FALSE(result.UPSStatusCB5Caption.has_value());
        EXPECT_TRUE(result.Actions.empty());
        EXPECT_FALSE(result.HandleWaitingMessages);
        // The outage is not recorded, so the first reply with a readable minimum can still raise
        // the event.
        EXPECT_FALSE(memory.PowerFailState);
    }

    // On mains the minimum voltage is not read at all.
    const auto onMains = evaluate(withFlags("00000000"));
    EXPECT_TRUE(onMains.HandleWaitingMessages);
    EXPECT_EQ(onMains.UPSStatusCB5Caption, QStringLiteral("Online UPS"));
}

// --- Battery charge and readings ---

TEST_F(StatusEvaluationTest, BatteryChargeLabelAndGauge) {
    const QLocale german(QLocale::German, QLocale::Germany);
    // Charge is (ten times the voltage - empty) / (full - empty) in percent. 9.3 gives (93 - 97) /
    // 40 = -10, and 14.0 gives 43 / 40 = 107.5. An empty gauge means that the gauge keeps its
    // place, which happens when the rounded value exceeds 100: 10.04 on the scale 0 to 100 is
    // 100.4, rounds to 100 and is still shown. Thresholds that span no positive range give "..."
    // and a full gauge instead of a division by zero.
    const struct {
        const char* name;
        int empty;
        int full;
        const char* battery;
        QLocale locale;
        const char* label;
        std::optional<int> gauge;
    } cases[] = {
        {"default thresholds", 97, 137, "13.5", QLocale::c(), "95.0", 95},
        {"decimal comma", 97, 137, "13.5", german, "95,0", 95},
        {"below empty", 97, 137, "9.3", QLocale::c(), "-10.0", -10},
        {"below empty, decimal comma", 97, 137, "9.3", german, "-10,0", -10},
        {"rounds to zero: no sign", 97, 137, "9.6999", QLocale::c(), "0.0", 0},
        {"above full: gauge keeps its place", 97, 137, "14.0", QLocale::c(), "107.5", {}},
        {"above full but rounds to 100", 0, 100, "10.04", QLocale::c(), "100.4", 100},
        {"half to even, down", 100, 140, "10.5", QLocale::c(), "12.5", 12},
        {"half to even, up", 100, 140, "11.5", QLocale::c(), "37.5", 38},
        {"equal thresholds", 137, 137, "13.5", QLocale::c(), "...", 100},
        {"full below empty", 140, 137, "13.5", QLocale::c(), "...", 100},
        {"far below empty", 97, 137, "-1e30", QLocale::c(), "-2.5000e+31",
         std::numeric_limits<int>::min()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The memory is not reset in this loop: the charge depends on the current reply and the
        // thresholds, not on earlier replies.
        input.EmptyBatteryVoltageUD = c.empty;
        input.FullBatteryVoltageUD = c.full;
        const auto result =
            evaluate(statusStream("228.0", "228.0", c.battery, "00000000"), c.locale);
        EXPECT_EQ(result.BatteryChargeL, QString::fromLatin1(c.label));
        // Halves round to the even neighbour, 12.5 to 12 and 37.5 to 38, and a value beyond the
        // range of int stops at the smallest int instead of overflowing.
        EXPECT_EQ(result.BatteryChargeRL, c.gauge);
    }
}

TEST_F(StatusEvaluationTest, InputVoltageRangeShowsAtMostFiveSignificantDigits) {
    const QLocale german(QLocale::German, QLocale::Germany);
    // Values are cut to five significant digits and then shown with at least one decimal: 12345.67
    // becomes 12346 and is shown as "12346.0". From 123456 on the table expects an exponent. A
    // reading with a decimal comma is accepted under the C locale too.
    const struct {
        const char* reading;
        QLocale locale;
        const char* shown;
    } cases[] = {
        {"228", QLocale::c(), "228.0"},       {"229,96", QLocale::c(), "230.0"},
        {"1234.56", QLocale::c(), "1234.6"},  {"1234.56", german, "1234,6"},
        {"9999.96", QLocale::c(), "10000.0"}, {"12345.67", QLocale::c(), "12346.0"},
        {"12345.67", german, "12346,0"},      {"123456", QLocale::c(), "1.2346e+05"},
        {"0.04", QLocale::c(), "0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reading);
        // Without the reset the range would keep the extremes of the earlier rows, and lowest and
        // highest would no longer both equal the reading of this row.
        memory = EvaluationMemory{};
        const auto result =
            evaluate(statusStream(c.reading, "228.0", "13.5", "00000000"), c.locale);
        EXPECT_EQ(result.IPVoltageMinL, QString::fromLatin1(c.shown));
        EXPECT_EQ(result.IPVoltageMaxL, QString::fromLatin1(c.shown));
    }
}

TEST_F(StatusEvaluationTest, InputVoltageRangeWidensOnlyOnMains) {
    // The rows build on each other. The readings 0.0 and 250.0 arrive during an outage and leave
    // the range alone, so 229.0 afterwards still shows 228.0 to 231.5. The last row has AVR active
    // but mains present, so 215.2 does lower the minimum.
    const struct {
        const char* input;
        const char* flags;
        std::optional<QString> min;
        std::optional<QString> max;
    } replies[] = {
        {"228.0", "00000000", QStringLiteral("228.0"), QStringLiteral("228.0")},
        {"231.5", "00000000", QStringLiteral("228.0"), QStringLiteral("231.5")},
        {"0.0", "10000000", {}, {}},
        {"250.0", "10000000", {}, {}},
        {"229.0", "00000000", QStringLiteral("228.0"), QStringLiteral("231.5")},
        {"215.2", "00100000", QStringLiteral("215.2"), QStringLiteral("231.5")},
    };
    for (const auto& reply : replies) {
        SCOPED_TRACE(std::string(reply.input) + " " + reply.flags);
        const auto result = evaluate(statusStream(reply.input, "228.0", "13.5", reply.flags));
        EXPECT_EQ(result.IPVoltageMinL, reply.min);
        EXPECT_EQ(result.IPVoltageMaxL, reply.max);
    }
    // The memory keeps the parsed long double, not the rounded text, hence the L suffix; 215.2 as
    // a double would be a different number where long double is wider.
    EXPECT_EQ(memory.MinInputVoltage, 215.2L);
    EXPECT_EQ(memory.MaxInputVoltage, 231.5L);
}

TEST_F(StatusEvaluationTest, AvrModeComparesInputWithOutputVoltage) {
    // Input above output is TRIM, below is BOOST, equal is BYPASS. The last row writes the output
    // with a comma, so the comparison has to work on numbers and not on texts.
    const struct {
        const char* input;
        const char* output;
        const char* mode;
    } cases[] = {
        {"230.0", "220.0", "TRIM"},
        {"205.0", "220.0", "BOOST"},
        {"220.0", "220,0", "BYPASS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // AVR stays on through all three rows; mode and icon are set by each reply, not only by
        // the one that starts the event.
        const auto result = evaluate(statusStream(c.input, c.output, "13.5", "00100000"));
        EXPECT_EQ(result.AVRModeL, (AvrModeDisplay{QString::fromLatin1(c.mode), true}));
        EXPECT_EQ(result.TrayIconIndex, kTrayIconAvr);
        EXPECT_TRUE(result.UPSStatusCBChecked.value()[2]);
    }
}

// --- Events ---

TEST_F(StatusEvaluationTest, AnOutageIsOneEventFromItsFirstReplyToItsEnd) {
    // The power-fail icon is repeated with each reply of the outage, while the actions come once.
    // The normal icon is set by the one reply that ends the outage; after that the tray is left
    // alone.
    const struct {
        const char* flags;
        std::vector<std::string> actions;
        std::optional<int> tray;
    } replies[] = {
        {"00000000", {}, {}},
        {"10000000", kPowerFailEvent, kTrayIconPowerFail},
        {"10000000", {}, kTrayIconPowerFail},
        {"00000000", kPowerBackEvent, kTrayIconNormal},
        {"00000000", {}, {}},
    };
    for (std::size_t i = 0; i < std::size(replies); ++i) {
        SCOPED_TRACE(i);
        const auto result = evaluate(withFlags(replies[i].flags));
        EXPECT_EQ(describe(result.Actions), replies[i].actions);
        EXPECT_EQ(result.TrayIconIndex, replies[i].tray);
        EXPECT_TRUE(result.HandleWaitingMessages);
    }
    EXPECT_FALSE(memory.PowerFailState);
}

// What the outage had armed went with a sleep: after the wake-up its first power-fail reply is
// the start of an outage again. A reply on mains ends the outage as usual.
TEST_F(StatusEvaluationTest, AfterAWakeUpThePowerFailReplyStartsTheOutageAgain) {
    // A wake-up takes effect on the next reply only. In the last rows it is followed by a reply on
    // mains, so the outage that begins afterwards raises its event once and its second reply is
    // silent. A wake-up during an outage that has ended meanwhile gives the normal power-back
    // event and no new start.
    const struct {
        bool wokeBefore;
        const char* flags;
        std::vector<std::string> actions;
    } replies[] = {
        {false, "10000000", kPowerFailEvent},
        {true, "10000000", kPowerFailEvent},
        {false, "10000000", {}},
        {true, "00000000", kPowerBackEvent},
        {false, "10000000", kPowerFailEvent},
        {true, "00000000", kPowerBackEvent},
        {false, "00000000", {}},
        {true, "00000000", {}},
        {false, "10000000", kPowerFailEvent},
        {false, "10000000", {}},
    };
    for (std::size_t i = 0; i < std::size(replies); ++i) {
        SCOPED_TRACE(i);
        if (replies[i].wokeBefore) {
            // Recorded before the reply is evaluated, as the memory has to know of the wake-up
            // when the flags are read.
            RecordWakeUp(memory);
        }
        EXPECT_EQ(describe(evaluate(withFlags(replies[i].flags)).Actions), replies[i].actions);
    }
}

// The trigger is a condition, not an event: it is repeated with each outage reply below the
// minimum, while the outage itself is reported once.
TEST_F(StatusEvaluationTest, TheVoltageTriggerFiresAfterTheLastFieldWhenStrictlyBelowTheMinimum) {
    const struct {
        const char* name;
        const char* battery;
        const char* minimum;
        bool enabled;
        bool triggers;
    } cases[] = {
        {"below", "10.9", "11.0", true, true},
        {"decimal comma in the edit", "10.9", "11,0", true, true},
        {"exactly the minimum", "11.0", "11.0", true, false},
        {"trigger not enabled", "10.9", "11.0", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        memory = EvaluationMemory{};
        input.MinVoltageE = QString::fromLatin1(c.minimum);
        input.MinVoltageCB = c.enabled;
        const std::string outage = statusStream("0.0", "228.0", c.battery, "10000000");
        const auto first = evaluate(outage);
        const auto second = evaluate(outage);
        // Empty when no trigger is expected, so the same two comparisons serve all rows.
        const std::vector<std::string> trigger =
            c.triggers ? std::vector<std::string>{"TriggerVoltageAction"}
                       : std::vector<std::string>{};
        EXPECT_EQ(describe(first.Actions), concat({kPowerFailEvent, trigger}));
        EXPECT_EQ(describe(second.Actions), trigger);
    }

    // A low battery on mains does not trigger.
    memory = EvaluationMemory{};
    // Mains is present and 10.0 lies below the minimum of 11.0, yet there is no action: the
    // voltage counts only during an outage.
    EXPECT_TRUE(evaluate(statusStream("228.0", "228.0", "10.0", "00000000")).Actions.empty());
}

TEST_F(StatusEvaluationTest, AvrTurnsOnAndOff) {
    // The mode is shown with each reply, "..." and disabled when AVR is off. The tray and the
    // actions in the last row are empty, because AVR has already ended by then.
    const struct {
        const char* flags;
        std::vector<std::string> actions;
        std::optional<int> tray;
        AvrModeDisplay mode;
    } replies[] = {
        {"00100000", kAvrOnEvent, kTrayIconAvr, {QStringLiteral("BYPASS"), true}},
        {"00100000", {}, kTrayIconAvr, {QStringLiteral("BYPASS"), true}},
        {"00000000", kAvrOffEvent, kTrayIconNormal, {QStringLiteral("..."), false}},
        {"00000000", {}, {}, {QStringLiteral("..."), false}},
    };
    for (std::size_t i = 0; i < std::size(replies); ++i) {
        SCOPED_TRACE(i);
        const auto result = evaluate(withFlags(replies[i].flags));
        EXPECT_EQ(describe(result.Actions), replies[i].actions);
        EXPECT_EQ(result.TrayIconIndex, replies[i].tray);
        EXPECT_EQ(result.AVRModeL, replies[i].mode);
    }
}

TEST_F(StatusEvaluationTest, AvrDecidesTheTrayIconOverAnOutage) {
    // The tray index is a single value that a later step overwrites. In the second row the outage
    // step sets the power-fail icon and the end of AVR replaces it with the normal one; the third
    // reply has no AVR step left to do so.
    const struct {
        const char* flags;
        std::vector<std::string> actions;
        int tray;
    } replies[] = {
        // Both flags at once: the AVR step comes last and wins.
        {"10100000", concat({kPowerFailEvent, kAvrOnEvent}), kTrayIconAvr},
        // AVR ends during the outage: the normal icon until the next reply.
        {"10000000", kAvrOffEvent, kTrayIconNormal},
        {"10000000", {}, kTrayIconPowerFail},
    };
    for (std::size_t i = 0; i < std::size(replies); ++i) {
        SCOPED_TRACE(i);
        const auto result = evaluate(withFlags(replies[i].flags));
        EXPECT_EQ(describe(result.Actions), replies[i].actions);
        EXPECT_EQ(result.TrayIconIndex, replies[i].tray);
    }
}

TEST_F(StatusEvaluationTest, BatteryLowIsAnEventOnEveryRiseAndSilentOnItsEnd) {
    // The state has to fall back silently in the third row, or the second rise in the fourth would
    // raise no event.
    const struct {
        const char* flags;
        std::vector<std::string> actions;
    } replies[] = {
        {"01000000", kBatteryLowEvent},
        {"01000000", {}},
        {"00000000", {}},
        {"01000000", kBatteryLowEvent},
    };
    for (std::size_t i = 0; i < std::size(replies); ++i) {
        SCOPED_TRACE(i);
        const auto result = evaluate(withFlags(replies[i].flags));
        EXPECT_EQ(describe(result.Actions), replies[i].actions);
        // A low battery has no icon of its own, neither at its start nor while it lasts.
        EXPECT_FALSE(result.TrayIconIndex.has_value());
        EXPECT_EQ(result.UPSStatusCBChecked.value()[1], replies[i].flags[1] == '1');
    }
}

TEST_F(StatusEvaluationTest, EventsOfOneReplyRunInOrderEachWithItsOwnTime) {
    // Three flags and a battery of 10.5, below the minimum of 11.0, bring out all kinds of events
    // in one reply. The voltage trigger comes last although it belongs to the outage, so the
    // events are already logged and sent out when the action starts.
    const auto result = evaluate(statusStream("0.0", "228.0", "10.5", "11100000"));
    EXPECT_EQ(describe(result.Actions),
              concat({kPowerFailEvent, kAvrOnEvent, kBatteryLowEvent, {"TriggerVoltageAction"}}));

    // The log line and the notice of one event share its time; the next event reads the clock
    // anew.
    std::vector<QDateTime> logTimes;
    std::vector<QDateTime> noticeTimes;
    // Only log lines and notices carry a time; balloons and policy calls are passed over.
    for (const auto& action : result.Actions) {
        if (const auto* log = std::get_if<LogAction>(&action)) {
            logTimes.push_back(log->EventTime);
        } else if (const auto* notice = std::get_if<NoticeAction>(&action)) {
            noticeTimes.push_back(notice->EventTime);
        }
    }
    const std::vector<QDateTime> expected = {kFirstEventTime, kFirstEventTime.addSecs(1),
                                             kFirstEventTime.addSecs(2)};
    EXPECT_EQ(logTimes, expected);
    EXPECT_EQ(noticeTimes, expected);
    // Three events, three readings: log and notice of an event share one, and the voltage trigger
    // takes none.
    EXPECT_EQ(clock.readings(), 3);
}

TEST_F(StatusEvaluationTest, NoticeTransportsFollowTheWarningsBoxes) {
    const struct {
        // With all three transports off there is no notice action at all, rather than one that
        // goes nowhere; hence the empty list in the last row.
        bool smtp;
        bool lan;
        bool push;
        std::vector<std::string> notice;
    } cases[] = {
        {true, true, false, {"notice Warning - Power fail by e-mail by LAN"}},
        {true, false, false, {"notice Warning - Power fail by e-mail"}},
        {false, true, false, {"notice Warning - Power fail by LAN"}},
        {false, false, true, {"notice Warning - Power fail by push"}},
        {true, true, true, {"notice Warning - Power fail by e-mail by LAN by push"}},
        {false, false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.smtp) + std::to_string(c.lan) + std::to_string(c.push));
        memory = EvaluationMemory{};
        input.SMTPWarningsCB = c.smtp;
        input.LANWarningsCB = c.lan;
        input.PushWarnings = c.push;
        const auto result = evaluate(withFlags("10000000"));
        EXPECT_EQ(describe(result.Actions), concat({{"balloon warning UPS Status: Power fail",
                                                     "ArmDelayAction", "log Power Fail"},
                                                    c.notice}));
    }
}

TEST_F(StatusEvaluationTest, EachNoticeBoxGatesOnlyItsOwnEvent) {
    // All three events occur in each case, so a box that let through the notice of another event
    // would be seen at once.
    const struct {
        const char* name;
        bool powerFail;
        bool avr;
        bool batteryLow;
        std::vector<std::string> notices;
    } cases[] = {
        {"power fail", true, false, false, {"notice Warning - Power fail by e-mail by LAN"}},
        {"AVR", false, true, false, {"notice Warning - AVR On by e-mail by LAN"}},
        {"battery low", false, false, true, {"notice Warning - Battery Low by e-mail by LAN"}},
        {"none", false, false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        memory = EvaluationMemory{};
        input.PowerFailCB = c.powerFail;
        input.AVRCB = c.avr;
        input.BatteryLowCB = c.batteryLow;
        const auto result = evaluate(withFlags("11100000"));
        std::vector<std::string> notices;
        std::size_t others = 0;
        for (const auto& line : describe(result.Actions)) {
            if (line.starts_with("notice")) {
                notices.push_back(line);
            } else {
                ++others;
            }
        }
        EXPECT_EQ(notices, c.notices);
        // Balloons, log lines and the policy call do not depend on the notice boxes.
        EXPECT_EQ(others, 7u);
    }

    // The end of an outage is gated by the power-fail box as well.
    input.PowerFailCB = false;
    memory = EvaluationMemory{};
    // Set by hand so that the mains reply ends an outage without playing its start first.
    memory.PowerFailState = true;
    EXPECT_EQ(describe(evaluate(withFlags("00000000")).Actions),
              (std::vector<std::string>{"balloon information UPS Status: Power O.K.",
                                        "CancelPowerFailAction", "log Power O.K."}));
}

// --- A UPS that stops answering ---

TEST(AnsweringRuleTest, WhatCountsAsAValidStatusReply) {
    // A valid reply needs the opening bracket, a flags field, readable input, output and battery
    // voltages and at least one reading other than zero. The flags are not judged, neither their
    // length nor their characters.
    const struct {
        const char* stream;
        bool valid;
    } cases[] = {
        {"(228.0 228.0 228.0 011 50.0 13.5 25.0 00001001#", true},
        {"(228,0 228,0 228,0 011 50,0 2,27 25,0 00000000#", true},
        {"(228.0 228.0 228.0 011 50.0 13.5 25.0 00001001", true}, // its CR was lost
        // One reading other than zero is a working unit (an outage with the input at 0).
        {"(000.0 000.0 000.0 000 00.0 13.5 00.0 10000000#", true},
        {"", false},
        {"Q1#", false},                                    // the echo of the query
        {"#220.0 003 12.00 50.0#", false},                 // a reply to another command
        {"(228.0 228.0 22", false},                        // cut off
        {"(228.0 228.0 228.0 011 50.0 13.5 25.0#", false}, // no flags
        // The flags field is read whatever its length and characters: a unit that sends five.
        {"(233.0 000.0 232.0 015 50.0 27.0 20.8 00001#", true},
        {"(233.0 000.0 232.0 015 50.0 27.0 20.8 1#", true},
        {"(228.0 228.0 228.0 011 50.0 13.5 25.0 0000100#", true},
        {"(228.0 228.0 228.0 011 50.0 13.5 25.0 00x01001#", true},
        {"(228.0 228.0 228.0 011 50.0 13.5 25.0 000010010#", true},
        {"(2x8.0 228.0 228.0 011 50.0 13.5 25.0 00001001#", false}, // input voltage
        {"(228.0 228.0 2?8.0 011 50.0 13.5 25.0 00001001#", false}, // output voltage
        {"(228.0 228.0 228.0 011 50.0 1-.5 25.0 00001001#", false}, // battery voltage
        // Every reading zero: a controller that lost its link, whatever its flags say.
        {"(000.0 000.0 000.0 000 00.0 00.0 00.0 00000000#", false},
        {"(0.0 0 0.0 0 0 0.00 0.0 10000001#", false},
        {"(000.0 000.0 000.0 000 00.0 00.0 00.0 1#", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsValidStatusReply(c.stream), c.valid) << c.stream;
    }
}

// Works on AnsweringWatch directly, without streams or a fixture. The two changes are each
// reported once, at the poll that brings them; all polls in between give None.
TEST(AnsweringRuleTest, ThreePollsInARowWithoutAValidReplyMakeTheUpsNotAnswering) {
    using enum AnsweringChange;
    // 'v' a valid reply, '-' a poll without one; the change each poll brings.
    const struct {
        // One valid reply starts the count anew: "-v--v--" has five polls without a reply but no
        // three in a row. In "v---v---" the second silence begins at poll 5, not at poll 1, where
        // the first one did.
        const char* polls;
        std::vector<AnsweringChange> changes;
        // Index of the poll the UPS has not answered since, at the end; -1: it answers.
        int since;
    } cases[] = {
        {"vvv", {None, None, None}, -1},
        {"--", {None, None}, -1},
        {"---", {None, None, StoppedAnswering}, 0},
        {"------", {None, None, StoppedAnswering, None, None, None}, 0},
        {"--v---", {None, None, None, None, None, StoppedAnswering}, 3},
        {"-v--v--", {None, None, None, None, None, None, None}, -1},
        {"---v", {None, None, StoppedAnswering, AnsweringAgain}, -1},
        {"---vv", {None, None, StoppedAnswering, AnsweringAgain, None}, -1},
        {"v---v---",
         {None, None, None, StoppedAnswering, AnsweringAgain, None, None, StoppedAnswering},
         5},
    };
    const QDateTime start(QDate(2026, 12, 15), QTime(10, 0, 0));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.polls);
        AnsweringWatch watch;
        std::vector<AnsweringChange> changes;
        const std::string polls = c.polls;
        for (std::size_t poll = 0; poll < polls.size(); ++poll) {
            // Polls are one second apart, so the index of a poll is also its offset from the start
            // and can be compared with the time the watch reports.
            changes.push_back(
                watch.RecordPoll(polls[poll] == 'v', start.addSecs(static_cast<qint64>(poll))));
        }
        EXPECT_EQ(changes, c.changes);
        EXPECT_EQ(watch.NotAnswering(), c.since >= 0);
        // The time is that of the first missed poll, not of the third one that settles it. While
        // the UPS answers it is a null QDateTime.
        EXPECT_EQ(watch.NotAnsweringSince(), c.since >= 0 ? start.addSecs(c.since) : QDateTime());
    }
}

// This event makes no policy call: silence alone neither arms nor cancels anything.
const std::vector<std::string> kNotAnsweringEvent = {
    "balloon warning UPS Status: UPS not answering", "log UPS not answering",
    "notice Warning - UPS not answering by e-mail by LAN"};
const std::vector<std::string> kAnsweringAgainEvent = {
    "balloon information UPS Status: UPS answering again", "log UPS answering again",
    "notice Information - UPS answering again by e-mail by LAN"};

// Polls that failed and replies that are none count alike; the evaluation of what came goes on
// as before, the tray shows the UPS as not answering until a valid reply comes.
TEST_F(StatusEvaluationTest, SilenceGarbageAndFailedPollsMakeTheUpsNotAnsweringUntilItAnswers) {
    // A good reply on mains first, so that the return at the end cannot be taken for the end of an
    // outage. It reads no clock, which leaves the first reading to the failed poll below.
    evaluate(withFlags("00000000"));
    const int spinnerBefore = memory.ProgressStep;

    // A poll that failed has no stream to evaluate and takes this separate path, but it counts in
    // the same memory as the replies given to evaluate().
    const auto failed = EvaluatePollWithoutReply(input, memory, clock);
    EXPECT_TRUE(failed.Actions.empty());
    EXPECT_FALSE(failed.TrayIconIndex.has_value());
    EXPECT_EQ(memory.ProgressStep, spinnerBefore) << "a failed poll does not turn the spinner";

    const auto empty = evaluate("");
    EXPECT_TRUE(empty.Actions.empty());
    EXPECT_FALSE(empty.TrayIconIndex.has_value());

    // The third: an all-zero reply, shown as it came.
    const auto zeros = evaluate("(000.0 000.0 000.0 000 00.0 00.0 00.0 00000000#");
    // One failed poll, one empty stream and one all-zero reply make three in a row. The kinds are
    // mixed, which shows that they share one count.
    EXPECT_EQ(describe(zeros.Actions), kNotAnsweringEvent);
    EXPECT_EQ(zeros.TrayIconIndex, kTrayIconNotAnswering);
    EXPECT_EQ(zeros.FieldEdits[0], QStringLiteral("000.0"));
    EXPECT_EQ(zeros.FieldEdits[7], QStringLiteral("00000000"));
    EXPECT_EQ(zeros.ReportStringE,
              QStringLiteral("(000.0 000.0 000.0 000 00.0 00.0 00.0 00000000#"));
    EXPECT_TRUE(memory.Answering.NotAnswering());
    // Since the first of the three: the failed poll, at the clock's first reading.
    EXPECT_EQ(memory.Answering.NotAnsweringSince(), kFirstEventTime);

    // Further silence says nothing more; the tray stays on the not answering picture.
    const auto again = EvaluatePollWithoutReply(input, memory, clock);
    EXPECT_TRUE(again.Actions.empty());
    EXPECT_EQ(again.TrayIconIndex, kTrayIconNotAnswering);
    const auto noise = evaluate("Q1#");
    EXPECT_TRUE(noise.Actions.empty());
    EXPECT_EQ(noise.TrayIconIndex, kTrayIconNotAnswering);

    const auto back = evaluate(withFlags("00000000"));
    EXPECT_EQ(describe(back.Actions), kAnsweringAgainEvent);
    // A mains reply normally leaves the icon alone. Here it has to be set, or the not answering
    // picture would remain.
    EXPECT_EQ(back.TrayIconIndex, kTrayIconNormal);
    EXPECT_FALSE(memory.Answering.NotAnswering());
}

// A unit that sends five flags answers: its outage comes and goes, it never stops answering,
// and the flags it does not send are not set.
TEST_F(StatusEvaluationTest, AUnitWithFiveFlagsAnswersAndItsOutagesCount) {
    // The first flag alone decides on the outage. The battery at 27.0 is far above the minimum, so
    // no trigger joins the events, and the single "0" of the last row is still an answer.
    const struct {
        const char* flags;
        std::vector<std::string> actions;
    } replies[] = {
        {"00001", {}}, {"10001", kPowerFailEvent}, {"10001", {}}, {"00001", kPowerBackEvent},
        {"0", {}},
    };
    for (const auto& reply : replies) {
        SCOPED_TRACE(reply.flags);
        const auto result = evaluate(statusStream("233.0", "232.0", "27.0", reply.flags));
        EXPECT_EQ(describe(result.Actions), reply.actions);
        EXPECT_FALSE(memory.Answering.NotAnswering());
        EXPECT_EQ(result.FieldEdits[7], QString::fromLatin1(reply.flags));
    }
}

TEST_F(StatusEvaluationTest, FirstReplyAfterTheSilenceSetsTheTrayByItsFlags) {
    // The tray goes by the flags of the returning reply, while the actions go by the change
    // against the state kept from before the silence: an outage that goes on is not reported
    // again. The news that the UPS answers comes first in each row.
    const struct {
        const char* flags;
        std::vector<std::string> actions;
        int tray;
    } cases[] = {
        // The outage began before the silence and goes on.
        {"10000000", kAnsweringAgainEvent, kTrayIconPowerFail},
        // It ended meanwhile.
        {"00000000", concat({kAnsweringAgainEvent, kPowerBackEvent}), kTrayIconNormal},
        {"10100000", concat({kAnsweringAgainEvent, kAvrOnEvent}), kTrayIconAvr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        memory = EvaluationMemory{};
        evaluate(withFlags("10000000"));
        // Exactly as many failed polls as it takes to be not answering, with an outage recorded
        // before them. The silence itself must leave that outage in place.
        for (int poll = 0; poll < kPollsWithoutReplyLimit; ++poll) {
            EvaluatePollWithoutReply(input, memory, clock);
        }
        const auto result = evaluate(withFlags(c.flags));
        EXPECT_EQ(describe(result.Actions), c.actions);
        EXPECT_EQ(result.TrayIconIndex, c.tray);
    }
}

// The flags of an all-zero reply say "mains present": they must not end an outage (and with it
// the power-fail action) nor narrow the input voltage range.
TEST_F(StatusEvaluationTest, AllZeroReplyNeitherEndsAnOutageNorCountsAsReadings) {
    // Starts an outage. Its input reading of 0.0 does not enter the voltage range, since readings
    // count only on mains.
    evaluate(statusStream("0.0", "228.0", "12.5", "10000000"));
    ASSERT_TRUE(memory.PowerFailState);
    const long double lowest = memory.MinInputVoltage;

    const auto result = evaluate("(000.0 000.0 000.0 000 00.0 00.0 00.0 00000000#");
    // A single all-zero reply is one missed poll and brings no event yet. Had its flags been
    // evaluated, the power-back event would have cancelled the pending action.
    EXPECT_TRUE(memory.PowerFailState);
    EXPECT_EQ(memory.MinInputVoltage, lowest);
    expectNoFlagEvaluation(result);
    // The fields are still shown as they came, so the user sees the zeros although nothing is
    // derived from them.
    EXPECT_EQ(result.FieldEdits[5], QStringLiteral("00.0"));
}

TEST_F(StatusEvaluationTest, NotAnsweringNoticeGoesWhereWarningsAreChosen) {
    // The event boxes beside the flags gate their own events only.
    input.PowerFailCB = false;
    input.AVRCB = false;
    input.BatteryLowCB = false;
    const struct {
        bool smtp;
        bool lan;
        std::vector<std::string> notice;
    } cases[] = {
        {true, false, {"notice Warning - UPS not answering by e-mail"}},
        {false, true, {"notice Warning - UPS not answering by LAN"}},
        {false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.smtp) + std::to_string(c.lan));
        memory = EvaluationMemory{};
        input.SMTPWarningsCB = c.smtp;
        input.LANWarningsCB = c.lan;
        // Declared outside the loop so that it holds the result of the last poll, the one that
        // reaches the limit and raises the event.
        PollWithoutReplyResult result;
        for (int poll = 0; poll < kPollsWithoutReplyLimit; ++poll) {
            result = EvaluatePollWithoutReply(input, memory, clock);
        }
        EXPECT_EQ(
            describe(result.Actions),
            concat({{"balloon warning UPS Status: UPS not answering", "log UPS not answering"},
                    c.notice}));
    }
}

// The limit is passed several times over, by failed polls and by empty streams alike. Otherwise
// stopping the monitoring would soon be reported as a silent UPS.
TEST_F(StatusEvaluationTest, PollsWhileMonitoringIsStoppedDoNotCount) {
    input.MonitoringActive = false;
    for (int poll = 0; poll < 2 * kPollsWithoutReplyLimit; ++poll) {
        EXPECT_TRUE(EvaluatePollWithoutReply(input, memory, clock).Actions.empty());
        EXPECT_TRUE(evaluate("").Actions.empty());
    }
    EXPECT_FALSE(memory.Answering.NotAnswering());
}

// --- A remote UPS: readings one by one, any of them absent ---

class RemoteStatusEvaluationTest : public StatusEvaluationTest {
protected:
    // A remote status does not come from a query to the UPS, so the evaluation must not depend on
    // this setting; a local reply would need it or its counterpart.
    RemoteStatusEvaluationTest() { input.Q1Supported = false; }

    // The snapshot carries the status twice: as text made from it, for the display, and as the
    // readings themselves, which can tell an absent value from a present one.
    EvaluationResult evaluateRemote(const RemoteStatus& status) {
        input.Stream = StreamSnapshot{RemoteStatusStream(status), kReadingTime, status};
        return EvaluateStatus(input, memory, clock, QLocale::c());
    }

    // A status with the readings given (nullptr: absent) and the flags "OB", "LB" and "FSD"
    // where wanted.
    static RemoteStatus status(std::array<const char*, kRemoteReadingCount> readings,
                               std::initializer_list<StatusFlag> flags = {}) {
        RemoteStatus remote;
        for (std::size_t index = 0; index < readings.size(); ++index) {
            if (readings[index] != nullptr) {
                remote.Readings[index] = readings[index];
            }
        }
        for (const StatusFlag flag : flags) {
            // The enumerators count from one and the array from zero. The flags "OB" and the
            // others are set by position, the same positions the local flags field uses.
            remote.Flags[static_cast<std::size_t>(flag) - 1] = true;
        }
        return remote;
    }
};

TEST_F(RemoteStatusEvaluationTest, AbsentReadingsStayEmptyAndTakeNoPartInWhatIsDerived) {
    // An absent reading empties its field instead of leaving the old text there, and an absent
    // temperature shows as "--.-". An empty charge text clears the label, while a range without a
    // value leaves the range labels alone.
    const struct {
        const char* name;
        RemoteStatus remote;
        std::array<const char*, kStatusFieldCount> fields;
        std::optional<QString> charge;
        std::optional<QString> inputRange;
    } cases[] = {
        {"everything, charge from the battery scale",
         status({"230.0", "230.0", "229.0", "23", "50.0", "13.5", "31.5"}),
         {"230.0", "230.0", "229.0", "23", "50.0", "13.5", "31.5", "00000000"},
         QStringLiteral("95.0"),
         QStringLiteral("230.0")},
        {"only the status: nothing made up, no temperature",
         status({nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}),
         {"", "", "", "", "", "", "--.-", "00000000"},
         QString(),
         std::nullopt},
        {"the server's charge wins over the battery voltage",
         [] {
             RemoteStatus remote =
                 status({"230", "230", nullptr, nullptr, nullptr, "12.1", nullptr});
             // By the battery scale 12.1 would give (121 - 97) / 40 = 60 percent; the expected
             // 87.0 shows that the reported charge takes precedence.
             remote.BatteryCharge = 87.0L;
             return remote;
         }(),
         {"230", "230", "", "", "", "12.1", "--.-", "00000000"},
         QStringLiteral("87.0"),
         QStringLiteral("230.0")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        memory = EvaluationMemory{};
        const EvaluationResult result = evaluateRemote(c.remote);
        for (std::size_t index = 0; index < c.fields.size(); ++index) {
            EXPECT_EQ(result.FieldEdits[index], QString::fromLatin1(c.fields[index]))
                << "field " << index + 1;
        }
        EXPECT_EQ(result.BatteryChargeL, c.charge);
        EXPECT_EQ(result.IPVoltageMinL, c.inputRange);
        EXPECT_EQ(result.UPSModeL, QStringLiteral("OL"));
        EXPECT_TRUE(result.Actions.empty());
    }
}

TEST_F(RemoteStatusEvaluationTest, OnlineOnBatteryLowBatteryDrivesTheEventsAndThePolicy) {
    // Many UPSes shared over NUT report no battery voltage: the low battery flag stands in
    // for the minimum voltage.
    const auto reading = std::array<const char*, kRemoteReadingCount>{"230", "230",   "230",  "20",
                                                                      "50",  nullptr, nullptr};
    EXPECT_TRUE(describe(evaluateRemote(status(reading)).Actions).empty());
    // An outage without a low battery: with no voltage to compare, nothing triggers yet.
    EXPECT_EQ(describe(evaluateRemote(status(reading, {StatusFlag::UtilityFail})).Actions),
              kPowerFailEvent);
    EXPECT_EQ(
        describe(evaluateRemote(status(reading, {StatusFlag::UtilityFail, StatusFlag::BatteryLow}))
                     .Actions),
        concat({kBatteryLowEvent, {"TriggerVoltageAction"}}));
    // The box governs the trigger by flag as it does the one by voltage. The low battery was
    // already reported by the reply before, so no action is left at all.
    input.MinVoltageCB = false;
    EXPECT_TRUE(
        describe(evaluateRemote(status(reading, {StatusFlag::UtilityFail, StatusFlag::BatteryLow}))
                     .Actions)
            .empty());
    // The outage ends and so does the low battery, the latter without an event, which leaves the
    // power-back event alone.
    EXPECT_EQ(describe(evaluateRemote(status(reading)).Actions), kPowerBackEvent);
}

TEST_F(RemoteStatusEvaluationTest, ABatteryVoltageBelowTheMinimumTriggersAsForALocalUps) {
    const auto remote =
        status({"0", "230", "230", "20", "50", "10.9", nullptr}, {StatusFlag::UtilityFail});
    // 10.9 is below 11.0, so the measured voltage is enough; the low battery flag is not set here
    // and not needed.
    EXPECT_EQ(describe(evaluateRemote(remote).Actions),
              concat({kPowerFailEvent, {"TriggerVoltageAction"}}));
}

TEST_F(RemoteStatusEvaluationTest, ForcedShutdownFromThePrimaryStartsTheActionAtOnce) {
    // Neither an outage nor the minimum voltage box is needed: the primary is going down.
    input.MinVoltageCB = false;
    const auto reading = std::array<const char*, kRemoteReadingCount>{"230", "230",  "230",  "20",
                                                                      "50",  "13.5", nullptr};
    const EvaluationResult result = evaluateRemote(status(reading, {StatusFlag::ShutdownActive}));
    // The policy call comes alone, without balloon, log line or notice, since none of the event
    // flags changed.
    EXPECT_EQ(describe(result.Actions), std::vector<std::string>{"TriggerVoltageAction"});
    EXPECT_EQ(result.UPSModeL, QStringLiteral("OFF"));
}

TEST_F(RemoteStatusEvaluationTest, AStatusWithoutVoltagesStillCountsAsAnAnswer) {
    const auto bare = status({nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
    // Twice the limit, so a status without readings that counted as a missed poll would long have
    // made the UPS not answering. For a local reply the lack of readable voltages would count as
    // one.
    for (int poll = 0; poll < 2 * kPollsWithoutReplyLimit; ++poll) {
        evaluateRemote(bare);
    }
    EXPECT_FALSE(memory.Answering.NotAnswering());
}

} // namespace
