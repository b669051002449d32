#include "CommandLine.h"

#include <cctype>

namespace zorvanta::app {

std::uint16_t ParseHexWord(const QString& text) {
    if (text.isEmpty() || text.size() > 4) {
        return kNoExtraUpsId;
    }
    for (const QChar c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c.toLatin1())) || c.unicode() > 0x7F) {
            return kNoExtraUpsId;
        }
    }
    return static_cast<std::uint16_t>(text.toUInt(nullptr, 16));
}

CommandLine ParseCommandLine(const QStringList& arguments) {
    CommandLine result;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument.startsWith(u"/I") && argument.size() == 11 && argument[6] == u':') {
            result.ExtraUpsVID = ParseHexWord(argument.mid(2, 4));
            result.ExtraUpsPID = ParseHexWord(argument.mid(7, 4));
        } else if (argument == u"/A") {
            result.ShowAuthor = true;
        } else if (argument == u"--hid-sim" && i + 1 < arguments.size()) {
            result.HidSimPath = arguments[++i];
        } else if (argument.startsWith(u"--hid-sim=")) {
            result.HidSimPath = argument.mid(10);
        }
    }
    return result;
}

} // namespace zorvanta::app
