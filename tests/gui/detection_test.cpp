// Detection against a scripted UPS: which queries it answers decides the labels, texts,
// balloons and the nominal voltage shown.
#include "Fakes.h"
#include "FormFixture.h"
#include "UpsDetection.h"
#include "UpsState.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <limits>
#include <map>

using zorvanta::app::DetectionServices;
using zorvanta::app::UpsDetection;
using zorvanta::monitoring::SharedUpsState;

namespace {

// Both status queries are answered with this same line, so which protocol counts as detected
// depends only on which command gets it.
const std::string kStatusReply = "(228.0 228.0 228.0 011 50.0 13.5 25.0 00001001\r";

// Each test fills `answers` and the state, calls `detect()`, then checks the form, the state and
// the counters. Detection reaches the UPS only through `exchange()`, so `sent` tells exactly how
// often each query went out. The VID and PID set here are the ones the expected USB texts repeat.
class DetectionTest : public zorvanta::testing::MainFormTest {
protected:
    DetectionTest() {
        form->trayAvailable = true;
        form->VIDE->setText(QStringLiteral("0665"));
        form->PIDE->setText(QStringLiteral("5161"));
    }

    // Answers each command from the table; a command asked for the n-th time gets its answer
    // only from `answerFrom[command]` on, an echo before.
    std::string exchange(std::string_view command) {
        const std::string key(command);
        // Counted before the unplug check, so a command that is lost with the device still counts
        // as sent.
        const int asked = ++sent[key];
        // The device goes before the reply is made, so the command named in `unplugAt` is itself
        // the first to get nothing.
        if (device && key == unplugAt) {
            device->pluggedIn = false;
        }
        if (device && !device->pluggedIn) {
            return {}; // nothing comes back from a device that is gone
        }
        const auto answer = answers.find(key);
        // A command without an entry in `answerFrom` reads 0 there and is answered from its first
        // try. With 3, tries 1 and 2 are echoed and try 3 gets the reply.
        if (answer == answers.end() || asked < answerFrom[key]) {
            return key; // the UPS echoes what it does not know
        }
        return answer->second;
    }

    // Every call builds a new detection over the same form and state, so a second call in one test
    // starts from what the first one left there.
    bool detect() {
        UpsDetection detection(*form, state,
                               DetectionServices{
                                   [this](std::string_view command) { return exchange(command); },
                                   [this] { return comMaxAttempts; },
                                   [] { return 3; },
                                   [this] {
                                       ++dialogs;
                                       // Differs from the 12 V that the incomplete rating in one
                                       // test carries, so a nominal voltage of 24 there can only
                                       // come from this dialog.
                                       return 24;
                                   },
                                   [this](long double volts) { scaledFor.push_back(volts); },
                               });
        return detection.DetectUps();
    }

    // Joins the first two arguments of each balloon, title and text, as "title|text" in the order
    // shown.
    QStringList balloonTexts(const QSignalSpy& spy) {
        QStringList texts;
        for (const auto& arguments : spy) {
            texts << arguments.at(0).toString() + u'|' + arguments.at(1).toString();
        }
        return texts;
    }

    SharedUpsState state;
    std::map<std::string, std::string> answers;
    std::map<std::string, int> answerFrom;
    std::map<std::string, int> sent;
    // Read through a lambda at the time of the call, so a test may change it between two
    // detections.
    std::int32_t comMaxAttempts = 5;
    int dialogs = 0;
    std::vector<long double> scaledFor;
    // The USB UPS of the link, pulled out as the command unplugAt is sent.
    std::shared_ptr<zorvanta::testing::ScriptedHidDevice> device;
    // Empty matches no command, so the device stays plugged in.
    std::string unplugAt;
};

TEST_F(DetectionTest, UsbUpsAnsweringQ1RatingAndInformation) {
    state.UsbLinkActive = true;
    form->I_CB->setChecked(true);
    // The third rating field, 24.00, is what the nominal voltage and the scaling are expected to
    // follow; the padded information reply has to arrive in the edits without its trailing spaces.
    answers = {{"Q1\r", kStatusReply},
               {"F\r", "#220.0 003 24.00 50.0\r"},
               {"I\r", "# Tallorick Ltd.  ZRV-650    V1.2      \r"}};
    // The spy has to exist before `detect()`, as it records only signals sent after its creation.
    QSignalSpy balloons(form.get(), &zorvanta::app::TMainForm::balloonShown);

    EXPECT_TRUE(detect());
    EXPECT_TRUE(state.Q1Supported);
    EXPECT_FALSE(state.QSSupported);
    EXPECT_EQ(sent["QS\r"], 1) << "QS is asked once over USB even after Q1 answered";
    EXPECT_TRUE(form->Q1_L->isEnabled());
    EXPECT_FALSE(form->QS_L->isEnabled());
    EXPECT_TRUE(form->F_L->isEnabled());
    EXPECT_TRUE(form->I_L->isEnabled());
    EXPECT_EQ(balloonTexts(balloons),
              QStringList{QStringLiteral(
                  "UPS|Megatec protocol UPS detected:\nUSB: VID: 0x0665 PID: 0x5161")});
    EXPECT_EQ(form->StatusText(),
              QStringLiteral("Megatec protocol UPS detected: USB: VID: 0x0665 PID: 0x5161"));
    EXPECT_EQ(form->ConnIIndex(), 0);
    EXPECT_TRUE(form->USBL->isEnabled());
    EXPECT_EQ(state.NominalBatteryVoltage, 24.0L);
    EXPECT_EQ(scaledFor, std::vector<long double>{24.0L});
    // A complete rating makes the question to the user unnecessary.
    EXPECT_EQ(dialogs, 0);
    EXPECT_EQ(form->MfrE->text(), QStringLiteral("Tallorick Ltd."));
    EXPECT_EQ(form->ModelE->text(), QStringLiteral("ZRV-650"));
    EXPECT_EQ(form->VerE->text(), QStringLiteral("V1.2"));
    EXPECT_TRUE(form->MfrE->isEnabled());
}

TEST_F(DetectionTest, ProtocolsAnsweredDecideTextsAndBalloons) {
    const struct {
        const char* name;
        bool q1, qs;
        QStringList balloons;
        QString status;
    } cases[] = {
        {"Mustek only",
         false,
         true,
         {QStringLiteral("UPS|Mustek protocol UPS detected:\nUSB: VID: 0x0665 PID: 0x5161")},
         QStringLiteral("Mustek protocol UPS detected: USB: VID: 0x0665 PID: 0x5161")},
        {"both: Megatec first, the Mustek text stays",
         true,
         true,
         {QStringLiteral("UPS|Megatec protocol UPS detected:\nUSB: VID: 0x0665 PID: 0x5161"),
          QStringLiteral("UPS|Mustek protocol UPS detected:\nUSB: VID: 0x0665 PID: 0x5161")},
         QStringLiteral("Mustek protocol UPS detected: USB: VID: 0x0665 PID: 0x5161")},
        {"neither",
         false,
         false,
         {QStringLiteral("Warning!|Supported protocol UPS not detected!")},
         QStringLiteral("Supported protocol UPS not detected!")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so flags, answers and counters of the previous case have to
        // be cleared before the next.
        state.Q1Supported = state.QSSupported = false;
        state.UsbLinkActive = true;
        answers.clear();
        sent.clear();
        if (c.q1) {
            answers["Q1\r"] = kStatusReply;
        }
        if (c.qs) {
            answers["QS\r"] = kStatusReply;
        }
        QSignalSpy balloons(form.get(), &zorvanta::app::TMainForm::balloonShown);
        EXPECT_EQ(detect(), c.q1 || c.qs);
        EXPECT_EQ(balloonTexts(balloons), c.balloons);
        EXPECT_EQ(form->StatusText(), c.status);
        EXPECT_EQ(sent["I\r"], 0) << "I_CB is not ticked by default";
        // The rating is only echoed here, yet it is sent once: over USB a failed query is not
        // repeated.
        EXPECT_EQ(sent["F\r"], 1) << "the rating is asked whether or not a status query worked";
    }
}

TEST_F(DetectionTest, SerialUpsAnsweringAtTheThirdTry) {
    state.ComLinkActive = true;
    answers = {{"Q1\r", kStatusReply}, {"F\r", "#220.0 003 12.00 50.0\r"}};
    answerFrom["Q1\r"] = 3;
    EXPECT_TRUE(detect());
    EXPECT_EQ(sent["Q1\r"], 3);
    // With 5 attempts allowed, the unanswered QS goes out once plus 5 repeats, while Q1 stops at
    // the try that succeeds.
    EXPECT_EQ(sent["QS\r"], 6);
    EXPECT_EQ(form->StatusText(), QStringLiteral("Megatec protocol UPS detected: COM3"));
    EXPECT_EQ(form->COML->text(), QStringLiteral("COM3"));
    EXPECT_TRUE(form->COML->isEnabled());
    EXPECT_EQ(form->ConnIIndex(), 1);
}

TEST_F(DetectionTest, ProbesOverSerialFollowComMaxAttempts) {
    state.ComLinkActive = true;
    // The expected count is one first probe plus the setting held within 0 to 100: -3 gives 1, 2
    // gives 3, and the largest integer gives 101 instead of overflowing or probing without end.
    for (const auto& [attempts, probes] :
         {std::pair{0, 1}, {-3, 1}, {2, 3}, {std::numeric_limits<std::int32_t>::max(), 101}}) {
        SCOPED_TRACE(attempts);
        comMaxAttempts = attempts;
        sent.clear();
        EXPECT_FALSE(detect());
        EXPECT_EQ(sent["Q1\r"], probes);
        EXPECT_EQ(sent["QS\r"], probes);
        EXPECT_EQ(sent["F\r"], probes);
    }
}

TEST_F(DetectionTest, WithoutARatingTheUserIsAskedForTheVoltage) {
    state.UsbLinkActive = true;
    answers = {{"Q1\r", kStatusReply}, {"F\r", "#220.0 003 12.00\r"}}; // three fields only
    EXPECT_TRUE(detect());
    EXPECT_FALSE(state.FSupported);
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(state.NominalBatteryVoltage, 24.0L);

    form->F_CB->setChecked(false);
    form->Q1_CB->setChecked(false);
    form->QS_CB->setChecked(false);
    sent.clear();
    // Q1 worked in the run before, so false here shows that an earlier success does not carry
    // over.
    EXPECT_FALSE(detect());
    EXPECT_TRUE(sent.empty()) << "no query is sent when all of them are switched off";
    // The counter runs on from the first detection: one more question, although no status query
    // was sent.
    EXPECT_EQ(dialogs, 2);
}

// A USB UPS pulled out while detection runs is neither detected nor asked about: its removal
// follows the start, and the scale stays as the last detection left it.
TEST_F(DetectionTest, AUsbUpsPulledOutDuringDetectionIsNotAskedAbout) {
    // Covers removal before any answer, after Q1 has already been answered, and at the rating, the
    // last query before the voltage would be asked for.
    for (const char* command : {"Q1\r", "QS\r", "F\r"}) {
        SCOPED_TRACE(command);
        state.UsbLinkActive = true;
        state.NominalBatteryVoltage = 24.0L;
        // A new device for each round, as the previous one stays unplugged.
        device = std::make_shared<zorvanta::testing::ScriptedHidDevice>();
        // Detection and `exchange()` have to look at the same object, so that clearing `pluggedIn`
        // in the middle of a query is seen by both.
        state.CurrentHidDevice = device;
        unplugAt = command;
        answers = {{"Q1\r", kStatusReply}}; // no rating: a present UPS would be asked about
        EXPECT_FALSE(detect());
        EXPECT_EQ(dialogs, 0);
        // Never cleared in the loop, so it also covers the earlier rounds.
        EXPECT_TRUE(scaledFor.empty());
        EXPECT_EQ(state.NominalBatteryVoltage, 24.0L);
    }
    // Still plugged in, the same UPS is asked about.
    device = std::make_shared<zorvanta::testing::ScriptedHidDevice>();
    state.CurrentHidDevice = device;
    // Still holds the rating query from the last round, which would pull this device out too.
    unplugAt.clear();
    EXPECT_TRUE(detect());
    EXPECT_EQ(dialogs, 1);
}

} // namespace
