/*
 * Flushes folders to disk and creates folders and files that only their owner can reach, through
 * plain POSIX calls. CreatePrivateFile makes the parent folders through CreatePrivateFolder first.
 * What exists already counts as success there and keeps its mode.
 */
#include "FileSync.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvanta::platform {

void SyncFolder(const QString& folder) {
    const int descriptor =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        ::fsync(descriptor);
        ::close(descriptor);
    }
}

bool CreatePrivateFolder(const QString& folder) {
    QStringList missingFolders;
    // Climbs to the nearest existing ancestor and prepends on the way, so parents are made first:
    // with /a present, /a/b/c gives /a/b, then /a/b/c.
    for (QFileInfo entry(folder); !entry.exists() && !entry.isRoot();
         entry = QFileInfo(entry.absolutePath())) {
        missingFolders.prepend(entry.absoluteFilePath());
    }
    for (const QString& missing : missingFolders) {
        const QByteArray name = QFile::encodeName(missing);
        if (::mkdir(name.constData(), S_IRWXU) == 0) {
            // The umask may have taken bits away.
            ::chmod(name.constData(), S_IRWXU);
        } else if (errno != EEXIST) {
            return false;
        }
    }
    // EEXIST may also mean that a plain file has the name, so the result is checked once more.
    return QFileInfo(folder).isDir();
}

bool CreatePrivateFile(const QString& path) {
    if (!CreatePrivateFolder(QFileInfo(path).absolutePath())) {
        return false;
    }
    const int descriptor = ::open(QFile::encodeName(path).constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (descriptor < 0) {
        return errno == EEXIST;
    }
    ::fchmod(descriptor, S_IRUSR | S_IWUSR);
    ::close(descriptor);
    return true;
}

// True only if the mode was changed: a missing path, a symbolic link (lstat does not follow it)
// and a file already at 0600 all give false.
bool MakeOwnersOnly(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat status {};
    if (::lstat(name.constData(), &status) != 0 || !S_ISREG(status.st_mode) ||
        (status.st_mode & 07777) == (S_IRUSR | S_IWUSR)) {
        return false;
    }
    return ::chmod(name.constData(), S_IRUSR | S_IWUSR) == 0;
}

} // namespace zorvanta::platform
