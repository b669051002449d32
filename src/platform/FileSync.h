#pragma once

#include <QString>

namespace zorvanta::platform {

// Makes the entries of `folder` (a file renamed into it) last through a power loss.
void SyncFolder(const QString& folder);

// Makes `path` an empty file that only its owner may read and write (mode 0600), and each
// missing folder on the way one that only its owner may enter (mode 0700), whatever the umask.
// An existing file or folder is left as it is. False when the file is not there afterwards.
bool CreatePrivateFile(const QString& path);

// Makes `folder` and each missing folder on the way one that only its owner may enter (mode
// 0700), whatever the umask; existing folders are left as they are. False when the folder is
// not there afterwards.
bool CreatePrivateFolder(const QString& folder);

// Gives the existing file `path` mode 0600 when others or the group had any right to it. True
// when its mode was changed.
bool MakeOwnersOnly(const QString& path);

} // namespace zorvanta::platform
