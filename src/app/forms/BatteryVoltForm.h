#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QToolButton;

namespace zorvanta::app {

class UpDown;

// The "Battery voltage" dialog: asks for the nominal battery voltage when the UPS does not tell
// it. It cannot be cancelled, and it keeps its last choice from one showing to the next.
class TBatteryVoltForm : public QDialog {
    Q_OBJECT

public:
    // The nominal voltages it offers: 12 to 96 V in steps of 12.
    static constexpr int kLowestVolts = 12;
    static constexpr int kHighestVolts = 96;
    static constexpr int kVoltsStep = 12;

    explicit TBatteryVoltForm(QWidget* parent = nullptr);

    QLabel* BatteryVoltL;
    QLineEdit* BatteryVoltE;
    UpDown* BatteryVoltUD;
    QLabel* BatteryVoltUL;
    QToolButton* BatteryVoltSB;

    void BatteryVoltSBClick();

    // Shows the dialog modally until its button is pressed; returns the chosen voltage in volts.
    int Ask();

    // Escape and the window's close request land here: the dialog stays open.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
};

} // namespace zorvanta::app
