#pragma once

#include "PowerManagement.h"

#include <mutex>

namespace zorvanta::platform {

struct SimPowerAnswers {
    bool available = true;
    bool suspendAllowed = true;
    bool hibernateAllowed = true;
    bool shutdownAllowed = true;
};

// Power answers chosen by whoever runs the program without a real power service (tests, the
// simulated setup). Like the real service, an unavailable one answers every query with false.
class SimPowerManagement final : public PowerManagement {
public:
    explicit SimPowerManagement(SimPowerAnswers answers = {});

    // May be called from any thread; later queries see the new answers.
    void setAnswers(const SimPowerAnswers& answers);

    bool IsPwrSuspendAllowed() override;
    bool IsPwrHibernateAllowed() override;
    bool IsPwrShutdownAllowed() override;
    bool isAvailable() override;

private:
    SimPowerAnswers current();

    std::mutex mutex_;
    SimPowerAnswers answers_;
};

} // namespace zorvanta::platform
