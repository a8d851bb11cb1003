/*
 * Shows one content widget zoomed and scrolled by setting its geometry. setZoomScale clamps a
 * request, then either applies it at once or records a sweep that scheduleStep and step carry
 * forward on clock timers until its end time. Both ways end in applyZoom, which changes the scale,
 * corrects the offset and tells the delegate. Wheel and drag input scrolls through
 * setContentOffset. place() turns scale and offset into geometry, so code that changes either must
 * call it afterwards.
 */
#include "widgets/ZoomingScrollView.h"

#include "platform/foundation/DispatchQueue.h"

#include <QMouseEvent>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace tolva {
namespace {
constexpr double stepSeconds = 1.0 / 60;
constexpr double defaultZoomSeconds = 0.3;
}  // namespace

ZoomingScrollView::ZoomingScrollView(QWidget* parent) : QWidget(parent) {}

ZoomingScrollView::~ZoomingScrollView() {
    if (stepTimer_) platform::Clock::shared().cancel(stepTimer_);
}

void ZoomingScrollView::setContentView(QWidget* content, QSizeF naturalSize) {
    if (content_ && content_ != content) content_->deleteLater();
    content_ = content;
    natural_ = naturalSize;
    // setParent hides a widget, hence the show() once it has been placed. A null content just
    // clears the view.
    if (content_) content_->setParent(this);
    place();
    if (content_) content_->show();
}

void ZoomingScrollView::setMinimumZoomScale(double scale) {
    minZoom_ = scale;
    // std::clamp needs the low limit not above the high one, so the other limit is dragged along:
    // with a maximum of 1, a minimum of 2 makes both 2. The scale shown now is left as it is.
    if (maxZoom_ < minZoom_) maxZoom_ = minZoom_;
}

void ZoomingScrollView::setMaximumZoomScale(double scale) {
    maxZoom_ = scale;
    if (minZoom_ > maxZoom_) minZoom_ = maxZoom_;
}

double ZoomingScrollView::clampZoom(double scale) const { return std::clamp(scale, minZoom_, maxZoom_); }

void ZoomingScrollView::setZoomScale(double scale, bool animated) {
    // The returned view is only tested for null; what gets scaled is content_.
    if (!delegate || !delegate->viewForZooming(this)) return;
    const double target = clampZoom(scale);
    const auto block = platform::ui::currentAnimationParameters();
    if (!animated && !block) {
        // A partner echoing the scale shown now leaves a running zoom alone.
        if (target == zoom_) return;
        // A step still pending finds no sweep and ends without rescheduling.
        sweep_.reset();
        applyZoom(target);
        return;
    }
    const double duration = block ? block->duration : defaultZoomSeconds;
    const double delay = block ? block->delay : 0;
    const auto start = platform::Clock::shared().now() + platform::seconds(delay);
    // Starts from the scale shown now, so a zoom that interrupts another continues without a jump.
    sweep_ = Sweep{zoom_, target, start, start + platform::seconds(duration),
                   block ? block->curve : platform::ui::Curve::easeInOut};
    // Cancelling a timer cannot recall a block it has already queued; the new number makes such a
    // block from the earlier sweep return early.
    ++sweepGeneration_;
    scheduleStep();
}

void ZoomingScrollView::scheduleStep() {
    if (stepTimer_) platform::Clock::shared().cancel(stepTimer_);
    const auto now = platform::Clock::shared().now();
    auto due = now + platform::seconds(stepSeconds);
    // The first step waits out the delay, and the last lands on the end time rather than up to a
    // sixtieth of a second after it.
    if (sweep_ && due < sweep_->start) due = sweep_->start;
    if (sweep_ && due > sweep_->end) due = sweep_->end;
    QPointer<ZoomingScrollView> self(this);
    const quint64 generation = sweepGeneration_;
    stepTimer_ = platform::Clock::shared().schedule(due, [self, generation] {
        platform::DispatchQueue::main()->async([self, generation] {
            if (!self || self->sweepGeneration_ != generation) return;
            self->stepTimer_ = 0;
            self->step();
        });
    });
}

void ZoomingScrollView::step() {
    if (!sweep_) return;
    const auto now = platform::Clock::shared().now();
    if (now >= sweep_->end) {
        const double to = sweep_->to;
        // Cleared before applyZoom so that the delegate sees the zoom as finished and can start
        // another without it being wiped here. A sweep of zero duration also ends in this branch,
        // before the division below.
        sweep_.reset();
        applyZoom(to);
        return;
    }
    if (now > sweep_->start) {
        const double t = platform::toSeconds(now - sweep_->start) / platform::toSeconds(sweep_->end - sweep_->start);
        const double f = platform::ui::curveValue(sweep_->curve, std::clamp(t, 0.0, 1.0));
        applyZoom(sweep_->from + (sweep_->to - sweep_->from) * f);
        // applyZoom may have been re-entered by a delegate that set a new zoom.
        if (!sweep_) return;
    }
    scheduleStep();
}

void ZoomingScrollView::applyZoom(double scale) {
    if (scale == zoom_) return;
    // Keep the point at the view's centre in place.
    const QPointF centre = offset_ + QPointF(width() / 2.0, height() / 2.0);
    const double ratio = zoom_ > 0 ? scale / zoom_ : 1;
    zoom_ = scale;
    const QPointF max = maximumContentOffset();
    // For a view and content both 100 wide, going from scale 1 to 2 at offset 0 moves the centre
    // from 50 to 100, so the offset becomes 50, within the maximum of 100.
    const QPointF moved = centre * ratio - QPointF(width() / 2.0, height() / 2.0);
    offset_ = QPointF(std::clamp(moved.x(), 0.0, max.x()), std::clamp(moved.y(), 0.0, max.y()));
    place();
    if (delegate) delegate->scrollViewDidZoom(this);
}

QPointF ZoomingScrollView::maximumContentOffset() const {
    const QSizeF c = contentSize();
    return {std::max(0.0, c.width() - width()), std::max(0.0, c.height() - height())};
}

void ZoomingScrollView::setContentOffset(QPointF offset) {
    const QPointF max = maximumContentOffset();
    const QPointF clamped(std::clamp(offset.x(), 0.0, max.x()), std::clamp(offset.y(), 0.0, max.y()));
    // Dragging on against an edge clamps to the same offset, so the delegate hears nothing. Offset
    // changes made by zooming or resizing do not pass through here and send no scroll call.
    if (clamped == offset_) return;
    offset_ = clamped;
    place();
    tellScroll();
}

void ZoomingScrollView::tellScroll() {
    if (delegate) delegate->scrollViewDidScroll(this);
}

void ZoomingScrollView::place() {
    if (!content_) return;
    const QSizeF c = contentSize();
    // Content narrower or lower than the view is centred.
    const double x = c.width() < width() ? (width() - c.width()) / 2 : -offset_.x();
    const double y = c.height() < height() ? (height() - c.height()) / 2 : -offset_.y();
    content_->setGeometry(QRectF(x, y, c.width(), c.height()).toRect());
}

void ZoomingScrollView::resizeEvent(QResizeEvent*) {
    const QPointF max = maximumContentOffset();
    offset_ = QPointF(std::clamp(offset_.x(), 0.0, max.x()), std::clamp(offset_.y(), 0.0, max.y()));
    place();
}

void ZoomingScrollView::wheelEvent(QWheelEvent* event) {
    // Qt reports eighths of a degree, so a usual notch of 120 becomes 15: it scrolls by 15 or,
    // with the modifier, zooms by 1.01 to the 15th, about 1.16.
    const QPointF delta = event->angleDelta() / 8.0;
    if (event->modifiers() & Qt::ControlModifier) {
        setZoomScale(zoom_ * std::pow(1.01, delta.y()));
    } else {
        setContentOffset(offset_ - delta);
    }
    event->accept();
}

void ZoomingScrollView::mousePressEvent(QMouseEvent* event) { dragFrom_ = event->position(); }

void ZoomingScrollView::mouseMoveEvent(QMouseEvent* event) {
    const QPointF delta = event->position() - dragFrom_;
    // Moving the start point makes each delta relative to the last event; measuring from the press
    // would add the same distance again each time.
    dragFrom_ = event->position();
    setContentOffset(offset_ - delta);
}

}  // namespace tolva
