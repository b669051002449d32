#include "FileSync.h"
#include "InstanceLock.h"

#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

namespace zorvanta::platform {

namespace {

class LockFileInstanceLock final : public InstanceLock {
public:
    explicit LockFileInstanceLock(const QString& path) : path_(path), lock_(path) {
        // The owner's process id in the file decides whether an old lock is stale, never its
        // age: a program that runs for months must keep its lock.
        lock_.setStaleLockTime(0);
    }

    bool tryAcquire() override {
        if (!lock_.tryLock(0)) {
            return false;
        }
        // The lock file is made with the umask's mode; it is nobody else's business.
        MakeOwnersOnly(path_);
        return true;
    }
    void release() override { lock_.unlock(); }

private:
    QString path_;
    QLockFile lock_;
};

} // namespace

std::unique_ptr<InstanceLock> createInstanceLock(const QString& name) {
    QString directory = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (directory.isEmpty()) {
        directory = QDir::tempPath();
    }
    return std::make_unique<LockFileInstanceLock>(
        QDir(directory).filePath(name + QStringLiteral(".lock")));
}

} // namespace zorvanta::platform
