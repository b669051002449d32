#pragma once

#include "SettingsStore.h"

#include <QString>

namespace zorvanta::testing {

// A full set of values for every row of the settings table, one of two kinds: kind 0 takes
// the lower end of each range and kind 1 the upper end, so that any mix of the two is seen.
// Texts are long, so that a save takes long enough to be interrupted.
inline settings::SettingValues SampleSettingValues(int kind) {
    using settings::SettingType;
    settings::SettingValues values;
    for (const settings::SettingRow& row : settings::SettingsTable()) {
        const QString name =
            QString::fromLatin1(row.name.data(), static_cast<qsizetype>(row.name.size()));
        switch (row.type) {
        case SettingType::Integer:
            if (row.minimum == settings::kNoMinimum) {
                values[row.name] = 100 + kind;
            } else {
                values[row.name] = kind == 0 ? row.minimum : row.maximum;
            }
            break;
        case SettingType::ActionCode:
            values[row.name] = 3 + kind;
            break;
        case SettingType::Boolean:
            values[row.name] = kind == 1;
            break;
        case SettingType::Password:
            values[row.name] = QStringLiteral("secret %1 of %2").arg(kind).arg(name);
            break;
        case SettingType::Text:
        case SettingType::ProgramPath:
            values[row.name] = QStringLiteral("/kind %1/%2/").arg(kind).arg(name) +
                               QString(400, kind == 0 ? u'a' : u'b');
            break;
        }
    }
    return values;
}

} // namespace zorvanta::testing
