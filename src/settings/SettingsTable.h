#pragma once

#include "AutostartEntry.h"
#include "DataProtection.h"

#include <QString>
#include <QVariant>
#include <array>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

namespace zorvanta::settings {

enum class SettingType {
    Integer,     // a whole number within the row's range
    Boolean,     // stored as 0 or 1; any other number reads as on
    Text,        // a string as typed
    Password,    // stored protected, as bytes
    ActionCode,  // the ticked radio button of the power-fail action, 1 to 4
    ProgramPath, // a full file name; an empty one is not stored at all
};

// When a value is written by a save. A value not written stays in the file as it was.
enum class SaveWhen {
    // While a UPS link is up, or when the user changed it: values that belong to a working UPS,
    // which the holders may not hold yet without one.
    UpsLinkUp,
    Always,
    ComLinkUp, // only while the serial link is up: the serial port's values
};

// When a value is read.
enum class ReadWhen {
    StartUp,   // the first load block of start-up
    ComValues, // the serial port's values, later in start-up
    Detection, // at each detection of a UPS (the battery thresholds)
};

// Defaults that depend on the running system.
enum class ComputedDefault {
    BatteryScale, // the battery scale's value for the UPS's nominal voltage
    ComputerName, // this computer's name at start-up
};
using DefaultValue = std::variant<int, bool, std::string_view, ComputedDefault>;

constexpr int kNoMinimum = std::numeric_limits<int>::min();
constexpr int kNoMaximum = std::numeric_limits<int>::max();

// One stored value: its name in the settings file, what it holds, where the program keeps it
// (a control's objectName or a variable's name), its default when absent, the range an
// integer must lie in to be taken, and when it is written and read.
struct SettingRow {
    std::string_view name;
    SettingType type;
    std::string_view holder;
    DefaultValue defaultValue;
    int minimum;
    int maximum;
    SaveWhen saveWhen;
    ReadWhen readWhen;
    // Exists only on the old platforms (major version 5 or below): neither read nor written
    // elsewhere, so values an old platform left stay in the file.
    bool oldPlatformOnly = false;
};

// Every stored value, in the order of the start-up read (which matters: a check box loaded in
// another state runs its handler, and the HTTP server must find its port before it starts).
std::span<const SettingRow> SettingsTable();
// The row named `name`; nullptr when there is none.
const SettingRow* FindSetting(std::string_view name);

// A value as the program holds it: integers and action codes as int, booleans as bool, texts,
// passwords and paths as QString.
using SettingValue = std::variant<int, bool, QString>;

// The value of a stored form, or std::nullopt when it cannot be read as the row's type or lies
// outside its range (the holder then keeps what it has). A password stored as bytes that
// cannot be unprotected gives std::nullopt too; one stored as a string is taken as it is.
std::optional<SettingValue> ValueFromStored(const SettingRow& row, const QVariant& stored,
                                            platform::DataProtection& protection);
// The form to store; std::nullopt when a password cannot be protected.
std::optional<QVariant> StoredFromValue(const SettingRow& row, const SettingValue& value,
                                        platform::DataProtection& protection);

// The radio buttons of the power-fail action, in the order of their codes 1 to 4.
constexpr std::array<std::string_view, 4> kActionRadioButtons = {"ShutdownRB", "SleepRB",
                                                                 "HibernateRB", "NothingRB"};

// The command line that starts this program at logon: a double quote, the program's full file
// name (quoted as an autostart command line needs it) and a double quote.
QString QuotedProgramPath(const QString& programPath);
// Whether an autostart command line starts this program: it contains the quoted path anywhere
// (arguments after it are allowed), or its program is this one, named by its full path or by a
// bare name that the PATH leads to it (as in a copy of the menu entry).
bool AutoRunEntryStartsProgram(const QString& command, const QString& programPath);
// Whether AutoRun shows ticked: there is an entry, it starts this program, and the user has not
// switched it off.
bool AutoRunTicked(const std::optional<platform::AutostartEntry::Contents>& entry,
                   const QString& programPath);

enum class AutoRunStep { Leave, Write, Remove };
// What a save does with the autostart entry. AutoRun ticked writes the quoted path unless the
// entry already starts this program and is switched on. Unticked removes the entry whatever it
// names, except this program's entry that the user switched off, which stays as the user left
// it.
AutoRunStep AutoRunSaveStep(bool autoRunTicked,
                            const std::optional<platform::AutostartEntry::Contents>& entry,
                            const QString& programPath);

} // namespace zorvanta::settings
