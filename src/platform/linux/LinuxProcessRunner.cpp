#include "ProcessRunner.h"

#include <QFileInfo>
#include <QObject>
#include <QProcess>
#include <sys/resource.h>

namespace zorvanta::platform {

namespace {

constexpr int kLowestPriority = 19;
// fork and exec take milliseconds; this only bounds a machine that is hopelessly loaded.
constexpr int kStartTimeoutMs = 10000;

class LinuxProcessRunner final : public ProcessRunner {
public:
    ~LinuxProcessRunner() override {
        // Their ends are nobody's business any more: whoever asked is going too.
        for (QProcess* process : processes_.findChildren<QProcess*>()) {
            process->disconnect();
            process->kill();
            process->waitForFinished(1000);
        }
    }

    bool Start(const QString& path, std::function<void()> ended, QString& error) override {
        if (path.isEmpty()) {
            error = QStringLiteral("No program chosen");
            return false;
        }
        const QFileInfo file(path);
        // A child of the runner: a program still running when it goes is ended with it.
        auto* process = new QProcess(&processes_);
        // An absolute path: a bare name would otherwise be looked up on PATH.
        process->setProgram(file.absoluteFilePath());
        process->setWorkingDirectory(file.absolutePath());
        process->setStandardInputFile(QProcess::nullDevice());
        // Its output goes where ours goes; a pipe nobody reads could stall it.
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        process->setChildProcessModifier([] { ::setpriority(PRIO_PROCESS, 0, kLowestPriority); });
        process->start();
        if (!process->waitForStarted(kStartTimeoutMs)) {
            error = process->errorString();
            delete process;
            return false;
        }
        QObject::connect(process, &QProcess::finished, process,
                         [process, ended = std::move(ended)] {
                             process->deleteLater();
                             if (ended) {
                                 ended();
                             }
                         });
        return true;
    }

private:
    QObject processes_;
};

} // namespace

std::unique_ptr<ProcessRunner> createProcessRunner() {
    return std::make_unique<LinuxProcessRunner>();
}

} // namespace zorvanta::platform
