/*
 * Draws a checkbox by hand and toggles it on a completed press, including presses that land in a
 * margin around its bounds. Presses inside arrive through the widget's own mouse handlers, those
 * in the margin through an event filter on the parent; both paths meet in touchBegan and
 * touchEnded, which share the tracking flag. The filter has to follow the widget whenever it is
 * given another parent. Painting reads the checked state and the style fields afresh each time.
 */
#include "widgets/Checkbox.h"

#include "widgets/StyleHelpers.h"

#include <QMouseEvent>
#include <QPainterPath>
#include <cmath>

namespace tolva {

Checkbox::Checkbox(QWidget* parent) : QWidget(parent), tintColor(systemBlue()) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The closure is looked up at each emission, so it can be set or replaced after construction.
    connect(this, &Checkbox::valueChanged, this, [this] {
        if (onValueChanged) onValueChanged(this);
    });
    // Installed here because event() is not yet overridden while the QWidget base is being
    // constructed; it handles later parent changes.
    if (parent) {
        filteredParent_ = parent;
        parent->installEventFilter(this);
    }
}

Checkbox::~Checkbox() = default;

// Emits nothing, so a value set from code does not reach onValueChanged.
void Checkbox::setChecked(bool checked) {
    checked_ = checked;
    update();
}

// With a radius of 5, a 30 by 30 box accepts points from -5 to 35 on both axes.
bool Checkbox::pointInside(const QPointF& p) const {
    const double m = increasedTouchRadius;
    return QRectF(rect()).adjusted(-m, -m, m, m).contains(p);
}

void Checkbox::touchBegan() {
    tracking_ = true;
    if (useHapticFeedback) feedbackPrepared_ = true;
}

// Wherever the touch ends, a completed touch toggles.
void Checkbox::touchEnded() {
    // A release with no accepted press before it must not toggle.
    if (!tracking_) return;
    tracking_ = false;
    // Changed before the signal goes out, so listeners read the new value.
    checked_ = !checked_;
    update();
    emit valueChanged();
    if (useHapticFeedback) feedbackPrepared_ = false;
}

void Checkbox::mousePressEvent(QMouseEvent* e) {
    if (pointInside(e->position())) touchBegan();
    else e->ignore();
}

void Checkbox::mouseReleaseEvent(QMouseEvent*) { touchEnded(); }

// Presses in the margin outside the bounds reach the parent: take them.
bool Checkbox::eventFilter(QObject* watched, QEvent* e) {
    if (watched == filteredParent_ && isVisible() && isEnabled()) {
        if (e->type() == QEvent::MouseButtonPress) {
            auto* me = static_cast<QMouseEvent*>(e);
            const QPointF local = mapFromParent(me->position());
            // Points inside the bounds are left to mousePressEvent, so one press is not begun
            // twice.
            if (!rect().contains(local.toPoint()) && pointInside(local)) {
                touchBegan();
                // Keeps the press from the parent's own handlers. The parent remains the receiver
                // of the matching release, which the branch below picks up.
                return true;
            }
        } else if (e->type() == QEvent::MouseButtonRelease && tracking_) {
            touchEnded();
            return true;
        }
    }
    return QWidget::eventFilter(watched, e);
}

bool Checkbox::event(QEvent* e) {
    // The filter must come off while the old parent is still known; ParentChange then installs it
    // on the new one.
    if (e->type() == QEvent::ParentAboutToChange && filteredParent_) {
        filteredParent_->removeEventFilter(this);
        filteredParent_ = nullptr;
    } else if (e->type() == QEvent::ParentChange && parentWidget()) {
        filteredParent_ = parentWidget();
        filteredParent_->installEventFilter(this);
    } else if (e->type() == QEvent::LayoutRequest) {
        update();
    }
    return QWidget::event(e);
}

void Checkbox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    draw(painter, QRectF(rect()));
}

void Checkbox::draw(QPainter& painter, const QRectF& r) const {
    painter.setRenderHint(QPainter::Antialiasing);
    // A stroke is centred on its path, so the box is inset by half the border to keep the line
    // within r: a border of 2 on 0 to 30 gives a box from 1 to 29.
    const double half = borderWidth * 0.5;
    const QRectF box = r.adjusted(half, half, -half, -half);
    QPainterPath outline;
    switch (borderStyle.kind) {
    case BorderStyle::Kind::roundedSquare:
        outline.addRoundedRect(box, borderStyle.cornerRadius, borderStyle.cornerRadius);
        break;
    case BorderStyle::Kind::square: outline.addRect(box); break;
    case BorderStyle::Kind::rounded: outline.addEllipse(box); break;
    }
    outline.setFillRule(Qt::WindingFill);
    painter.fillPath(outline, checkboxBackgroundColor);
    QPen pen(checked_ ? checkedBorderColor : tintColor, borderWidth);
    painter.strokePath(outline, pen);
    if (!checked_) return;
    switch (style) {
    case Style::square: {
        // At a width of 30 with a border of 2, the inset is 9 and the 28-wide box leaves a mark 10
        // wide.
        const double d = 0.3 * width();
        QPainterPath mark;
        mark.addRoundedRect(box.adjusted(d, d, -d, -d), 3, 3);
        painter.fillPath(mark, checkmarkColor);
        break;
    }
    case Style::circle: drawCircle(painter, box); break;
    case Style::cross: drawCross(painter, box); break;
    case Style::tick: drawTick(painter, box); break;
    }
}

void Checkbox::drawCircle(QPainter& painter, const QRectF& box) const {
    // Rounds halves up, so the mark's edges sit at whole offsets from the box. A 28 by 28 box
    // gives offsets of 6 and a mark 15 wide and 16 high.
    const auto R = [](double v) { return std::floor(v + 0.5); };
    const double w = box.width(), h = box.height();
    QPainterPath mark;
    mark.addEllipse(QRectF(box.x() + R(0.22 * w), box.y() + R(0.22 * h), R(0.76 * w) - R(0.22 * w),
                           R(0.78 * h) - R(0.22 * h)));
    painter.fillPath(mark, checkmarkColor);
}

void Checkbox::drawCross(QPainter& painter, const QRectF& box) const {
    const double w = box.width(), h = box.height();
    // The bars keep their 3 by 26 size whatever the box, which only shifts them: 28 by 28 gives
    // offsets of 5 and 2.98.
    const double gx = box.x() + std::floor((w - 17.37) * 0.49035 + 0.5);
    const double gy = box.y() + std::floor((h - 23.02) * 0.51819 - 0.48) + 0.98;
    const double degrees = 35.0;
    // Each bar turns about its own top left corner, so the first transform has to be undone before
    // the second is set.
    painter.save();
    painter.translate(gx + 14.91, gy);
    painter.rotate(degrees);
    painter.fillRect(QRectF(0, 0, 3, 26), checkmarkColor);
    painter.restore();
    painter.save();
    painter.translate(gx, gy + 1.72);
    painter.rotate(-degrees);
    painter.fillRect(QRectF(0, 0, 3, 26), checkmarkColor);
    painter.restore();
}

void Checkbox::drawTick(QPainter& painter, const QRectF& box) const {
    // Maps fractions to points in the box, so the tick scales with it, unlike the cross.
    const auto P = [&box](double fx, double fy) {
        return QPointF(box.x() + fx * box.width(), box.y() + fy * box.height());
    };
    QPainterPath mark;
    mark.moveTo(P(0.26, 0.50));
    mark.cubicTo(P(0.38, 0.60), P(0.42, 0.62), P(0.42, 0.62));
    mark.lineTo(P(0.70, 0.24));
    mark.lineTo(P(0.78, 0.30));
    mark.lineTo(P(0.44, 0.76));
    mark.cubicTo(P(0.44, 0.76), P(0.26, 0.62), P(0.20, 0.58));
    mark.closeSubpath();
    painter.fillPath(mark, checkmarkColor);
}

}  // namespace tolva
