// The external program runs as the file itself: no shell, its folder as working directory,
// the lowest priority, nothing on stdin, while the caller's event loop keeps running.
#include "ProcessRunner.h"
#include "UpsSimulatorProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using zorvanta::testing::TempDirectory;

// A shell script at path that writes what it sees into report, beside it.
void writeScript(const std::filesystem::path& path, const std::string& body) {
    // The temporary stream closes at the end of the statement, so the whole script is written
    // before it is run. Linux refuses to execute a file that is still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
}

// Trimmed, so expected texts have no final newline. A missing file reads as empty.
QString readFile(const std::filesystem::path& path) {
    QFile file(QString::fromStdString(path.string()));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

TEST(ProcessRunnerTest, RunsThatFileInItsFolderAtLowestPriorityWithoutShell) {
    const TempDirectory directory;
    ASSERT_TRUE(directory.isValid());
    // Characters a shell would act on, in the folder and in the file name.
    const std::filesystem::path folder = directory.file("it's a \"folder\"; $(x)");
    std::filesystem::create_directory(folder);
    const std::filesystem::path script = folder / "run me; touch INJECTED & echo `id`";
    // The report shows, in order, the working directory, the number of arguments, the nice value
    // (field 19 of the stat line, here of cut itself, which inherits it) and whatever stdin holds.
    // cat ends only at end of input, so "done" proves that stdin was closed or empty.
    writeScript(script, "pwd > report\n"
                        "echo \"$#\" >> report\n"
                        "cut -d ' ' -f 19 /proc/self/stat >> report\n"
                        "cat >> report\n"
                        "echo done >> report\n");

    QString error;
    ASSERT_TRUE(zorvanta::platform::createProcessRunner()->RunAndWait(
        QString::fromStdString(script.string()), error))
        << error.toStdString();
    EXPECT_EQ(readFile(folder / "report"),
              QString::fromStdString(folder.string()) + QStringLiteral("\n0\n19\ndone"));
    // A shell would have run the touch in the script's folder or in the test's own, so both are
    // checked.
    EXPECT_FALSE(std::filesystem::exists(folder / "INJECTED"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "INJECTED"));
}

TEST(ProcessRunnerTest, EventLoopRunsWhileTheProgramRuns) {
    const TempDirectory directory;
    const std::filesystem::path script = directory.file("slow.sh");
    writeScript(script, "sleep 0.4\n");

    int ticks = 0;
    QTimer timer;
    // Ticks are counted only if RunAndWait handles events on this thread. In 400 ms about eight
    // are due; three are enough on a busy machine.
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(50);
    QElapsedTimer elapsed;
    elapsed.start();
    QString error;
    ASSERT_TRUE(zorvanta::platform::createProcessRunner()->RunAndWait(
        QString::fromStdString(script.string()), error));
    EXPECT_GE(elapsed.elapsed(), 350) << "it returns only when the program has ended";
    EXPECT_GE(ticks, 3);
}

TEST(ProcessRunnerTest, ProgramsThatCannotStartFailAtOnceWithTheReason) {
    const TempDirectory directory;
    const std::filesystem::path notExecutable = directory.file("plain.sh");
    // Created without the execute bit. The file "ran" would show that something had passed the
    // script to a shell after all.
    std::ofstream(notExecutable) << "#!/bin/sh\ntouch ran\n";
    for (const std::string& path : {std::string(), directory.file("missing.sh"),
                                    notExecutable.string(), directory.file("")}) {
        SCOPED_TRACE(path);
        // Fresh for each path, so a reason left from the one before cannot satisfy the check.
        QString error;
        EXPECT_FALSE(zorvanta::platform::createProcessRunner()->RunAndWait(
            QString::fromStdString(path), error));
        EXPECT_FALSE(error.isEmpty());
    }
    EXPECT_FALSE(std::filesystem::exists(directory.file("ran")));
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The timer and the event loop in the tests need an application object, so it must exist
    // before RUN_ALL_TESTS and outlive it.
    const QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
