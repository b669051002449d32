/*
 * Checks the short texts and levels through which the program reports its state: the protection
 * verdict, the tray picture and tooltip, and the log lines of a run without a window. The table
 * tests build a good baseline, let one row alter it, pass it to the function under test and
 * compare the result with the row's expectation. A new baseline is built for each row, so rows do
 * not affect one another, while the two tests without a table change one object step by step and
 * depend on the order of their statements. The verdict text made by EvaluateProtection has the
 * same wording that the tray test puts in its snapshot and expects back as the tooltip's last
 * line.
 */
#include "HeadlessRun.h"
#include "Protection.h"
#include "TrayStatus.h"

#include <gtest/gtest.h>

namespace zorvanta {
namespace {

using power::PowerFailAction;
using power::ProtectionInput;
using power::UpsSource;

// The baseline must itself evaluate as protected, since a row that breaks one condition proves
// something only if the others hold. RuntimeAction is left at its default, and the first row's
// text, which names only the delay, relies on that being off.
ProtectionInput localShutdown() {
    ProtectionInput input;
    input.MonitoringActive = true;
    input.Source = UpsSource::Local;
    input.Answering = true;
    input.Action = PowerFailAction::Shutdown;
    input.DelayAction = true;
    // 600 s is 600 / 60 = 10 whole minutes, which is why the expected texts say "10 min" with no
    // seconds part.
    input.DelaySeconds = 600;
    input.VoltageAction = false;
    // Filled in although the voltage trigger is off, so a row need only switch VoltageAction on to
    // get "below 11.0 V".
    input.MinimumVoltage = QStringLiteral("11.0");
    // Of the answers used here only "yes" leads to a protected state for a local UPS. Other
    // non-empty answers are quoted in brackets in the refusal, and an empty one means the system
    // has not been asked yet.
    input.SystemAnswer = QStringLiteral("yes");
    return input;
}

// Each row changes the inputs of a protected machine in one way (or a few) and names the state
// that follows; the first failing condition in the order of the table wins.
TEST(ProtectionTest, StateFollowsEachInput) {
    struct Case {
        const char* name;
        // Edits the row's own copy of the baseline in place, so a row states only what differs
        // from localShutdown().
        std::function<void(ProtectionInput&)> change;
        bool isProtected;
        const char* text;
    };
    const std::vector<Case> cases{
        {"protected", [](ProtectionInput&) {}, true,
         "Protected: Shutdown 10 min after a power failure"},
        {"no UPS", [](ProtectionInput& i) { i.Source = UpsSource::None; }, false,
         "Not protected: no UPS found"},
        {"no UPS, monitoring never started",
         [](ProtectionInput& i) {
             // Two conditions fail at once here. The missing UPS has to be reported, because
             // "monitoring is stopped" would hide the real cause.
             i.Source = UpsSource::None;
             i.MonitoringActive = false;
         },
         false, "Not protected: no UPS found"},
        {"stopped", [](ProtectionInput& i) { i.MonitoringActive = false; }, false,
         "Not protected: monitoring is stopped"},
        {"silent", [](ProtectionInput& i) { i.Answering = false; }, false,
         "Not protected: the UPS is not answering"},
        {"silent beats a refused action",
         [](ProtectionInput& i) {
             // A refused action alone would give the "does not allow" text, so this row fixes that
             // silence is checked before the system's answer.
             i.Answering = false;
             i.SystemAnswer = QStringLiteral("no");
         },
         false, "Not protected: the UPS is not answering"},
        {"challenge", [](ProtectionInput& i) { i.SystemAnswer = QStringLiteral("challenge"); },
         false, "Not protected: the system does not allow Shutdown (challenge)"},
        {"no system bus",
         [](ProtectionInput& i) { i.SystemAnswer = QStringLiteral("no power service"); }, false,
         "Not protected: the system does not allow Shutdown (no power service)"},
        {"not asked yet", [](ProtectionInput& i) { i.SystemAnswer.clear(); }, false,
         "Not protected: the system has not said whether it allows Shutdown"},
        {"hibernate refused",
         [](ProtectionInput& i) {
             // The refusal names the chosen action, so the text must change from Shutdown to
             // Hibernate along with it.
             i.Action = PowerFailAction::Hibernate;
             i.SystemAnswer = QStringLiteral("na");
         },
         false, "Not protected: the system does not allow Hibernate (na)"},
        {"sleep", [](ProtectionInput& i) { i.Action = PowerFailAction::Suspend; }, true,
         "Protected: Sleep 10 min after a power failure"},
        {"nothing chosen",
         [](ProtectionInput& i) {
             i.Action = PowerFailAction::Nothing;
             // An empty answer by itself gives "has not said whether it allows". Clearing it here
             // shows that a missing action is reported before the answer is looked at.
             i.SystemAnswer.clear();
         },
         false, "Not protected: no action is chosen for a power failure"},
        {"no trigger",
         [](ProtectionInput& i) {
             // The system allows the action and the UPS answers, yet with no trigger on, the
             // action would never start, so the state counts as not protected.
             i.DelayAction = false;
             i.VoltageAction = false;
         },
         false, "Not protected: nothing starts Shutdown after a power failure"},
        {"voltage only",
         [](ProtectionInput& i) {
             i.DelayAction = false;
             i.VoltageAction = true;
         },
         true, "Protected: Shutdown below 11.0 V"},
        {"both triggers, odd delay",
         [](ProtectionInput& i) {
             // 90 s is 1 min and 30 s left over, so both parts appear. With the voltage trigger on
             // as well, the two are joined by "or", the delay first.
             i.DelaySeconds = 90;
             i.VoltageAction = true;
         },
         true, "Protected: Shutdown 1 min 30 s after a power failure or below 11.0 V"},
        {"runtime only",
         [](ProtectionInput& i) {
             i.DelayAction = false;
             // Only the switch is set in this row; the 5 min in the expected text comes from the
             // limit that the input or the evaluation has by default.
             i.RuntimeAction = true;
         },
         true, "Protected: Shutdown below 5 min of runtime left"},
        {"short delay", [](ProtectionInput& i) { i.DelaySeconds = 30; }, true,
         "Protected: Shutdown 30 s after a power failure"},
        // The primary of a remote UPS forces the shutdown whatever the triggers here say.
        {"remote without triggers",
         [](ProtectionInput& i) {
             // The same settings with a local source give "nothing starts Shutdown", so the source
             // alone turns this row into a protected state.
             i.Source = UpsSource::Remote;
             i.DelayAction = false;
         },
         true, "Protected: Shutdown when the UPS's primary forces a shutdown"},
        {"remote with both triggers",
         [](ProtectionInput& i) {
             i.Source = UpsSource::Remote;
             // For a remote UPS this trigger reads "at battery low", not "below 11.0 V", although
             // MinimumVoltage still holds 11.0. The primary's forced shutdown comes last in the
             // list.
             i.VoltageAction = true;
         },
         true,
         "Protected: Shutdown 10 min after a power failure or at battery low or when the UPS's "
         "primary forces a shutdown"},
        {"remote, refused",
         [](ProtectionInput& i) {
             i.Source = UpsSource::Remote;
             // A forced shutdown still has to be carried out by this machine, so the system's
             // refusal counts for a remote UPS too.
             i.SystemAnswer = QStringLiteral("challenge");
         },
         false, "Not protected: the system does not allow Shutdown (challenge)"},
        {"remote, nothing chosen",
         [](ProtectionInput& i) {
             i.Source = UpsSource::Remote;
             i.Action = PowerFailAction::Nothing;
         },
         false, "Not protected: no action is chosen for a power failure"},
        // The service acts with its own rights: this session's answer and settings do not count.
        {"service",
         [](ProtectionInput& i) {
             i.Source = UpsSource::Service;
             // No action and a refused answer would each make a local UPS unprotected; the service
             // source must pass over both.
             i.Action = PowerFailAction::Nothing;
             i.SystemAnswer = QStringLiteral("challenge");
         },
         true, "Protected by the service"},
        {"service not answering",
         [](ProtectionInput& i) {
             i.Source = UpsSource::Service;
             // The service source skips the action and the answer but not this check: a silent UPS
             // protects nobody.
             i.Answering = false;
         },
         false, "Not protected: the UPS is not answering"},
    };
    for (const Case& c : cases) {
        // Adds the row's name to a failure message. The EXPECT checks do not stop the loop, so one
        // run reports each row that fails.
        SCOPED_TRACE(c.name);
        ProtectionInput input = localShutdown();
        c.change(input);
        const power::ProtectionState state = power::EvaluateProtection(input);
        EXPECT_EQ(state.Protected, c.isProtected);
        EXPECT_EQ(state.Text, QString::fromUtf8(c.text));
    }
}

// PowerFailPolicyText gives the bare policy, without the "Protected:" prefix and without weighing
// the system's answer. The changes below build on each other, so the order of the steps matters.
TEST(ProtectionTest, PolicyTextSaysWhatTheSettingsDoWhateverTheSystemAllows) {
    ProtectionInput input = localShutdown();
    input.SystemAnswer = QStringLiteral("challenge");
    EXPECT_EQ(power::PowerFailPolicyText(input),
              QStringLiteral("Shutdown 10 min after a power failure"));
    // The voltage trigger is already off in the baseline, so this removes the last trigger.
    input.DelayAction = false;
    EXPECT_EQ(power::PowerFailPolicyText(input), QStringLiteral("Shutdown when nothing starts it"));
    // The delay is still off from the step above, yet the text is just "Nothing", without "when
    // nothing starts it".
    input.Action = PowerFailAction::Nothing;
    EXPECT_EQ(power::PowerFailPolicyText(input), QStringLiteral("Nothing"));
}

// Status flags and runtime keep their defaults, which must read as plain mains with an unknown
// runtime. The rows show the flag positions: 0 is on battery, 1 is battery low, 2 is AVR.
monitoring::ReadingsSnapshot upsOnMains() {
    monitoring::ReadingsSnapshot snapshot;
    snapshot.Link = monitoring::LinkKind::Usb;
    // Rounded to the nearest whole number for display: 99.6 becomes 100, where cutting off the
    // fraction would give 99.
    snapshot.Readings.BatteryCharge = QStringLiteral("99.6");
    snapshot.Protected = true;
    snapshot.Protection = QStringLiteral("Protected: Shutdown 10 min after a power failure");
    return snapshot;
}

TEST(TrayStatusTest, PictureAndToolTipFollowTheUpsState) {
    using app::TrayPicture;
    struct Case {
        const char* name;
        std::function<void(monitoring::ReadingsSnapshot&)> change;
        TrayPicture picture;
        // Empty means that no charge can be shown, which is different from a charge of 0.
        std::optional<int> percent;
        const char* upsLine;
    };
    const std::vector<Case> cases{
        {"mains", [](monitoring::ReadingsSnapshot&) {}, TrayPicture::OnMains, 100,
         "On mains, battery 100 %"},
        {"mains, runtime known", [](monitoring::ReadingsSnapshot& s) { s.RuntimeSeconds = 1380; },
         TrayPicture::OnMains, 100, "On mains, battery 100 %, about 23 min on battery"},
        {"mains, runtime over an hour",
         [](monitoring::ReadingsSnapshot& s) { s.RuntimeSeconds = 7200; }, TrayPicture::OnMains,
         100, "On mains, battery 100 %, about 2 h 00 min on battery"},
        {"avr", [](monitoring::ReadingsSnapshot& s) { s.Readings.StatusFlags[2] = true; },
         TrayPicture::Avr, 100, "On mains (AVR), battery 100 %"},
        {"battery, runtime unknown",
         [](monitoring::ReadingsSnapshot& s) {
             s.Readings.StatusFlags[0] = true;
             s.Readings.BatteryCharge = QStringLiteral("62.0");
         },
         TrayPicture::OnBattery, 62, "On battery, 62 %"},
        {"battery, runtime known",
         [](monitoring::ReadingsSnapshot& s) {
             s.Readings.StatusFlags[0] = true;
             s.Readings.BatteryCharge = QStringLiteral("62.0");
             s.RuntimeSeconds = 540;
         },
         TrayPicture::OnBattery, 62, "On battery, 62 %, about 9 min left"},
        {"battery low",
         [](monitoring::ReadingsSnapshot& s) {
             // Flag 0 is set together with flag 1, and the picture stays OnBattery: battery low
             // only adds to the text. 8.4 rounds to 8, and 20 s is worded as less than a minute
             // instead of 0 min.
             s.Readings.StatusFlags[0] = true;
             s.Readings.StatusFlags[1] = true;
             s.Readings.BatteryCharge = QStringLiteral("8.4");
             s.RuntimeSeconds = 20;
         },
         TrayPicture::OnBattery, 8, "On battery, 8 %, battery low, less than a minute left"},
        {"no charge told",
         [](monitoring::ReadingsSnapshot& s) { s.Readings.BatteryCharge = QStringLiteral("..."); },
         TrayPicture::OnMains, std::nullopt, "On mains"},
        {"silent",
         [](monitoring::ReadingsSnapshot& s) {
             // The last readings still say on battery with 99.6 of charge. Silence outranks them,
             // so neither the battery picture nor the old percentage is shown.
             s.Readings.StatusFlags[0] = true;
             s.NotAnswering = true;
             s.NotAnsweringSince = QStringLiteral("1/1/27 10:20:30");
         },
         TrayPicture::NotAnswering, std::nullopt, "UPS not answering since 1/1/27 10:20:30"},
        // A remote UPS's readings are empty until its server first answers.
        {"remote, no answer yet",
         [](monitoring::ReadingsSnapshot& s) {
             s.Link = monitoring::LinkKind::Remote;
             // NotAnswering stays unset here, so waiting for the first reply must be enough for
             // the same picture. With no time recorded, "since" is left out.
             s.AwaitingFirstReply = true;
             s.Readings = {};
         },
         TrayPicture::NotAnswering, std::nullopt, "UPS not answering"},
        {"no UPS",
         [](monitoring::ReadingsSnapshot& s) {
             // A missing UPS outranks a silent one, in the picture and in the text.
             s.Link = monitoring::LinkKind::None;
             s.NotAnswering = true;
         },
         TrayPicture::NoUps, std::nullopt, "No UPS found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        monitoring::ReadingsSnapshot snapshot = upsOnMains();
        c.change(snapshot);
        const app::TrayStatus status = app::ComposeTrayStatus(snapshot);
        EXPECT_EQ(status.Picture, c.picture);
        EXPECT_EQ(status.BatteryPercent, c.percent);
        // The tooltip has three lines: the program's name, the row's UPS line, and the snapshot's
        // Protection text unchanged. Percent signs in the UPS line do no harm, because a single
        // arg() call does not scan the text it inserts.
        EXPECT_EQ(status.ToolTip,
                  QStringLiteral("Zorvanta\n%1\nProtected: Shutdown 10 min after a power failure")
                      .arg(QString::fromUtf8(c.upsLine)));
    }
}

// The refusal lines vary in action and answer, so the level cannot depend on one fixed text. "UPS
// answering again" must stay at Info although it shares words with the warning "UPS not
// answering".
TEST(HeadlessLogTest, WhatAnAdministratorMustActOnGoesAtWarningPriority) {
    using app::JournalLevel;
    for (const char* warning : {"Power Fail", "Battery Low", "UPS not answering",
                                "Shutdown not allowed: challenge", "Hibernate not allowed: na"}) {
        EXPECT_EQ(app::LogLineLevel(QString::fromUtf8(warning)), JournalLevel::Warning) << warning;
    }
    for (const char* info : {"Start Monitoring", "Power O.K.", "UPS answering again", "AVR On"}) {
        EXPECT_EQ(app::LogLineLevel(QString::fromUtf8(info)), JournalLevel::Info) << info;
    }
}

TEST(HeadlessLogTest, StartLineNamesFilesLinkPolicyAndPorts) {
    // The facts are filled by position: version, settings, history, link, policy, served ports.
    // The first five are all strings, so swapping two would still compile and only show up in the
    // text below.
    app::StartFacts facts{
        QStringLiteral("1.4.0"),
        QStringLiteral("/var/lib/zorvanta/zorvanta.conf"),
        QStringLiteral("/var/lib/zorvanta/history.sqlite3"),
        QStringLiteral("USB UPS 0665:5161"),
        QStringLiteral("Shutdown 10 min after a power failure"),
        {QStringLiteral("HTTP on port 8080"), QStringLiteral("NUT on 127.0.0.1 port 3493")}};
    EXPECT_EQ(app::StartLine(facts),
              QStringLiteral("Zorvanta 1.4.0 started: settings /var/lib/zorvanta/zorvanta.conf, "
                             "history /var/lib/zorvanta/history.sqlite3, link USB UPS 0665:5161, "
                             "power fail: Shutdown 10 min after a power failure, serves HTTP on "
                             "port 8080 and NUT on 127.0.0.1 port 3493"));
    // With two entries the list is joined by "and"; an empty one must read "nothing" so that the
    // sentence does not break off after "serves".
    facts.Serves.clear();
    EXPECT_TRUE(app::StartLine(facts).endsWith(QStringLiteral(", serves nothing")));
}

} // namespace
} // namespace zorvanta
