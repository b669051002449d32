#include "ProcessRunner.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <sys/resource.h>

namespace zorvanta::platform {

namespace {

constexpr int kLowestPriority = 19;
// fork and exec take milliseconds; this only bounds a machine that is hopelessly loaded.
constexpr int kStartTimeoutMs = 10000;

class LinuxProcessRunner final : public ProcessRunner {
public:
    bool RunAndWait(const QString& path, QString& error) override {
        if (path.isEmpty()) {
            error = QStringLiteral("No program chosen");
            return false;
        }
        const QFileInfo file(path);
        QProcess process;
        // An absolute path: a bare name would otherwise be looked up on PATH.
        process.setProgram(file.absoluteFilePath());
        process.setWorkingDirectory(file.absolutePath());
        process.setStandardInputFile(QProcess::nullDevice());
        // Its output goes where ours goes; a pipe nobody reads could stall it.
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.setChildProcessModifier([] { ::setpriority(PRIO_PROCESS, 0, kLowestPriority); });

        QEventLoop waiting;
        QObject::connect(&process, &QProcess::finished, &waiting, &QEventLoop::quit);
        process.start();
        if (!process.waitForStarted(kStartTimeoutMs)) {
            error = process.errorString();
            return false;
        }
        if (process.state() != QProcess::NotRunning) {
            waiting.exec();
        }
        return true;
    }
};

} // namespace

std::unique_ptr<ProcessRunner> createProcessRunner() {
    return std::make_unique<LinuxProcessRunner>();
}

} // namespace zorvanta::platform
