// The settings as a user meets them: the window's controls are loaded from the settings file
// at start and saved back, passwords are kept protected, AutoRun mirrors the autostart entry,
// and a folder that cannot be written costs one log line. Every test has its own empty user
// folders (gui_test_main.cpp).
#include "Application.h"
#include "AutostartEntry.h"
#include "DataProtection.h"
#include "Dialogs.h"
#include "Fakes.h"
#include "FormFixture.h"
#include "InstanceLock.h"
#include "LoopbackClient.h"
#include "MainForm.h"
#include "OrdinaryUser.h"
#include "SettingsBinder.h"
#include "SettingsStore.h"
#include "ThresholdsBinder.h"
#include "UpDown.h"
#include "sim/SimPowerManagement.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zorvanta;
using settings::SettingRow;
using settings::SettingType;
using settings::SettingValue;

namespace {

using zorvanta::testing::waitUntil;

// The record most tests use. With it the stored "Force Shutdown" value is not applied to its box.
platform::OSVersionInfo linuxRecord() {
    platform::OSVersionInfo info;
    info.Platform = platform::OsPlatform::Linux;
    info.MajorVersion = 6;
    return info;
}

// Version 5.1 counts as an old platform, where the "Force" settings are loaded and saved as well.
platform::OSVersionInfo windowsXpRecord() {
    platform::OSVersionInfo info;
    info.Platform = platform::OsPlatform::Win32Nt;
    info.MajorVersion = 5;
    info.MinorVersion = 1;
    return info;
}

// The length is passed along because a string_view need not end in a null character.
QString nameOf(std::string_view name) {
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

// Returns void because ASSERT_TRUE can leave only a void function. A failure there ends this
// helper and marks the test as failed, but the calling test goes on.
void writeFile(const QString& path, const QByteArray& content) {
    // The user folders start out empty, so the file's folder may not exist yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// A file that cannot be opened reads as empty. A test that needs real content has to check for
// that itself.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A TCP port on the loopback that nothing listens on.
QString freePort() {
    // Returned as text because the port settings are held in line edits.
    return QString::number(zorvanta::testing::FreeLoopbackPort());
}

// What a control of the window or a serial link variable holds, read the way a user sees it.
SettingValue held(const SettingRow& row, app::TMainForm& form, links::SerialLinkSettings& serial) {
    // The lookup goes from special to general: first the two types without a single control of
    // their own, then the serial variables by name, then the window's controls by object name.
    // hold() follows the same order, and a new kind of holder needs a branch in both.
    const QString holder = nameOf(row.holder);
    if (row.type == SettingType::ActionCode) {
        // Codes 1 to 4 belong to indexes 0 to 3 of the button list, so code 3 is the button at
        // index 2.
        for (int code = 1; code <= 4; ++code) {
            if (form.findChild<QRadioButton*>(nameOf(settings::kActionRadioButtons.at(
                                                  static_cast<std::size_t>(code - 1))))
                    ->isChecked()) {
                return code;
            }
        }
        // No button is checked. 0 is not an action code, so a comparison with a real choice fails.
        return 0;
    }
    // Asked from the form because the caption on ExL may be shortened.
    if (row.type == SettingType::ProgramPath) {
        return form.ExternalProgramName();
    }
    if (holder == QStringLiteral("ComPortNumber")) {
        // Widened to int so that the variant holds its int alternative; variants with different
        // alternatives never compare equal.
        return int{serial.ComPortNumber};
    }
    if (holder == QStringLiteral("ComDTR")) {
        return serial.ComDTR;
    }
    if (holder == QStringLiteral("ComRTS")) {
        return serial.ComRTS;
    }
    if (holder == QStringLiteral("ComMaxAttempts")) {
        return int{serial.ComMaxAttempts};
    }
    // findChild returns null when no child has both this type and this name, which lets the
    // lookups follow one another.
    if (auto* box = form.findChild<QCheckBox*>(holder)) {
        return box->isChecked();
    }
    if (auto* upDown = form.findChild<app::UpDown*>(holder)) {
        return upDown->position();
    }
    if (auto* list = form.findChild<QComboBox*>(holder)) {
        // Lists are stored counting from 1: the first entry, index 0, is 1, and a list without a
        // choice, index -1, gives 0.
        return list->currentIndex() + 1;
    }
    auto* edit = form.findChild<QLineEdit*>(holder);
    // EXPECT and not ASSERT, because this function returns a value. The row's name is reported and
    // an empty text stands in for the missing control.
    EXPECT_NE(edit, nullptr) << row.name;
    return edit != nullptr ? edit->text() : QString();
}

// Puts a value into a control as the user would (ticking, typing, choosing).
void hold(const SettingRow& row, const SettingValue& value, app::TMainForm& form,
          links::SerialLinkSettings& serial) {
    const QString holder = nameOf(row.holder);
    if (row.type == SettingType::ActionCode) {
        // The inverse of held(): code 3 ticks the button at index 2. A code outside the list makes
        // at() throw.
        form.findChild<QRadioButton*>(nameOf(settings::kActionRadioButtons.at(
                                          static_cast<std::size_t>(std::get<int>(value) - 1))))
            ->setChecked(true);
    } else if (row.type == SettingType::ProgramPath) {
        form.SetExternalProgramName(std::get<QString>(value));
    } else if (holder == QStringLiteral("ComPortNumber")) {
        serial.ComPortNumber = static_cast<std::uint8_t>(std::get<int>(value));
    } else if (holder == QStringLiteral("ComDTR")) {
        serial.ComDTR = std::get<bool>(value);
    } else if (holder == QStringLiteral("ComRTS")) {
        serial.ComRTS = std::get<bool>(value);
    } else if (holder == QStringLiteral("ComMaxAttempts")) {
        serial.ComMaxAttempts = std::get<int>(value);
    } else if (auto* box = form.findChild<QCheckBox*>(holder)) {
        box->setChecked(std::get<bool>(value));
    } else if (auto* upDown = form.findChild<app::UpDown*>(holder)) {
        upDown->setPosition(std::get<int>(value));
    } else if (auto* list = form.findChild<QComboBox*>(holder)) {
        // Stored values count from 1, so value 1 selects index 0.
        list->setCurrentIndex(std::get<int>(value) - 1);
    } else {
        form.findChild<QLineEdit*>(holder)->setText(std::get<QString>(value));
    }
}

// A value other than the default for every row, and one a user could choose.
SettingValue otherThanDefault(const SettingRow& row) {
    // Rows that need a particular kind of value are settled by name before the general rule for
    // their type applies.
    const std::string_view name = row.name;
    if (name == "HTTP Port" || name == "NUT Port") {
        // The Boolean rows are flipped too, which can switch a server on, so the port has to be
        // one it can really open.
        return freePort();
    }
    if (name == "NUT Listen") {
        return QStringLiteral("127.0.0.2");
    }
    if (name == "COM Port") {
        return 3;
    }
    switch (row.type) {
    case SettingType::Boolean:
        return !std::get<bool>(row.defaultValue);
    case SettingType::Integer:
        // A row with a range gets its minimum, or its maximum when the default already is the
        // minimum. With a range of 5 to 180, a default of 20 gives 5 and a default of 5 gives 180.
        if (const auto* number = std::get_if<int>(&row.defaultValue);
            number != nullptr && row.minimum != settings::kNoMinimum) {
            return *number == row.minimum ? row.maximum : row.minimum;
        }
        // Battery thresholds are in tenths of a volt, so 150 is 15.0 V. It has to lie inside the
        // 12 V scale that the restart test applies, or the stored value would be refused there.
        return std::holds_alternative<settings::ComputedDefault>(row.defaultValue) ? 150 : 7;
    case SettingType::ActionCode:
        return 3;
    case SettingType::ProgramPath:
        // The spaces show that the path is stored and read back whole. With 28 characters it is
        // also too long for the caption.
        return QStringLiteral("/opt/ups tools/on battery.sh");
    case SettingType::Password:
        // The row's own name is part of the value, so two password fields that were mixed up would
        // be noticed.
        return QStringLiteral("pw of %1").arg(nameOf(name));
    case SettingType::Text:
        break;
    }
    return QStringLiteral("%1 text").arg(nameOf(name));
}

// The whole program in this process, with the real settings file, key and autostart entry.
class SettingsProgramTest : public ::testing::Test {
protected:
    SettingsProgramTest() {
        // Installed before a program exists, so a modal dialog is noted by its title and cancelled
        // and does not block the test.
        app::ModalDialogs::setNextDialogAnswer([this](QDialog& dialog) {
            dialogsShown << dialog.windowTitle();
            return int{QDialog::Rejected};
        });
    }
    ~SettingsProgramTest() override {
        // The program goes first, while the dialog handler and dialogsShown still exist, since
        // closing may use them. The handler holds a pointer to this fixture, so it is then removed
        // before the next test.
        program.reset();
        app::ModalDialogs::reset();
    }

    // Starts the program; its first start of monitoring finds no UPS and is left to run.
    void start(platform::OSVersionInfo os = linuxRecord()) {
        // The new program is built before the assignment drops a previous one. A restart therefore
        // calls exit() first, so that the settings are saved before they are loaded again.
        program = std::make_unique<app::Application>(
            app::CommandLine{},
            app::PlatformServices{clock, sleeper, power, os, QStringLiteral("upshost"), nullptr,
                                  [](int) {
                                      return QString();
                                  }},
            nullptr);
        ASSERT_TRUE(program->FormCreate());
    }
    // Lets the first start of monitoring end: it finds no UPS, and asks for a COM port (the
    // dialog is cancelled) or, with a stored one, fails to open it and forgets it.
    void letTheFirstStartEnd(bool portStored = false) {
        ASSERT_TRUE(waitUntil([&] {
            return !dialogsShown.isEmpty() ||
                   (portStored && program->SerialSettings().ComPortNumber == 0);
        }));
    }
    // The link flags decide what a save writes. The UPS values need a USB or a COM link, and the
    // COM port needs the COM link; without it the stored port is removed. The flags are shared
    // with monitoring, hence the lock.
    void setLinks(bool usb, bool com) {
        const std::lock_guard lock(program->UpsState().DataZRVTMutex);
        program->UpsState().UsbLinkActive = usb;
        program->UpsState().ComLinkActive = com;
    }
    // Closes the window as Exit does; the settings are saved.
    void exit() { program.reset(); }

    app::TMainForm& form() { return program->MainForm(); }
    SettingValue held(const SettingRow& row) {
        // The leading :: is needed because this member hides the free function of the same name.
        return ::held(row, form(), program->SerialSettings());
    }
    static QString settingsFile() { return settings::DefaultSettingsFile(); }
    QVariant stored(std::string_view name) const {
        // An absent key gives an invalid QVariant, which is how a test tells a removed value from
        // an empty one.
        return QSettings(settingsFile(), QSettings::IniFormat).value(nameOf(name));
    }

    zorvanta::testing::SettableClock clock;
    zorvanta::testing::QuickSleeper sleeper;
    platform::SimPowerManagement power;
    // Declared after the clock, sleeper and power management that it is given, and these must
    // outlive it.
    std::unique_ptr<app::Application> program;
    QStringList dialogsShown;
};

TEST_F(SettingsProgramTest, AFirstStartShowsEveryDefaultAndWritesNoAutostartEntry) {
    start();
    for (const SettingRow& row : settings::SettingsTable()) {
        SCOPED_TRACE(row.name);
        // A computed default is only a marker in the table and has no value to compare with.
        if (std::holds_alternative<settings::ComputedDefault>(row.defaultValue)) {
            continue;
        }
        // Turns the table's default into the type that held() returns: text becomes a QString,
        // numbers and flags pass unchanged.
        const SettingValue expected = std::visit(
            [](auto value) -> SettingValue {
                if constexpr (std::is_same_v<decltype(value), std::string_view>) {
                    return nameOf(value);
                } else if constexpr (std::is_same_v<decltype(value), settings::ComputedDefault>) {
                    // Computed rows were skipped above, but the visitor must compile for each
                    // alternative of the variant.
                    return 0;
                } else {
                    return value;
                }
            },
            row.defaultValue);
        EXPECT_EQ(held(row), expected);
    }
    // The default server name is computed from the host name handed over in start().
    EXPECT_EQ(form().LANServerNameE->text(), QStringLiteral("upshost"));
    EXPECT_EQ(form().ExL->text(), QStringLiteral("..."));
    EXPECT_FALSE(form().AutoRunCB->isChecked());
    letTheFirstStartEnd();
    exit();
    // The box was unticked at the save, so no autostart entry was made, while the settings file is
    // written even though nothing was changed.
    EXPECT_FALSE(QFile::exists(platform::DefaultAutostartFile()));
    EXPECT_TRUE(QFile::exists(settingsFile()));
}

TEST_F(SettingsProgramTest, EverySettingSurvivesARestart) {
    // On an old platform, so that the two "Force" values exist too.
    start(windowsXpRecord());
    // The first start has to be over before COM Port is set to 3 below: a start that finds a port
    // it cannot open sets it back to 0.
    letTheFirstStartEnd();
    std::map<std::string_view, SettingValue> chosen;
    for (const SettingRow& row : settings::SettingsTable()) {
        chosen[row.name] = otherThanDefault(row);
        hold(row, chosen[row.name], form(), program->SerialSettings());
        // Shows that the control accepted the value, so a mismatch after the restart points to
        // saving or loading and not to a range limit.
        ASSERT_EQ(held(row), chosen[row.name]) << row.name;
    }
    // With the COM link on, the save includes both the UPS values and the COM port.
    setLinks(false, true);
    exit();

    // The first start is not awaited this time. It would fail to open COM port 3 and forget it
    // before the COM Port row is compared.
    start(windowsXpRecord());
    // The thresholds come at the next detection.
    program->Thresholds().ApplyBatteryScale(12.0L);
    for (const SettingRow& row : settings::SettingsTable()) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(held(row), chosen.at(row.name));
    }
    // The caption holds at most 25 characters of the path, and this one has 28, so the tooltip
    // carries the whole of it.
    EXPECT_EQ(form().ExL->toolTip(), QStringLiteral("/opt/ups tools/on battery.sh"));
    const std::lock_guard lock(program->UpsState().DataZRVTMutex);
    // The default of 3 seconds is not the minimum, so otherThanDefault chose the minimum, 1
    // second, which monitoring holds as 1000 ms.
    EXPECT_EQ(program->UpsState().RefreshIntervalMs, 1000) << "the stored refresh interval";
}

TEST_F(SettingsProgramTest, ARunWithoutALinkKeepsTheUpsSettingsAndForgetsTheComPort) {
    // The INI format of QSettings writes a space in a key name as %20.
    writeFile(settingsFile(), "[General]\nDelay=900\nCOM%20Port=3\nCOM%20DTR=1\n");
    start();
    EXPECT_EQ(program->SerialSettings().ComPortNumber, 3);
    // A port is stored, so this start ends by setting the port number back to 0.
    letTheFirstStartEnd(true);
    form().DelayUD->setPosition(20);
    form().SMTPHostE->setText(QStringLiteral("mail.example"));
    // A USB UPS writes the UPS values but still forgets the serial port.
    setLinks(true, false);
    exit();
    EXPECT_EQ(stored("Delay").toString(), QStringLiteral("20"));
    // The key is gone from the file and not merely set to 0, while the DTR choice beside it stays.
    EXPECT_FALSE(stored("COM Port").isValid());
    EXPECT_EQ(stored("COM DTR").toString(), QStringLiteral("1"));

    start();
    letTheFirstStartEnd();
    form().DelayUD->setPosition(30);
    form().SMTPHostE->setText(QStringLiteral("other.example"));
    // Without a link the new delay of 30 is not written and the file keeps 20. The changed SMTP
    // host is saved, which proves that the save did run.
    setLinks(false, false);
    exit();
    EXPECT_EQ(stored("Delay").toString(), QStringLiteral("20"));
    EXPECT_EQ(stored("SMTP Host").toString(), QStringLiteral("other.example"));
}

TEST_F(SettingsProgramTest, StoredThresholdsAreAppliedAtEachDetection) {
    // Thresholds are stored in tenths of a volt: these are 23.0 V, 15.0 V and 10.0 V.
    writeFile(settingsFile(),
              "[General]\nMin%20Voltage=230\nFull%20Voltage=150\nEmpty%20Voltage=100\n");
    start();
    program->Thresholds().ApplyBatteryScale(12.0L);
    EXPECT_EQ(form().FullBatteryVoltageUD->position(), 150);
    EXPECT_EQ(form().EmptyBatteryVoltageUD->position(), 100);
    // 23.0 V is outside the 12 V scale: the scale's minimum stays.
    EXPECT_EQ(form().MinVoltageE->text(), QStringLiteral("11.0"));
    // The file is read anew at each detection.
    writeFile(settingsFile(), "[General]\nMin%20Voltage=240\n");
    // 24.0 V fits the 24 V scale and is taken. The rewritten file has no full voltage any more, so
    // the scale's own value of 27.1 V, position 271, replaces the earlier 150.
    program->Thresholds().ApplyBatteryScale(24.0L);
    EXPECT_EQ(form().MinVoltageUD->position(), 240);
    EXPECT_EQ(form().FullBatteryVoltageUD->position(), 271);
}

TEST_F(SettingsProgramTest, AutoRunWritesTheQuotedProgramPath) {
    start();
    letTheFirstStartEnd();
    form().AutoRunCB->setChecked(true);
    // The button saves while the program is still running, so the entry can be checked before
    // exit() saves again.
    form().SaveSetSB->click();
    // A separate entry object reads the file from disk, independently of the program's own one.
    const auto entry = platform::createXdgAutostartEntry(platform::DefaultAutostartFile());
    ASSERT_TRUE(entry->read().has_value());
    // The quotes keep a path with spaces together as one word of the command.
    EXPECT_EQ(entry->read()->command, u'"' + QCoreApplication::applicationFilePath() + u'"');
    exit();
    start();
    EXPECT_TRUE(form().AutoRunCB->isChecked());
}

TEST_F(SettingsProgramTest, ARunWithoutTheKeyLeavesTheStoredPasswordForTheKeyToOpenLater) {
    start();
    letTheFirstStartEnd();
    form().SMTPPswE->setText(QStringLiteral("s3cret"));
    exit();
    const QString key = platform::DefaultProtectionKeyFile();
    const QString backup = key + QStringLiteral(".backup");
    // Moved and not deleted, so that the same key can come back later in the test.
    ASSERT_TRUE(QFile::rename(key, backup));

    start();
    EXPECT_EQ(form().SMTPPswE->text(), QString());
    const QStringList log = form().LogM->toPlainText().split(u'\n');
    EXPECT_EQ(log.filter(QStringLiteral("SMTP Password could not be decrypted")).size(), 1)
        << log.join(u'\n').toStdString();
    // The log may name the setting but must not contain the password.
    EXPECT_TRUE(log.filter(QStringLiteral("s3cret")).isEmpty());
    letTheFirstStartEnd();
    // The field is empty at this save, yet the stored password must not be replaced by the empty
    // text.
    exit();

    // Every password was kept as stored, so the save needed no key and made none.
    EXPECT_FALSE(QFile::exists(key));
    // QFile::rename does not overwrite an existing file, so this would fail if a new key had been
    // made in the meantime.
    ASSERT_TRUE(QFile::rename(backup, key));
    start();
    EXPECT_EQ(form().SMTPPswE->text(), QStringLiteral("s3cret"));
}

// The binder on a bare window, with the real settings file, key file and autostart file.
class SettingsBinderTest : public zorvanta::testing::MainFormTest {
protected:
    // The binder works on the form that exists at the time of the call, so a test that renews the
    // form makes a new binder for it.
    std::unique_ptr<app::SettingsBinder> binder(platform::OSVersionInfo os = linuxRecord()) {
        return std::make_unique<app::SettingsBinder>(*form, state, serial, store, *autostart, os,
                                                     [this](const QString& line) { log << line; });
    }
    // A fresh window stands for a restart: what it shows after loading can come only from the
    // files and its defaults.
    void renewForm() { form = std::make_unique<zorvanta::testing::TestMainForm>(clock); }
    static QString settingsFile() { return settings::DefaultSettingsFile(); }
    QVariant stored(std::string_view name) const {
        return QSettings(settingsFile(), QSettings::IniFormat).value(nameOf(name));
    }

    monitoring::SharedUpsState state;
    links::SerialLinkSettings serial;
    // Must be declared before store, which is built with a reference to it.
    std::unique_ptr<platform::DataProtection> protection =
        platform::createKeyFileDataProtection(platform::DefaultProtectionKeyFile());
    // Covers the current autostart file and the older one, so reading and removing take both into
    // account.
    std::unique_ptr<platform::AutostartEntry> autostart = platform::createXdgAutostartEntry(
        platform::DefaultAutostartFile(), {platform::OlderAutostartFile()});
    settings::SettingsStore store{settingsFile(), *protection};
    // Collects the lines of each binder made in a test. Renewing the form does not clear it.
    QStringList log;
};

TEST_F(SettingsBinderTest, LoadingTicksBoxesAsAClickAndMovesUpDownsWithoutOne) {
    writeFile(settingsFile(), "[General]\nHTTP%20Server=1\nHTTP%20Port=8123\nSMTP%20Reports=1\n"
                              "SMTP%20Auth=1\nRefresh%20Interval=7\nDelay=10\n");
    QString portWhenTheServerStarts;
    // Notes the port text at the moment the box is ticked. A server started by that toggle would
    // use this port, so loading has to fill in the port before it ticks the box.
    QObject::connect(form->HTTPCB, &QCheckBox::toggled,
                     [&] { portWhenTheServerStarts = form->HTTPPortE->text(); });
    QSignalSpy reports(form->SMTPReportsCB, &QCheckBox::toggled);
    QSignalSpy authentication(form->SMTPAuthCB, &QCheckBox::toggled);
    QSignalSpy refreshClicks(form->RefreshUD, &app::UpDown::clicked);
    QSignalSpy delayChanges(form->DelayUD, &app::UpDown::changing);

    binder()->LoadSettings();
    EXPECT_EQ(portWhenTheServerStarts, QStringLiteral("8123"));
    EXPECT_EQ(reports.count(), 1);
    EXPECT_EQ(authentication.count(), 0) << "already ticked";
    // No click is reported for a loaded position, so code that reacts to the user's clicks stays
    // quiet. The changing signal does arrive and brings the text beside the up-down up to date.
    EXPECT_EQ(refreshClicks.count(), 0);
    EXPECT_EQ(delayChanges.count(), 1);
    EXPECT_EQ(form->DelayE->text(), QStringLiteral("10"));
    const std::lock_guard lock(state.DataZRVTMutex);
    // 7 seconds become 7000 ms, although no click was reported: loading passes the interval to
    // monitoring itself.
    EXPECT_EQ(state.RefreshIntervalMs, 7000);
}

TEST_F(SettingsBinderTest, StoredChoicesTakeTheirControls) {
    // One stored line, the platform it is loaded on, and a check on the window afterwards.
    struct Case {
        QByteArray content;
        platform::OSVersionInfo os;
        std::function<bool(app::TMainForm&)> check;
    };
    const QString longPath = QStringLiteral("/home/user/scripts/on-battery.sh");
    const std::vector<Case> cases = {
        {"Action=3", linuxRecord(),
         [](auto& f) {
             return f.HibernateRB->isChecked();
         }},
        {"Action=2", linuxRecord(),
         [](auto& f) {
             return f.SleepRB->isChecked();
         }},
        {"Action=4", linuxRecord(),
         [](auto& f) {
             return f.NothingRB->isChecked();
         }},
        {"Action=9", linuxRecord(),
         [](auto& f) {
             // 9 lies outside the codes 1 to 4, so the choice falls back to the default, as it
             // does for text that is no number.
             return f.ShutdownRB->isChecked();
         }},
        {"Action=abc", linuxRecord(),
         [](auto& f) {
             return f.ShutdownRB->isChecked();
         }},
        {"Delay=10", linuxRecord(),
         [](auto& f) {
             return f.DelayUD->position() == 10;
         }},
        {"Delay=five", linuxRecord(),
         [](auto& f) {
             return f.DelayUD->position() == 600;
         }},
        {"Refresh%20Interval=0", linuxRecord(),
         [](auto& f) {
             // 0 is below the range. The default of 3 is used, not the nearest permitted value of
             // 1.
             return f.RefreshUD->position() == 3;
         }},
        // A caption shows paths below 25 characters whole, longer ones cut with "...".
        {"External%20Program%20Name=/opt/ups/on-battery-1.sh", linuxRecord(),
         [](auto& f) {
             return f.ExL->text() == QStringLiteral("/opt/ups/on-battery-1.sh") &&
                    f.ExternalProgramName() == QStringLiteral("/opt/ups/on-battery-1.sh");
         }},
        {"External%20Program%20Name=/opt/ups/on-battery-12.sh", linuxRecord(),
         [](auto& f) {
             // This path has exactly 25 characters, one more than the case before, and that is
             // where the dots begin.
             return f.ExL->text() == QStringLiteral("/opt/ups/on-battery-12.sh...");
         }},
        {"External%20Program%20Name=" + longPath.toUtf8(), linuxRecord(),
         [&](auto& f) {
             // The caption is the first 25 characters followed by the dots; the tooltip keeps the
             // full path.
             return f.ExL->text() == QStringLiteral("/home/user/scripts/on-bat...") &&
                    f.ExL->toolTip() == longPath;
         }},
        {"Force%20Shutdown=1", linuxRecord(),
         [](auto& f) {
             return !f.ForceShutdownCB->isChecked();
         }},
        {"Force%20Shutdown=1", windowsXpRecord(),
         [](auto& f) {
             return f.ForceShutdownCB->isChecked();
         }},
    };
    for (const Case& c : cases) {
        // Two cases have the same content and differ only in the platform, so the trace names that
        // too.
        SCOPED_TRACE(c.content.toStdString() + (c.os.IsModernPlatform() ? "" : " (old platform)"));
        // Without a fresh window the choice of the previous case would remain, and a case that
        // expects a default could not be judged.
        renewForm();
        writeFile(settingsFile(), "[General]\n" + c.content + "\n");
        binder(c.os)->LoadSettings();
        EXPECT_TRUE(c.check(*form));
    }
}

TEST_F(SettingsBinderTest, PasswordsAreKeptProtectedAndAPlainOneIsProtectedAtTheNextSave) {
    // A plain password left by an earlier version, and bytes that are no password of ours.
    writeFile(settingsFile(), "[General]\nSMTP%20Password=old plain\n"
                              "HTTP%20Password=@ByteArray(\\x1\\x2\\x3garbage)\n");
    auto settings = binder();
    settings->LoadSettings();
    EXPECT_EQ(form->SMTPPswE->text(), QStringLiteral("old plain"));
    EXPECT_EQ(form->HTTPPasswordE->text(), QString());
    EXPECT_EQ(log, QStringList{QStringLiteral("The stored HTTP Password could not be decrypted; "
                                              "it is kept until a new one is typed.")});
    form->HTTPPasswordE->setText(QStringLiteral("n3w pass"));
    // This save seals both passwords: the plain one that was loaded and the new one that replaces
    // the unreadable one.
    settings->SaveSettings();

    const QByteArray file = readFile(settingsFile());
    EXPECT_FALSE(file.contains("old plain"));
    EXPECT_FALSE(file.contains("n3w"));
    // The stored value is now bytes, so the plain string has been replaced by a sealed one.
    EXPECT_EQ(stored("SMTP Password").typeId(), QMetaType::QByteArray);
    EXPECT_EQ(log.size(), 1) << log.join(u'\n').toStdString();
    const QString key = platform::DefaultProtectionKeyFile();
    struct stat keyStatus {};
    struct stat folderStatus {};
    ASSERT_EQ(::stat(QFile::encodeName(key).constData(), &keyStatus), 0);
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(key).absolutePath()).constData(), &folderStatus),
              0);
    // The mask removes the file type bits. What remains is read and write for the owner alone on
    // the key, and owner access alone on its folder.
    EXPECT_EQ(keyStatus.st_mode & 0777, 0600u);
    EXPECT_EQ(folderStatus.st_mode & 0777, 0700u);

    renewForm();
    binder()->LoadSettings();
    EXPECT_EQ(form->SMTPPswE->text(), QStringLiteral("old plain"));
    EXPECT_EQ(form->HTTPPasswordE->text(), QStringLiteral("n3w pass"));

    // Without the key the fields are empty, and nothing breaks.
    ASSERT_TRUE(QFile::remove(key));
    renewForm();
    binder()->LoadSettings();
    EXPECT_EQ(form->SMTPPswE->text(), QString());
    EXPECT_EQ(form->HTTPPasswordE->text(), QString());
}

TEST_F(SettingsBinderTest, APasswordTheKeyDoesNotOpenIsKeptUntilTheUserTypesOne) {
    form->SMTPPswE->setText(QStringLiteral("s3cret"));
    form->HTTPPasswordE->setText(QStringLiteral("h77p"));
    binder()->SaveSettings();
    const QString key = platform::DefaultProtectionKeyFile();
    const QString savedKey = key + QStringLiteral(".saved");
    ASSERT_TRUE(QFile::rename(key, savedKey));
    // The sealed bytes as stored, to show later that a save without the key leaves them exactly as
    // they are.
    const QByteArray sealedHttp = stored("HTTP Password").toByteArray();

    renewForm();
    auto settings = binder();
    // The save above sealed the three passwords that were left empty as well, so five stored
    // values cannot be opened now, not just the two that were set.
    settings->LoadSettings();
    // One line per password, naming it and nothing of it.
    EXPECT_EQ(log.size(), 5) << log.join(u'\n').toStdString();
    for (const char* name :
         {"SMTP Password", "HTTP Password", "NUT Password", "Remote UPS Password", "Push Token"}) {
        EXPECT_EQ(log.filter(QLatin1String(name)).size(), 1) << name;
    }
    EXPECT_TRUE(log.filter(QStringLiteral("s3cret")).isEmpty());
    // The user types a new SMTP password and, in the NUT field, types and deletes again: both
    // are their choice. The HTTP field is left alone.
    form->SMTPPswE->setText(QString());
    QTest::keyClicks(form->SMTPPswE, QStringLiteral("n3w"));
    QTest::keyClicks(form->NUTPasswordE, QStringLiteral("x"));
    // The field ends up empty, just as it was loaded. Only the editing in between distinguishes
    // this choice from a field that was left alone.
    QTest::keyClick(form->NUTPasswordE, Qt::Key_Backspace);
    // The original key is away, so this save makes a new one to seal what the user typed.
    settings->SaveSettings();
    EXPECT_EQ(stored("HTTP Password").toByteArray(), sealedHttp);
    // A save made later in the same run still keeps it.
    settings->SaveSettings();
    EXPECT_EQ(stored("HTTP Password").toByteArray(), sealedHttp);

    // The lost key comes back from a backup: the password left alone is there again.
    ASSERT_TRUE(QFile::remove(key));
    ASSERT_TRUE(QFile::rename(savedKey, key));
    renewForm();
    // Drops the lines of the earlier load, so the count at the end covers this load alone.
    log.clear();
    binder()->LoadSettings();
    EXPECT_EQ(form->HTTPPasswordE->text(), QStringLiteral("h77p"));
    EXPECT_EQ(form->NUTPasswordE->text(), QString());
    // The password typed while the key was lost was sealed with the new key that the save
    // made; the restored key does not open it, and says so.
    EXPECT_EQ(form->SMTPPswE->text(), QString());
    EXPECT_EQ(log.filter(QStringLiteral("SMTP Password")).size(), 1);
}

// Autostart files as the program, a desktop's startup tool (a copy of the menu entry, which
// names the program by its bare name), the user and older versions leave them.
TEST_F(SettingsBinderTest, AutoRunFollowsTheAutostartEntry) {
    const QString program = QCoreApplication::applicationFilePath();
    const QByteArray quoted = u'"' + QFile::encodeName(program) + u'"';
    const QByteArray ours = "[Desktop Entry]\nType=Application\nExec=" + quoted + "\n";
    // This entry names the program without a folder, so it can be matched only by searching PATH.
    const QByteArray menuCopy = "[Desktop Entry]\nType=Application\nName=Zorvanta\nExec=" +
                                QFile::encodeName(QFileInfo(program).fileName()) +
                                "\nIcon=zorvanta\n";
    const QByteArray otherCopy = "[Desktop Entry]\nExec=\"/usr/local/bin/zorvanta\"\n";
    const QString file = platform::DefaultAutostartFile();
    const QString older = platform::OlderAutostartFile();
    // What a save leaves: the file as it was, the program's own entry, or no entry at all.
    enum class After { Unchanged, Written, Removed };
    // An empty text means that no file is written. shownTicked is expected after loading,
    // tickedAtSave is set before the save, and after is what the save leaves.
    struct Case {
        const char* what;
        QString path;
        QByteArray text;
        bool shownTicked;
        bool tickedAtSave;
        After after;
    };
    // A save leaves the file alone when the entry names this program and the tick has not changed,
    // even if the entry is switched off. An entry for another copy is not kept: it is removed when
    // the box is unticked and replaced when it is ticked.
    const std::vector<Case> cases = {
        {"no entry", file, {}, false, false, After::Removed},
        {"no entry, ticked", file, {}, false, true, After::Written},
        {"quoted path with arguments", file, ours + "X-Extra=1\n", true, true, After::Unchanged},
        {"quoted path, unticked", file, ours, true, false, After::Removed},
        {"full path", file, "[Desktop Entry]\nExec=" + QFile::encodeName(program) + " --x\n", true,
         true, After::Unchanged},
        {"copy of the menu entry", file, menuCopy, true, true, After::Unchanged},
        {"copy of the menu entry, unticked", file, menuCopy, true, false, After::Removed},
        {"another copy", file, otherCopy, false, false, After::Removed},
        {"another copy, ticked", file, otherCopy, false, true, After::Written},
        {"hidden", file, ours + "Hidden=true\n", false, false, After::Unchanged},
        {"hidden, ticked", file, ours + "Hidden=true\n", false, true, After::Written},
        {"switched off", file, menuCopy + "X-GNOME-Autostart-enabled=false\n", false, false,
         After::Unchanged},
        {"another copy switched off", file, otherCopy + "Hidden=true\n", false, false,
         After::Removed},
        {"older name", older, ours, true, true, After::Unchanged},
        {"older name, unticked", older, ours, true, false, After::Removed},
        {"older name, another copy, ticked", older, otherCopy, false, true, After::Written},
    };
    const QByteArray path = qgetenv("PATH");
    // Puts the program's own folder first, so the bare name in the menu copy leads to this very
    // program.
    qputenv("PATH", QFile::encodeName(QFileInfo(program).absolutePath()) + ':' + path);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears both the current and the older file, so that nothing is left over from the
        // previous case.
        ASSERT_TRUE(autostart->remove());
        if (!c.text.isEmpty()) {
            writeFile(c.path, c.text);
        }
        renewForm();
        auto settings = binder();
        settings->LoadSettings();
        EXPECT_EQ(form->AutoRunCB->isChecked(), c.shownTicked);
        form->AutoRunCB->setChecked(c.tickedAtSave);
        settings->SaveSettings();
        switch (c.after) {
        case After::Unchanged:
            // Compared byte for byte, so extra keys such as X-Extra and Icon have to survive the
            // save.
            EXPECT_EQ(readFile(c.path), c.text);
            break;
        case After::Written:
            ASSERT_TRUE(autostart->read().has_value());
            EXPECT_EQ(autostart->read()->command, QString::fromUtf8(quoted));
            EXPECT_TRUE(autostart->read()->enabled);
            EXPECT_TRUE(QFile::exists(file));
            // An entry under the older name is replaced by one in the current file, so the program
            // is not started twice at login.
            EXPECT_FALSE(QFile::exists(older));
            break;
        case After::Removed:
            EXPECT_FALSE(QFile::exists(file));
            EXPECT_FALSE(QFile::exists(older));
            break;
        }
        EXPECT_TRUE(log.isEmpty()) << log.join(u'\n').toStdString();
    }
    // The environment belongs to the whole process, so later tests need the former value back.
    qputenv("PATH", path);
}

TEST_F(SettingsBinderTest, AFolderThatCannotBeWrittenCostsOneLogLineAndKeepsTheOldFile) {
    form->SMTPPswE->setText(QStringLiteral("kept secret"));
    // Creates both the settings file and the key while the folders can still be written.
    binder()->SaveSettings();
    const QByteArray before = readFile(settingsFile());
    ASSERT_FALSE(before.isEmpty());
    // The user owns the key; the settings folder is read-only.
    const QString keyFolder = QFileInfo(platform::DefaultProtectionKeyFile()).absolutePath();
    const QString userFolders = QFileInfo(settingsFile()).absolutePath() + QStringLiteral("/../..");
    // Whatever the umask, the ordinary user can reach the folders and read the file.
    for (const QString& path : {userFolders, userFolders + QStringLiteral("/config"),
                                userFolders + QStringLiteral("/data"),
                                QFileInfo(keyFolder).absolutePath(), settingsFile()}) {
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0755), 0) << path.toStdString();
    }
    // When the tests run as root, the key made above belongs to root with mode 0600. The ordinary
    // user could not read it, so the key and its folder change owner.
    if (::geteuid() == 0) {
        for (const QString& path : {keyFolder, platform::DefaultProtectionKeyFile()}) {
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), zorvanta::testing::kOrdinaryUser,
                              zorvanta::testing::kOrdinaryUser),
                      0);
        }
    }
    const QByteArray settingsFolder = QFile::encodeName(QFileInfo(settingsFile()).absolutePath());
    // Without write permission on the folder no file can be created or replaced in it, whatever
    // the mode of the file itself.
    ASSERT_EQ(::chmod(settingsFolder.constData(), 0555), 0);

    form->SMTPHostE->setText(QStringLiteral("changed.example"));
    // Root is not held back by permission bits, so loading and saving run as an ordinary user for
    // the read-only folder to have an effect.
    zorvanta::testing::AsOrdinaryUser([&] {
        renewForm();
        auto settings = binder();
        settings->LoadSettings();
        // The key is still readable, so the password opens. The one log line expected below must
        // therefore come from the save.
        EXPECT_EQ(form->SMTPPswE->text(), QStringLiteral("kept secret"));
        settings->SaveSettings();
    });
    ::chmod(settingsFolder.constData(), 0755);
    ASSERT_EQ(log.size(), 1) << log.join(u'\n').toStdString();
    EXPECT_TRUE(log.front().contains(QStringLiteral("could not be saved")));
    EXPECT_FALSE(log.front().contains(QStringLiteral("kept secret")));
    // The failed save left the earlier file complete, byte for byte, and not cut short or half
    // written.
    EXPECT_EQ(readFile(settingsFile()), before);
}

} // namespace
