/*
 * Holds the constant table of settings and the rules that turn a stored value into a typed one and
 * back. On loading, SettingsStore walks the rows in table order and hands each stored QVariant to
 * ValueFromStored, which answers std::nullopt for a value it can't accept instead of correcting
 * it. On saving, StoredFromValue produces the form that ValueFromStored must be able to read
 * again, so the two have to change together. Passwords pass through the DataProtection object
 * given by the caller in both directions. The functions at the end work apart from the table: they
 * compare an autostart entry with a program path and choose what a save does with that entry.
 */
#include "SettingsTable.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <algorithm>

namespace zorvanta::settings {

namespace {

using enum SettingType;
using enum SaveWhen;
using enum ReadWhen;
using enum ComputedDefault;

// These two fill the range columns of rows that set no bounds of their own. ValueFromStored
// compares with the range only for Integer and ActionCode rows, so in Boolean, text, path and
// password rows they are placeholders.
constexpr int kAny = kNoMinimum;
constexpr int kAll = kNoMaximum;

// clang-format off
constexpr std::array kTable = std::to_array<SettingRow>({
    // name                    type         holder                   default       range          saved      read
    {"Refresh Interval",       Integer,     "RefreshUD",             3,            1, 60,         UpsLinkUp, StartUp},
    {"Force Shutdown",         Boolean,     "ForceShutdownCB",       false,        kAny, kAll,    UpsLinkUp, StartUp, true},
    {"Force Suspend",          Boolean,     "ForceSuspendCB",        false,        kAny, kAll,    UpsLinkUp, StartUp, true},
    {"Delay Action",           Boolean,     "DelayCB",               true,         kAny, kAll,    UpsLinkUp, StartUp},
    {"Voltage Action",         Boolean,     "MinVoltageCB",          true,         kAny, kAll,    UpsLinkUp, StartUp},
    {"Delay",                  Integer,     "DelayUD",               600,          10, 10800,     UpsLinkUp, StartUp},
    {"Action",                 ActionCode,  "ActionGB",              1,            1, 4,          UpsLinkUp, StartUp},
    {"Balloon Hints",          Boolean,     "BalloonCB",             true,         kAny, kAll,    Always,    StartUp},
    {"UPS Shutdown",           Boolean,     "UPSShutdownCB",         false,        kAny, kAll,    UpsLinkUp, StartUp},
    {"UPS Shutdown Delay",     Integer,     "UPSShutdownUD",         5,            1, 60,         UpsLinkUp, StartUp},
    {"External Program Run",   Boolean,     "ExCB",                  false,        kAny, kAll,    UpsLinkUp, StartUp},
    {"External Program Name",  ProgramPath, "ExL",                   "",           kAny, kAll,    UpsLinkUp, StartUp},
    {"Program Time Limit",     Integer,     "ExTimeLimitUD",         120,          5, 3600,       UpsLinkUp, StartUp},
    {"Runtime Action",         Boolean,     "MinRuntimeCB",          false,        kAny, kAll,    UpsLinkUp, StartUp},
    {"Min Runtime",            Integer,     "MinRuntimeUD",          5,            1, 60,         UpsLinkUp, StartUp},
    {"Dead Time",              Integer,     "DeadTimeUD",            15,           5, 300,        UpsLinkUp, StartUp},
    {"IP Voltage",             Boolean,     "IPVoltageCB",           true,         kAny, kAll,    UpsLinkUp, StartUp},
    {"IP Fault Voltage",       Boolean,     "IPFaultVoltageCB",      true,         kAny, kAll,    UpsLinkUp, StartUp},
    {"OP Voltage",             Boolean,     "OPVoltageCB",           true,         kAny, kAll,    UpsLinkUp, StartUp},
    {"OP Current",             Boolean,     "OPCurrentCB",           true,         kAny, kAll,    UpsLinkUp, StartUp},
    {"IP Frequency",           Boolean,     "IPFrequencyCB",         true,         kAny, kAll,    UpsLinkUp, StartUp},
    {"Battery Voltage",        Boolean,     "BatteryVoltageCB",      true,         kAny, kAll,    UpsLinkUp, StartUp},
    {"Temperature",            Boolean,     "TemperatureCB",         true,         kAny, kAll,    UpsLinkUp, StartUp},
    {"UPS Status",             Boolean,     "UPSStatusCB",           true,         kAny, kAll,    UpsLinkUp, StartUp},
    {"Power Fail",             Boolean,     "PowerFailCB",           true,         kAny, kAll,    UpsLinkUp, StartUp},
    {"Battery Low",            Boolean,     "BatteryLowCB",          true,         kAny, kAll,    UpsLinkUp, StartUp},
    {"AVR",                    Boolean,     "AVRCB",                 true,         kAny, kAll,    UpsLinkUp, StartUp},
    {"UPS Fail",               Boolean,     "UPSFailCB",             true,         kAny, kAll,    UpsLinkUp, StartUp},
    {"SMTP Host",              Text,        "SMTPHostE",             "",           kAny, kAll,    Always,    StartUp},
    {"SMTP Login",             Text,        "SMTPLoginE",            "",           kAny, kAll,    Always,    StartUp},
    {"SMTP From",              Text,        "SMTPFromE",             "",           kAny, kAll,    Always,    StartUp},
    {"SMTP Mail",              Text,        "SMTPMailE",             "",           kAny, kAll,    Always,    StartUp},
    {"SMTP Port",              Text,        "SMTPPortE",             "465",        kAny, kAll,    Always,    StartUp},
    {"SMTP Password",          Password,    "SMTPPswE",              "",           kAny, kAll,    Always,    StartUp},
    {"SMTP Auth",              Boolean,     "SMTPAuthCB",            true,         kAny, kAll,    Always,    StartUp},
    {"SMTP Reports",           Boolean,     "SMTPReportsCB",         false,        kAny, kAll,    Always,    StartUp},
    {"SMTP Warnings",          Boolean,     "SMTPWarningsCB",        false,        kAny, kAll,    Always,    StartUp},
    {"SMTP Delay",             Integer,     "SMTPDelayUD",           20,           5, 180,        Always,    StartUp},
    {"LAN Server",             Text,        "LANServerNameE",        ComputerName, kAny, kAll,    Always,    StartUp},
    {"LAN Reports",            Boolean,     "LANReportsCB",          false,        kAny, kAll,    Always,    StartUp},
    {"LAN Warnings",           Boolean,     "LANWarningsCB",         false,        kAny, kAll,    Always,    StartUp},
    {"LAN Delay",              Integer,     "LANDelayUD",            20,           5, 180,        Always,    StartUp},
    {"Push Kind",              Integer,     "PushKindLB",            1,            1, 3,          Always,    StartUp},
    {"Push URL",               Text,        "PushURLE",              "",           kAny, kAll,    Always,    StartUp},
    {"Push Token",             Password,    "PushTokenE",            "",           kAny, kAll,    Always,    StartUp},
    {"Push Warnings",          Boolean,     "PushWarningsCB",        false,        kAny, kAll,    Always,    StartUp},
    {"Push Min Outage",        Integer,     "PushMinOutageUD",       10,           0, 3600,       Always,    StartUp},
    {"Push Reports",           Boolean,     "PushReportsCB",         false,        kAny, kAll,    Always,    StartUp},
    {"Push Delay",             Integer,     "PushDelayUD",           20,           5, 180,        Always,    StartUp},
    {"Push",                   Boolean,     "PushCB",                false,        kAny, kAll,    Always,    StartUp},
    {"HTTP Port",              Text,        "HTTPPortE",             "8080",       kAny, kAll,    Always,    StartUp},
    {"HTTP Server",            Boolean,     "HTTPCB",                false,        kAny, kAll,    Always,    StartUp},
    {"HTTP User",              Text,        "HTTPUserE",             "",           kAny, kAll,    Always,    StartUp},
    {"HTTP Password",          Password,    "HTTPPasswordE",         "",           kAny, kAll,    Always,    StartUp},
    {"HTTP Authentication",    Boolean,     "HTTPAuthCB",            false,        kAny, kAll,    Always,    StartUp},
    {"HTTP AutoRefresh",       Boolean,     "HTTPRefreshCB",         false,        kAny, kAll,    Always,    StartUp},
    // The NUT server, like the HTTP server, finds its address and port before it starts.
    {"NUT Listen",             Text,        "NUTListenE",            "127.0.0.1",  kAny, kAll,    Always,    StartUp},
    {"NUT Port",               Text,        "NUTPortE",              "3493",       kAny, kAll,    Always,    StartUp},
    {"NUT UPS Name",           Text,        "NUTUpsNameE",           "zorvanta",   kAny, kAll,    Always,    StartUp},
    {"NUT User",               Text,        "NUTUserE",              "",           kAny, kAll,    Always,    StartUp},
    {"NUT Password",           Password,    "NUTPasswordE",          "",           kAny, kAll,    Always,    StartUp},
    {"NUT FSD Wait",           Integer,     "NUTFSDWaitUD",          15,           0, 300,        Always,    StartUp},
    {"NUT Server",             Boolean,     "NUTServerCB",           false,        kAny, kAll,    Always,    StartUp},
    // A UPS that another machine's NUT server shares, watched in place of a USB or serial one.
    {"Remote UPS Host",        Text,        "RemoteUPSHostE",        "",           kAny, kAll,    Always,    StartUp},
    {"Remote UPS Port",        Text,        "RemoteUPSPortE",        "3493",       kAny, kAll,    Always,    StartUp},
    {"Remote UPS Name",        Text,        "RemoteUPSNameE",        "ups",        kAny, kAll,    Always,    StartUp},
    {"Remote UPS User",        Text,        "RemoteUPSUserE",        "",           kAny, kAll,    Always,    StartUp},
    {"Remote UPS Password",    Password,    "RemoteUPSPasswordE",    "",           kAny, kAll,    Always,    StartUp},
    {"Remote UPS Certificate", Text,        "RemoteUPSCertificateE", "",           kAny, kAll,    Always,    StartUp},
    {"Remote UPS TLS Required", Boolean,    "RemoteUPSTLSCB",        false,        kAny, kAll,    Always,    StartUp},
    {"Remote UPS",             Boolean,     "RemoteUPSCB",           false,        kAny, kAll,    Always,    StartUp},
    {"Q1",                     Boolean,     "Q1_CB",                 true,         kAny, kAll,    Always,    StartUp},
    {"QS",                     Boolean,     "QS_CB",                 true,         kAny, kAll,    Always,    StartUp},
    {"F",                      Boolean,     "F_CB",                  true,         kAny, kAll,    Always,    StartUp},
    {"I",                      Boolean,     "I_CB",                  false,        kAny, kAll,    Always,    StartUp},
    // The thresholds are applied through their changing handlers, which keep a value only
    // within the battery scale's current range.
    {"Min Voltage",            Integer,     "MinVoltageUD",          BatteryScale, kAny, kAll,    UpsLinkUp, Detection},
    {"Full Voltage",           Integer,     "FullBatteryVoltageUD",  BatteryScale, kAny, kAll,    UpsLinkUp, Detection},
    {"Empty Voltage",          Integer,     "EmptyBatteryVoltageUD", BatteryScale, kAny, kAll,    UpsLinkUp, Detection},
    // "COM Port" is one byte; a run without the serial link forgets it, so the next start asks.
    {"COM Port",               Integer,     "ComPortNumber",         0,            0, 255,        ComLinkUp, ComValues, false, true},
    {"COM DTR",                Boolean,     "ComDTR",                false,        kAny, kAll,    ComLinkUp, ComValues},
    {"COM RTS",                Boolean,     "ComRTS",                false,        kAny, kAll,    ComLinkUp, ComValues},
    {"COM MaxAttempts",        Integer,     "ComMaxAttempts",        5,            kAny, kAll,    ComLinkUp, ComValues},
});
// clang-format on

// A whole number in the file: a decimal text (the file form) or a number.
std::optional<int> integerFrom(const QVariant& stored) {
    // Stays false for a type that the switch does not name, such as a list or a byte array, so
    // these end as std::nullopt and not as the number 0.
    bool ok = false;
    int number = 0;
    switch (stored.typeId()) {
    case QMetaType::QString:
        // Blanks around the number are accepted, but the rest must be a whole decimal number that
        // fits an int: " 42 " gives 42, while "", "12.5", "0x10" and "true" give std::nullopt.
        number = stored.toString().trimmed().toInt(&ok);
        break;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        number = stored.toInt(&ok);
        break;
    default:
        break;
    }
    return ok ? std::optional<int>(number) : std::nullopt;
}

// Accepts only a string or a list of strings. A byte array is refused, which keeps the protected
// form of a password from being taken for its plain text.
std::optional<QString> textFrom(const QVariant& stored) {
    switch (stored.typeId()) {
    case QMetaType::QString:
        return stored.toString();
    case QMetaType::QStringList:
        // A text with commas written by hand without quotes reads as a list.
        return stored.toStringList().join(u',');
    default:
        return std::nullopt;
    }
}

// Inside the double quotes of an autostart command line, these four characters are escaped
// with a backslash, and a percent sign is doubled (it would start a field code).
QString quotedArgument(const QString& argument) {
    // Builds the result in one pass over the argument, so a backslash added as an escape is not
    // escaped again. For example /opt/a$b/50% becomes "/opt/a\$b/50%%", with the double quotes as
    // part of the result.
    QString quoted = QStringLiteral("\"");
    for (const QChar character : argument) {
        if (character == u'"' || character == u'`' || character == u'$' || character == u'\\') {
            quoted += u'\\';
        } else if (character == u'%') {
            quoted += u'%';
        }
        quoted += character;
    }
    return quoted + u'"';
}

// The program an autostart command line starts: its first word, with the double quotes and
// backslash escapes of a quoted word taken off.
QString programOf(const QString& command) {
    const QString line = command.trimmed();
    if (!line.startsWith(u'"')) {
        // An unquoted word ends at the first space, and backslashes in it are kept as they stand.
        // An empty command gives an empty string.
        return line.section(u' ', 0, 0);
    }
    // Collects the characters after the opening quote up to the first quote that is not escaped;
    // arguments after it are ignored. The command "/opt/a\$b" --min, quotes included, gives
    // /opt/a$b.
    QString program;
    for (qsizetype index = 1; index < line.size(); ++index) {
        const QChar character = line.at(index);
        if (character == u'"') {
            return program;
        }
        // Steps over the backslash so that the next character is taken literally, which lets an
        // escaped quote belong to the path and not end it. The bounds check keeps the read below
        // inside the line when a backslash is the last character.
        if (character == u'\\' && index + 1 < line.size()) {
            ++index;
        }
        program += line.at(index);
    }
    // No closing quote: not a command line that starts anything.
    return QString();
}

bool sameFile(const QString& path, const QString& programPath) {
    // An empty path is what findExecutable returns for a name that is not on the PATH, so a
    // program that can't be found matches nothing.
    if (path.isEmpty()) {
        return false;
    }
    // The canonical path resolves symbolic links, so a link to the program counts as the program.
    // It is empty for a file that does not exist; without the emptiness check below, two different
    // missing files would compare equal. The plain comparison of the paths still matches when the
    // file is missing.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return path == programPath ||
           (!canonical.isEmpty() && canonical == QFileInfo(programPath).canonicalFilePath());
}

} // namespace

// The span views a constant with static lifetime, so pointers to its rows, such as the one kept in
// LoadedSetting, stay valid for the whole run. The order of the rows is the order in which
// SettingsStore reads and writes them.
std::span<const SettingRow> SettingsTable() {
    return kTable;
}

// A linear search for the exact name, case and spaces included. The result points into the table
// itself and is null for an unknown name, which callers must check, as StoredInteger does.
const SettingRow* FindSetting(std::string_view name) {
    const auto found = std::find_if(kTable.begin(), kTable.end(),
                                    [&](const SettingRow& row) { return row.name == name; });
    return found == kTable.end() ? nullptr : &*found;
}

// The row's type decides which stored forms are acceptable and which alternative of SettingValue
// comes out. Both Read and StoredInteger call it only with a valid QVariant, having dealt with a
// missing key themselves.
std::optional<SettingValue> ValueFromStored(const SettingRow& row, const QVariant& stored,
                                            platform::DataProtection& protection) {
    switch (row.type) {
    case Integer:
    case ActionCode: {
        const std::optional<int> number = integerFrom(stored);
        // Both bounds are inclusive, and a number outside them is refused, not clamped. "Refresh
        // Interval" has the range 1 to 60, so 60 is read as 60 while 0 and 61 give std::nullopt.
        if (!number || *number < row.minimum || *number > row.maximum) {
            return std::nullopt;
        }
        return *number;
    }
    case Boolean: {
        const std::optional<int> number = integerFrom(stored);
        // Any number other than 0 counts as on, so a hand-written 2 reads as true. The comparison
        // yields a bool, so the variant holds its bool alternative and not an int, which
        // StoredFromValue relies on to tell the two apart.
        return number ? std::optional<SettingValue>(*number != 0) : std::nullopt;
    }
    case Text:
    case ProgramPath: {
        const std::optional<QString> text = textFrom(stored);
        return text ? std::optional<SettingValue>(*text) : std::nullopt;
    }
    case Password: {
        // The stored type alone tells a protected password from a plain one. When unprotect gives
        // nothing, the result is std::nullopt, and Read uses the same byte array type to mark the
        // setting as undecryptable.
        if (stored.typeId() == QMetaType::QByteArray) {
            const std::optional<QString> secret = protection.unprotect(stored.toByteArray());
            return secret ? std::optional<SettingValue>(*secret) : std::nullopt;
        }
        // The plain form of earlier versions or of a hand edit; the next save protects it.
        const std::optional<QString> text = textFrom(stored);
        return text ? std::optional<SettingValue>(*text) : std::nullopt;
    }
    }
    // Reached only if the row's type is none of the enumerators handled above, since each case
    // returns.
    return std::nullopt;
}

// The alternative held by the value chooses the stored form; the row matters only for telling a
// password from other text. The row's range is not checked here, so an integer outside it would be
// stored and then refused by ValueFromStored at the next read.
std::optional<QVariant> StoredFromValue(const SettingRow& row, const SettingValue& value,
                                        platform::DataProtection& protection) {
    if (const auto* number = std::get_if<int>(&value)) {
        return QVariant(*number);
    }
    if (const auto* on = std::get_if<bool>(&value)) {
        // Stored as 1 or 0 because QSettings writes a bool to an INI file as the word true or
        // false, which integerFrom can't parse, and the setting would be lost at the next read.
        return QVariant(*on ? 1 : 0);
    }
    // With int and bool ruled out, the value must hold a QString; std::get throws for anything
    // else. A new alternative in SettingValue therefore needs its own branch above this line.
    const QString& text = std::get<QString>(value);
    if (row.type != Password) {
        return QVariant(text);
    }
    // The result must stay a QByteArray in the QVariant, since that type marks the protected form
    // when it is read. If protect fails, std::nullopt makes Write list the row's name in
    // unprotectedPasswords and leave the file's old value, so the plain text is never stored in
    // its place.
    const std::optional<QByteArray> sealed = protection.protect(text);
    return sealed ? std::optional<QVariant>(*sealed) : std::nullopt;
}

// Gives other code the same quoting that AutoRunEntryStartsProgram searches for, so a command
// built with it is recognized later even if the program file does not exist.
QString QuotedProgramPath(const QString& programPath) {
    return quotedArgument(programPath);
}

bool AutoRunEntryStartsProgram(const QString& command, const QString& programPath) {
    // Looks for the quoted path anywhere in the command, which also finds the program behind a
    // wrapper: in env A=1 "/usr/bin/x" the first word is env, yet the entry starts /usr/bin/x.
    // Only when this fails is the first word examined.
    if (command.contains(QuotedProgramPath(programPath))) {
        return true;
    }
    const QString program = programOf(command);
    // Empty for a blank command and for one whose opening quote is never closed.
    if (program.isEmpty()) {
        return false;
    }
    // A bare name is looked up on the PATH, as the desktop starting the entry does.
    return sameFile(program.contains(u'/') ? program : QStandardPaths::findExecutable(program),
                    programPath);
}

// True only for an entry that exists, is enabled and starts this very program. The order of the
// tests matters, as the contents may be looked at only once the entry is known to exist.
bool AutoRunTicked(const std::optional<platform::AutostartEntry::Contents>& entry,
                   const QString& programPath) {
    return entry && entry->enabled && AutoRunEntryStartsProgram(entry->command, programPath);
}

// Compares the wanted state with the entry found and names the one step that a save needs; it
// changes nothing itself.
AutoRunStep AutoRunSaveStep(bool autoRunTicked,
                            const std::optional<platform::AutostartEntry::Contents>& entry,
                            const QString& programPath) {
    if (autoRunTicked) {
        // Write covers three cases: there is no entry, the entry is disabled, or its command
        // starts another program. An entry that already does the job is left untouched.
        return AutoRunTicked(entry, programPath) ? AutoRunStep::Leave : AutoRunStep::Write;
    }
    // With the box not ticked, nothing needs doing if there is no entry or if this program's entry
    // is already disabled. Any other entry leads to Remove, including a disabled one whose command
    // does not start this program.
    if (!entry || (!entry->enabled && AutoRunEntryStartsProgram(entry->command, programPath))) {
        return AutoRunStep::Leave;
    }
    return AutoRunStep::Remove;
}

} // namespace zorvanta::settings
