#pragma once

#include "ReadingsSnapshot.h"

#include <QDateTime>
#include <QJsonValue>
#include <QString>
#include <string>

namespace zorvanta::notify {

inline constexpr auto kApiStatusPath = "/api/status";
inline constexpr auto kJsonContentType = "application/json; charset=utf-8";

// The UPS as the status page names it: "<name>@<host>" for a remote UPS, else the product
// string of a USB UPS (its "VID:PID" when it has none); empty while no UPS is found.
QString UpsName(const monitoring::ReadingsSnapshot& snapshot);

// A moment in ISO 8601, in UTC to the second ("2026-12-15T09:30:05Z"); null when invalid.
QJsonValue UtcTimeValue(const QDateTime& moment);

// A reading's text as a JSON number; null for a text that is no number ("--.-", empty).
QJsonValue ReadingValue(const QString& text);

// The snapshot as the JSON object of /api/status: whether the UPS answers and since when its
// last reading is, its flags and readings (null while it does not answer: they are not
// current), the estimated runtime and the protection state. Documented in docs/http-server.md.
std::string BuildStatusJson(const monitoring::ReadingsSnapshot& snapshot);

} // namespace zorvanta::notify
