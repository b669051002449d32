#include "SettingsStore.h"

#include "FileSync.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace zorvanta::settings {

namespace {

QString keyOf(const SettingRow& row) {
    return QString::fromLatin1(row.name.data(), static_cast<qsizetype>(row.name.size()));
}

bool existsUnder(const SettingRow& row, const StoreConditions& conditions) {
    return !row.oldPlatformOnly || conditions.oldPlatform;
}

// The text after the equals sign of `name`'s line in the main group of the INI file, as
// written. QSettings takes an unquoted value with commas for a list and drops the blanks around
// them; a password must keep every character.
std::optional<QString> writtenText(const QString& filePath, const QString& name) {
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return std::nullopt;
    }
    QString escapedName = name;
    escapedName.replace(u' ', QStringLiteral("%20"));
    bool inMainGroup = true;
    std::optional<QString> text;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'[')) {
            inMainGroup = line == QStringLiteral("[General]");
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        const QString key = line.left(equals).trimmed();
        if (inMainGroup && equals > 0 && (key == escapedName || key == name)) {
            // As QSettings does, a later line of the same name wins.
            text = line.mid(equals + 1).trimmed();
        }
    }
    return text;
}

} // namespace

bool WrittenUnder(const SettingRow& row, const StoreConditions& conditions) {
    switch (row.saveWhen) {
    case SaveWhen::UpsLinkUp:
        return conditions.upsLinkUp;
    case SaveWhen::ComLinkUp:
        return conditions.comLinkUp;
    case SaveWhen::Always:
        return true;
    }
    return false;
}

SettingsStore::SettingsStore(QString filePath, platform::DataProtection& protection)
    : filePath_(std::move(filePath)), protection_(protection) {}

std::vector<LoadedSetting> SettingsStore::Read(ReadWhen block,
                                               const StoreConditions& conditions) const {
    const QSettings file(filePath_, QSettings::IniFormat);
    std::vector<LoadedSetting> loaded;
    for (const SettingRow& row : SettingsTable()) {
        if (row.readWhen != block || !existsUnder(row, conditions)) {
            continue;
        }
        QVariant stored = file.value(keyOf(row));
        if (row.type == SettingType::Password && stored.typeId() == QMetaType::QStringList) {
            if (const std::optional<QString> text = writtenText(filePath_, keyOf(row))) {
                stored = *text;
            }
        }
        LoadedSetting setting{&row, stored.isValid() ? ValueFromStored(row, stored, protection_)
                                                     : std::nullopt};
        setting.undecryptable = row.type == SettingType::Password && !setting.value &&
                                stored.typeId() == QMetaType::QByteArray;
        loaded.push_back(setting);
    }
    return loaded;
}

std::optional<int> SettingsStore::StoredInteger(std::string_view name) const {
    const SettingRow* row = FindSetting(name);
    if (row == nullptr) {
        return std::nullopt;
    }
    const QVariant stored = QSettings(filePath_, QSettings::IniFormat).value(keyOf(*row));
    const std::optional<SettingValue> value =
        stored.isValid() ? ValueFromStored(*row, stored, protection_) : std::nullopt;
    const int* number = value ? std::get_if<int>(&*value) : nullptr;
    return number != nullptr ? std::optional<int>(*number) : std::nullopt;
}

std::map<int, QString> SettingsStore::ComPortPaths() const {
    QSettings file(filePath_, QSettings::IniFormat);
    file.beginGroup(QStringLiteral("Ports"));
    std::map<int, QString> paths;
    for (const QString& key : file.childKeys()) {
        bool ok = false;
        const int number = key.startsWith(QStringLiteral("COM")) ? key.mid(3).toInt(&ok) : 0;
        const QVariant path = file.value(key);
        if (ok && number > 0 && path.typeId() == QMetaType::QString) {
            paths[number] = path.toString();
        }
    }
    return paths;
}

SaveOutcome SettingsStore::Write(const SettingValues& values, const StoreConditions& conditions,
                                 const std::set<std::string_view>& changedByUser) {
    SaveOutcome outcome;
    // A new file is made empty with its owner's mode first, and an existing one that others may
    // read is given that mode: the file that QSettings saves over it keeps the mode, so the
    // values are never readable by others, not even for a moment.
    platform::CreatePrivateFile(filePath_);
    outcome.madePrivate = platform::MakeOwnersOnly(filePath_);
    QSettings file(filePath_, QSettings::IniFormat);
    // QSettings writes a complete new file under a temporary name, flushes it to the disk and
    // renames it over the old one; never let it fall back to rewriting the file in place.
    file.setAtomicSyncRequired(true);
    for (const SettingRow& row : SettingsTable()) {
        if (!existsUnder(row, conditions)) {
            continue;
        }
        const QString key = keyOf(row);
        if (!WrittenUnder(row, conditions) && !changedByUser.contains(row.name)) {
            continue;
        }
        const auto value = values.find(row.name);
        if (value == values.end()) {
            continue;
        }
        if (row.type == SettingType::ProgramPath && std::get<QString>(value->second).isEmpty()) {
            file.remove(key);
            continue;
        }
        const std::optional<QVariant> stored = StoredFromValue(row, value->second, protection_);
        if (!stored) {
            outcome.unprotectedPasswords.push_back(row.name);
            continue;
        }
        file.setValue(key, *stored);
    }
    file.sync();
    // A file that held damaged lines reports a format error although the new file was written.
    outcome.written = file.status() != QSettings::AccessError;
    if (outcome.written) {
        platform::SyncFolder(QFileInfo(filePath_).absolutePath());
    }
    return outcome;
}

QString DefaultSettingsFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Tallorick/Zorvanta.conf");
}

} // namespace zorvanta::settings
