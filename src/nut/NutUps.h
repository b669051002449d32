#pragma once

#include "Clock.h"
#include "ReadingsSnapshot.h"

#include <QString>
#include <chrono>
#include <functional>
#include <memory>

namespace zorvanta::nut {

// The values of the NUT page that the protocol needs.
struct NutUpsSettings {
    QString UpsName = QStringLiteral("zorvanta");
    QString User;
    QString Password; // empty: nobody can log in
    // The stored password could not be decrypted and no new one has been set: nobody can log
    // in until one is.
    bool PasswordUndecryptable = false;
};

// The one UPS the server offers, shared by every connection: its name and login, the latest
// readings, the forced shut-down latch and the count of logged-in systems. Main thread only.
class NutUps {
public:
    // pollingInterval gives the refresh interval of the polls as it is now.
    NutUps(const monitoring::SnapshotStore& snapshots, const platform::Clock& clock,
           std::function<std::chrono::milliseconds()> pollingInterval);

    void Configure(NutUpsSettings settings);
    const NutUpsSettings& Settings() const { return settings_; }

    bool IsNamed(const QString& name) const;
    // Compares user and password in constant time, so that the answer's timing tells nothing
    // about how much of a guess was right.
    bool Authenticates(const QString& user, const QString& password) const;

    // Readings older than this are stale, the polls having failed for a while: three refresh
    // intervals, at least 15 s. It follows the refresh interval as soon as that changes.
    std::chrono::milliseconds StaleAfter() const;
    // The latest snapshot when the last successful poll is at most StaleAfter() old; null
    // otherwise. A failed poll leaves the last good readings on the window, and so here.
    std::shared_ptr<const monitoring::ReadingsSnapshot> FreshSnapshot() const;
    // Manufacturer and model when the UPS told them, "Unavailable" otherwise.
    QString Description() const;

    bool ForcedShutdown() const { return forcedShutdown_; }
    void SetForcedShutdown() { forcedShutdown_ = true; }
    void ClearForcedShutdown() { forcedShutdown_ = false; }

    int Logins() const { return logins_; }
    void AddLogin();
    void RemoveLogin();
    // Called with the new count whenever a system logs in or out.
    std::function<void(int)> LoginsChanged;

private:
    const monitoring::SnapshotStore& snapshots_;
    const platform::Clock& clock_;
    std::function<std::chrono::milliseconds()> pollingInterval_;
    NutUpsSettings settings_;
    bool forcedShutdown_ = false;
    int logins_ = 0;
};

} // namespace zorvanta::nut
