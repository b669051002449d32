/*
 * Splits request lines into words and quotes values for replies, both byte by byte on UTF-8; the
 * two agree on quotes and backslashes, so a quoted value splits back into itself as one word.
 */
#include "NutWords.h"

namespace zorvanta::nut {

std::optional<QStringList> SplitRequestWords(QByteArrayView line) {
    QStringList words;
    QByteArray word;
    bool inWord = false;
    bool inQuotes = false;
    for (qsizetype index = 0; index < line.size(); ++index) {
        const char character = line[index];
        // Tested before the quote, so that \" adds a quote to the word and does not open or close
        // anything; the character after the backslash is consumed here.
        if (character == '\\') {
            if (++index == line.size()) {
                return std::nullopt;
            }
            word.append(line[index]);
            inWord = true;
        } else if (character == '"') {
            // A quote does not end a word: ab"c d"e is the single word abc de.
            inQuotes = !inQuotes;
            inWord = true; // "" is an empty word, not nothing
        } else if (!inQuotes && (character == ' ' || character == '\t')) {
            if (inWord) {
                words.append(QString::fromUtf8(word));
                word.clear();
                inWord = false;
            }
        } else {
            word.append(character);
            inWord = true;
        }
    }
    if (inQuotes) {
        return std::nullopt;
    }
    if (inWord) {
        words.append(QString::fromUtf8(word));
    }
    return words;
}

QByteArray QuoteValue(const QString& value) {
    QByteArray quoted("\"");
    for (const char character : value.toUtf8()) {
        if (character == '"' || character == '\\') {
            quoted.append('\\');
        }
        quoted.append(character);
    }
    quoted.append('"');
    return quoted;
}

} // namespace zorvanta::nut
