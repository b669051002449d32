#include "UpsIds.h"

#include <gtest/gtest.h>

using zorvanta::links::ExtraUpsId;
using zorvanta::links::HexWord;
using zorvanta::links::IsUpsHidId;

namespace {

TEST(UpsIds, BuiltInPairsAndTheOneFromTheCommandLine) {
    const ExtraUpsId none;
    const ExtraUpsId extra{0x1234, 0xABCD};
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

} // namespace
