#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <optional>

// The quoting of the NUT network protocol, shared by our NUT server and the remote UPS link: both
// sides of a conversation split lines into words and quote values the same way. The namespace
// names the protocol.
namespace zorvanta::nut {

// Splits one request or reply line (without its line end) into words the way NUT clients quote
// them: blanks and tabs separate words, double quotes hold a word together with its blanks, and a
// backslash takes the next character as it stands, inside quotes or not. std::nullopt when a
// quote is left open or the line ends in a lone backslash.
std::optional<QStringList> SplitRequestWords(QByteArrayView line);

// What follows the first word of a request line and the one blank after it, with the quoting
// taken off: a double quote is dropped, a backslash takes the next character as it stands, and
// every other character, blanks included, stays as it is. upsmon sends its user name and
// password unquoted ("PASSWORD " and the password), other clients quote them: both arrive
// whole. std::nullopt when a quote is left open or the line ends in a lone backslash.
std::optional<QString> UnquotedRestOfRequest(QByteArrayView line);

// False when upsmon cannot send a user name or password as it stands: its configuration file
// drops control characters and everything beyond ASCII, and it sends the value without
// quoting, so a double quote or a backslash arrives as quoting.
bool UpsmonCanSend(const QString& text);

// A value as it goes out in a reply: in double quotes, with '"' and '\' escaped.
QByteArray QuoteValue(const QString& value);

} // namespace zorvanta::nut
