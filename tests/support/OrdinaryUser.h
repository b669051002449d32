#pragma once

#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <unistd.h>

namespace zorvanta::testing {

// The user whose file permissions a test takes when it runs as root.
constexpr uid_t kOrdinaryUser = 65534;

// Runs `body` with the file permissions of an ordinary user, also when the test runs as root
// (whose permissions would let it write anywhere). Skips the test when that is not possible.
template <typename Body> void AsOrdinaryUser(Body body) {
    if (::geteuid() != 0) {
        body();
        return;
    }
    ::setfsuid(kOrdinaryUser);
    if (::setfsuid(kOrdinaryUser) != static_cast<int>(kOrdinaryUser)) {
        GTEST_SKIP() << "cannot take another user's file permissions";
    }
    body();
    ::setfsuid(0);
}

} // namespace zorvanta::testing
