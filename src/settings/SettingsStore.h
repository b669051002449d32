#pragma once

#include "DataProtection.h"
#include "SettingsTable.h"

#include <QString>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace zorvanta::settings {

// What decides which values a save writes and which values exist at all.
struct StoreConditions {
    bool upsLinkUp = false;   // a UPS is monitored over USB or the serial port
    bool comLinkUp = false;   // ... over the serial port
    bool oldPlatform = false; // platform major version 5 or below
};

// Whether a save under these conditions writes the row's value even when the user did not
// change it: the UPS values only while a UPS is monitored, the serial port's only over it.
bool WrittenUnder(const SettingRow& row, const StoreConditions& conditions);

// One row of a read block: the row and its value, std::nullopt when the file does not hold a
// readable one.
struct LoadedSetting {
    const SettingRow* row;
    std::optional<SettingValue> value;
    // A protected password is stored that the user's key does not open (the key file is lost,
    // replaced or another user's): a save must not write over it unless the user types another.
    bool undecryptable = false;
};

// The values a save writes, by value name.
using SettingValues = std::map<std::string_view, SettingValue>;

struct SaveOutcome {
    bool written = false;
    // The file could be read or written by others before and is now its owner's only.
    bool madePrivate = false;
    // Passwords that could not be protected: their stored values were left as they were.
    std::vector<std::string_view> unprotectedPasswords;
};

// The settings file ($XDG_CONFIG_HOME/Tallorick/Zorvanta.conf, the file of
// QSettings("Tallorick", "Zorvanta")). Reads value by value, so that a damaged file gives what
// can be read and the holders keep their defaults for the rest. A save replaces the file whole
// or not at all. The file holds logins, passwords, host names and user names: it is made
// readable by its owner only, in folders of mode 0700, and every save leaves it mode 0600.
class SettingsStore {
public:
    SettingsStore(QString filePath, platform::DataProtection& protection);

    const QString& filePath() const { return filePath_; }

    // Every row of one read block, in table order.
    std::vector<LoadedSetting> Read(ReadWhen block, const StoreConditions& conditions) const;
    // One stored integer (a threshold at detection), when present and readable.
    std::optional<int> StoredInteger(std::string_view name) const;
    // The device paths of the COM ports that the file names: "Ports/COMn" = path.
    std::map<int, QString> ComPortPaths() const;

    // Writes the values that the conditions allow and those named in `changedByUser` (values
    // the user changed are saved whatever the link), keeps every other value of the file as it
    // is (and every value missing from `values`), and replaces the file in one step.
    SaveOutcome Write(const SettingValues& values, const StoreConditions& conditions,
                      const std::set<std::string_view>& changedByUser = {});

private:
    QString filePath_;
    platform::DataProtection& protection_;
};

// The settings file of the current user.
QString DefaultSettingsFile();

} // namespace zorvanta::settings
