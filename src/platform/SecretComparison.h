#pragma once

#include <QString>

namespace zorvanta::platform {

// Whether two secrets are equal, in a time that does not depend on where they differ.
bool SameSecret(const QString& given, const QString& expected);

} // namespace zorvanta::platform
