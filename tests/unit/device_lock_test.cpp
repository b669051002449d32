// The system's device locks: one holder at a time, whichever open of the file asks, free again
// once the holder lets go; a file that is not there cannot be locked (nothing is made).
#include "DeviceLock.h"
#include "UpsSimulatorProcess.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

using zorvanta::platform::DeviceLockStatus;

TEST(SystemDeviceLocks, OneHolderAtATime) {
    const zorvanta::testing::TempDirectory directory;
    const std::string node = directory.file("hidraw7");
    std::ofstream(node) << "";
    const auto locks = zorvanta::platform::createSystemDeviceLocks();
    const auto otherProgram = zorvanta::platform::createSystemDeviceLocks();

    auto first = locks->tryLock(node);
    ASSERT_EQ(first.status, DeviceLockStatus::Taken) << first.error;
    ASSERT_TRUE(first.lock);
    EXPECT_EQ(otherProgram->tryLock(node).status, DeviceLockStatus::InUse);
    EXPECT_EQ(locks->tryLock(node).status, DeviceLockStatus::InUse) << "not even twice here";

    first.lock.reset();
    EXPECT_EQ(otherProgram->tryLock(node).status, DeviceLockStatus::Taken);

    const std::string gone = directory.file("hidraw8");
    const auto missing = locks->tryLock(gone);
    EXPECT_EQ(missing.status, DeviceLockStatus::Failed);
    EXPECT_FALSE(missing.error.empty());
    EXPECT_FALSE(std::filesystem::exists(gone)) << "a node that is gone is not made";
}

} // namespace
