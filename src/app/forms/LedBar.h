#pragma once

#include <QColor>
#include <QWidget>

namespace zorvanta::app {

// A segmented bar gauge: lit segments from the left up to the position, those below the
// colour break in the low colour and the others in the high colour, on a dark background.
class LedBar : public QWidget {
    Q_OBJECT

public:
    explicit LedBar(QWidget* parent = nullptr);

    int maximum() const { return maximum_; }
    int position() const { return position_; }
    int colorBreak() const { return colorBreak_; }
    int segmentSize() const { return segmentSize_; }
    QColor lowColor() const { return lowColor_; }
    QColor highColor() const { return highColor_; }
    QColor backgroundColor() const { return backgroundColor_; }

    // A value above the maximum is ignored (the gauge keeps its position); zero or a
    // negative value lights nothing.
    void setPosition(int position);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int maximum_ = 100;
    int position_ = 100;
    int colorBreak_ = 75;
    int segmentSize_ = 3;
    QColor lowColor_ = Qt::red;
    QColor highColor_ = QColor(0x00, 0xFF, 0x00); // lime
    QColor backgroundColor_ = Qt::black;
};

} // namespace zorvanta::app
