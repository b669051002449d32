#pragma once

#include "TrayStatus.h"

#include <QIcon>
#include <QImage>

namespace zorvanta::app {

// The tray picture of a state: the plug on mains (with a red sign under AVR), a battery drawn
// at its level on battery (red when low), the plug crossed out in grey while no UPS is found,
// and the picture of a silent UPS while it does not answer.
QImage DrawTrayPicture(const TrayStatus& status);
QIcon TrayPictureIcon(const TrayStatus& status);

} // namespace zorvanta::app
