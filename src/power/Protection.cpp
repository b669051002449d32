/*
 * Turns the power-fail settings and the state of the UPS into one verdict with its reason. The
 * evaluation is a chain of early returns: the first condition that fails supplies the text, so the
 * order of the checks decides which reason a user sees when several apply. The positive verdict
 * for a local or remote UPS borrows its sentence from the policy text, which can also be called
 * alone. Nothing is stored between calls; the same input gives the same text.
 */
#include "Protection.h"

#include <QStringList>

namespace zorvanta::power {

namespace {

// Each negative verdict is built here, so the flag and the prefix of the text cannot disagree.
ProtectionState notProtected(const QString& why) {
    return {false, QStringLiteral("Not protected: ") + why};
}

} // namespace

QString ActionName(PowerFailAction action) {
    switch (action) {
    case PowerFailAction::Shutdown:
        return QStringLiteral("Shutdown");
    case PowerFailAction::Suspend:
        return QStringLiteral("Sleep");
    case PowerFailAction::Hibernate:
        return QStringLiteral("Hibernate");
    case PowerFailAction::Nothing:
        break;
    }
    return QStringLiteral("Nothing");
}

// Whole minutes drop the seconds and times under a minute drop the minutes: 600 gives "10 min", 90
// gives "1 min 30 s", 0 gives "0 s". There is no unit above minutes, so 7200 gives "120 min".
QString DelayText(int seconds) {
    const int minutes = seconds / 60;
    const int rest = seconds % 60;
    if (minutes == 0) {
        return QStringLiteral("%1 s").arg(rest);
    }
    if (rest == 0) {
        return QStringLiteral("%1 min").arg(minutes);
    }
    return QStringLiteral("%1 min %2 s").arg(minutes).arg(rest);
}

ProtectionState EvaluateProtection(const ProtectionInput& input) {
    if (input.Source == UpsSource::None) {
        return notProtected(QStringLiteral("no UPS found"));
    }
    if (!input.MonitoringActive) {
        return notProtected(QStringLiteral("monitoring is stopped"));
    }
    if (!input.Answering) {
        return notProtected(QStringLiteral("the UPS is not answering"));
    }
    // The service acts whether or not anybody is logged in, with rights of its own.
    if (input.Source == UpsSource::Service) {
        // Returning here skips the checks of action, triggers and system answer below, which
        // describe what this program itself would do.
        return {true, QStringLiteral("Protected by the service")};
    }
    if (input.Action == PowerFailAction::Nothing) {
        return notProtected(QStringLiteral("no action is chosen for a power failure"));
    }
    const QString action = ActionName(input.Action);
    // The primary of a remote UPS forces the shutdown before it powers the UPS off, whatever
    // the triggers here say.
    const bool remote = input.Source == UpsSource::Remote;
    if (!input.DelayAction && !input.VoltageAction && !input.RuntimeAction && !remote) {
        return notProtected(QStringLiteral("nothing starts %1 after a power failure").arg(action));
    }
    // Tested before the comparison with "yes", because an unasked system would otherwise be
    // reported as a refusal with empty brackets.
    if (input.SystemAnswer.isEmpty()) {
        return notProtected(
            QStringLiteral("the system has not said whether it allows %1").arg(action));
    }
    // Only the exact answer "yes" passes; "challenge" counts as not allowed and is shown in the
    // brackets.
    if (input.SystemAnswer != QStringLiteral("yes")) {
        return notProtected(
            QStringLiteral("the system does not allow %1 (%2)").arg(action, input.SystemAnswer));
    }
    return {true, QStringLiteral("Protected: ") + PowerFailPolicyText(input)};
}

QString PowerFailPolicyText(const ProtectionInput& input) {
    const QString action = ActionName(input.Action);
    if (input.Action == PowerFailAction::Nothing) {
        return action;
    }
    const bool remote = input.Source == UpsSource::Remote;
    QStringList triggers;
    if (input.DelayAction) {
        triggers << QStringLiteral("%1 after a power failure").arg(DelayText(input.DelaySeconds));
    }
    if (input.VoltageAction) {
        // For a remote UPS the minimum voltage is left out of the text even when it is set.
        triggers << (remote ? QStringLiteral("at battery low")
                            : QStringLiteral("below %1 V").arg(input.MinimumVoltage));
    }
    if (input.RuntimeAction) {
        triggers << QStringLiteral("below %1 min of runtime left").arg(input.MinimumRuntimeMinutes);
    }
    if (remote) {
        triggers << QStringLiteral("when the UPS's primary forces a shutdown");
    }
    // A remote UPS never gets here, since its primary has just been added as a trigger.
    if (triggers.isEmpty()) {
        return action + QStringLiteral(" when nothing starts it");
    }
    return action + QLatin1Char(' ') + triggers.join(QStringLiteral(" or "));
}

} // namespace zorvanta::power
