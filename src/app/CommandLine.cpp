#include "CommandLine.h"

#include <cctype>

namespace zorvanta::app {

std::uint16_t ParseHexWord(const QString& text) {
    // Four digits fill a 16-bit word exactly, so the cast at the end loses nothing. "FFFF" gives
    // the same value as no id.
    if (text.isEmpty() || text.size() > 4) {
        return kNoExtraUpsId;
    }
    for (const QChar c : text) {
        // The cast keeps isxdigit within its permitted range; the second test refuses characters
        // above ASCII whatever the locale says.
        if (!std::isxdigit(static_cast<unsigned char>(c.toLatin1())) || c.unicode() > 0x7F) {
            return kNoExtraUpsId;
        }
    }
    return static_cast<std::uint16_t>(text.toUInt(nullptr, 16));
}

CommandLine ParseCommandLine(const QStringList& arguments) {
    CommandLine result;
    const auto fail = [&result](const QString& error) {
        if (result.Error.isEmpty()) {
            result.Error = error;
        }
    };
    // "--name VALUE" or "--name=VALUE"; true when `argument` is that option.
    const auto valueOption = [&](const QString& name, qsizetype& i, QString& value) {
        const QString& argument = arguments[i];
        if (argument == name) {
            if (i + 1 < arguments.size()) {
                value = arguments[++i];
            } else {
                fail(QStringLiteral("option %1 needs a value").arg(name));
            }
            return true;
        }
        if (argument.startsWith(name + QLatin1Char('='))) {
            value = argument.mid(name.size() + 1);
            return true;
        }
        return false;
    };
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument.startsWith(u"/I")) {
            if (argument.size() == 11 && argument[6] == u':') {
                result.ExtraUpsVID = ParseHexWord(argument.mid(2, 4));
                result.ExtraUpsPID = ParseHexWord(argument.mid(7, 4));
            }
        } else if (argument == u"/A") {
            result.ShowAuthor = true;
        } else if (valueOption(QStringLiteral("--hid-sim"), i, result.HidSimPath) ||
                   valueOption(QStringLiteral("--settings"), i, result.SettingsFile) ||
                   valueOption(QStringLiteral("--service-access"), i, result.ServiceAccessFile)) {
            continue;
        } else if (argument == u"--headless") {
            result.Headless = true;
        } else if (argument == u"--help" || argument == u"-h") {
            result.ShowHelp = true;
        } else if (argument == u"--version") {
            result.ShowVersion = true;
        } else if (argument.startsWith(u'-') || argument.startsWith(u'/')) {
            fail(QStringLiteral("unknown option %1").arg(argument));
        } else {
            fail(QStringLiteral("unexpected argument %1").arg(argument));
        }
    }
    return result;
}

QString UsageErrorText(const QString& error) {
    return QStringLiteral("zorvanta: %1\nTry 'zorvanta --help' for the options.\n").arg(error);
}

QString UsageText() {
    return QStringLiteral(
        "Usage: zorvanta [/IVVVV:PPPP] [/A] [--hid-sim PATH] [--headless] [--settings FILE]\n"
        "                [--service-access FILE]\n"
        "Monitors a small UPS that speaks the Megatec protocol over USB HID or a serial port.\n"
        "\n"
        "  /IVVVV:PPPP      take the USB HID device with vendor id VVVV and product id PPPP\n"
        "                   (hexadecimal) for a UPS too, for example /I0665:5161\n"
        "  /A               show the author line at start\n"
        "  --hid-sim PATH   watch the UPS simulator on its simulated HID bus at PATH in\n"
        "                   place of the USB devices of the system\n"
        "  --headless       run without a display, window or tray, as the system service\n"
        "                   does: nothing waits for a person, the log goes to standard error\n"
        "  --settings FILE  read and save the settings in FILE in place of the user's file\n"
        "  --service-access FILE\n"
        "                   watch the service whose NUT access file is FILE, in place of\n"
        "                   /var/lib/zorvanta/nut-credentials (not with --headless)\n"
        "  -h, --help       show this text and exit\n"
        "  --version        show the version and exit\n"
        "\n"
        "Only one copy runs per user; a second one shows the window of the first and ends.\n"
        "An unknown option ends the program with status 2.\n");
}

QString VersionText(const QString& version) {
    return QStringLiteral("zorvanta %1\n").arg(version);
}

} // namespace zorvanta::app
