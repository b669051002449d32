// A second start of the program brings the running copy's window to the front.
#include "RunningCopy.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(RunningCopyTest, ASecondStartAsksTheRunningCopyToShowItsWindow) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("ZRVTWindow"));
    EXPECT_FALSE(zorvanta::app::RunningCopy::AskToShow(path)) << "nobody listens yet";

    zorvanta::app::RunningCopy running(path);
    ASSERT_TRUE(running.Listen());
    QSignalSpy shown(&running, &zorvanta::app::RunningCopy::ShowRequested);
    EXPECT_TRUE(zorvanta::app::RunningCopy::AskToShow(path));
    EXPECT_TRUE(shown.wait(2000));
    EXPECT_EQ(shown.size(), 1);

    // The socket of a copy that is gone is replaced by the next copy that holds the lock.
    zorvanta::app::RunningCopy next(path);
    EXPECT_TRUE(next.Listen());
}

} // namespace
