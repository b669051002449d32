/*
 * Shortens a path for display: 24 characters stay whole, while 25 already gain the dots and become
 * 28.
 */
#include "ExternalProgramCaption.h"

namespace zorvanta::power {

QString ExternalProgramCaption(const QString& path) {
    constexpr qsizetype kShownCharacters = 25;
    return path.size() < kShownCharacters ? path
                                          : path.left(kShownCharacters) + QStringLiteral("...");
}

} // namespace zorvanta::power
