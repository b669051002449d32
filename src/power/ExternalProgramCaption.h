#pragma once

#include <QString>

namespace zorvanta::power {

// How the window shows the chosen external program in its narrow label: the whole path when it
// is shorter than 25 characters, otherwise its first 25 characters followed by "...".
QString ExternalProgramCaption(const QString& path);

} // namespace zorvanta::power
