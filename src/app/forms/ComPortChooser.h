#pragma once

#include "SerialLink.h"

namespace zorvanta::app {

class TCOMPortForm;

// The COM Port dialog as the serial link asks for a port: the names offered, the first one
// chosen, and the two line boxes read after O.K.
class ComPortDialogChooser final : public links::ComPortChooser {
public:
    explicit ComPortDialogChooser(TCOMPortForm& form) : form_(form) {}
    std::optional<Choice> choose(const QStringList& portNames) override;

private:
    TCOMPortForm& form_;
};

} // namespace zorvanta::app
