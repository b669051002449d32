#include "SettingsStore.h"

#include "FileSync.h"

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

bool writtenUnder(const SettingRow& row, const StoreConditions& conditions) {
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

} // namespace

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
        const QVariant stored = file.value(keyOf(row));
        loaded.push_back(
            {&row, stored.isValid() ? ValueFromStored(row, stored, protection_) : std::nullopt});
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

SaveOutcome SettingsStore::Write(const SettingValues& values, const StoreConditions& conditions) {
    SaveOutcome outcome;
    QSettings file(filePath_, QSettings::IniFormat);
    // QSettings writes a complete new file under a temporary name, flushes it to the disk and
    // renames it over the old one; never let it fall back to rewriting the file in place.
    file.setAtomicSyncRequired(true);
    for (const SettingRow& row : SettingsTable()) {
        if (!existsUnder(row, conditions)) {
            continue;
        }
        const QString key = keyOf(row);
        if (!writtenUnder(row, conditions)) {
            if (row.removedWhenNotWritten) {
                file.remove(key);
            }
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
