#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace zorvanta::app {

// A pair of arrow buttons that step a whole-number position within a range. It may show its
// position in an associated edit; arrow clicks then start from the number typed there.
class UpDown : public QWidget {
    Q_OBJECT

public:
    enum class Direction { Up, Down };
    Q_ENUM(Direction)

    explicit UpDown(QWidget* parent = nullptr);

    int minimum() const { return minimum_; }
    int maximum() const { return maximum_; }
    int increment() const { return increment_; }
    int position() const { return position_; }

    // Brings the position into the new range without announcing it.
    void setRange(int minimum, int maximum);
    void setIncrement(int increment);

    // Sets the position from the program: announces the new value through changing() and
    // takes it when it lies within the range; a value outside the range is ignored. Never
    // emits clicked().
    void setPosition(int position);

    // The edit that shows the position (nullptr: none).
    void setAssociate(QLineEdit* edit);
    QLineEdit* associate() const { return associate_; }

    // What a click on an arrow does: one increment in that direction, stopping at the ends
    // of the range; changing() and then clicked() are emitted when the position moves.
    void click(Direction direction);

signals:
    // The position is about to become newPosition.
    void changing(int newPosition);
    // An arrow click moved the position.
    void clicked(zorvanta::app::UpDown::Direction direction);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showInAssociate();
    void takeTypedPosition();

    int minimum_ = 0;
    int maximum_ = 100;
    int increment_ = 1;
    int position_ = 0;
    QLineEdit* associate_ = nullptr;
    QToolButton* upButton_;
    QToolButton* downButton_;
};

} // namespace zorvanta::app
