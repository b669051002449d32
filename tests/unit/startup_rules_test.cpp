/*
 * Checks the startup rules as plain functions from input to result: an argument list becomes a
 * record of options, a string of hex digits becomes a 16-bit id, and an OSVersionInfo becomes a
 * label or a yes or no about the platform. The argument lists begin with the first real argument,
 * without a program name. The tests share no state and can run in any order. Where a test loops
 * over a table, a trace names the row, and a failed expectation does not stop the rows after it.
 */
#include "CommandLine.h"
#include "OsLabel.h"

#include <gtest/gtest.h>

using zorvanta::app::ComposeOsLabel;
using zorvanta::app::ParseCommandLine;
using zorvanta::app::ParseHexWord;
using zorvanta::platform::OsPlatform;
using zorvanta::platform::OSVersionInfo;

namespace {

// One to four hex digits of either case are a value, so "aBc" gives 0x0ABC. Anything else, the
// empty string, a fifth digit, a space, a sign or a "0x" prefix, gives 0xFFFF. That is also the
// value of "ffff", so a caller cannot tell the two apart by the result.
TEST(StartupRules, ParseHexWord) {
    const struct {
        const char* text;
        std::uint16_t value;
    } cases[] = {{"0665", 0x0665}, {"5161", 0x5161}, {"ffff", 0xFFFF},  {"aBc", 0x0ABC},
                 {"7", 0x7},       {"", 0xFFFF},     {"12345", 0xFFFF}, {"XYZW", 0xFFFF},
                 {"06 5", 0xFFFF}, {"-1", 0xFFFF},   {"+1", 0xFFFF},    {"0x1", 0xFFFF}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseHexWord(QString::fromLatin1(c.text)), c.value);
    }
}

// The option has a fixed width of eleven characters: "/I", four for the vendor, a colon, four for
// the product. Once the shape fits, each half is parsed by itself, so "/IXYZW:5161" gives 0xFFFF
// and 0x5161. Of several options the last one that fits wins, and one of the wrong shape, such as
// "/Ibad", leaves the earlier ids in place.
TEST(StartupRules, ExtraUpsIdFromTheCommandLine) {
    const struct {
        QStringList arguments;
        std::uint16_t vid, pid;
    } cases[] = {
        {{QStringLiteral("/I0665:5161")}, 0x0665, 0x5161},
        {{QStringLiteral("/I0665-5161")}, 0xFFFF, 0xFFFF}, // no colon at the seventh place
        {{QStringLiteral("/I665:5161")}, 0xFFFF, 0xFFFF},  // ten characters
        {{QStringLiteral("/IXYZW:5161")}, 0xFFFF, 0x5161},
        {{QStringLiteral("/i0665:5161")}, 0xFFFF, 0xFFFF}, // case matters
        {{QStringLiteral("/I0001:0002"), QStringLiteral("/I0665:5161")}, 0x0665, 0x5161},
        {{QStringLiteral("/I0665:5161"), QStringLiteral("/Ibad")}, 0x0665, 0x5161},
        {{QStringLiteral("whatever"), QStringLiteral("/X")}, 0xFFFF, 0xFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const auto parsed = ParseCommandLine(c.arguments);
        EXPECT_EQ(parsed.ExtraUpsVID, c.vid);
        EXPECT_EQ(parsed.ExtraUpsPID, c.pid);
        // No row contains "/A", so neither an id option nor an unrecognised argument may switch
        // this on.
        EXPECT_FALSE(parsed.ShowAuthor);
    }
}

TEST(StartupRules, OtherOptions) {
    const auto parsed = ParseCommandLine(
        {QStringLiteral("/A"), QStringLiteral("--hid-sim"), QStringLiteral("/tmp/bus.sock")});
    EXPECT_TRUE(parsed.ShowAuthor);
    EXPECT_EQ(parsed.HidSimPath, QStringLiteral("/tmp/bus.sock"));
    // A value may follow in the next argument, as above, or after an equals sign in the same one.
    EXPECT_EQ(ParseCommandLine({QStringLiteral("--hid-sim=/x")}).HidSimPath, QStringLiteral("/x"));
    // With the option last in the list there is no next argument to take, and the path stays
    // empty.
    EXPECT_TRUE(ParseCommandLine({QStringLiteral("--hid-sim")}).HidSimPath.isEmpty());
}

// An option that takes a value consumes the next argument whatever it looks like. In the row
// "--settings", "--headless" the second word becomes the file name and is not examined again, so
// Headless stays false. Option names match exactly, with both dashes and in lower case.
TEST(StartupRules, HeadlessAndSettingsFile) {
    const struct {
        QStringList arguments;
        bool headless;
        const char* settingsFile;
    } cases[] = {
        {{}, false, ""},
        {{QStringLiteral("--headless")}, true, ""},
        {{QStringLiteral("--headless"), QStringLiteral("--settings"), QStringLiteral("/a b.conf")},
         true,
         "/a b.conf"},
        {{QStringLiteral("--settings=/var/lib/zorvanta/zorvanta.conf")},
         false,
         "/var/lib/zorvanta/zorvanta.conf"},
        // The file given to --settings is a value, not an option; a missing one is no file.
        {{QStringLiteral("--settings"), QStringLiteral("--headless")}, false, "--headless"},
        {{QStringLiteral("--headless"), QStringLiteral("--settings")}, true, ""},
        {{QStringLiteral("--Headless"), QStringLiteral("-headless")}, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const auto parsed = ParseCommandLine(c.arguments);
        EXPECT_EQ(parsed.Headless, c.headless);
        // Qt treats a null and an empty QString as equal, so a row with "" accepts either form of
        // "no file".
        EXPECT_EQ(parsed.SettingsFile, QString::fromUtf8(c.settingsFile));
    }
}

// The value rules are those of --settings, and a repeated option overrides the earlier one: "/a"
// and then "/b" leaves "/b".
TEST(StartupRules, ServiceAccessFile) {
    const struct {
        QStringList arguments;
        const char* accessFile;
    } cases[] = {
        {{}, ""},
        {{QStringLiteral("--service-access"), QStringLiteral("/tmp/a b")}, "/tmp/a b"},
        {{QStringLiteral("--service-access=/run/x")}, "/run/x"},
        // The file is a value, not an option; a missing one is no file.
        {{QStringLiteral("--service-access"), QStringLiteral("--headless")}, "--headless"},
        {{QStringLiteral("--service-access")}, ""},
        {{QStringLiteral("--service-access=/a"), QStringLiteral("--service-access=/b")}, "/b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        EXPECT_EQ(ParseCommandLine(c.arguments).ServiceAccessFile, QString::fromUtf8(c.accessFile));
    }
}

// What the program cannot use is named, the first one only; what it knows is no error.
TEST(StartupRules, UnknownOptionsAndMissingValuesAreErrors) {
    const struct {
        QStringList arguments;
        // Empty when the arguments are accepted. A leading "-" or "/" makes an unusable word an
        // "unknown option"; without one it is an "unexpected argument".
        const char* error;
    } cases[] = {
        {{}, ""},
        {{QStringLiteral("/A"), QStringLiteral("/I0665:5161"), QStringLiteral("--headless"),
          QStringLiteral("--settings=/a"), QStringLiteral("--hid-sim"), QStringLiteral("/b")},
         ""},
        // A malformed extra UPS id reads as FFFF, as it always has.
        {{QStringLiteral("/Ibad")}, ""},
        {{QStringLiteral("--verbose")}, "unknown option --verbose"},
        {{QStringLiteral("-x"), QStringLiteral("--also-unknown")}, "unknown option -x"},
        {{QStringLiteral("--Headless")}, "unknown option --Headless"},
        {{QStringLiteral("/X")}, "unknown option /X"},
        {{QStringLiteral("whatever")}, "unexpected argument whatever"},
        {{QStringLiteral("--headless"), QStringLiteral("--settings")},
         "option --settings needs a value"},
        {{QStringLiteral("--hid-sim")}, "option --hid-sim needs a value"},
        {{QStringLiteral("--service-access")}, "option --service-access needs a value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        EXPECT_EQ(ParseCommandLine(c.arguments).Error, QString::fromUtf8(c.error));
    }
    // The message is wrapped with the program's name, a hint at --help and a final newline, and is
    // compared to the last character.
    EXPECT_EQ(zorvanta::app::UsageErrorText(QStringLiteral("unknown option -x")),
              QStringLiteral("zorvanta: unknown option -x\nTry 'zorvanta --help' for the "
                             "options.\n"));
}

TEST(StartupRules, HelpAndVersion) {
    const auto none = ParseCommandLine({QStringLiteral("/A")});
    EXPECT_FALSE(none.ShowHelp);
    EXPECT_FALSE(none.ShowVersion);
    EXPECT_TRUE(ParseCommandLine({QStringLiteral("/A"), QStringLiteral("--help")}).ShowHelp);
    EXPECT_TRUE(ParseCommandLine({QStringLiteral("--version")}).ShowVersion);
    // The path given to --hid-sim is a value, not an option.
    const auto simPath = ParseCommandLine({QStringLiteral("--hid-sim"), QStringLiteral("--help")});
    EXPECT_FALSE(simPath.ShowHelp);
    EXPECT_EQ(simPath.HidSimPath, QStringLiteral("--help"));
    // One dash before the long name, or a capital letter, does not match; the only short form
    // tested is "-h", below.
    const auto misspelt = ParseCommandLine({QStringLiteral("-help"), QStringLiteral("--Version")});
    EXPECT_FALSE(misspelt.ShowHelp);
    EXPECT_FALSE(misspelt.ShowVersion);
    EXPECT_TRUE(ParseCommandLine({QStringLiteral("-h")}).ShowHelp);

    const QString usage = zorvanta::app::UsageText();
    // The list is kept by hand and includes the placeholder words. An option added to the parser
    // is not checked against the usage text until it is added here.
    for (const char* option : {"/I", "/A", "--hid-sim PATH", "--headless", "--settings FILE",
                               "--service-access FILE", "--help", "--version"}) {
        EXPECT_TRUE(usage.contains(QString::fromLatin1(option))) << option;
    }
    EXPECT_EQ(zorvanta::app::VersionText(QStringLiteral("1.2.3")),
              QStringLiteral("zorvanta 1.2.3\n"));
}

// Fills in a Win32Nt system and leaves SystemName at its default. In the label rows product type 1
// selects the desktop names, while 2 and 3 select the server names.
OSVersionInfo windows(std::uint32_t major, std::uint32_t minor, std::uint32_t build,
                      const char* servicePack, std::uint8_t productType, const char* arch) {
    OSVersionInfo info;
    info.Platform = OsPlatform::Win32Nt;
    info.MajorVersion = major;
    info.MinorVersion = minor;
    info.BuildNumber = build;
    info.ServicePack = servicePack;
    info.ProductType = productType;
    info.Architecture = arch;
    return info;
}

TEST(StartupRules, OsLabel) {
    OSVersionInfo debian;
    debian.Platform = OsPlatform::Linux;
    debian.SystemName = "Debian GNU/Linux 12 (bookworm)";
    debian.MajorVersion = 6;
    debian.MinorVersion = 1;
    debian.BuildNumber = 0;
    debian.Architecture = "x86_64";
    // Differs from the x86_64 system in the architecture alone: that one is shortened to "x64",
    // while "aarch64" is shown unchanged.
    OSVersionInfo arm = debian;
    arm.Architecture = "aarch64";

    // Version 6.1 is "Windows 7" or "Windows Server 2008 R2" depending on the product type.
    // Version 6.3 has no name, so its label starts directly with the number, and an empty
    // architecture is shown as "x86".
    const struct {
        OSVersionInfo info;
        const char* label;
    } cases[] = {
        {windows(6, 1, 7601, "Service Pack 1", 1, "AMD64"),
         " Windows 7 6.1.7601 Service Pack 1 x64"},
        {windows(6, 1, 7601, "", 1, "AMD64"), " Windows 7 6.1.7601  x64"},
        {windows(5, 1, 2600, "Service Pack 3", 1, "x86"),
         " Windows XP 5.1.2600 Service Pack 3 x86"},
        {windows(5, 1, 2600, "Service Pack 3", 1, ""), " Windows XP 5.1.2600 Service Pack 3 x86"},
        {windows(6, 1, 7600, "", 3, "AMD64"), " Windows Server 2008 R2 6.1.7600  x64"},
        {windows(6, 0, 6002, "", 1, "x86"), " Windows Vista 6.0.6002  x86"},
        {windows(6, 2, 9200, "", 2, "AMD64"), " Windows Server 8 6.2.9200  x64"},
        {windows(6, 3, 9600, "", 1, "AMD64"), " 6.3.9600  x64"},
        {windows(5, 0, 2195, "Service Pack 4", 1, "x86"),
         " Windows 2000 5.0.2195 Service Pack 4 x86"},
        {debian, " Debian GNU/Linux 12 (bookworm) 6.1.0  x64"},
        {arm, " Debian GNU/Linux 12 (bookworm) 6.1.0  aarch64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ComposeOsLabel(c.info).toStdString(), c.label);
    }
}

// Each pair sits on both sides of a limit on Windows: 6.0 is modern and 5.2 is not, 5.0 is
// supported and 4.0 is not.
TEST(StartupRules, PlatformBranches) {
    EXPECT_TRUE(windows(6, 0, 0, "", 1, "").IsModernPlatform());
    EXPECT_FALSE(windows(5, 2, 0, "", 1, "").IsModernPlatform());
    EXPECT_TRUE(windows(5, 0, 0, "", 1, "").IsSupported());
    EXPECT_FALSE(windows(4, 0, 0, "", 1, "").IsSupported());
    // Platform keeps its default here. As Win32Nt a major version of 5 would not count as modern,
    // so the check depends on the default being another platform.
    OSVersionInfo linux;
    linux.MajorVersion = 5; // an older kernel still takes the modern ways
    EXPECT_TRUE(linux.IsModernPlatform());
    EXPECT_TRUE(linux.IsSupported());
}

} // namespace
