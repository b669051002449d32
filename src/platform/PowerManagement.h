#pragma once

#include <memory>

namespace zorvanta::platform {

// What the system lets this user do to the machine. Start-up enables the power controls from
// these answers. "Allowed" means allowed unattended, right now: an action that would need a
// password typed by someone in front of the screen counts as not allowed, because nobody is
// there when the UPS runs down.
class PowerManagement {
public:
    virtual ~PowerManagement() = default;

    virtual bool IsPwrSuspendAllowed() = 0;
    virtual bool IsPwrHibernateAllowed() = 0;
    virtual bool IsPwrShutdownAllowed() = 0;

    // False when the power service cannot be reached at all; every query then answers false.
    virtual bool isAvailable() = 0;
};

// The system's power service: logind on the system bus. Never blocks for more than a few
// seconds per query, also when there is no system bus.
std::unique_ptr<PowerManagement> createLogindPowerManagement();

} // namespace zorvanta::platform
