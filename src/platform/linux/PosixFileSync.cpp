/*
 * Flushes folders to disk and creates files that only their owner can use, along with any missing
 * parent folders. Files and folders that already exist keep their contents and modes.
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

bool CreatePrivateFile(const QString& path) {
    const QFileInfo file(path);
    QStringList missingFolders;
    // Climbs to the nearest existing folder, putting each missing one in front. With only /a
    // present, /a/b/c/file gives /a/b, then /a/b/c, so parents are made before their children.
    for (QFileInfo folder(file.absolutePath()); !folder.exists() && !folder.isRoot();
         folder = QFileInfo(folder.absolutePath())) {
        missingFolders.prepend(folder.absoluteFilePath());
    }
    for (const QString& folder : missingFolders) {
        const QByteArray name = QFile::encodeName(folder);
        if (::mkdir(name.constData(), S_IRWXU) == 0) {
            // The umask may have taken bits away.
            ::chmod(name.constData(), S_IRWXU);
        } else if (errno != EEXIST) {
            return false;
        }
    }
    const int descriptor = ::open(QFile::encodeName(path).constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (descriptor < 0) {
        // O_EXCL makes an existing file fail with EEXIST, which counts as success here.
        return errno == EEXIST;
    }
    ::fchmod(descriptor, S_IRUSR | S_IWUSR);
    ::close(descriptor);
    return true;
}

} // namespace zorvanta::platform
