#include "SettingsManual.h"
#include "SettingsTable.h"

#include <gtest/gtest.h>

namespace zorvanta::settings {
namespace {

// A row added to the table without a sentence for the manual page fails here, so that the page
// never leaves a value out.
TEST(SettingsManualTest, EveryRowOfTheTableIsDescribed) {
    for (const SettingRow& row : SettingsTable()) {
        EXPECT_FALSE(SettingDescription(row.name).empty()) << row.name;
    }
    EXPECT_TRUE(SettingDescription("No Such Value").empty());
}

TEST(SettingsManualTest, PageListsEveryValueWithItsTypeDefaultAndRange) {
    const QString page = SettingsManualPage(QStringLiteral("1.2.3"), QStringLiteral("2027-01-01"));
    EXPECT_TRUE(page.startsWith(QStringLiteral(
        ".TH ZORVANTA.CONF 5 \"2027-01-01\" \"Zorvanta 1.2.3\" \"File Formats\"\n")));
    for (const SettingRow& row : SettingsTable()) {
        EXPECT_TRUE(page.contains(
            QStringLiteral(".B ") +
            QString::fromUtf8(row.name.data(), static_cast<qsizetype>(row.name.size())) +
            QLatin1Char('\n')))
            << row.name;
    }
    const auto entry = [&](const char* name) {
        const qsizetype start =
            page.indexOf(QStringLiteral(".B %1\n").arg(QString::fromUtf8(name)));
        return page.mid(start, page.indexOf(QStringLiteral(".TP"), start) - start);
    };
    EXPECT_TRUE(entry("Refresh Interval")
                    .contains(QStringLiteral("whole number; default 3; 1 to 60; written while a "
                                             "UPS is connected, or when changed in the window.")))
        << entry("Refresh Interval").toStdString();
    EXPECT_TRUE(entry("SMTP Password")
                    .contains(QStringLiteral("password (stored protected); default empty; written "
                                             "at every save.")));
    EXPECT_TRUE(entry("LAN Server").contains(QStringLiteral("default this computer's name")));
    // Hyphens and backslashes as roff wants them; no line begins with a dot of the text.
    EXPECT_TRUE(
        entry("Remote UPS User").contains(QStringLiteral("empty: read without logging in")));
    EXPECT_TRUE(page.contains(QStringLiteral("power\\-fail action")));
    EXPECT_TRUE(page.endsWith(QStringLiteral(".SH SEE ALSO\n.BR zorvanta (1)\n")));
}

} // namespace
} // namespace zorvanta::settings
