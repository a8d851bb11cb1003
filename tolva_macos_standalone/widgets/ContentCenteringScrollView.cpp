/*
 * Positions one content widget from two values: placeContent puts its top left corner at the inset
 * minus the origin. A resize of either the view or the content leads to updateContentInsets, which
 * recomputes the inset, clamps the origin and places the content without animation. The scroll
 * steps change only the origin.
 */
#include "widgets/ContentCenteringScrollView.h"

#include "platform/ui/Animation.h"

#include <QEvent>
#include <algorithm>
#include <cmath>

namespace tolva {

ContentCenteringScrollView::ContentCenteringScrollView(QWidget* parent) : QWidget(parent) {}

void ContentCenteringScrollView::setContentView(QWidget* content) {
    // The former content would otherwise go on sending its events through this filter.
    if (content_) content_->removeEventFilter(this);
    content_ = content;
    content->setParent(this);
    content->installEventFilter(this);
    content->show();
    updateContentInsets();
}

QSizeF ContentCenteringScrollView::contentSize() const {
    return content_ ? QSizeF(content_->size()) : QSizeF();
}

void ContentCenteringScrollView::updateContentInsets() {
    const QSizeF c = contentSize();
    // Each axis is decided alone: content 200 wide in a view of 300 gets 50 on both sides, while
    // content that fills or exceeds the view gets the fixed inset.
    const double h = c.width() < width() ? (width() - c.width()) * 0.5 : horizontalInset;
    const double v = c.height() < height() ? (height() - c.height()) * 0.5 : verticalInset;
    inset_ = QMarginsF(h, v, h, v);
    // A step taken while the view was narrower must not leave the content
    // scrolled past its start once everything fits (or beyond its end).
    origin_.setX(std::clamp(origin_.x(), 0.0, std::max(0.0, hiddenWidth())));
    placeContent(false);
}

double ContentCenteringScrollView::hiddenWidth() const { return contentSize().width() - width(); }

bool ContentCenteringScrollView::scrollForward(double distance) {
    const double hidden = hiddenWidth();
    // Up to 10 points of hidden width count as fitting; the false result tells the caller that no
    // step was taken.
    if (hidden <= 10) return false;
    origin_.rx() += std::min(hidden, distance);
    placeContent(false);
    return true;
}

bool ContentCenteringScrollView::scrollBackward(double distance) {
    const double hidden = hiddenWidth();
    if (hidden <= 10) return false;
    // Never back past the content's start (a forward step taken while the
    // view was narrower may have been shortened since).
    origin_.setX(std::max(0.0, origin_.x() - std::min(hidden, distance)));
    placeContent(true);
    return true;
}

void ContentCenteringScrollView::placeContent(bool animated) {
    if (!content_) return;
    const QSize size = content_->size();
    const QRect target(int(std::lround(inset_.left() - origin_.x())), int(std::lround(inset_.top() - origin_.y())),
                       size.width(), size.height());
    // Content already in place is left alone, so a step that moves nothing starts no animation.
    if (platform::ui::frame(content_) == target) return;
    if (animated)
        platform::ui::animate(0.5, 0, platform::ui::Curve::easeInOut, [&] { platform::ui::setFrame(content_, target); });
    else
        platform::ui::performWithoutAnimation([&] { platform::ui::setFrame(content_, target); });
}

void ContentCenteringScrollView::resizeEvent(QResizeEvent*) { updateContentInsets(); }

// Watches the content's own size changes, which resizeEvent does not see, and still lets the event
// through.
bool ContentCenteringScrollView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content_ && event->type() == QEvent::Resize) updateContentInsets();
    return QWidget::eventFilter(watched, event);
}

}  // namespace tolva
