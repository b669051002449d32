#pragma once

#include "SettingsTable.h"

#include <QString>
#include <string_view>

namespace zorvanta::settings {

// What one stored value does, in a sentence for the manual page; empty for a name the table
// does not have.
std::string_view SettingDescription(std::string_view name);

// The manual page zorvanta.conf(5) in roff: the file's places and form, then every row of the
// settings table with its meaning, type, default, range and when it is written, so that the page
// never tells of another table than the program's.
QString SettingsManualPage(const QString& version, const QString& date);

} // namespace zorvanta::settings
