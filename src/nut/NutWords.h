#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <optional>

namespace zorvanta::nut {

// Splits one request line (without its line end) into words the way NUT clients quote them:
// blanks and tabs separate words, double quotes hold a word together with its blanks, and a
// backslash takes the next character as it stands, inside quotes or not. std::nullopt when a
// quote is left open or the line ends in a lone backslash.
std::optional<QStringList> SplitRequestWords(QByteArrayView line);

// A value as it goes out in a reply: in double quotes, with '"' and '\' escaped.
QByteArray QuoteValue(const QString& value);

} // namespace zorvanta::nut
