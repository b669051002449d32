/*
 * Keeps the settings, login count and forced shut-down flag that sessions share, and decides
 * whether the latest readings are recent enough to serve. Snapshots, clock and polling interval
 * are asked anew on each call, so nothing here needs refreshing when they change.
 */
#include "NutUps.h"

#include "SecretComparison.h"

#include <algorithm>

namespace zorvanta::nut {

NutUps::NutUps(const monitoring::SnapshotStore& snapshots, const platform::Clock& clock,
               std::function<std::chrono::milliseconds()> pollingInterval)
    : snapshots_(snapshots), clock_(clock), pollingInterval_(std::move(pollingInterval)) {}

void NutUps::Configure(NutUpsSettings settings) {
    settings_ = std::move(settings);
}

bool NutUps::IsNamed(const QString& name) const {
    return name.compare(settings_.UpsName, Qt::CaseInsensitive) == 0;
}

bool NutUps::Authenticates(const QString& user, const QString& password) const {
    // Both comparisons run before the results are combined; joined directly with &&, a wrong user
    // would skip the second and answer sooner.
    const bool userMatches = platform::SameSecret(user, settings_.User);
    const bool passwordMatches = platform::SameSecret(password, settings_.Password);
    return userMatches && passwordMatches && !settings_.User.isEmpty() &&
           !settings_.Password.isEmpty() && !settings_.PasswordUndecryptable;
}

std::chrono::milliseconds NutUps::StaleAfter() const {
    using namespace std::chrono_literals;
    // An interval of 2 s gives 6 s, raised to 15 s; one of 10 s gives 30 s.
    return std::max<std::chrono::milliseconds>(15s, 3 * pollingInterval_());
}

std::shared_ptr<const monitoring::ReadingsSnapshot> NutUps::FreshSnapshot() const {
    auto snapshot = snapshots_.Latest();
    if (!snapshot || !snapshot->LastGoodReadingTime.isValid()) {
        return nullptr;
    }
    const qint64 ageMs = snapshot->LastGoodReadingTime.msecsTo(clock_.now());
    // Readings exactly as old as the limit still count as fresh.
    if (ageMs > StaleAfter().count()) {
        return nullptr;
    }
    return snapshot;
}

QString NutUps::Description() const {
    const auto snapshot = snapshots_.Latest();
    // The outer trim removes the joining blank when manufacturer or model is empty. Old readings
    // will do here, as only the names are used.
    const QString description =
        snapshot ? (snapshot->Manufacturer.trimmed() + QLatin1Char(' ') + snapshot->Model.trimmed())
                       .trimmed()
                 : QString();
    return description.isEmpty() ? QStringLiteral("Unavailable") : description;
}

void NutUps::AddLogin() {
    ++logins_;
    if (LoginsChanged) {
        LoginsChanged(logins_);
    }
}

void NutUps::RemoveLogin() {
    // Keeps the count from going below zero; LoginsChanged is called either way.
    if (logins_ > 0) {
        --logins_;
    }
    if (LoginsChanged) {
        LoginsChanged(logins_);
    }
}

} // namespace zorvanta::nut
