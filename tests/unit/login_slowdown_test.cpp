/*
 * Checks the login slowdown against times the tests make up, so that minute-long bursts need no
 * waiting. A caller asks NextAnswerDelay before it answers, reports each wrong login with Failed,
 * and fetches finished bursts with EndedBursts, whose next due time NextBurstEnd gives. The tests
 * fix the number of free failures, the growth and cap of the delay, the end of a burst a minute
 * after its last failure, and the bound on remembered addresses. Each test has a LoginSlowdown of
 * its own, so no state passes between them.
 */
#include "LoginSlowdown.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using zorvanta::platform::LoginSlowdown;
using Burst = LoginSlowdown::Burst;

const LoginSlowdown::TimePoint start{};

TEST(LoginSlowdown, FiveFailuresWithinAMinuteSlowEachFurtherAnswerDoublingUpToTenSeconds) {
    LoginSlowdown slowdown;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(slowdown.NextAnswerDelay("10.0.0.9", start + i * 10s), 0ms) << i;
        slowdown.Failed("10.0.0.9", start + i * 10s);
    }
    // Each further failure comes when the last delay is over, at 41, 42, 44, 48, 56 s and so on;
    // 10 s caps what would be 16 s. From 66 s on the first failure is over a minute old, yet the
    // delay holds: a burst once slowed lasts by the gap since its last failure.
    const std::chrono::milliseconds expected[] = {1s, 2s, 4s, 8s, 10s, 10s, 10s};
    auto now = start + 41s;
    for (const auto delay : expected) {
        EXPECT_EQ(slowdown.NextAnswerDelay("10.0.0.9", now), delay);
        // Another address, even one that failed a few times, is answered at once.
        EXPECT_EQ(slowdown.NextAnswerDelay("10.0.0.10", now), 0ms);
        slowdown.Failed("10.0.0.9", now);
        now += delay;
    }
    slowdown.Failed("10.0.0.10", now);
    EXPECT_EQ(slowdown.NextAnswerDelay("10.0.0.10", now), 0ms);
}

TEST(LoginSlowdown, FailuresSpreadOverMoreThanAMinuteAreNotSlowed) {
    LoginSlowdown slowdown;
    for (int i = 0; i < 20; ++i) {
        // Five failures 16 s apart span 64 s, so no minute holds five of them.
        EXPECT_EQ(slowdown.NextAnswerDelay("::1", start + i * 16s), 0ms) << i;
        slowdown.Failed("::1", start + i * 16s);
    }
    // Never slowed: a burst that ends says nothing.
    EXPECT_TRUE(slowdown.EndedBursts(start + 1h).empty());
}

TEST(LoginSlowdown, ABurstEndsAMinuteAfterItsLastFailureAndIsReportedOnceWithItsCount) {
    LoginSlowdown slowdown;
    for (int i = 0; i < 12; ++i) {
        slowdown.NextAnswerDelay("127.0.0.2", start + i * 1s);
        slowdown.Failed("127.0.0.2", start + i * 1s);
    }
    for (int i = 0; i < 3; ++i) {
        slowdown.Failed("127.0.0.3", start + i * 1s);
    }
    EXPECT_EQ(slowdown.NextBurstEnd(), start + 2s + 1min);
    EXPECT_TRUE(slowdown.EndedBursts(start + 11s + 59s).empty());
    EXPECT_EQ(slowdown.NextAnswerDelay("127.0.0.2", start + 11s + 59s), 10s);
    EXPECT_EQ(slowdown.EndedBursts(start + 11s + 1min), (std::vector{Burst{"127.0.0.2", 12}}));
    EXPECT_TRUE(slowdown.EndedBursts(start + 1h).empty());
    EXPECT_EQ(slowdown.NextBurstEnd(), LoginSlowdown::TimePoint::max());
    // The address starts afresh.
    EXPECT_EQ(slowdown.NextAnswerDelay("127.0.0.2", start + 1h), 0ms);
}

TEST(LoginSlowdown, AFailureAfterTheWindowStartsANewBurstBeforeEndedBurstsHasLooked) {
    LoginSlowdown slowdown;
    for (int i = 0; i < 12; ++i) {
        slowdown.NextAnswerDelay("127.0.0.2", start + i * 1s);
        slowdown.Failed("127.0.0.2", start + i * 1s);
    }
    // The last failure was at 11 s, so the burst ended at 71 s and this is 72 s.
    const auto later = start + 11s + 61s;
    EXPECT_EQ(slowdown.NextAnswerDelay("127.0.0.2", later), 0ms);
    slowdown.Failed("127.0.0.2", later);
    // The new burst has its free failures again.
    EXPECT_EQ(slowdown.NextAnswerDelay("127.0.0.2", later), 0ms);
    // The old burst is still told, once, with its own count; it is already due.
    EXPECT_LE(slowdown.NextBurstEnd(), later);
    EXPECT_EQ(slowdown.EndedBursts(later), (std::vector{Burst{"127.0.0.2", 12}}));
    EXPECT_EQ(slowdown.NextBurstEnd(), later + 1min);
    for (int i = 1; i < 5; ++i) {
        slowdown.Failed("127.0.0.2", later + i * 1s);
    }
    EXPECT_EQ(slowdown.NextAnswerDelay("127.0.0.2", later + 5s), 1s);
    EXPECT_EQ(slowdown.EndedBursts(later + 4s + 1min), (std::vector{Burst{"127.0.0.2", 5}}));
}

TEST(LoginSlowdown, AnAnswerAskedForAfterTheWindowSetsTheEndedBurstAsideForItsReport) {
    LoginSlowdown slowdown;
    for (int i = 0; i < 6; ++i) {
        slowdown.Failed("10.0.0.9", start + i * 1s);
    }
    const auto later = start + 5s + 1min;
    EXPECT_EQ(slowdown.NextAnswerDelay("10.0.0.9", later), 0ms);
    // The minute is up at exactly 65 s: asking at that moment already ends the burst.
    EXPECT_EQ(slowdown.NextBurstEnd(), later);
    EXPECT_EQ(slowdown.EndedBursts(later), (std::vector{Burst{"10.0.0.9", 6}}));
    EXPECT_EQ(slowdown.NextBurstEnd(), LoginSlowdown::TimePoint::max());
}

TEST(LoginSlowdown, ManyAddressesKeepABoundedTable) {
    LoginSlowdown slowdown({.MaxAddresses = 3});
    for (int i = 0; i < 5; ++i) {
        slowdown.Failed("victim", start);
    }
    // These two fill the table of three beside the victim.
    for (int i = 0; i < 2; ++i) {
        slowdown.Failed("other" + std::to_string(i), start + 1s);
    }
    EXPECT_EQ(slowdown.NextAnswerDelay("victim", start + 2s), 1s);
    // A new address beyond the bound forgets the one whose last failure is oldest.
    slowdown.Failed("new", start + 3s);
    EXPECT_EQ(slowdown.NextAnswerDelay("victim", start + 3s), 0ms);
}

} // namespace
