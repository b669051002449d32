#pragma once

#include "OsInfo.h"

#include <QString>

namespace zorvanta::app {

// The platform line of the About box, e.g. " Windows 7 6.1.7601 Service Pack 1 x64" or
// " Debian GNU/Linux 12 (bookworm) 6.1.0  x64".
QString ComposeOsLabel(const platform::OSVersionInfo& info);

} // namespace zorvanta::app
