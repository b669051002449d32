// The external program runs as the file itself: no shell, its folder as working directory,
// the lowest priority, nothing on stdin; the start returns at once and the end comes later.
#include "ProcessRunner.h"
#include "UpsSimulatorProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QThread>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using zorvanta::testing::TempDirectory;

// A shell script at path that writes what it sees into report, beside it.
void writeScript(const std::filesystem::path& path, const std::string& body) {
    // The temporary stream is closed at the end of this statement, so the whole text is on disk
    // and no write handle is left when the script is started; Linux refuses to execute a file that
    // is still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
}

// A missing file and an empty one both give an empty string. Trimming drops the newline that echo
// leaves at the end, so expected texts are written without it.
QString readFile(const std::filesystem::path& path) {
    QFile file(QString::fromStdString(path.string()));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

// Starts the program and serves the event loop until it has ended (at most 10 s).
bool runToEnd(const QString& path, QString& error) {
    const auto runner = zorvanta::platform::createProcessRunner();
    bool ended = false;
    if (!runner->Start(
            path, [&] { ended = true; }, error)) {
        return false;
    }
    QElapsedTimer waited;
    waited.start();
    // The 10 limits one round of event handling in milliseconds, the elapsed time the whole wait.
    // False therefore means either a refused start or a program that did not end in time.
    while (!ended && waited.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return ended;
}

TEST(ProcessRunnerTest, RunsThatFileInItsFolderAtLowestPriorityWithoutShell) {
    const TempDirectory directory;
    ASSERT_TRUE(directory.isValid());
    // Characters a shell would act on, in the folder and in the file name.
    const std::filesystem::path folder = directory.file("it's a \"folder\"; $(x)");
    std::filesystem::create_directory(folder);
    // Parsed by a shell, the name would split at the semicolon and touch would create INJECTED.
    const std::filesystem::path script = folder / "run me; touch INJECTED & echo `id`";
    // Field 19 of the stat line is the nice value, here that of cut itself, which inherits it from
    // the script. cat copies stdin: at end of file it adds nothing, so "done" follows 19 directly,
    // while an open stdin would block it until runToEnd gives up.
    writeScript(script, "pwd > report\n"
                        "echo \"$#\" >> report\n"
                        "cut -d ' ' -f 19 /proc/self/stat >> report\n"
                        "cat >> report\n"
                        "echo done >> report\n");

    QString error;
    ASSERT_TRUE(runToEnd(QString::fromStdString(script.string()), error)) << error.toStdString();
    EXPECT_EQ(readFile(folder / "report"),
              QString::fromStdString(folder.string()) + QStringLiteral("\n0\n19\ndone"));
    EXPECT_FALSE(std::filesystem::exists(folder / "INJECTED"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "INJECTED"));
}

TEST(ProcessRunnerTest, StartReturnsAtOnceAndTellsTheEndLater) {
    const TempDirectory directory;
    const std::filesystem::path script = directory.file("slow.sh");
    writeScript(script, "sleep 0.4\n");

    const auto runner = zorvanta::platform::createProcessRunner();
    QElapsedTimer elapsed;
    elapsed.start();
    bool ended = false;
    QString error;
    ASSERT_TRUE(runner->Start(
        QString::fromStdString(script.string()), [&] { ended = true; }, error));
    // The limit lies below the script's 400 ms sleep, so a start that waited for the end could not
    // pass.
    EXPECT_LT(elapsed.elapsed(), 300) << "it does not wait for the program";
    EXPECT_FALSE(ended);
    QEventLoop loop;
    // Ends the loop if the callback never comes; ended is then still false and the check after the
    // loop fails.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (ended) {
            loop.quit();
        }
    });
    poll.start(10);
    loop.exec();
    EXPECT_TRUE(ended);
    // The clock started before the program did, so its 400 ms sleep is included; 50 ms are left as
    // tolerance.
    EXPECT_GE(elapsed.elapsed(), 350);
}

TEST(ProcessRunnerTest, AProgramStillRunningEndsWithTheRunner) {
    const TempDirectory directory;
    const std::filesystem::path script = directory.file("long.sh");
    // exec puts sleep in the shell's own process, so the recorded id is that of the long-running
    // program.
    writeScript(script, "echo $$ > pid\nexec sleep 30\n");
    QString error;
    {
        const auto runner = zorvanta::platform::createProcessRunner();
        ASSERT_TRUE(runner->Start(QString::fromStdString(script.string()), {}, error));
        QElapsedTimer waited;
        waited.start();
        // Leaving the block destroys the runner, so the script first needs time to create its pid
        // file.
        while (!std::filesystem::exists(directory.file("pid")) && waited.elapsed() < 5000) {
            QThread::msleep(10);
        }
    }
    const QString pid = readFile(directory.file("pid")).trimmed();
    ASSERT_FALSE(pid.isEmpty());
    // A killed process keeps its /proc entry until its parent has waited for it, so this also
    // requires that it was reaped.
    EXPECT_FALSE(std::filesystem::exists("/proc/" + pid.toStdString()));
}

TEST(ProcessRunnerTest, ProgramsThatCannotStartFailAtOnceWithTheReason) {
    const TempDirectory directory;
    const std::filesystem::path notExecutable = directory.file("plain.sh");
    // A file created this way has no execute permission; its content would leave a trace if
    // something ran it anyway.
    std::ofstream(notExecutable) << "#!/bin/sh\ntouch ran\n";
    for (const std::string& path : {std::string(), directory.file("missing.sh"),
                                    notExecutable.string(), directory.file("")}) {
        SCOPED_TRACE(path);
        QString error;
        EXPECT_FALSE(zorvanta::platform::createProcessRunner()->Start(
            QString::fromStdString(path),
            [] { ADD_FAILURE() << "no end of a program never started"; }, error));
        EXPECT_FALSE(error.isEmpty());
    }
    EXPECT_FALSE(std::filesystem::exists(directory.file("ran")));
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Timers and event loops in the tests need this object, so it outlives the whole run.
    const QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
