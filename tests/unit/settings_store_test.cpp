// The settings table, its value rules and the settings file: value by value reading, the save
// conditions, atomic replacement, and the damaged files a crash or a hand edit can leave.
#include "OrdinaryUser.h"
#include "SettingsSamples.h"
#include "SettingsStore.h"
#include "SettingsTable.h"
#include "sim/SimDataProtection.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace zorvanta::settings;
using zorvanta::platform::SimDataProtection;
using zorvanta::testing::SampleSettingValues;

namespace {

QString nameOf(std::string_view name) {
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

const SettingRow& row(std::string_view name) {
    const SettingRow* found = FindSetting(name);
    EXPECT_NE(found, nullptr) << name;
    return *found;
}

class SettingsFileTest : public ::testing::Test {
protected:
    QString filePath() const { return folder.filePath(QStringLiteral("Tallorick/Zorvanta.conf")); }

    void writeFile(const QByteArray& content) const {
        QDir().mkpath(folder.filePath(QStringLiteral("Tallorick")));
        QFile file(filePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QByteArray fileContent() const {
        QFile file(filePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QVariant rawValue(std::string_view name) const {
        return QSettings(filePath(), QSettings::IniFormat).value(nameOf(name));
    }

    // The values of a read block by name; unreadable ones left out.
    SettingValues read(ReadWhen block, StoreConditions conditions = {}) const {
        SettingValues values;
        for (const LoadedSetting& loaded : store.Read(block, conditions)) {
            if (loaded.value) {
                values[loaded.row->name] = *loaded.value;
            }
        }
        return values;
    }

    QTemporaryDir folder;
    SimDataProtection protection;
    SettingsStore store{filePath(), protection};
};

TEST(SettingsTable, StoredFormsAreReadByTheRowsTypeAndRange) {
    SimDataProtection protection;
    const QByteArray sealed = *protection.protect(QStringLiteral("pa55"));
    struct Case {
        const char* name;
        QVariant stored;
        std::optional<SettingValue> expected;
    };
    const std::vector<Case> cases = {
        {"Delay", QStringLiteral("600"), 600},
        {"Delay", QStringLiteral(" 10800 "), 10800},
        {"Delay", QStringLiteral("10801"), std::nullopt},
        {"Delay", QStringLiteral("9"), std::nullopt},
        {"Delay", QStringLiteral("ten"), std::nullopt},
        {"Delay", QStringLiteral("99999999999"), std::nullopt},
        {"Delay", QByteArray("600"), std::nullopt},
        {"Refresh Interval", QStringLiteral("0"), std::nullopt},
        {"Refresh Interval", QStringLiteral("60"), 60},
        {"Action", QStringLiteral("3"), 3},
        {"Action", QStringLiteral("9"), std::nullopt},
        {"COM Port", QStringLiteral("3"), 3},
        {"COM Port", QStringLiteral("256"), std::nullopt},
        {"Delay Action", QStringLiteral("0"), false},
        {"Delay Action", QStringLiteral("1"), true},
        {"Delay Action", QStringLiteral("7"), true},
        {"Delay Action", QStringLiteral("yes"), std::nullopt},
        {"SMTP Host", QStringLiteral("mail.example"), QStringLiteral("mail.example")},
        {"SMTP Host", QStringList{QStringLiteral("a"), QStringLiteral("b")}, QStringLiteral("a,b")},
        {"SMTP Password", QStringLiteral("plain old"), QStringLiteral("plain old")},
        {"SMTP Password", sealed, QStringLiteral("pa55")},
        // Bytes that the key does not open give nothing: the stored value must not be taken for
        // an empty password.
        {"SMTP Password", QByteArray("\x01garbage"), std::nullopt},
        {"SMTP Password", QStringList{QStringLiteral("a"), QStringLiteral("b")},
         QStringLiteral("a,b")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " = " + c.stored.toString().toStdString());
        EXPECT_EQ(ValueFromStored(row(c.name), c.stored, protection), c.expected);
    }
}

TEST(SettingsTable, EveryValueIsStoredInAFormThatReadsBack) {
    SimDataProtection protection;
    for (const int kind : {0, 1}) {
        for (const auto& [name, value] : SampleSettingValues(kind)) {
            SCOPED_TRACE(name);
            const std::optional<QVariant> stored = StoredFromValue(row(name), value, protection);
            ASSERT_TRUE(stored.has_value());
            // The file holds text (or bytes); read the stored form as the file gives it back.
            const QVariant fromFile =
                stored->typeId() == QMetaType::QByteArray ? *stored : QVariant(stored->toString());
            EXPECT_EQ(ValueFromStored(row(name), fromFile, protection), value);
        }
    }
    protection.failing = true;
    EXPECT_FALSE(StoredFromValue(row("HTTP Password"), QStringLiteral("x"), protection));
}

TEST(SettingsTable, TheAutostartEntryIsWrittenUnlessItAlreadyStartsThisCopy) {
    const QString program = QStringLiteral("/opt/Zorvanta 2/zorvanta");
    const QString quoted = QStringLiteral("\"/opt/Zorvanta 2/zorvanta\"");
    ASSERT_EQ(QuotedProgramPath(program), quoted);
    using Contents = zorvanta::platform::AutostartEntry::Contents;
    struct Case {
        bool ticked;
        std::optional<Contents> entry;
        AutoRunStep expected;
    };
    const auto on = [](const QString& command) {
        return Contents{command, true};
    };
    const auto off = [](const QString& command) {
        return Contents{command, false};
    };
    const std::vector<Case> cases = {
        {true, std::nullopt, AutoRunStep::Write},
        {true, on(quoted), AutoRunStep::Leave},
        {true, on(quoted + QStringLiteral(" --minimized")), AutoRunStep::Leave},
        {true, on(QStringLiteral("nice ") + quoted), AutoRunStep::Leave},
        {true, on(QStringLiteral("\"/usr/bin/zorvanta\"")), AutoRunStep::Write},
        // Unquoted, the blank ends the program's name.
        {true, on(program), AutoRunStep::Write},
        {true, on(QString()), AutoRunStep::Write},
        // Switched off by the user: ticking AutoRun switches it on again.
        {true, off(quoted), AutoRunStep::Write},
        {false, on(quoted), AutoRunStep::Remove},
        {false, on(QStringLiteral("\"/usr/bin/zorvanta\"")), AutoRunStep::Remove},
        {false, std::nullopt, AutoRunStep::Leave},
        // This program's entry switched off stays as the user left it; another's goes.
        {false, off(quoted), AutoRunStep::Leave},
        {false, off(QStringLiteral("\"/usr/bin/zorvanta\"")), AutoRunStep::Remove},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry.has_value()
                         ? c.entry->command.toStdString() + (c.entry->enabled ? "" : " (off)")
                         : std::string("(none)"));
        SCOPED_TRACE(c.ticked ? "ticked" : "unticked");
        EXPECT_EQ(AutoRunSaveStep(c.ticked, c.entry, program), c.expected);
        if (c.ticked) {
            // AutoRun is shown ticked exactly when a save would leave the entry.
            EXPECT_EQ(AutoRunTicked(c.entry, program), c.expected == AutoRunStep::Leave);
        }
    }
    // Characters that an autostart command line would take as its own are escaped.
    EXPECT_EQ(QuotedProgramPath(QStringLiteral("/home/a\"b/$x\\y/100%")),
              QStringLiteral("\"/home/a\\\"b/\\$x\\\\y/100%%\""));
}

// The command lines that start a program installed in a folder on the PATH, as a copy of the
// menu entry, a hand-made entry or an older version name it.
TEST(SettingsTable, AnEntryStartsThisProgramByQuotedPathFullPathOrNameOnThePath) {
    QTemporaryDir folder;
    const QString bin = folder.filePath(QStringLiteral("bin"));
    const QString otherBin = folder.filePath(QStringLiteral("other"));
    const QString program = bin + QStringLiteral("/zorvanta");
    for (const QString& copy : {program, otherBin + QStringLiteral("/zorvanta")}) {
        QDir().mkpath(QFileInfo(copy).absolutePath());
        QFile file(copy);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    ASSERT_TRUE(QFile::link(program, folder.filePath(QStringLiteral("link"))));
    const QByteArray oldPath = qgetenv("PATH");
    struct Case {
        QString command;
        QString path;
        bool startsProgram;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("zorvanta"), bin, true},
        {QStringLiteral("zorvanta --minimized"), bin, true},
        {QStringLiteral("  zorvanta"), otherBin + u':' + bin, false},
        {QStringLiteral("zorvanta"), QStringLiteral("/nonexistent"), false},
        {QStringLiteral("zorvanta2"), bin, false},
        {program, QString(), true},
        {program + QStringLiteral(" --minimized"), QString(), true},
        {u'"' + program + u'"', QString(), true},
        {QStringLiteral("\"") + bin + QStringLiteral("/zor\\vanta\" -x"), QString(), true},
        {folder.filePath(QStringLiteral("link")), QString(), true},
        {bin + QStringLiteral("/../bin/zorvanta"), QString(), true},
        {otherBin + QStringLiteral("/zorvanta"), bin, false},
        {u'"' + program, QString(), false},
        {QStringLiteral("env ") + program, bin, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.toStdString() + " with PATH " + c.path.toStdString());
        qputenv("PATH", QFile::encodeName(c.path));
        EXPECT_EQ(AutoRunEntryStartsProgram(c.command, program), c.startsProgram);
    }
    qputenv("PATH", oldPath);
}

TEST_F(SettingsFileTest, AFullSaveReadsBackWhole) {
    const StoreConditions everything{true, true, true};
    const SettingValues saved = SampleSettingValues(1);
    const SaveOutcome outcome = store.Write(saved, everything);
    ASSERT_TRUE(outcome.written);
    EXPECT_TRUE(outcome.unprotectedPasswords.empty());

    SettingValues loaded = read(ReadWhen::StartUp, everything);
    loaded.merge(read(ReadWhen::ComValues, everything));
    for (const std::string_view threshold : {"Min Voltage", "Full Voltage", "Empty Voltage"}) {
        loaded[threshold] = store.StoredInteger(threshold).value_or(-1);
    }
    EXPECT_EQ(loaded, saved);
    // The passwords are in the file as bytes that are not the password.
    for (const std::string_view password : {"SMTP Password", "HTTP Password"}) {
        const QVariant stored = rawValue(password);
        EXPECT_EQ(stored.typeId(), QMetaType::QByteArray);
        EXPECT_FALSE(stored.toByteArray().contains("secret"));
        EXPECT_FALSE(fileContent().contains("secret"));
    }
}

TEST_F(SettingsFileTest, WithoutALinkOnlyTheAlwaysValuesAndTheUsersChangesAreWritten) {
    ASSERT_TRUE(store.Write(SampleSettingValues(0), {true, true, false}).written);
    // The user changed the delay and the action in the window; the rest are what was loaded.
    const std::set<std::string_view> changed{"Delay", "Action"};
    ASSERT_TRUE(store.Write(SampleSettingValues(1), {false, false, false}, changed).written);
    for (const SettingRow& setting : SettingsTable()) {
        SCOPED_TRACE(setting.name);
        if (setting.oldPlatformOnly) {
            continue;
        }
        const QVariant stored = rawValue(setting.name);
        const int sample = setting.saveWhen == SaveWhen::Always || changed.contains(setting.name);
        EXPECT_EQ(ValueFromStored(setting, stored, protection),
                  SampleSettingValues(sample).at(setting.name));
    }
    // A USB link is a UPS link but not the serial one: the serial port's values stay.
    ASSERT_TRUE(store.Write(SampleSettingValues(1), {true, false, false}).written);
    EXPECT_EQ(store.StoredInteger("Delay"), 10800);
    EXPECT_EQ(rawValue("COM DTR").toString(), QStringLiteral("0"));
    EXPECT_EQ(store.StoredInteger("COM Port"),
              std::get<int>(SampleSettingValues(0).at("COM Port")));
}

TEST_F(SettingsFileTest, NoProgramMeansNoStoredProgramName) {
    SettingValues values = SampleSettingValues(0);
    ASSERT_TRUE(store.Write(values, {true, false, false}).written);
    ASSERT_TRUE(rawValue("External Program Name").isValid());
    values["External Program Name"] = QString();
    ASSERT_TRUE(store.Write(values, {true, false, false}).written);
    EXPECT_FALSE(rawValue("External Program Name").isValid());
}

TEST_F(SettingsFileTest, TheForceValuesExistOnlyOnTheOldPlatforms) {
    writeFile("[General]\nForce%20Shutdown=1\nForce%20Suspend=1\nUnknown=kept\n");
    // A modern platform neither reads them nor writes them, and leaves them in the file.
    EXPECT_FALSE(read(ReadWhen::StartUp, {}).contains("Force Shutdown"));
    ASSERT_TRUE(store.Write(SampleSettingValues(0), {true, false, false}).written);
    EXPECT_EQ(rawValue("Force Shutdown").toString(), QStringLiteral("1"));
    EXPECT_EQ(rawValue("Unknown").toString(), QStringLiteral("kept"));
    // An old one does both.
    const StoreConditions old{true, false, true};
    EXPECT_EQ(read(ReadWhen::StartUp, old).at("Force Suspend"), SettingValue(true));
    ASSERT_TRUE(store.Write(SampleSettingValues(0), old).written);
    EXPECT_EQ(rawValue("Force Shutdown").toString(), QStringLiteral("0"));
}

TEST_F(SettingsFileTest, TheComPortPathsComeFromThePortsGroup) {
    writeFile("[General]\nCOM%20Port=3\n[Ports]\nCOM3=/dev/pts/7\nCOM12=/dev/ttyX\nLPT1=/x\n");
    EXPECT_EQ(store.ComPortPaths(), (std::map<int, QString>{{3, QStringLiteral("/dev/pts/7")},
                                                            {12, QStringLiteral("/dev/ttyX")}}));
    // A save keeps them.
    ASSERT_TRUE(store.Write(SampleSettingValues(0), {true, true, false}).written);
    EXPECT_EQ(store.ComPortPaths().at(3), QStringLiteral("/dev/pts/7"));
}

TEST_F(SettingsFileTest, DamagedFilesGiveWhatCanBeRead) {
    // A save cut off in the middle of a line, bytes that are no text, and a word where a
    // number belongs: every line that can be read is taken, the rest keep their defaults.
    ASSERT_TRUE(store.Write(SampleSettingValues(1), {true, true, false}).written);
    const QByteArray whole = fileContent();
    // The cut falls inside the name "SMTP Delay"; the names after it are lost.
    const qsizetype cut = whole.indexOf("SMTP%20Delay=") + 7;
    struct Case {
        const char* what;
        QByteArray content;
    };
    const std::vector<Case> cases = {
        {"truncated", whole.left(cut)},
        {"garbage", QByteArray("\x00\xff\xfe[[[\x01=\x02\n", 11) + whole.left(cut) +
                        QByteArray("\n\xc3\x28\x80 = ]]\n", 11)},
        {"word for a number", whole.left(cut) + "\nDelay=ten minutes\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(c.content);
        const SettingValues loaded = read(ReadWhen::StartUp);
        EXPECT_EQ(loaded.at("SMTP Auth"), SettingValue(true));
        EXPECT_EQ(loaded.at("LAN Delay"), SettingValue(180));
        EXPECT_EQ(loaded.at("HTTP Password"), SampleSettingValues(1).at("HTTP Password"));
        EXPECT_FALSE(loaded.contains("SMTP Delay"));
        EXPECT_FALSE(loaded.contains("SMTP Warnings"));
        EXPECT_EQ(loaded.contains("Delay"), !c.content.contains("Delay=ten"));
        // And the next save writes a whole file again.
        ASSERT_TRUE(store.Write(SampleSettingValues(0), {true, true, false}).written);
        EXPECT_EQ(read(ReadWhen::StartUp).at("SMTP Delay"), SettingValue(5));
    }
}

TEST_F(SettingsFileTest, HandWrittenPlainPasswordsLoadAsWritten) {
    // Unquoted commas make a list for QSettings, which also drops the blanks around them.
    writeFile("[General]\nSMTP%20Password=a,b\nHTTP%20Password= a, b ,c\n"
              "NUT Password=\"quoted, kept\"\n[Ports]\nSMTP%20Password=x,y\n");
    const SettingValues loaded = read(ReadWhen::StartUp);
    EXPECT_EQ(loaded.at("SMTP Password"), SettingValue(QStringLiteral("a,b")));
    EXPECT_EQ(loaded.at("HTTP Password"), SettingValue(QStringLiteral("a, b ,c")));
    EXPECT_EQ(loaded.at("NUT Password"), SettingValue(QStringLiteral("quoted, kept")));
}

TEST_F(SettingsFileTest, APasswordTheKeyDoesNotOpenIsMarkedAndKeptByASaveWithoutIt) {
    SettingValues values = SampleSettingValues(0);
    ASSERT_TRUE(store.Write(values, {}).written);
    SimDataProtection lostKey;
    lostKey.failing = true;
    for (const LoadedSetting& loaded :
         SettingsStore(filePath(), lostKey).Read(ReadWhen::StartUp, {})) {
        SCOPED_TRACE(loaded.row->name);
        EXPECT_EQ(loaded.undecryptable, loaded.row->type == SettingType::Password);
        if (loaded.undecryptable) {
            EXPECT_FALSE(loaded.value.has_value());
        }
    }
    // A plain password is no protected one.
    writeFile("[General]\nSMTP%20Password=plain\n");
    for (const LoadedSetting& loaded :
         SettingsStore(filePath(), lostKey).Read(ReadWhen::StartUp, {})) {
        EXPECT_FALSE(loaded.undecryptable) << loaded.row->name;
    }

    ASSERT_TRUE(store.Write(values, {}).written);
    const QVariant sealed = rawValue("SMTP Password");
    values.erase("SMTP Password");
    values["SMTP Host"] = QStringLiteral("other.example");
    ASSERT_TRUE(store.Write(values, {}).written);
    EXPECT_EQ(rawValue("SMTP Password"), sealed) << "a save without the value keeps it";
    EXPECT_EQ(rawValue("SMTP Host").toString(), QStringLiteral("other.example"));
}

// The mode of a file or folder, without the type bits.
mode_t modeOf(const QString& path) {
    struct stat status {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    return status.st_mode & 07777;
}

TEST_F(SettingsFileTest, EverySaveLeavesTheFileTheOwnersOnlyWhateverTheUmask) {
    const QString nested = folder.filePath(QStringLiteral("config/Tallorick/Zorvanta.conf"));
    SettingsStore fresh(nested, protection);
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
        SCOPED_TRACE(mask);
        QDir(folder.filePath(QStringLiteral("config"))).removeRecursively();
        const mode_t before = ::umask(mask);
        const bool written = fresh.Write(SampleSettingValues(0), {}).written;
        ::umask(before);
        ASSERT_TRUE(written);
        EXPECT_EQ(modeOf(nested), 0600u);
        EXPECT_EQ(modeOf(QFileInfo(nested).absolutePath()), 0700u);
        EXPECT_EQ(modeOf(folder.filePath(QStringLiteral("config"))), 0700u);
    }
    // The file holds logins and passwords: one that others may read is made the owner's again,
    // and the save says so once.
    for (const mode_t loose : {mode_t{0644}, mode_t{0640}, mode_t{0606}}) {
        SCOPED_TRACE(loose);
        ASSERT_EQ(::chmod(QFile::encodeName(nested).constData(), loose), 0);
        const SaveOutcome outcome = fresh.Write(SampleSettingValues(1), {});
        ASSERT_TRUE(outcome.written);
        EXPECT_TRUE(outcome.madePrivate);
        EXPECT_EQ(modeOf(nested), 0600u);
        EXPECT_FALSE(fresh.Write(SampleSettingValues(1), {}).madePrivate);
    }
    EXPECT_EQ(SettingsStore(nested, protection).StoredInteger("SMTP Delay"), 180);
}

TEST_F(SettingsFileTest, AFolderThatCannotBeWrittenKeepsTheOldFile) {
    ASSERT_TRUE(store.Write(SampleSettingValues(0), {true, true, false}).written);
    const QByteArray before = fileContent();
    const QByteArray tallorick = QFile::encodeName(folder.filePath(QStringLiteral("Tallorick")));
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(filePath()).constData(), 0644), 0);
    ASSERT_EQ(::chmod(tallorick.constData(), 0555), 0);
    zorvanta::testing::AsOrdinaryUser([&] {
        const SettingValues loaded = read(ReadWhen::StartUp);
        EXPECT_EQ(loaded.at("Delay"), SettingValue(10));
        EXPECT_FALSE(store.Write(SampleSettingValues(1), {true, true, false}).written);
    });
    ::chmod(tallorick.constData(), 0755);
    EXPECT_EQ(fileContent(), before);
}

// When the settings file was last replaced, to the nanosecond; zero when there is none.
std::int64_t changeTimeOf(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        return 0;
    }
    return std::int64_t{status.st_mtim.tv_sec} * 1'000'000'000 + status.st_mtim.tv_nsec;
}

TEST_F(SettingsFileTest, AKillInTheMiddleOfASaveLeavesAWholeFile) {
    std::mt19937 random(20261215);
    std::uniform_int_distribution<int> pause(0, 15);
    std::string program = ZORVANTA_SETTINGS_SAVE_LOOP;
    std::string file = filePath().toStdString();
    char* argv[] = {program.data(), file.data(), nullptr};
    std::int64_t lastSave = 0;
    for (int round = 0; round < 12; ++round) {
        pid_t child = 0;
        ASSERT_EQ(::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ), 0);
        // Once this copy has saved at least once, kill it somewhere in a later save. A kill
        // while the lock file of a save was being written leaves a lock that Qt takes as stale
        // only after 30 s: the first save of the next copy may wait that long.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        // (The first save makes the file empty with its mode before it writes the file.)
        while ((changeTimeOf(filePath()) == lastSave || QFileInfo(filePath()).size() == 0) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the save loop stopped by itself";
        ASSERT_NE(changeTimeOf(filePath()), lastSave) << "no save within the time limit";
        lastSave = changeTimeOf(filePath());

        // Whichever set was saved last, the file holds all of it and nothing of the other.
        const std::vector<LoadedSetting> loaded = store.Read(ReadWhen::StartUp, {true, true, true});
        const int kind = *loaded.front().value == SettingValue(1) ? 0 : 1;
        for (const LoadedSetting& setting : loaded) {
            ASSERT_TRUE(setting.value.has_value()) << setting.row->name;
            EXPECT_EQ(*setting.value, SampleSettingValues(kind).at(setting.row->name))
                << setting.row->name;
        }
    }
}

} // namespace
