/*
 * Asks for a number of minutes with an edit, a pair of arrows and two tool buttons in one row. The
 * constructor gives the arrows their range and starting position and then ties them to the edit,
 * which holds the value from then on: the arrows write their steps into it and Minutes() reads it
 * back. The two buttons close the dialog through accept() or reject(), and the number is read
 * after that.
 */
#include "TestTForm.h"

#include "Dialogs.h"
#include "UpDown.h"
#include "UpsCommands.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

namespace zorvanta::app {

namespace {

constexpr int kInitialMinutes = 5;

QToolButton* makeButton(const char* name, const char* hint, const char* icon, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setToolTip(QString::fromLatin1(hint));
    button->setIcon(QIcon(QStringLiteral(":/icons/%1.xpm").arg(QLatin1String(icon))));
    button->setIconSize(QSize(16, 16));
    button->setAutoRaise(true);
    return button;
}

} // namespace

TTestTForm::TTestTForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      TestNL(new QLabel(QStringLiteral("Time Period:"), this)), TestTE(new QLineEdit(this)),
      TestTUD(new UpDown(this)), TestUL(new QLabel(QStringLiteral("minutes"), this)),
      TestTSB(makeButton("TestTSB", "O.K.", "tick", this)),
      CancelSB(makeButton("CancelSB", "Cancel", "cancel", this)) {
    LoadIconResources();
    setObjectName(QStringLiteral("TestTForm"));
    setWindowTitle(QStringLiteral("Test for specified time period"));
    TestNL->setObjectName(QStringLiteral("TestNL"));
    TestTE->setObjectName(QStringLiteral("TestTE"));
    TestTE->setText(QString::number(kInitialMinutes));
    const int digitWidth = TestTE->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    // Room for about four digits; the 12 extra pixels leave space for the frame and margins of the
    // edit.
    TestTE->setMaximumWidth(4 * digitWidth + 12);
    TestNL->setBuddy(TestTE);
    TestTUD->setObjectName(QStringLiteral("TestTUD"));
    // The range comes before the position, because setPosition() ignores a value outside the range
    // in force.
    TestTUD->setRange(power::kTestMinutesMinimum, power::kTestMinutesMaximum);
    TestTUD->setIncrement(1);
    TestTUD->setPosition(kInitialMinutes);
    // Attaching writes the position into the edit over the text set above, so the position has to
    // be right by now.
    TestTUD->setAssociate(TestTE);
    TestUL->setObjectName(QStringLiteral("TestUL"));

    auto* layout = new QHBoxLayout(this);
    layout->addWidget(TestNL);
    auto* minutes = new QHBoxLayout;
    minutes->setSpacing(1);
    minutes->addWidget(TestTE);
    minutes->addWidget(TestTUD);
    layout->addLayout(minutes);
    layout->addWidget(TestUL);
    layout->addSpacing(8);
    layout->addWidget(TestTSB);
    layout->addWidget(CancelSB);
    // Ties the dialog to the size its contents ask for, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(TestTSB, &QToolButton::clicked, this, &TTestTForm::TestTSBClick);
    connect(CancelSB, &QToolButton::clicked, this, &TTestTForm::CancelSBClick);
}

// Accepts whatever the edit holds; a caller has to check the result of Minutes() itself.
void TTestTForm::TestTSBClick() {
    accept();
}

void TTestTForm::CancelSBClick() {
    reject();
}

// Reads the edit and not TestTUD->position(), because a typed number reaches the arrows only at
// their next step. " 15 " gives 15, "1.5" and an empty edit give 0. The range of the arrows is not
// applied here.
int TTestTForm::Minutes() const {
    bool isNumber = false;
    const int minutes = TestTE->text().trimmed().toInt(&isNumber);
    return isNumber ? minutes : 0;
}

// Runs at each show event and not once in the constructor, since the same dialog is shown again
// and again.
void TTestTForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    CenterOnScreen(*this);
}

} // namespace zorvanta::app
