/*
 * Takes NUT quoting off incoming lines and puts it on outgoing values. SplitRequestWords and
 * UnquotedRestOfRequest walk a line byte by byte with the same backslash and quote rules, but only
 * the first treats blanks as separators throughout; QuoteValue writes a form that both can undo.
 * Bytes are decoded as UTF-8 only once a word or value is complete, so no multi-byte character is
 * split.
 */
#include "NutWords.h"

#include <algorithm>

namespace zorvanta::nut {

std::optional<QStringList> SplitRequestWords(QByteArrayView line) {
    QStringList words;
    QByteArray word;
    bool inWord = false;
    bool inQuotes = false;
    for (qsizetype index = 0; index < line.size(); ++index) {
        const char character = line[index];
        if (character == '\\') {
            // Stepping over the escaped character here keeps an escaped quote from toggling
            // inQuotes.
            if (++index == line.size()) {
                return std::nullopt;
            }
            word.append(line[index]);
            inWord = true;
        } else if (character == '"') {
            inQuotes = !inQuotes;
            inWord = true; // "" is an empty word, not nothing
        } else if (!inQuotes && (character == ' ' || character == '\t')) {
            // A run of blanks ends one word and adds no empty ones.
            if (inWord) {
                words.append(QString::fromUtf8(word));
                word.clear();
                inWord = false;
            }
        } else {
            // Quotes do not end a word: "a b"c becomes the single word a bc.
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

std::optional<QString> UnquotedRestOfRequest(QByteArrayView line) {
    const auto isSeparator = [](char character) {
        return character == ' ' || character == '\t';
    };
    qsizetype index = 0;
    while (index < line.size() && isSeparator(line[index])) {
        ++index;
    }
    while (index < line.size() && !isSeparator(line[index])) {
        ++index;
    }
    QByteArray value;
    bool inQuotes = false;
    // The first ++index skips exactly one separator, so a second blank belongs to the value. A
    // line with only one word gives an empty value, not std::nullopt.
    for (++index; index < line.size(); ++index) {
        const char character = line[index];
        if (character == '\\') {
            if (++index == line.size()) {
                return std::nullopt;
            }
            value.append(line[index]);
        } else if (character == '"') {
            inQuotes = !inQuotes;
        } else {
            value.append(character);
        }
    }
    if (inQuotes) {
        return std::nullopt;
    }
    return QString::fromUtf8(value);
}

bool UpsmonCanSend(const QString& text) {
    const QList<uint> characters = text.toUcs4();
    return std::all_of(characters.begin(), characters.end(), [](uint character) {
        return character >= 0x20U && character <= 0x7FU && character != uint{'"'} &&
               character != uint{'\\'};
    });
}

QByteArray QuoteValue(const QString& value) {
    QByteArray quoted("\"");
    for (const char character : value.toUtf8()) {
        // Comparing single bytes works because the bytes of a multi-byte UTF-8 character are all
        // 0x80 or above.
        if (character == '"' || character == '\\') {
            quoted.append('\\');
        }
        quoted.append(character);
    }
    quoted.append('"');
    return quoted;
}

} // namespace zorvanta::nut
