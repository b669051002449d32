/*
 * Plays a program's run without starting one: an empty or missing path fails before anything is
 * noted or hooked.
 */
#include "SimProcessRunner.h"

namespace zorvanta::platform {

bool SimProcessRunner::RunAndWait(const QString& path, QString& error) {
    if (path.isEmpty() || missing.contains(path)) {
        error = QStringLiteral("No such file or directory");
        return false;
    }
    started << path;
    if (whileRunning) {
        whileRunning(path);
    }
    return true;
}

} // namespace zorvanta::platform
