#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

namespace zorvanta::app {

inline constexpr std::uint16_t kNoExtraUpsId = 0xFFFF;

// FFFF unless the text is 1 to 4 hexadecimal digits (either case); then their value.
std::uint16_t ParseHexWord(const QString& text);

struct CommandLine {
    // "/I" + vendor + ":" + product names one more USB id pair as a UPS.
    std::uint16_t ExtraUpsVID = kNoExtraUpsId;
    std::uint16_t ExtraUpsPID = kNoExtraUpsId;
    // "/A": show the author line.
    bool ShowAuthor = false;
    // "--hid-sim PATH": use the simulated HID bus at PATH in place of the system's HID devices.
    QString HidSimPath;
    // "--headless": no display, no window and no tray; every dialog takes its unattended
    // answer and the log goes to standard error (the way a system service runs).
    bool Headless = false;
    // "--settings FILE": the settings file to use in place of the user's.
    QString SettingsFile;
    // "--service-access FILE": the access file of the service to watch in place of the system
    // service's; not used headless.
    QString ServiceAccessFile;
    // "--help" (or "-h") and "--version": print and end at once, before the display or the
    // lock is used.
    bool ShowHelp = false;
    bool ShowVersion = false;
    // Why the arguments cannot be used ("unknown option -x"); empty when they can. The program
    // then says so on standard error and ends with kUsageErrorStatus.
    QString Error;
};

// The exit status of a command line the program cannot use.
inline constexpr int kUsageErrorStatus = 2;

// Reads the arguments after the program name; comparisons are case-sensitive. An argument it
// does not know, or an option without its value, sets Error (the first one found). Any
// argument beginning with "/I" is the extra UPS id, which reads as FFFF unless well formed.
CommandLine ParseCommandLine(const QStringList& arguments);

// What the program prints on standard error for a command line it cannot use.
QString UsageErrorText(const QString& error);

// What --help prints: the options the program knows.
QString UsageText();

// What --version prints: the program's name and its version.
QString VersionText(const QString& version);

} // namespace zorvanta::app
