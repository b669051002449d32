#pragma once

#include "AutostartEntry.h"
#include "OsInfo.h"
#include "SerialLink.h"
#include "SettingsStore.h"
#include "UpsState.h"

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string_view>

namespace zorvanta::app {

class TMainForm;

// The window's controls are the working copy of the settings: loading puts the stored values
// into them (a check box loaded in another state runs its handler, as a click would; an up-down
// takes its position without its click handler), saving reads them back into the store. The
// serial link's values live in SerialLinkSettings, not in the window.
class SettingsBinder : public QObject {
    Q_OBJECT

public:
    using LogSink = std::function<void(const QString& message)>;

    SettingsBinder(TMainForm& form, monitoring::SharedUpsState& state,
                   links::SerialLinkSettings& serial, settings::SettingsStore& store,
                   platform::AutostartEntry& autostart, const platform::OSVersionInfo& os,
                   LogSink log, QObject* parent = nullptr);

    // The start-up values in their order, RefreshIntervalMs from the loaded refresh interval,
    // then AutoRunCB from the autostart entry.
    void LoadSettings();
    // The serial port's values and the device paths of the COM ports, later in start-up.
    void LoadComSettings();
    // Whether the stored password `name` could not be decrypted at load and no new one has
    // been typed since: the login it guards admits nobody.
    bool PasswordUndecryptable(std::string_view name) const;
    // The stored battery threshold `name`, read anew at each detection.
    std::optional<int> StoredThreshold(const QString& name) const;
    // The device path the settings give COMn; std::nullopt when they name none.
    std::optional<QString> StoredComPortPath(int portNumber) const;

    // Writes the settings file and the autostart entry (the "Save Settings" button, and the
    // close of the window after the polling thread has ended).
    void SaveSettings();
    void SaveSetSBClick() { SaveSettings(); }
    // An arrow click on RefreshUD: the polling period follows it.
    void RefreshUDClick();
    // The program has put the battery thresholds of a UPS into their holders: what they hold
    // now is what a save leaves alone without a UPS link.
    void ThresholdsApplied();

private:
    void apply(const settings::SettingRow& row, const settings::SettingValue& value);
    std::optional<settings::SettingValue> valueOf(const settings::SettingRow& row) const;
    // A stored password that could not be decrypted at load and whose field the user has left
    // alone: the save keeps the stored bytes, so a key restored later opens it again.
    bool keepsStoredPassword(const settings::SettingRow& row) const;
    settings::StoreConditions conditions() const;
    // Notes what the holders of one read block hold as the program set them.
    void recordAsLoaded(settings::ReadWhen block);
    // The values written with a UPS that the user has changed since the program set them.
    std::set<std::string_view> changedByUser(const settings::SettingValues& values) const;
    static QString programPath();

    TMainForm& form_;
    monitoring::SharedUpsState& state_;
    links::SerialLinkSettings& serial_;
    settings::SettingsStore& store_;
    platform::AutostartEntry& autostart_;
    bool oldPlatform_;
    LogSink log_;
    std::map<int, QString> comPortPaths_;
    std::set<std::string_view> undecryptablePasswords_;
    std::map<std::string_view, settings::SettingValue> asLoaded_;
};

} // namespace zorvanta::app
