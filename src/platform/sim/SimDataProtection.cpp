/*
 * Seals a secret by reversing its UTF-8 bytes behind a marker and opens it by undoing both, so
 * that ab becomes sim-sealed:ba.
 */
#include "SimDataProtection.h"

#include <algorithm>

namespace zorvanta::platform {

namespace {

const QByteArray kMarker = QByteArrayLiteral("sim-sealed:");

QByteArray turned(QByteArray data) {
    std::reverse(data.begin(), data.end());
    return data;
}

} // namespace

std::optional<QByteArray> SimDataProtection::protect(const QString& secret) {
    if (failing) {
        return std::nullopt;
    }
    return kMarker + turned(secret.toUtf8());
}

std::optional<QString> SimDataProtection::unprotect(const QByteArray& sealed) {
    // Data without the marker was not sealed here and is refused.
    if (failing || !sealed.startsWith(kMarker)) {
        return std::nullopt;
    }
    return QString::fromUtf8(turned(sealed.mid(kMarker.size())));
}

} // namespace zorvanta::platform
