/*
 * Builds a small fixed-size dialog with a read-only voltage box, an up-down control and one
 * button, and runs it modally. The control carries the range, the step and the answer: Ask() shows
 * the dialog through ModalDialogs::exec and then reads the control's position. The button's click
 * handler accepts the dialog, while the overridden reject() does nothing, which leaves the button
 * as the user's way out.
 */
#include "BatteryVoltForm.h"

#include "Dialogs.h"
#include "UpDown.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

namespace zorvanta::app {

TBatteryVoltForm::TBatteryVoltForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      BatteryVoltL(new QLabel(QStringLiteral("Battery voltage:"), this)),
      BatteryVoltE(new QLineEdit(this)), BatteryVoltUD(new UpDown(this)),
      BatteryVoltUL(new QLabel(QStringLiteral("V"), this)), BatteryVoltSB(new QToolButton(this)) {
    LoadIconResources();
    setObjectName(QStringLiteral("BatteryVoltForm"));
    setWindowTitle(QStringLiteral("Battery voltage"));
    BatteryVoltL->setObjectName(QStringLiteral("BatteryVoltL"));
    BatteryVoltE->setObjectName(QStringLiteral("BatteryVoltE"));
    BatteryVoltE->setReadOnly(true);
    BatteryVoltE->setText(QStringLiteral("12"));
    const int digitWidth = BatteryVoltE->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    // Caps the box at four digits plus 12 pixels: with digits 7 pixels wide that is 4 * 7 + 12 =
    // 40 pixels.
    BatteryVoltE->setMaximumWidth(4 * digitWidth + 12);
    BatteryVoltL->setBuddy(BatteryVoltE);
    BatteryVoltUD->setObjectName(QStringLiteral("BatteryVoltUD"));
    BatteryVoltUD->setRange(kLowestVolts, kHighestVolts);
    BatteryVoltUD->setIncrement(kVoltsStep);
    BatteryVoltUD->setPosition(kLowestVolts);
    BatteryVoltUD->setAssociate(BatteryVoltE);
    BatteryVoltUL->setObjectName(QStringLiteral("BatteryVoltUL"));
    BatteryVoltSB->setObjectName(QStringLiteral("BatteryVoltSB"));
    BatteryVoltSB->setToolTip(QStringLiteral("O.K."));
    BatteryVoltSB->setIcon(QIcon(QStringLiteral(":/icons/tick.xpm")));
    BatteryVoltSB->setIconSize(QSize(16, 16));
    BatteryVoltSB->setAutoRaise(true);

    auto* layout = new QHBoxLayout(this);
    layout->addWidget(BatteryVoltL);
    auto* voltage = new QHBoxLayout;
    voltage->setSpacing(1);
    voltage->addWidget(BatteryVoltE);
    voltage->addWidget(BatteryVoltUD);
    layout->addLayout(voltage);
    layout->addWidget(BatteryVoltUL);
    layout->addSpacing(8);
    layout->addWidget(BatteryVoltSB);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(BatteryVoltSB, &QToolButton::clicked, this, &TBatteryVoltForm::BatteryVoltSBClick);
}

void TBatteryVoltForm::BatteryVoltSBClick() {
    accept();
}

int TBatteryVoltForm::Ask() {
    // The result is ignored because the position answers either way: a dialog that was not shown
    // gives what the control last held, 12 at first.
    ModalDialogs::exec(*this);
    return BatteryVoltUD->position();
}

void TBatteryVoltForm::reject() {}

void TBatteryVoltForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Repeated on every showing, once the base class has handled the event.
    CenterOnScreen(*this);
}

} // namespace zorvanta::app
