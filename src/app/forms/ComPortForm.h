#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QToolButton;

namespace zorvanta::app {

// The "COM Port" dialog: which port the UPS hangs on and the levels of DTR and RTS.
class TCOMPortForm : public QDialog {
    Q_OBJECT

public:
    explicit TCOMPortForm(QWidget* parent = nullptr);

    QLabel* COMPortL;
    QComboBox* COMPortCB; // the openable ports, filled by whoever shows the dialog
    QCheckBox* DTRCB;
    QCheckBox* RTSCB;
    QToolButton* COMPortSB = nullptr;
    QToolButton* CancelSB = nullptr;

    void COMPortSBClick();
    void CancelSBClick();

protected:
    void showEvent(QShowEvent* event) override;
};

} // namespace zorvanta::app
