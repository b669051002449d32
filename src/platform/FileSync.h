#pragma once

#include <QString>

namespace zorvanta::platform {

// Makes the entries of `folder` (a file renamed into it) last through a power loss.
void SyncFolder(const QString& folder);

} // namespace zorvanta::platform
