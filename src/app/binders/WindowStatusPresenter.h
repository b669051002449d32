#pragma once

#include "ReadingsSnapshot.h"

namespace zorvanta::app {

class TMainForm;

// Shows each published snapshot where the user looks first: the protection banner, the tray's
// picture and tool tip, and, while the UPS does not answer, greyed readings with since when and
// "UPS not answering" in the status bar ("UPS answering again" once it does, unless another
// text came meanwhile).
class WindowStatusPresenter {
public:
    explicit WindowStatusPresenter(TMainForm& form) : form_(form) {}

    void Show(const monitoring::ReadingsSnapshot& snapshot);

private:
    TMainForm& form_;
    bool notAnswering_ = false;
};

} // namespace zorvanta::app
