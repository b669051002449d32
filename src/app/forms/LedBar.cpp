#include "LedBar.h"

#include <QPainter>

namespace zorvanta::app {

namespace {
constexpr int kSegmentGap = 1;
constexpr int kBorder = 1;
} // namespace

LedBar::LedBar(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void LedBar::setPosition(int position) {
    if (position > maximum_ || position == position_) {
        return;
    }
    position_ = position;
    update();
}

QSize LedBar::sizeHint() const {
    return {100, 12};
}

void LedBar::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), backgroundColor_);
    const QRect inner = rect().adjusted(kBorder, kBorder, -kBorder, -kBorder);
    const int pitch = segmentSize_ + kSegmentGap;
    const int segments = (inner.width() + kSegmentGap) / pitch;
    if (segments <= 0 || maximum_ <= 0) {
        return;
    }
    for (int segment = 0; segment < segments; ++segment) {
        // A segment is lit when the value at its left edge lies below the position.
        const int valueAtSegment = segment * maximum_ / segments;
        if (valueAtSegment >= position_) {
            break;
        }
        QColor color = valueAtSegment < colorBreak_ ? lowColor_ : highColor_;
        // Greyed like the other readings while they are not current.
        if (!isEnabled()) {
            const int grey = qGray(color.rgb());
            color = QColor(grey, grey, grey);
        }
        painter.fillRect(inner.left() + segment * pitch, inner.top(), segmentSize_, inner.height(),
                         color);
    }
}

} // namespace zorvanta::app
