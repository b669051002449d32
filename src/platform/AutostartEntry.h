#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace zorvanta::platform {

// The program's entry in the user's list of programs started at logon. The entry holds one
// command line, and the user may switch it off without removing it (as the desktops' startup
// tools do).
class AutostartEntry {
public:
    struct Contents {
        QString command;
        bool enabled = true;
    };

    virtual ~AutostartEntry() = default;
    // What the entry holds; std::nullopt when there is no entry.
    virtual std::optional<Contents> read() const = 0;
    // Makes the entry start `command`, switched on; false when it cannot be written.
    virtual bool write(const QString& command) = 0;
    // Removes the entry, whatever it holds; true also when there was none.
    virtual bool remove() = 0;
};

// An XDG autostart desktop file; the command is its Exec line, and Hidden=true or
// X-GNOME-Autostart-enabled=false switch it off. Files an older version wrote under other
// names (`olderFiles`) count as the entry while `desktopFile` does not exist; a write or a
// removal does away with them.
std::unique_ptr<AutostartEntry> createXdgAutostartEntry(const QString& desktopFile,
                                                        const QStringList& olderFiles = {});

// The program's autostart file, named after its desktop id as the desktops' startup tools name
// a copy of the menu entry: $XDG_CONFIG_HOME/autostart/com.tallorick.Zorvanta.desktop.
QString DefaultAutostartFile();
// The autostart file of older versions: $XDG_CONFIG_HOME/autostart/Zorvanta.desktop.
QString OlderAutostartFile();

} // namespace zorvanta::platform
