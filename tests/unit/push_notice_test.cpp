// The outage gate of the push notices over times given by the test, and what a request
// carries beyond what the server test shows.
#include "PushNotice.h"
#include "PushOutageGate.h"

#include <QTimeZone>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace zorvanta::notify;

// A fixed start in UTC keeps the scenarios independent of the clock, the local time zone and
// daylight saving changes.
const QDateTime kStart(QDate(2027, 1, 15), QTime(9, 0, 0), QTimeZone::utc());

// Sets only the event and its time, which is enough for the gate; a test that needs a subject adds
// it afterwards.
PushNotice notice(const char* event, int atSecond) {
    PushNotice made;
    made.Event = QString::fromLatin1(event);
    made.Time = kStart.addSecs(atSecond);
    return made;
}

// One step of a scenario: an event offered at a second, or the gate asked at a second.
struct Step {
    const char* event; // nullptr: ask Due()
    // Counted from kStart. The scenarios list their steps in rising order, as time would pass.
    int second;
};

// The events that go, each with the second it went.
std::vector<std::string> run(std::chrono::seconds minimum, const std::vector<Step>& steps) {
    // One gate serves a whole scenario, so a held failure carries over from step to step, and a
    // new scenario starts with nothing held.
    PushOutageGate gate(minimum);
    std::vector<std::string> pushed;
    for (const Step& step : steps) {
        // An offer can come straight back, or return nothing when it is held or dropped. Due() is
        // how a held failure gets out once its minimum has passed.
        const std::optional<PushNotice> out = step.event != nullptr
                                                  ? gate.Offer(notice(step.event, step.second))
                                                  : gate.Due(kStart.addSecs(step.second));
        if (out) {
            // Records the second of the step that released the notice, not the notice's own time:
            // a failure offered at 0 and released at 10 becomes "power_fail@10".
            pushed.push_back(out->Event.toStdString() + "@" + std::to_string(step.second));
        }
    }
    return pushed;
}

// With a minimum of 10 s, a failure at 0 is still held at 9, goes at 10 and is not repeated at 11.
// A repeated report at 5 does not restart the count, so the failure still goes at 10, not 15. An
// end is pushed only if its failure was, so power returning at 4 cancels both.
TEST(PushOutageGateTest, OnlyOutagesThatLastTheMinimumArePushed) {
    const struct {
        const char* name;
        std::chrono::seconds minimum;
        std::vector<Step> steps;
        std::vector<std::string> pushed;
    } cases[] = {
        {"an outage longer than the minimum, and its end",
         10s,
         {{"power_fail", 0},
          {nullptr, 5},
          {nullptr, 9},
          {nullptr, 10},
          {nullptr, 11},
          {"power_ok", 40}},
         {"power_fail@10", "power_ok@40"}},
        {"a blip shorter than the minimum: nothing, nor its end",
         10s,
         {{"power_fail", 0}, {nullptr, 3}, {"power_ok", 4}, {nullptr, 20}},
         {}},
        {"the minimum 0 pushes the failure at once",
         0s,
         {{"power_fail", 0}, {"power_ok", 2}},
         {"power_fail@0", "power_ok@2"}},
        {"the other events go at once, also while a failure waits",
         10s,
         {{"power_fail", 0},
          {"battery_low", 1},
          {"avr_on", 2},
          {"not_answering", 3},
          {"answering", 4},
          {nullptr, 10}},
         {"battery_low@1", "avr_on@2", "not_answering@3", "answering@4", "power_fail@10"}},
        {"an end without a start (the program began during the outage)",
         10s,
         {{"power_ok", 0}},
         {}},
        {"a second failure report adds nothing; the next outage counts anew",
         10s,
         {{"power_fail", 0},
          {"power_fail", 5},
          {nullptr, 10},
          {"power_fail", 12},
          {"power_ok", 30},
          {"power_fail", 40},
          {"power_ok", 45},
          {nullptr, 60}},
         {"power_fail@10", "power_ok@30"}},
        {"reports are never held", 10s, {{"power_fail", 0}, {"report", 1}}, {"report@1"}},
    };
    for (const auto& test : cases) {
        // Comparing whole lists also catches a notice too many or in the wrong order, not just a
        // missing one.
        EXPECT_EQ(run(test.minimum, test.steps), test.pushed) << test.name;
    }
}

TEST(PushOutageGateTest, ResetForgetsTheHeldFailureAndItsEnd) {
    PushOutageGate gate(10s);
    EXPECT_FALSE(gate.Offer(notice("power_fail", 0)).has_value());
    EXPECT_TRUE(gate.Holding());
    gate.Reset();
    EXPECT_FALSE(gate.Holding());
    // 30 s is well past the minimum, so without the reset the held failure would be released here.
    EXPECT_FALSE(gate.Due(kStart.addSecs(30)).has_value());
    // No failure was pushed, so its end must not be either.
    EXPECT_FALSE(gate.Offer(notice("power_ok", 31)).has_value());
}

// A text that matches no known notice gives an empty name instead of a guess. The comparison
// accepts a null string as well, since Qt treats null and empty strings as equal.
TEST(PushNoticeTest, EventNamesOfTheNoticeTexts) {
    const struct {
        const char* text;
        const char* event;
    } cases[] = {
        {"Power fail", "power_fail"},
        {"Power O.K.", "power_ok"},
        {"Battery Low", "battery_low"},
        {"AVR On", "avr_on"},
        {"AVR Off", "avr_off"},
        {"UPS failed", "ups_failed"},
        {"UPS not answering", "not_answering"},
        {"UPS answering again", "answering"},
        {"Something else", ""},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(PushEventName(QString::fromLatin1(test.text)), QString::fromLatin1(test.event))
            << test.text;
    }
}

TEST(PushNoticeTest, HeadersCarryNoLineBreakAndUtf8AsAnEncodedWord) {
    PushNotice made = notice("report", 0);
    // The degree sign lies outside ASCII and forces the encoded form, while the line break would
    // end the header and begin a second one if it were passed on.
    made.Text.Subject = QStringLiteral("Report - 15.01.27 09:00 \u00B0C\r\nX-Injected: 1");
    const auto request =
        BuildPushRequest({PushKind::Ntfy, QStringLiteral("https://ntfy.example/t"), {}}, made);
    // Has to be an ASSERT, because the lines below dereference the request.
    ASSERT_TRUE(request.has_value());
    for (const auto& [name, value] : request->Headers) {
        EXPECT_FALSE(value.contains('\r') || value.contains('\n')) << name.toStdString();
    }
    // The line break is removed, not replaced by a space, so "C" and "X-Injected" run together.
    // The cleaned text is then encoded as UTF-8 in Base64.
    const QByteArray expected =
        "=?UTF-8?B?" +
        QStringLiteral("Report - 15.01.27 09:00 \u00B0CX-Injected: 1").toUtf8().toBase64() + "?=";
    EXPECT_EQ(request->Headers.at(1), (std::pair<QByteArray, QByteArray>{"Title", expected}));

    // An empty address, one without a scheme, two with other schemes and one without a host. The
    // same notice was accepted above, so the address alone causes the refusal.
    for (const char* url :
         {"", "ntfy.sh/topic", "ftp://host/x", "file:///etc/passwd", "https://"}) {
        EXPECT_FALSE(
            BuildPushRequest({PushKind::Ntfy, QString::fromLatin1(url), {}}, made).has_value())
            << url;
    }
}

} // namespace
