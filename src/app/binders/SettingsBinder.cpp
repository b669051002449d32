#include "SettingsBinder.h"

#include "MainForm.h"
#include "UpDown.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QRadioButton>
#include <QToolButton>
#include <mutex>

namespace zorvanta::app {

namespace {

using settings::SettingRow;
using settings::SettingType;
using settings::SettingValue;

// A string_view need not end in a null character, so the length is passed along.
QString nameOf(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

SettingsBinder::SettingsBinder(TMainForm& form, monitoring::SharedUpsState& state,
                               links::SerialLinkSettings& serial, settings::SettingsStore& store,
                               platform::AutostartEntry& autostart,
                               const platform::OSVersionInfo& os, LogSink log, QObject* parent)
    : QObject(parent), form_(form), state_(state), serial_(serial), store_(store),
      autostart_(autostart), oldPlatform_(!os.IsModernPlatform()), log_(std::move(log)) {
    connect(form_.RefreshUD, &UpDown::clicked, this, &SettingsBinder::RefreshUDClick);
    connect(form_.SaveSetSB, &QToolButton::clicked, this, &SettingsBinder::SaveSetSBClick);
}

void SettingsBinder::LoadSettings() {
    undecryptablePasswords_.clear();
    for (const settings::LoadedSetting& loaded :
         store_.Read(settings::ReadWhen::StartUp, conditions())) {
        if (loaded.value) {
            apply(*loaded.row, *loaded.value);
        }
        if (loaded.undecryptable) {
            // The set holds views, not copies, so the text of the row names must outlive it.
            undecryptablePasswords_.insert(loaded.row->name);
            log_(QStringLiteral("The stored %1 could not be decrypted; it is kept until a new "
                                "one is typed.")
                     .arg(nameOf(loaded.row->name)));
        }
        // The polling period follows the refresh interval, also when none was stored.
        if (loaded.row->holder == "RefreshUD") {
            RefreshUDClick();
        }
    }
    // The tick comes from the autostart entry itself, compared with the path of the running
    // program, and not from a stored setting.
    form_.AutoRunCB->setChecked(settings::AutoRunTicked(autostart_.read(), programPath()));
}

void SettingsBinder::LoadComSettings() {
    for (const settings::LoadedSetting& loaded :
         store_.Read(settings::ReadWhen::ComValues, conditions())) {
        if (loaded.value) {
            apply(*loaded.row, *loaded.value);
        }
    }
    comPortPaths_ = store_.ComPortPaths();
}

std::optional<int> SettingsBinder::StoredThreshold(const QString& name) const {
    return store_.StoredInteger(name.toStdString());
}

std::optional<QString> SettingsBinder::StoredComPortPath(int portNumber) const {
    const auto found = comPortPaths_.find(portNumber);
    return found == comPortPaths_.end() ? std::nullopt : std::optional<QString>(found->second);
}

void SettingsBinder::SaveSettings() {
    settings::SettingValues values;
    for (const SettingRow& row : settings::SettingsTable()) {
        // A row left out of the values is how the store learns to keep the bytes it has.
        if (keepsStoredPassword(row)) {
            continue;
        }
        // From here on the field counts as the password. If the user saves a new one and later
        // empties the field, the next save hands the empty text to the store instead of keeping
        // the old bytes.
        undecryptablePasswords_.erase(row.name);
        // A row without a value, such as an action with no radio button checked, is left out as
        // well.
        if (std::optional<SettingValue> value = valueOf(row)) {
            values.emplace(row.name, std::move(*value));
        }
    }
    const settings::SaveOutcome outcome = store_.Write(values, conditions());
    for (const std::string_view password : outcome.unprotectedPasswords) {
        log_(QStringLiteral("The %1 could not be protected and was not saved.")
                 .arg(nameOf(password)));
    }
    // A failed write is logged and the autostart entry is still brought up to date, as the two do
    // not depend on each other.
    if (!outcome.written) {
        log_(QStringLiteral("The settings could not be saved to %1.").arg(store_.filePath()));
    }

    const QString path = programPath();
    // The step depends on the tick, the present entry and the program's path, so an entry that
    // needs no change is not written again.
    switch (settings::AutoRunSaveStep(form_.AutoRunCB->isChecked(), autostart_.read(), path)) {
    case settings::AutoRunStep::Write:
        if (!autostart_.write(settings::QuotedProgramPath(path))) {
            log_(QStringLiteral("The start at logon could not be set up."));
        }
        break;
    case settings::AutoRunStep::Remove:
        if (!autostart_.remove()) {
            log_(QStringLiteral("The start at logon could not be removed."));
        }
        break;
    case settings::AutoRunStep::Leave:
        break;
    }
}

// The position counts seconds and the shared state milliseconds: 5 becomes 5000. The mutex is
// needed because the interval is part of the state shared between threads.
void SettingsBinder::RefreshUDClick() {
    const std::lock_guard lock(state_.DataZRVTMutex);
    state_.RefreshIntervalMs = form_.RefreshUD->position() * 1000;
}

void SettingsBinder::apply(const SettingRow& row, const SettingValue& value) {
    const QString holder = nameOf(row.holder);
    switch (row.type) {
    case SettingType::ActionCode: {
        const auto code = static_cast<std::size_t>(std::get<int>(value));
        if (auto* button = form_.findChild<QRadioButton*>(
                nameOf(settings::kActionRadioButtons.at(code - 1)))) {
            button->setChecked(true);
        }
        return;
    }
    case SettingType::ProgramPath:
        form_.SetExternalProgramName(std::get<QString>(value));
        return;
    default:
        break;
    }
    if (holder == QStringLiteral("ComPortNumber")) {
        serial_.ComPortNumber = static_cast<std::uint8_t>(std::get<int>(value));
    } else if (holder == QStringLiteral("ComDTR")) {
        serial_.ComDTR = std::get<bool>(value);
    } else if (holder == QStringLiteral("ComRTS")) {
        serial_.ComRTS = std::get<bool>(value);
    } else if (holder == QStringLiteral("ComMaxAttempts")) {
        serial_.ComMaxAttempts = std::get<int>(value);
    } else if (auto* box = form_.findChild<QCheckBox*>(holder)) {
        // Runs the box's handler when the state changes, as a click would.
        box->setChecked(std::get<bool>(value));
    } else if (auto* upDown = form_.findChild<UpDown*>(holder)) {
        // The changing handler runs, the click handler does not.
        upDown->setPosition(std::get<int>(value));
    } else if (auto* list = form_.findChild<QComboBox*>(holder)) {
        // Stored from 1: the first entry is 1.
        list->setCurrentIndex(std::get<int>(value) - 1);
    } else if (auto* edit = form_.findChild<QLineEdit*>(holder)) {
        edit->setText(std::get<QString>(value));
    }
}

std::optional<SettingValue> SettingsBinder::valueOf(const SettingRow& row) const {
    const QString holder = nameOf(row.holder);
    switch (row.type) {
    case SettingType::ActionCode:
        for (std::size_t index = 0; index < settings::kActionRadioButtons.size(); ++index) {
            const auto* button =
                form_.findChild<QRadioButton*>(nameOf(settings::kActionRadioButtons.at(index)));
            if (button != nullptr && button->isChecked()) {
                return static_cast<int>(index) + 1;
            }
        }
        return std::nullopt;
    case SettingType::ProgramPath:
        return form_.ExternalProgramName();
    default:
        break;
    }
    if (holder == QStringLiteral("ComPortNumber")) {
        return int{serial_.ComPortNumber};
    }
    if (holder == QStringLiteral("ComDTR")) {
        return serial_.ComDTR;
    }
    if (holder == QStringLiteral("ComRTS")) {
        return serial_.ComRTS;
    }
    if (holder == QStringLiteral("ComMaxAttempts")) {
        return int{serial_.ComMaxAttempts};
    }
    if (const auto* box = form_.findChild<QCheckBox*>(holder)) {
        return box->isChecked();
    }
    if (const auto* upDown = form_.findChild<UpDown*>(holder)) {
        return upDown->position();
    }
    if (const auto* list = form_.findChild<QComboBox*>(holder)) {
        return list->currentIndex() + 1;
    }
    if (const auto* edit = form_.findChild<QLineEdit*>(holder)) {
        return edit->text();
    }
    return std::nullopt;
}

bool SettingsBinder::keepsStoredPassword(const SettingRow& row) const {
    if (!undecryptablePasswords_.contains(row.name)) {
        return false;
    }
    // The field shows no password; once the user edits it, what they typed is saved.
    const auto* edit = form_.findChild<QLineEdit*>(nameOf(row.holder));
    // Typing something and erasing it again still counts as an edit, so the empty field is then
    // saved. Only a field that is both empty and unmodified keeps the stored password.
    return edit != nullptr && !edit->isModified() && edit->text().isEmpty();
}

// Copies the flags under the mutex and lets go of it on return, before the store begins its work.
// A remote link counts neither as a USB nor as a COM link here.
settings::StoreConditions SettingsBinder::conditions() const {
    const std::lock_guard lock(state_.DataZRVTMutex);
    return {state_.UsbLinkActive || state_.ComLinkActive, state_.ComLinkActive, oldPlatform_};
}

QString SettingsBinder::programPath() {
    return QCoreApplication::applicationFilePath();
}

} // namespace zorvanta::app
