/*
 * Checks which USB id pairs count as a UPS, how ids are written as hex text, and that the udev
 * rule file and the user guide agree with the built-in list. The file test reads both documents
 * from paths set at build time and compares their rule lines with BuiltInUpsIds.
 */
#include "UpsIds.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <gtest/gtest.h>
#include <set>
#include <utility>

using zorvanta::links::BuiltInUpsIds;
using zorvanta::links::ExtraUpsId;
using zorvanta::links::HexWord;
using zorvanta::links::IsUpsHidId;

namespace {

TEST(UpsIds, BuiltInPairsAndTheOneFromTheCommandLine) {
    const ExtraUpsId none;
    const ExtraUpsId extra{0x1234, 0xABCD};
    // Both halves of a pair must match: 1234:ABCD is accepted with the option, 1234:FFFF is not.
    // The last row shows that an ExtraUpsId left at its defaults matches FFFF:FFFF, and that a
    // given option ends this.
    const struct {
        std::uint16_t vid, pid;
        bool withoutOption, withOption;
    } cases[] = {
        {0x06DA, 0x0003, true, true},   {0x0F03, 0x0001, true, true},
        {0x0665, 0x5161, true, true},   {0x0665, 0x5162, false, false},
        {0x046D, 0xC52B, false, false}, {0x1234, 0xABCD, false, true},
        {0x1234, 0xFFFF, false, false}, {0xFFFF, 0xFFFF, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(HexWord(c.vid).toStdString() + ':' + HexWord(c.pid).toStdString());
        EXPECT_EQ(IsUpsHidId(c.vid, c.pid, none), c.withoutOption);
        EXPECT_EQ(IsUpsHidId(c.vid, c.pid, extra), c.withOption);
    }
}

TEST(UpsIds, HexWordIsFourUpperCaseDigits) {
    EXPECT_EQ(HexWord(0x665), QStringLiteral("0665"));
    EXPECT_EQ(HexWord(0xc52b), QStringLiteral("C52B"));
    EXPECT_EQ(HexWord(0), QStringLiteral("0000"));
}

// The rule lines of a udev rules file or of a document that shows them.
QStringList udevRuleLines(const char* path) {
    QFile file(QString::fromUtf8(path));
    // ASSERT_TRUE needs a void function, so a file that fails to open is recorded as a failure and
    // the result is an empty list.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
    QStringList lines;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        if (line.startsWith(u"SUBSYSTEM==")) {
            lines.append(line.trimmed());
        }
    }
    return lines;
}

TEST(UpsIds, TheUdevRuleOpensExactlyTheBuiltInIds) {
    const QStringList rules = udevRuleLines(ZORVANTA_UDEV_RULE);
    const QRegularExpression ids(QStringLiteral(
        R"re(ATTRS\{idVendor\}=="([0-9a-f]{4})", ATTRS\{idProduct\}=="([0-9a-f]{4})")re"));
    // A set ignores the order of the rules but also hides duplicates, which is why the number of
    // lines is compared separately below.
    std::set<std::pair<std::uint16_t, std::uint16_t>> inRule;
    for (const QString& rule : rules) {
        const auto match = ids.match(rule);
        ASSERT_TRUE(match.hasMatch()) << rule.toStdString();
        inRule.emplace(match.captured(1).toUShort(nullptr, 16),
                       match.captured(2).toUShort(nullptr, 16));
    }
    const std::set<std::pair<std::uint16_t, std::uint16_t>> builtIn(BuiltInUpsIds().begin(),
                                                                    BuiltInUpsIds().end());
    EXPECT_EQ(inRule, builtIn);
    EXPECT_EQ(std::size_t(rules.size()), builtIn.size()) << "one line per id pair";
    // The user guide shows the rule as the package installs it.
    EXPECT_EQ(udevRuleLines(ZORVANTA_REAL_UPS_GUIDE), rules);
}

} // namespace
