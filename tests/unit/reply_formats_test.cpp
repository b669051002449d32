/*
 * Feeds fixed reply texts and raw bytes to the reply parsers and compares the results with known
 * values. A status reply takes the longest path: FormDataStream cleans the bytes,
 * SplitStatusFields cuts the stream into fields, then ReadNumber reads the readings and
 * IsStatusFlagSet the flag characters. IsStatusReply, ReadRatingReply and ReadInformationReply
 * take the reply text directly, including the NULs left in it by HID reports. Tables of cases hold
 * the rules and their limits, with the failing input or its index put into the trace. The last
 * test runs the status path from end to end.
 */
#include "Replies.h"
#include "ReplyFormats.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvanta::monitoring {
namespace {

using namespace std::string_literals;

// Turns each char into an unsigned byte, so "\xB0" arrives as 0xB0 whether or not char is signed
// on the platform.
std::vector<std::uint8_t> toBytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// The serial form of the input: the reply in one piece, with no report numbers and no padding.
std::string streamOf(std::string_view replyBytes) {
    return FormDataStream(toBytes(replyBytes));
}

// Splits a reply into HID input reports: report number 0, then up to seven characters, padded
// with zeros to the report size.
std::vector<std::uint8_t> asHidReports(std::string_view reply) {
    constexpr std::size_t kReportSize = 8;
    std::vector<std::uint8_t> reports;
    // Seven characters are taken per step, one less than the report size, because the report
    // number fills the first byte. An empty reply gives no report at all.
    for (std::size_t pos = 0; pos < reply.size(); pos += kReportSize - 1) {
        const std::string_view chunk = reply.substr(pos, kReportSize - 1);
        reports.push_back(0x00);
        reports.insert(reports.end(), chunk.begin(), chunk.end());
        // Only a short last chunk needs padding; after a full one this adds nothing. The 47
        // characters of kStatusReply make six full reports and a seventh with five characters and
        // two zeros, 56 bytes in all. A chunk is never longer than seven, so the unsigned sum
        // can't wrap.
        reports.resize(reports.size() + kReportSize - 1 - chunk.size(), 0x00);
    }
    return reports;
}

using zorvanta::testing::HidReplyForm;

// Seven readings and a field of eight flags, 46 characters in all, then the carriage return.
constexpr std::string_view kStatusReply = "(228.0 228.0 228.0 013 50.0 27.4 25.0 00001001\r";
// The same text as FormDataStream returns it, with '#' in place of the carriage return.
constexpr std::string_view kStatusStream = "(228.0 228.0 228.0 013 50.0 27.4 25.0 00001001#";

// --- FormDataStream ---------------------------------------------------------------------------

TEST(FormDataStream, JoinsTheCharactersOfHidReports) {
    // These are two reports of nine bytes, a number and eight characters each, unlike the
    // eight-byte reports of asHidReports. The stream can't depend on the report size, since zero
    // bytes are dropped wherever they stand.
    const std::vector<std::uint8_t> reports{0x00, 0x28, 0x32, 0x32, 0x38, 0x2E, 0x30, 0x20, 0x32,
                                            0x00, 0x32, 0x38, 0x2E, 0x30, 0x0D, 0x00, 0x00, 0x00};
    EXPECT_EQ(FormDataStream(reports), "(228.0 228.0#");
}

// Both forms must end in one stream, so the code after FormDataStream needn't know which link the
// reply came over.
TEST(FormDataStream, HidReportsOfAFullStatusReplyGiveTheSameStreamAsTheSerialReply) {
    EXPECT_EQ(FormDataStream(asHidReports(kStatusReply)), kStatusStream);
    EXPECT_EQ(streamOf(kStatusReply), kStatusStream);
}

// NULs and bytes from 0x80 up are dropped, while other control characters such as tab, line feed,
// 0x01 and 0x7F stay. The first carriage return becomes '#' and ends the stream, and whatever
// follows is ignored. Without a carriage return no '#' is added, which is how a reply cut short
// can be told from a whole one.
TEST(FormDataStream, FiltersBytesAndEndsAtTheFirstCarriageReturn) {
    struct Case {
        std::string bytes;
        std::string stream;
    };
    // Some literals are split because an escape would otherwise swallow the next digit: "\xB0"
    // followed by 3 would be read as one longer hex number, and "\0" followed by 0 as one octal
    // escape. The s suffix keeps the characters after an embedded NUL, where a plain literal would
    // end.
    const std::vector<Case> cases{
        {"", ""},
        {"\r", "#"},
        {"(230.1 229.9\r", "(230.1 229.9#"},
        {"(230.1 229.9\r\n", "(230.1 229.9#"},
        {"(230.1\r229.9\r", "(230.1#"},
        {"(230.1 229.9", "(230.1 229.9"},
        {"(2\xB0"
         "3\0"
         "0\t1\r"s,
         "(230\t1#"},
        {"\x80\xFF\x01\x7F\r", "\x01\x7F#"},
        {"\n(1\n2\r", "\n(1\n2#"},
        {"(1#2\r", "(1#2#"},
        {"\0\0\0\r"s, "#"},
    };
    for (const auto& [bytes, stream] : cases) {
        // PrintToString writes control bytes as escapes, so the trace of a failing case stays
        // readable.
        SCOPED_TRACE(::testing::PrintToString(bytes));
        EXPECT_EQ(streamOf(bytes), stream);
    }
}

// The closing '#' counts towards the limit. 254 characters and a carriage return give 255 with the
// '#', but after 255 characters there is no room left for it and the stream ends without one.
TEST(FormDataStream, StopsAt255Characters) {
    struct Case {
        std::string bytes;
        std::string stream;
    };
    const std::string x254(254, 'x');
    const std::string x255(255, 'x');
    std::string x254WithNuls;
    for (std::size_t i = 0; i < 254; ++i) {
        // Each round adds three bytes of which one is kept, so 762 bytes go in and 254 characters
        // come out.
        x254WithNuls += "\0x\x90"s;
    }
    const std::vector<Case> cases{
        {std::string(300, 'x'), x255},
        {x254 + "\r", x254 + "#"},
        {x254 + "\rmore", x254 + "#"},
        {x255 + "\r", x255},
        {x255 + "y\r", x255},
        // Dropped bytes do not count towards the limit.
        {x254WithNuls + "\r", x254 + "#"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The index is traced instead of the text, which would fill the output with hundreds of
        // x's.
        SCOPED_TRACE(i);
        EXPECT_EQ(streamOf(cases[i].bytes), cases[i].stream);
    }
}

// --- SplitStatusFields ------------------------------------------------------------------------

TEST(SplitStatusFields, SplitsAtSpacesAndTheStreamEnd) {
    using Fields = std::vector<std::string>;
    struct Case {
        std::string stream;
        // No value means the stream doesn't begin with '('. An empty list is a different answer:
        // the parenthesis was there, but nothing followed it.
        std::optional<Fields> fields;
    };
    // A field takes its first character unseen, then runs to the next space or '#', and that
    // separator is skipped. In "(1  2#" the first space ends "1" and the second one starts the
    // next field, giving " 2". In "(230.1 #" the '#' stands at a field's start and so becomes a
    // field itself. Splitting stops after eight fields, so the 9 and 10 of the long case are lost.
    const std::vector<Case> cases{
        {"", std::nullopt},
        {"230.1 229.9#", std::nullopt},
        {"#(230.1#", std::nullopt},
        {"(", Fields{}},
        {"(230.1 229.9#", Fields{"230.1", "229.9"}},
        {std::string(kStatusStream),
         Fields{"228.0", "228.0", "228.0", "013", "50.0", "27.4", "25.0", "00001001"}},
        {"(1 2 3 4 5 6 7 8 9 10#", Fields{"1", "2", "3", "4", "5", "6", "7", "8"}},
        // A stream cut short still splits; its last field runs to the end.
        {"(228.0 228.0 22", Fields{"228.0", "228.0", "22"}},
        // A field takes whatever character stands at its start, separators included.
        {"(1  2#", Fields{"1", " 2"}},
        {"( 1 2#", Fields{" 1", "2"}},
        {"(230.1 #", Fields{"230.1", "#"}},
        {"(#", Fields{"#"}},
        {"((1#", Fields{"(1"}},
        // Nothing follows a separator at the very end.
        {"(230.1 ", Fields{"230.1"}},
        {"(230.1#", Fields{"230.1"}},
        // A '#' sent by the UPS separates like the stream end does.
        {"(1#2 3#", Fields{"1", "2", "3"}},
        {"(1\t2\n3 4#", Fields{"1\t2\n3", "4"}},
    };
    for (const auto& [stream, fields] : cases) {
        SCOPED_TRACE(::testing::PrintToString(stream));
        EXPECT_EQ(SplitStatusFields(stream), fields);
    }
}

// --- IsStatusFlagSet --------------------------------------------------------------------------

TEST(IsStatusFlagSet, IsSetExactlyWhenTheFlagCharacterIsOne) {
    struct Case {
        std::string field;
        // The flags that must be set; every other flag must read as clear.
        std::vector<StatusFlag> setFlags;
    };
    // A flag is found by its position from the left, and only the character '1' sets it. In "2x1
    // Y#10" the third and seventh characters are '1', hence AvrActive and ShutdownActive. A field
    // too short for a flag leaves it clear, and a ninth character is ignored.
    const std::vector<Case> cases{
        {"00000000", {}},
        {"00001001", {StatusFlag::StandbyType, StatusFlag::BeeperOn}},
        {"11111111",
         {StatusFlag::UtilityFail, StatusFlag::BatteryLow, StatusFlag::AvrActive,
          StatusFlag::UpsFailed, StatusFlag::StandbyType, StatusFlag::TestInProgress,
          StatusFlag::ShutdownActive, StatusFlag::BeeperOn}},
        {"1100", {StatusFlag::UtilityFail, StatusFlag::BatteryLow}},
        {"", {}},
        {"2x1 Y#10", {StatusFlag::AvrActive, StatusFlag::ShutdownActive}},
        {"000000011", {StatusFlag::BeeperOn}},
    };
    const std::vector<StatusFlag> allFlags{StatusFlag::UtilityFail,    StatusFlag::BatteryLow,
                                           StatusFlag::AvrActive,      StatusFlag::UpsFailed,
                                           StatusFlag::StandbyType,    StatusFlag::TestInProgress,
                                           StatusFlag::ShutdownActive, StatusFlag::BeeperOn};
    for (const auto& [field, setFlags] : cases) {
        // Asking for all eight flags in each case also catches a flag that is wrongly reported as
        // set.
        for (const StatusFlag flag : allFlags) {
            SCOPED_TRACE(field + " flag " + std::to_string(static_cast<int>(flag)));
            const bool expected =
                std::find(setFlags.begin(), setFlags.end(), flag) != setFlags.end();
            EXPECT_EQ(IsStatusFlagSet(field, flag), expected);
        }
    }
}

// --- ReadNumber -------------------------------------------------------------------------------

TEST(ReadNumber, ReadsDecimalNumbers) {
    struct Case {
        std::string text;
        long double value;
    };
    // Point and comma both work as the decimal separator. Spaces and control characters around the
    // number are skipped, a leading NUL among them, so "\0 5" gives 5. A NUL after the text has
    // begun cuts it there: "12 \0 x" is read as "12 " and gives 12.
    const std::vector<Case> cases{
        {"13.5", 13.5L},
        {"13,5", 13.5L},
        {" 13.5 ", 13.5L},
        {"\t\r\n\x01 13.5 \x1F\r", 13.5L},
        {"228.0", 228.0L},
        {"013", 13.0L},
        {"+5", 5.0L},
        {"-5", -5.0L},
        {"  -0,25  ", -0.25L},
        {"5.", 5.0L},
        {".5", 0.5L},
        {"-,5", -0.5L},
        {"1e3", 1000.0L},
        {"1E+3", 1000.0L},
        {"2.5e-1", 0.25L},
        {"1,5e1", 15.0L},
        // Only the part before an inner NUL counts.
        {"0\0"
         "3"s,
         0.0L},
        {"7\0garbage"s, 7.0L},
        {"12 \0 x"s, 12.0L},
        {"\0 5"s, 5.0L},
    };
    for (const auto& [text, value] : cases) {
        SCOPED_TRACE(::testing::PrintToString(text));
        const std::optional<long double> number = ReadNumber(text);
        // Stops the test before the dereference below, which is undefined for an empty optional.
        ASSERT_TRUE(number.has_value());
        // Exact comparison works because every value in the table has an exact binary form.
        EXPECT_EQ(*number, value);
    }
}

TEST(ReadNumber, RejectsEverythingElse) {
    // "inf", "nan" and "0x10" are forms that strtold accepts, so a bare call to it would not pass
    // here. "x\0" with a 5 behind it must not give 5, as only the "x" counts. 0x7F is not skipped
    // at the ends as the characters up to the space are.
    const std::vector<std::string> texts{
        "",
        "   ",
        "\r\n",
        "\0"s,
        "x\0"
        "5"s,
        "----",
        "+",
        "-",
        ".",
        ",",
        "-.",
        "e5",
        ".e5",
        "1e",
        "1e+",
        "1e-",
        "1.2.3",
        "1,2,3",
        "1.,5",
        "12a",
        "a12",
        "inf",
        "nan",
        "0x10",
        "+-5",
        "-+5",
        "--5",
        "++5",
        "- 5",
        "1 2",
        "5 e3",
        "1\t2",
        "\x80"
        "5",
        "5\x7F",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(::testing::PrintToString(text));
        EXPECT_EQ(ReadNumber(text), std::nullopt);
    }
}

// --- IsStatusReply ----------------------------------------------------------------------------

TEST(IsStatusReply, NeedsAnOpeningParenthesisAnd46CharactersOrTheStatusReadings) {
    struct Case {
        std::string reply;
        bool isStatus;
    };
    // There are two ways to pass. A reply that starts with '(' and has 46 characters is accepted
    // by length alone, even as a plain run of zeros, so true doesn't promise eight fields. A
    // shorter one needs seven readings that ReadNumber accepts and at least one flag character
    // after them.
    const std::vector<Case> cases{
        {std::string(kStatusReply), true},
        {"(" + std::string(44, '0'), false},
        {"(" + std::string(45, '0'), true},
        {"#" + std::string(45, '0'), false},
        {"Q1\r", false},
        {"QS\r", false},
        {"", false},
        // A unit that sends five flags: 43 characters, but its readings read as numbers.
        {"(233.0 000.0 232.0 015 50.0 27.0 20.8 00001\r", true},
        // The same over HID: each later report begins with its number 0, the last is padded.
        {HidReplyForm("(233.0 000.0 232.0 015 50.0 27.0 20.8 00001\r"), true},
        {"(233.0 000.0 232.0 015 50.0 27.0 20.8 1\r", true},
        {"(233.0 000.0 232.0 015 50.0 27.0 20.8\r", false}, // no flags at all
        {"(233.0 000.0 2x2.0 015 50.0 27.0 20.8 00001\r", false},
        {"(233.0 000.0\r", false},
    };
    for (const auto& [reply, isStatus] : cases) {
        SCOPED_TRACE(::testing::PrintToString(reply));
        EXPECT_EQ(IsStatusReply(reply), isStatus);
    }
}

// --- ReadRatingReply --------------------------------------------------------------------------

TEST(ReadRatingReply, ReadsTheBatteryVoltageField) {
    struct Case {
        std::string reply;
        std::optional<long double> batteryVoltage;
    };
    // The voltage is the third field, but all four must be numbers, so "----" in the fourth
    // rejects the reply. Runs of spaces count as one separator here, unlike in SplitStatusFields,
    // and a carriage return separates too. A carriage return is required, and text after the
    // fourth field is ignored. The reply ending in "50." has 20 characters, one less than the
    // shortest accepted here.
    const std::vector<Case> cases{
        {"#220.0 003 24.00 50.0\r", 24.0L},
        {"#220.0 003 12.00 50.0\r", 12.0L},
        {"#220,0 003 24,50 50,0\r", 24.5L},
        {"#220.0 003 24.0 50.0\r", 24.0L},
        {"#220.0\r003\r36.00\r50.0\r", 36.0L},
        {"#220.0  003 24.00 50.0\r", 24.0L},
        {"#220.0 003 24.00 50.0 junk\r", 24.0L},
        {"#220.0 003 24.00 50.0\rjunk", 24.0L},
        {"#220.0 003 24.00 50.0\r\n", 24.0L},
        // Not a rating reply.
        {"#220.0 003 24.0 50.\r", std::nullopt},
        {"#220.0 003 24.00 50.0 ", std::nullopt},
        {"(220.0 003 24.00 50.0\r", std::nullopt},
        {"F\r", std::nullopt},
        {"", std::nullopt},
        // Fewer than four fields.
        {"#2200000.0 0003 24.00\r", std::nullopt},
        // A field that is not a number.
        {"#220.0 003 24.00 ----\r", std::nullopt},
        {"#---.- 003 24.00 50.0\r", std::nullopt},
        {"#220.0 003 24.0V 50.0\r", std::nullopt},
        {"#220.0 003 24.00 50.0\r\n\n", 24.0L},
        {"#220.0 003 24.00\r\n\n\n\n\n", std::nullopt},
    };
    for (const auto& [reply, batteryVoltage] : cases) {
        SCOPED_TRACE(::testing::PrintToString(reply));
        EXPECT_EQ(ReadRatingReply(reply), batteryVoltage);
    }
}

// --- ReadInformationReply ---------------------------------------------------------------------

// '#', a space, then manufacturer, model and version, each padded with spaces to its width and
// followed by one space, then the tail.
std::string informationReply(std::string_view manufacturer, std::string_view model,
                             std::string_view version, std::string_view tail = "\r") {
    auto padded = [](std::string_view text, std::size_t width) {
        std::string field(text);
        // max keeps a text longer than its width whole, where a plain resize would cut it. The
        // fields after it then shift to the right, which the case with the overlong manufacturer
        // relies on.
        field.resize(std::max(width, field.size()), ' ');
        return field + " ";
    };
    return "# " + padded(manufacturer, 15) + padded(model, 10) + padded(version, 10) +
           std::string(tail);
}

TEST(ReadInformationReply, CutsTheTextsAtFixedPositions) {
    struct Case {
        std::string reply;
        std::optional<TUPSInformation> information;
    };
    // Counted from 0, the manufacturer is at 2 to 16, the model at 18 to 27 and the version at 29
    // to 38. The 20 characters of "LongManufacturerName" therefore leave "Name" at 18, where the
    // model is cut. A reply needs '#' in front, at least 38 characters and a carriage return,
    // which may stand anywhere: two cases have it at position 1.
    const std::vector<Case> cases{
        {informationReply("MakerName", "Model1234", "V1.23"),
         TUPSInformation{"MakerName", "Model1234", "V1.23"}},
        {informationReply("ManufacturerABC", "Model12345", "Version1.2"),
         TUPSInformation{"ManufacturerABC", "Model12345", "Version1.2"}},
        // The positions hold wherever the spaces are.
        {"#0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef\r",
         TUPSInformation{"123456789ABCDEF", "HIJKLMNOPQ", "STUVWXYZab"}},
        {informationReply("LongManufacturerName", "M", "V"),
         TUPSInformation{"LongManufacture", "Name M", "     V"}},
        // Leading spaces stay, trailing spaces and control characters go.
        {informationReply("  Maker \t\x01", " Model\t\r", "V1.0\r\n"),
         TUPSInformation{"  Maker", " Model", "V1.0"}},
        {informationReply("", "", ""), TUPSInformation{"", "", ""}},
        // A reply of 38 characters has room for nine characters of version.
        {"#\r" + std::string(15, 'M') + " " + std::string(10, 'm') + " 123456789",
         TUPSInformation{std::string(15, 'M'), std::string(10, 'm'), "123456789"}},
        // Not an information reply.
        {"#\r" + std::string(15, 'M') + " " + std::string(10, 'm') + " 12345678", std::nullopt},
        {informationReply("MakerName", "Model1234", "V1.23", " "), std::nullopt},
        {"(" + informationReply("MakerName", "Model1234", "V1.23").substr(1), std::nullopt},
        {"I\r", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [reply, information] : cases) {
        SCOPED_TRACE(::testing::PrintToString(reply));
        const std::optional<TUPSInformation> read = ReadInformationReply(reply);
        // Once this holds, both sides have a value or neither has, so the check of read below
        // covers information too.
        ASSERT_EQ(read.has_value(), information.has_value());
        if (read) {
            EXPECT_EQ(read->Manufacturer, information->Manufacturer);
            EXPECT_EQ(read->Model, information->Model);
            EXPECT_EQ(read->Version, information->Version);
        }
    }
}

// Over HID the rating and information replies hold a NUL at each report boundary and the
// padding of the last report: they read as the same reply sent in one piece.
TEST(ReadRatingAndInformationReply, ReadTheHidReportsAsTheWholeReply) {
    const std::string information = "# UPSSIM POWER    SIM-650    VER 1.0   \r";
    const std::string framed = HidReplyForm(information);
    // Checks the framing itself before relying on it: eight characters, then the NUL of the next
    // report, with none in front of the first.
    ASSERT_EQ(framed.substr(0, 10), "# UPSSIM\0 "s);
    // The reply has 40 characters, exactly five reports of eight, so there are four boundaries and
    // no padding. The reply in the comparison further down has 41, which puts its carriage return
    // alone in a sixth report.
    ASSERT_EQ(std::count(framed.begin(), framed.end(), '\0'), 4);
    const auto read = ReadInformationReply(framed);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->Manufacturer, "UPSSIM POWER");
    EXPECT_EQ(read->Model, "SIM-650");
    EXPECT_EQ(read->Version, "VER 1.0");
    EXPECT_EQ(ReadInformationReply(HidReplyForm(informationReply("ACME POWER", "X-1", "V2"))),
              (TUPSInformation{"ACME POWER", "X-1", "V2"}));

    for (const std::string rating : {"#220.0 003 24.00 50.0\r", "#230.0 004 12.0 60.0\r"}) {
        SCOPED_TRACE(rating);
        EXPECT_EQ(ReadRatingReply(HidReplyForm(rating)), ReadRatingReply(rating));
        // Needed beside the comparison above, since two empty results would also be equal.
        EXPECT_TRUE(ReadRatingReply(HidReplyForm(rating)).has_value());
    }
    // The NULs count for nothing: a reply too short without them stays too short.
    EXPECT_FALSE(ReadInformationReply("# UPSSIM\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"
                                      "\0\0\0\0\0\0\0\0\r"s)
                     .has_value());
}

// --- The whole path of a status reply --------------------------------------------------------

TEST(StatusReply, HidReportsGiveTheValuesAndFlags) {
    const auto fields = SplitStatusFields(FormDataStream(asHidReports(kStatusReply)));
    ASSERT_TRUE(fields.has_value());
    // Must hold before the fields are indexed below, up to the flags at 7.
    ASSERT_EQ(fields->size(), kStatusFieldCount);
    const std::vector<long double> values{228.0L, 228.0L, 228.0L, 13.0L, 50.0L, 27.4L, 25.0L};
    for (std::size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(i);
        // An empty optional never equals a number, so an unreadable field fails here without a
        // check of its own.
        EXPECT_EQ(ReadNumber((*fields)[i]), values[i]);
    }
    // "00001001" has '1' in the fifth and eighth places, which are StandbyType and BeeperOn.
    const std::string& flags = (*fields)[7];
    EXPECT_FALSE(IsStatusFlagSet(flags, StatusFlag::UtilityFail));
    EXPECT_TRUE(IsStatusFlagSet(flags, StatusFlag::StandbyType));
    EXPECT_TRUE(IsStatusFlagSet(flags, StatusFlag::BeeperOn));
}

} // namespace
} // namespace zorvanta::monitoring
