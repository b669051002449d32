/*
 * Keeps the login autostart entry as an XDG desktop file that holds the command line to run.
 * Reading takes the current file if it exists and otherwise the first older one that does; writing
 * replaces the current file and then deletes the older ones. The command passes through
 * escapedValue on its way out and unescapedValue on its way in. Nothing is cached, so a change
 * made by the desktop's own settings is seen at the next read.
 */
#include "AutostartEntry.h"
#include "FileSync.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace zorvanta::platform {

namespace {

const QString kGroup = QStringLiteral("[Desktop Entry]");
const QString kExecKey = QStringLiteral("Exec");
const QString kHiddenKey = QStringLiteral("Hidden");
const QString kGnomeEnabledKey = QStringLiteral("X-GNOME-Autostart-enabled");

// Desktop files escape a few characters of their string values with a backslash.
QString escapedValue(const QString& value) {
    QString escaped;
    for (const QChar character : value) {
        switch (character.unicode()) {
        case u'\\':
            escaped += QStringLiteral("\\\\");
            break;
        case u'\n':
            escaped += QStringLiteral("\\n");
            break;
        case u'\t':
            escaped += QStringLiteral("\\t");
            break;
        case u'\r':
            escaped += QStringLiteral("\\r");
            break;
        default:
            escaped += character;
        }
    }
    return escaped;
}

QString unescapedValue(const QString& value) {
    QString plain;
    for (qsizetype index = 0; index < value.size(); ++index) {
        if (value.at(index) != u'\\' || index + 1 == value.size()) {
            plain += value.at(index);
            continue;
        }
        switch (value.at(++index).unicode()) {
        case u's':
            plain += u' ';
            break;
        case u'n':
            plain += u'\n';
            break;
        case u't':
            plain += u'\t';
            break;
        case u'r':
            plain += u'\r';
            break;
        default:
            plain += value.at(index);
        }
    }
    return plain;
}

class XdgAutostartEntry final : public AutostartEntry {
public:
    XdgAutostartEntry(QString desktopFile, QStringList olderFiles)
        : desktopFile_(std::move(desktopFile)), olderFiles_(std::move(olderFiles)) {}

    // The first file that exists decides: if it cannot be opened there is no entry, and the files
    // after it are not tried.
    std::optional<Contents> read() const override {
        if (QFileInfo::exists(desktopFile_)) {
            return readFile(desktopFile_);
        }
        for (const QString& older : olderFiles_) {
            if (QFileInfo::exists(older)) {
                return readFile(older);
            }
        }
        return std::nullopt;
    }

    bool write(const QString& command) override {
        if (!CreatePrivateFolder(QFileInfo(desktopFile_).absolutePath())) {
            return false;
        }
        // QSaveFile writes to a temporary file that commit() renames into place, so a failure
        // leaves the earlier entry whole. commit() also reports a failed write().
        QSaveFile file(desktopFile_);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
            return false;
        }
        const QString text = kGroup +
                             QStringLiteral("\n"
                                            "Type=Application\n"
                                            "Name=Zorvanta\n"
                                            "Comment=UPS monitor\n") +
                             kExecKey + u'=' + escapedValue(command) +
                             QStringLiteral("\n"
                                            "Icon=zorvanta\n"
                                            "Terminal=false\n"
                                            "X-GNOME-Autostart-enabled=true\n");
        file.write(text.toUtf8());
        // The older files go only once the new one is in place. If one of them cannot be deleted,
        // the result is false although the entry was written.
        return file.commit() && removeOlderFiles();
    }

    // The older files must go as well, or read() would fall back on them and still find an entry.
    bool remove() override { return removeFile(desktopFile_) && removeOlderFiles(); }

private:
    static std::optional<Contents> readFile(const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            return std::nullopt;
        }
        // An entry without a command line is still an entry.
        Contents contents;
        // Other groups, such as desktop actions, can have an Exec of their own, which must not
        // replace the one of the main group.
        bool inMainGroup = false;
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine()).trimmed();
            if (line.startsWith(u'[')) {
                inMainGroup = line == kGroup;
                continue;
            }
            // The first equals sign splits the line, so "Exec=app --mode=tray" keeps "app
            // --mode=tray" as its value. At position 0 there is no key.
            const qsizetype equals = line.indexOf(u'=');
            if (!inMainGroup || equals <= 0) {
                continue;
            }
            const QString key = line.left(equals).trimmed();
            // Trimming comes before unescaping, so a space written as \s at either end survives.
            const QString value = unescapedValue(line.mid(equals + 1).trimmed());
            if (key == kExecKey) {
                contents.command = value;
            } else if ((key == kHiddenKey && value == QStringLiteral("true")) ||
                       (key == kGnomeEnabledKey && value == QStringLiteral("false"))) {
                // Nothing in this loop sets it back to true, so Hidden=true holds whatever the
                // other key says, before or after it.
                contents.enabled = false;
            }
        }
        return contents;
    }

    static bool removeFile(const QString& path) {
        // A file that was not there counts as removed.
        return QFile::remove(path) || !QFileInfo::exists(path);
    }

    bool removeOlderFiles() const {
        bool removed = true;
        for (const QString& older : olderFiles_) {
            // removeFile stands first in the condition, so one failure does not keep the remaining
            // files from being tried.
            removed = removeFile(older) && removed;
        }
        return removed;
    }

    QString desktopFile_;
    QStringList olderFiles_;
};

} // namespace

std::unique_ptr<AutostartEntry> createXdgAutostartEntry(const QString& desktopFile,
                                                        const QStringList& olderFiles) {
    return std::make_unique<XdgAutostartEntry>(desktopFile, olderFiles);
}

QString DefaultAutostartFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/com.tallorick.Zorvanta.desktop");
}

QString OlderAutostartFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/Zorvanta.desktop");
}

} // namespace zorvanta::platform
