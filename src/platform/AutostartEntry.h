#pragma once

#include <QString>
#include <memory>
#include <optional>

namespace zorvanta::platform {

// The program's entry in the user's list of programs started at logon. The entry holds one
// command line.
class AutostartEntry {
public:
    virtual ~AutostartEntry() = default;
    // The command line of the entry; std::nullopt when there is no entry.
    virtual std::optional<QString> command() const = 0;
    // Makes the entry start `command`; false when it cannot be written.
    virtual bool write(const QString& command) = 0;
    // Removes the entry, whatever it holds; true also when there was none.
    virtual bool remove() = 0;
};

// An XDG autostart desktop file; `command` is its Exec line.
std::unique_ptr<AutostartEntry> createXdgAutostartEntry(const QString& desktopFile);

// The program's autostart file: $XDG_CONFIG_HOME/autostart/Zorvanta.desktop.
QString DefaultAutostartFile();

} // namespace zorvanta::platform
