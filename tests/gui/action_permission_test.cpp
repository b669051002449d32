// The read-only question to the system whether it allows the chosen power-fail action.
#include "ActionPermissionWatch.h"
#include "sim/SimPowerManagement.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

using zorvanta::app::ActionPermissionWatch;
using zorvanta::platform::SimPowerManagement;
using zorvanta::power::PowerFailAction;

TEST(ActionPermissionWatchTest, AsksAboutTheChosenActionAtStartAndAgainLater) {
    SimPowerManagement power;
    PowerFailAction action = PowerFailAction::Shutdown;
    ActionPermissionWatch watch(
        power, [&] { return action; }, std::chrono::milliseconds(20));
    QSignalSpy changed(&watch, &ActionPermissionWatch::AnswerChanged);
    EXPECT_TRUE(watch.Answer().isEmpty());

    // The question does not wait for its reply: the answer comes from the event loop.
    watch.Start();
    EXPECT_EQ(changed.size(), 0);
    EXPECT_TRUE(watch.Answer().isEmpty());
    ASSERT_TRUE(changed.wait(2000));
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(watch.Answer(), QStringLiteral("yes"));
    EXPECT_EQ(watch.AskedAction(), PowerFailAction::Shutdown);

    // The system withdraws the right: the next round finds it, without anything acting.
    power.setAnswers({true, true, true, false, false});
    ASSERT_TRUE(changed.wait(2000));
    EXPECT_EQ(watch.Answer(), QStringLiteral("no"));
    EXPECT_EQ(power.powerOffCount(), 0);

    // The same answer again is no change; another action is.
    const qsizetype before = changed.size();
    watch.Check();
    EXPECT_FALSE(changed.wait(100));
    EXPECT_EQ(changed.size(), before);
    action = PowerFailAction::Hibernate;
    watch.Check();
    ASSERT_TRUE(changed.wait(2000));
    EXPECT_EQ(changed.size(), before + 1);
    EXPECT_EQ(watch.Answer(), QStringLiteral("yes"));
    EXPECT_EQ(watch.AskedAction(), PowerFailAction::Hibernate);
    // "Nothing" needs no permission.
    action = PowerFailAction::Nothing;
    watch.Check();
    EXPECT_TRUE(watch.Answer().isEmpty());
}

// The action changed while its question was out: only the reply about the action now chosen
// counts, whichever reply comes first.
TEST(ActionPermissionWatchTest, OnlyTheLatestQuestionsReplyCounts) {
    SimPowerManagement power({true, true, false, true, false});
    PowerFailAction action = PowerFailAction::Shutdown;
    ActionPermissionWatch watch(power, [&] { return action; });
    QSignalSpy changed(&watch, &ActionPermissionWatch::AnswerChanged);
    watch.Check();
    action = PowerFailAction::Hibernate;
    watch.Check();
    ASSERT_TRUE(changed.wait(2000));
    EXPECT_FALSE(changed.wait(100));
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(watch.AskedAction(), PowerFailAction::Hibernate);
    EXPECT_EQ(watch.Answer(), QStringLiteral("no"));
}

} // namespace
