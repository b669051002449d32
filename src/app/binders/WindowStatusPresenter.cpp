/*
 * Passes each snapshot to the main form and compares it with the one before, so that a status text
 * is written only on a change.
 */
#include "WindowStatusPresenter.h"

#include "MainForm.h"
#include "TrayStatus.h"

namespace zorvanta::app {

void WindowStatusPresenter::Show(const monitoring::ReadingsSnapshot& snapshot) {
    form_.SetProtection(snapshot.Protected, snapshot.Protection);
    form_.SetTrayStatus(ComposeTrayStatus(snapshot));
    form_.SetReadingsCurrent(!snapshot.NotAnswering, snapshot.NotAnsweringSince);
    if (snapshot.NotAnswering && !notAnswering_) {
        form_.SetStatusText(QStringLiteral("UPS not answering"));
    } else if (!snapshot.NotAnswering && notAnswering_ &&
               form_.StatusText() == QStringLiteral("UPS not answering")) {
        form_.SetStatusText(QStringLiteral("UPS answering again"));
    }
    // Set last, because both branches above compare with the previous snapshot.
    notAnswering_ = snapshot.NotAnswering;
}

} // namespace zorvanta::app
