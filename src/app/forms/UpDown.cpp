/*
 * Steps a number with two arrow buttons or with the Up and Down keys of an associated edit. Both
 * ways lead to click(), which first takes over a number typed in the edit, then moves within the
 * range, writes the result back and emits the signals. setPosition() is the way in for the program
 * and emits changing() alone. The position stays between minimum_ and maximum_ throughout.
 */
#include "UpDown.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace zorvanta::app {

namespace {

QToolButton* makeArrowButton(Qt::ArrowType arrow, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setArrowType(arrow);
    // A button held down repeats its clicked() signal, and each repeat is a full step through
    // click().
    button->setAutoRepeat(true);
    button->setFixedSize(16, 11);
    // Keeps the keyboard focus in the edit while the arrows are clicked.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

UpDown::UpDown(QWidget* parent)
    : QWidget(parent), upButton_(makeArrowButton(Qt::UpArrow, this)),
      downButton_(makeArrowButton(Qt::DownArrow, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(upButton_);
    layout->addWidget(downButton_);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(upButton_, &QToolButton::clicked, this, [this] { click(Direction::Up); });
    connect(downButton_, &QToolButton::clicked, this, [this] { click(Direction::Down); });
}

void UpDown::setRange(int minimum, int maximum) {
    minimum_ = minimum;
    // std::clamp needs a lower bound that is not above the upper one, so setRange(10, 5) becomes
    // the range 10 to 10.
    maximum_ = std::max(minimum, maximum);
    const int clamped = std::clamp(position_, minimum_, maximum_);
    if (clamped != position_) {
        position_ = clamped;
        showInAssociate();
    }
}

void UpDown::setIncrement(int increment) {
    // An increment of zero would never move the position and a negative one would swap the arrows.
    increment_ = std::max(1, increment);
}

void UpDown::setPosition(int position) {
    // Emitted before the checks, so listeners also hear of a value that is then ignored or equals
    // the present one.
    emit changing(position);
    if (position < minimum_ || position > maximum_ || position == position_) {
        return;
    }
    position_ = position;
    showInAssociate();
}

// The edit is not owned: it has to stay alive while it is associated. The filter comes off the
// previous edit first, or its arrow keys would still reach eventFilter().
void UpDown::setAssociate(QLineEdit* edit) {
    if (associate_ != nullptr) {
        associate_->removeEventFilter(this);
    }
    associate_ = edit;
    if (associate_ != nullptr) {
        associate_->installEventFilter(this);
        showInAssociate();
    }
}

void UpDown::click(Direction direction) {
    // With 12 typed over a shown 5, Up gives 13 and not 6.
    takeTypedPosition();
    const int step = direction == Direction::Up ? increment_ : -increment_;
    // The last step may be shorter than the increment: from 98 by 5 with a maximum of 100 it ends
    // at 100. A further click finds nothing to move and emits no signal.
    const int target = std::clamp(position_ + step, minimum_, maximum_);
    if (target == position_) {
        return;
    }
    // Listeners of changing() still read the old value from position(); those of clicked() read
    // the new one.
    emit changing(target);
    position_ = target;
    showInAssociate();
    emit clicked(direction);
}

bool UpDown::eventFilter(QObject* watched, QEvent* event) {
    if (watched == associate_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            click(key == Qt::Key_Up ? Direction::Up : Direction::Down);
            // The key counts as handled, so the edit does not see it as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void UpDown::showInAssociate() {
    if (associate_ != nullptr) {
        associate_->setText(QString::number(position_));
    }
}

// An editable associate may hold a number the user typed; the arrows step from it.
void UpDown::takeTypedPosition() {
    if (associate_ == nullptr) {
        return;
    }
    bool isNumber = false;
    const int typed = associate_->text().trimmed().toInt(&isNumber);
    // A number outside the range is dropped: with 500 typed, a range up to 100 and a position of
    // 5, Up writes 6 over it.
    if (isNumber && typed >= minimum_ && typed <= maximum_) {
        position_ = typed;
    }
}

} // namespace zorvanta::app
