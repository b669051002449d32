/*
 * Lays out a fixed-size dialog with a port list, two line boxes, an O.K. and a Cancel button, and
 * centres it whenever it is shown. It neither fills the list nor reads the result: its widgets are
 * public, so the code that runs the dialog puts the port names in first and takes the choice
 * afterwards. The two click handlers just end the modal run as accepted or rejected.
 */
#include "ComPortForm.h"

#include "Dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QToolButton>

namespace zorvanta::app {

namespace {

// The parent owns the button, so callers keep only a plain pointer.
QToolButton* makeButton(const QString& name, const QString& hint, const QString& iconPath,
                        QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setToolTip(hint);
    button->setIcon(QIcon(iconPath));
    button->setIconSize(QSize(16, 16));
    button->setAutoRaise(true);
    return button;
}

} // namespace

TCOMPortForm::TCOMPortForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      COMPortL(new QLabel(QStringLiteral("COM Port:"), this)), COMPortCB(new QComboBox(this)),
      DTRCB(new QCheckBox(QStringLiteral("DTR"), this)),
      RTSCB(new QCheckBox(QStringLiteral("RTS"), this)) {
    LoadIconResources();
    // Made after LoadIconResources(), because the icon paths resolve only once the resources are
    // registered.
    COMPortSB = makeButton(QStringLiteral("COMPortSB"), QStringLiteral("O.K."),
                           QStringLiteral(":/icons/tick.xpm"), this);
    CancelSB = makeButton(QStringLiteral("CancelSB"), QStringLiteral("Cancel"),
                          QStringLiteral(":/icons/cancel.xpm"), this);
    setObjectName(QStringLiteral("COMPortForm"));
    setWindowTitle(QStringLiteral("COM Port"));
    COMPortL->setObjectName(QStringLiteral("COMPortL"));
    COMPortCB->setObjectName(QStringLiteral("COMPortCB"));
    COMPortCB->setEditable(false);
    COMPortCB->setMinimumContentsLength(6);
    COMPortL->setBuddy(COMPortCB);
    DTRCB->setObjectName(QStringLiteral("DTRCB"));
    // These levels are set just once, so boxes the user changes keep their state the next time
    // this form is shown.
    DTRCB->setChecked(true);
    RTSCB->setObjectName(QStringLiteral("RTSCB"));
    RTSCB->setChecked(false);

    auto* layout = new QGridLayout(this);
    layout->addWidget(COMPortL, 0, 0);
    layout->addWidget(COMPortCB, 0, 1);
    layout->addWidget(DTRCB, 1, 0);
    layout->addWidget(RTSCB, 1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(COMPortSB);
    buttons->addWidget(CancelSB);
    // Spans both columns; the leading stretch pushes the two buttons to the right.
    layout->addLayout(buttons, 2, 0, 1, 2);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(COMPortSB, &QToolButton::clicked, this, &TCOMPortForm::COMPortSBClick);
    connect(CancelSB, &QToolButton::clicked, this, &TCOMPortForm::CancelSBClick);
}

void TCOMPortForm::COMPortSBClick() {
    accept();
}

void TCOMPortForm::CancelSBClick() {
    reject();
}

void TCOMPortForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    CenterOnScreen(*this);
}

} // namespace zorvanta::app
