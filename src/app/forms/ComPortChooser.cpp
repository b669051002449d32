/*
 * Refills the port list of a dialog it holds by reference, runs it modally and turns acceptance
 * into a Choice, or gives nullopt.
 */
#include "ComPortChooser.h"

#include "ComPortForm.h"
#include "Dialogs.h"

#include <QCheckBox>
#include <QComboBox>

namespace zorvanta::app {

std::optional<links::ComPortChooser::Choice>
ComPortDialogChooser::choose(const QStringList& portNames) {
    form_.COMPortCB->clear();
    form_.COMPortCB->addItems(portNames);
    if (!portNames.isEmpty()) {
        form_.COMPortCB->setCurrentIndex(0);
    }
    // An empty list leaves the index at -1.
    if (ModalDialogs::exec(form_) != QDialog::Accepted || form_.COMPortCB->currentIndex() < 0) {
        return std::nullopt;
    }
    return Choice{form_.COMPortCB->currentText(), form_.DTRCB->isChecked(),
                  form_.RTSCB->isChecked()};
}

} // namespace zorvanta::app
