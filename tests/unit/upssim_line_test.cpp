// What the simulator puts on its line: the fault modes, the HID bus messages and the
// assembly of commands from the bytes that arrive.

#include "HidBus.h"
#include "LineMode.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <string>

namespace zorvanta::upssim {
namespace {

using namespace std::string_literals;

// Feeds fixed text through the functions that shape the simulator's line and compares the results
// byte for byte. On the way out, shapeReply passes, cuts, replaces or drops a reply, and the HID
// helpers split it into reports and write bus messages as text. On the way in, parseOutputReport
// turns a text line into bytes and CommandAssembler joins bytes into commands. The assembler keeps
// unfinished input between calls, so the order of the add calls matters.
constexpr std::string_view kStatus = "(228.0 228.0 228.0 011 50.0 13.5 25.0 00001001\r";

TEST(UpssimLineMode, ShapesRepliesPerMode) {
    struct Case {
        LineMode mode;
        std::optional<std::string> reply;
        std::optional<std::string> expectedBytes;
        bool vanishAfter;
    };
    const std::string status(kStatus);
    // kStatus is 47 bytes long, so its half rounds down to 23 and the CR is lost with the rest. An
    // empty optional means that nothing is sent. Vanish without a reply still gives an output,
    // with no bytes, because vanishAfter has to reach the caller.
    const Case cases[] = {
        {LineMode::Normal, status, status, false},
        {LineMode::Normal, std::nullopt, std::nullopt, false},
        {LineMode::Silent, status, std::nullopt, false},
        {LineMode::Half, status, status.substr(0, 23), false},
        {LineMode::Half, std::nullopt, std::nullopt, false},
        {LineMode::Vanish, status, status.substr(0, 23), true},
        {LineMode::Vanish, std::nullopt, ""s, true},
        {LineMode::Stream, status, std::nullopt, false},
    };
    std::mt19937 random(1);
    for (const Case& testCase : cases) {
        SCOPED_TRACE(std::string(lineModeName(testCase.mode)) +
                     (testCase.reply ? "" : " no reply"));
        const auto output = shapeReply(testCase.mode, testCase.reply, random);
        // Stops on a mismatch, since the checks below read both optionals.
        ASSERT_EQ(output.has_value(), testCase.expectedBytes.has_value());
        if (output) {
            EXPECT_EQ(output->bytes, *testCase.expectedBytes);
            EXPECT_EQ(output->vanishAfter, testCase.vanishAfter);
        }
    }
}

TEST(UpssimLineMode, GarbageReplacesEveryReplyWithNoise) {
    std::mt19937 random(7);
    const auto withReply = shapeReply(LineMode::Garbage, std::string(kStatus), random);
    ASSERT_TRUE(withReply.has_value());
    EXPECT_EQ(withReply->bytes.size(), kStatus.size());
    // Even a command without an answer draws noise in this mode, 8 bytes of it; a reply is
    // replaced by as many bytes as it had, 47 above.
    const auto withoutReply = shapeReply(LineMode::Garbage, std::nullopt, random);
    ASSERT_TRUE(withoutReply.has_value());
    EXPECT_EQ(withoutReply->bytes.size(), 8U);
}

TEST(UpssimLineMode, GarbageNeverPassesForAReplyOrAnEcho) {
    std::mt19937 random(42);
    // With 20000 bytes a forbidden character in the generator's range would almost surely turn up,
    // and the fixed seed makes the run repeatable.
    const std::string noise = garbageBytes(20000, random);
    ASSERT_EQ(noise.size(), 20000U);
    // A CR would end the line, '(' and '#' open replies, and letters could form the echo of a
    // command.
    const auto isForbidden = [](char c) {
        return c == '\r' || c == '(' || c == '#' || (c >= 'A' && c <= 'Z') ||
               (c >= 'a' && c <= 'z');
    };
    EXPECT_EQ(std::count_if(noise.begin(), noise.end(), isForbidden), 0);
    // The noise carries the bytes the monitor has to drop.
    EXPECT_NE(noise.find('\0'), std::string::npos);
    // The cast matters where char is signed: a byte from 0x80 up would compare as negative.
    EXPECT_TRUE(std::any_of(noise.begin(), noise.end(),
                            [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
}

TEST(UpssimLineMode, ModeNamesRoundTrip) {
    for (const char* name : {"normal", "silent", "garbage", "half", "vanish", "stream"}) {
        const auto mode = lineModeFromName(name);
        ASSERT_TRUE(mode.has_value()) << name;
        EXPECT_EQ(lineModeName(*mode), name);
    }
    EXPECT_EQ(lineModeFromName("Normal"), std::nullopt);
}

TEST(UpssimHidBus, SplitsRepliesIntoZeroPaddedReports) {
    const auto reports = splitIntoReports(kStatus);
    // 47 bytes fill five reports of 8 and leave 7 for the sixth, which one zero completes.
    ASSERT_EQ(reports.size(), 6U);
    std::string joined;
    for (const std::string& report : reports) {
        EXPECT_EQ(report.size(), kReportDataSize);
        joined += report;
    }
    EXPECT_EQ(joined, std::string(kStatus) + '\0');
    // A text of exactly 8 bytes gets no extra report of padding.
    EXPECT_EQ(splitIntoReports("12345678"), std::vector<std::string>{"12345678"});
    EXPECT_EQ(splitIntoReports("Q1\r"), std::vector<std::string>{"Q1\r\0\0\0\0\0"s});
    EXPECT_TRUE(splitIntoReports("").empty());
}

TEST(UpssimHidBus, FormatsMessagesInUpperCaseHex) {
    EXPECT_EQ(addMessage({.id = 1, .vendorId = 0x0665, .productId = 0x5161, .product = "UPS"}),
              "ADD 1 0665 5161 555053");
    // An empty product name becomes a dash, so the line keeps its last field.
    EXPECT_EQ(addMessage({.id = 12, .vendorId = 0x46D, .productId = 0xC52B, .product = ""}),
              "ADD 12 046D C52B -");
    EXPECT_EQ(addMessage({.id = 3, .vendorId = 1, .productId = 2, .product = "\xC3\xA9"}),
              "ADD 3 0001 0002 C3A9");
    EXPECT_EQ(removeMessage(2), "REMOVE 2");
    EXPECT_EQ(inputReportMessage(1, "(228.0 2"), "IN 1 283232382E302032");
    EXPECT_EQ(inputReportMessage(1, "0\r\0\0\0\0\0\xFF"s), "IN 1 300D0000000000FF");
}

TEST(UpssimHidBus, ReadsOutputReports) {
    // The 18 digits make nine bytes: a leading zero, which the result keeps, and 8 bytes of report
    // data.
    const auto report = parseOutputReport("OUT 1 0051310D0000000000");
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->id, 1);
    EXPECT_EQ(report->bytes, "\0Q1\r\0\0\0\0\0"s);
    const auto lowerCase = parseOutputReport("OUT 17 00510d0000000000ab");
    ASSERT_TRUE(lowerCase.has_value());
    EXPECT_EQ(lowerCase->id, 17);
    EXPECT_EQ(lowerCase->bytes, "\0Q\r\0\0\0\0\0\xAB"s);

    // Missing fields, ids that are no plain number, 8 or 10 bytes instead of 9, a digit that is
    // not hex, a doubled space and another message word are all refused.
    for (const char* line :
         {"", "OUT", "OUT 1", "OUT 1 ", "OUT x 0051310D0000000000", "OUT -1 0051310D0000000000",
          "OUT 1 0051310D00000000", "OUT 1 0051310D000000000000", "OUT 1 0051310D00000000G0",
          "OUT  1 0051310D0000000000", "IN 1 0051310D0000000000"}) {
        EXPECT_EQ(parseOutputReport(line), std::nullopt) << line;
    }
}

TEST(UpssimHidBus, ReadsIdsAndHex) {
    EXPECT_EQ(readHexId("0665"), 0x0665);
    EXPECT_EQ(readHexId("c52b"), 0xC52B);
    EXPECT_EQ(readHexId("1"), 1);
    // One to four hex digits are accepted; "0x66" has the right length but fails on its x.
    for (const char* text : {"", "12345", "0x66", "G1", "-1"}) {
        EXPECT_EQ(readHexId(text), std::nullopt) << text;
    }
    EXPECT_EQ(fromHex("00ff0D"), "\0\xFF\r"s);
    EXPECT_EQ(fromHex("0"), std::nullopt);
    EXPECT_EQ(toHex("\0\xFF\r"s), "00FF0D");
}

TEST(UpssimCommandAssembler, CollectsCommandsUpToTheirCr) {
    CommandAssembler assembler;
    EXPECT_TRUE(assembler.add("Q"s).empty());
    // The Q kept from the first call is joined with this chunk, and the zeros after the CR leave
    // nothing pending.
    EXPECT_EQ(assembler.add("1\r\0\0\0\0\0"s), std::vector<std::string>{"Q1\r"});
    // A command spread over two reports, with padding in between.
    EXPECT_TRUE(assembler.add("S05R00\0\0"s).empty());
    EXPECT_EQ(assembler.add("01\r\0\0\0\0\0"s), std::vector<std::string>{"S05R0001\r"});
    // Two commands in one chunk, and what follows the second waits for its CR.
    EXPECT_EQ(assembler.add("T\rCT\rQ"s), (std::vector<std::string>{"T\r", "CT\r"}));
    // Drops the pending Q; without this the next command would come out as "QI\r".
    assembler.reset();
    EXPECT_EQ(assembler.add("I\r"s), std::vector<std::string>{"I\r"});
}

TEST(UpssimCommandAssembler, LongNoiseWithoutCrStaysBounded) {
    CommandAssembler assembler;
    EXPECT_TRUE(assembler.add(std::string(10000, 'x')).empty());
    const auto commands = assembler.add("\r");
    ASSERT_EQ(commands.size(), 1U);
    // The limit counts the CR: 255 of the 10000 characters are kept and the CR makes 256.
    EXPECT_EQ(commands[0].size(), 256U);
    EXPECT_EQ(commands[0].back(), '\r');
}

} // namespace
} // namespace zorvanta::upssim
