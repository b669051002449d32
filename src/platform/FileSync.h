#pragma once

#include <QString>

namespace zorvanta::platform {

// Makes the entries of `folder` (a file renamed into it) last through a power loss.
void SyncFolder(const QString& folder);

// Makes `path` an empty file that only its owner may read and write (mode 0600), and each
// missing folder on the way one that only its owner may enter (mode 0700), whatever the umask.
// An existing file or folder is left as it is. False when the file is not there afterwards.
bool CreatePrivateFile(const QString& path);

} // namespace zorvanta::platform
