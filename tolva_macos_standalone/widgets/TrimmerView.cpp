/*
 * Turns drags and scrolls over a movie's thumbnail strip into movie times for a delegate. Both
 * selectors share one path: setAsset stores the movie and calls the virtual assetChanged, and
 * time() divides a strip position by the virtual stripWidth() and scales it by the duration. Drags
 * arrive through event filters, become handlePan states, change a constraint and are then laid
 * out. Times are read back from the widgets' laid-out geometry plus the scroll offset, so
 * layoutSubviews has to run between changing a constraint and asking for a time.
 */
#include "widgets/TrimmerView.h"

#include "platform/ui/Animation.h"
#include "platform/foundation/AssertOn.h"
#include "platform/ui/ScreenMetrics.h"
#include "support/WeakAsync.h"

#include <QMouseEvent>
#include <cmath>

namespace tolva {
namespace {

// HandlerView is a QWidget subclass, which paints no style sheet background unless
// WA_StyledBackground is set. HexArgb keeps the colour's alpha, which the translucent dimming view
// relies on.
void fill(QWidget* view, const QColor& color, int radius = 0) {
    view->setAttribute(Qt::WA_StyledBackground, true);
    view->setStyleSheet(QStringLiteral("background-color: %1; border-radius: %2px;")
                            .arg(color.name(QColor::HexArgb))
                            .arg(radius));
}

}  // namespace

// ---- AVAssetTimeSelector

AVAssetTimeSelector::AVAssetTimeSelector(QWidget* parent) : QWidget(parent), assetPreview_(new AssetVideoScrollView(this)) {
    assetPreview_->maxDuration = maxDuration_;
}

// The preview holds its own copy of the limit, so both are set together. Nothing is reloaded here;
// reloadThumbnails does that separately.
void AVAssetTimeSelector::setMaxDuration(double seconds) {
    maxDuration_ = seconds;
    assetPreview_->maxDuration = seconds;
}

// The asset is stored before the hook runs, because overrides ask for times and assetDuration
// reads asset_.
void AVAssetTimeSelector::setAsset(MovieAssetPtr asset) {
    asset_ = std::move(asset);
    assetChanged(asset_);
}

void AVAssetTimeSelector::buildSubviews() { assetPreview_->setGeometry(rect()); }

void AVAssetTimeSelector::reloadThumbnails() {
    if (asset_) assetPreview_->loadThumbnails(asset_);
}

void AVAssetTimeSelector::assetChanged(const MovieAssetPtr& asset) {
    if (asset) assetPreview_->loadThumbnails(asset);
}

double AVAssetTimeSelector::stripWidth() const { return assetPreview_->contentView()->width(); }

// A duration that is not finite counts as zero. Otherwise it is rounded to the nearest 1/600
// second: 2.5 s gives 1500/600.
std::optional<platform::MediaTime> AVAssetTimeSelector::assetDuration() const {
    if (!asset_) return std::nullopt;
    const double seconds = asset_->duration();
    return platform::MediaTime::make(std::int64_t(std::llround(std::isfinite(seconds) ? seconds * 600 : 0)), 600);
}

// With a 10 s movie (6000/600) on a strip 300 wide, position 75 gives ratio 0.25 and 1500/600,
// that is 2.5 s. The result is truncated to a whole tick.
std::optional<platform::MediaTime> AVAssetTimeSelector::time(double position) const {
    const auto d = assetDuration();
    if (!d) return std::nullopt;
    double ratio = position / stripWidth();
    // 0/0 on a strip without width is NaN, which would pass through the clamps; it is taken as the
    // end of the movie.
    ratio = std::isnan(ratio) ? 1.0 : std::min(ratio, 1.0);
    if (ratio <= 0) ratio = 0;
    return platform::MediaTime::make(std::int64_t(ratio * double(d->value)), d->timescale);
}

// ---- HandlerView

bool HandlerView::pointInside(const QPointF& p) const {
    // A handle 20 wide takes x from -20 to 40 in its own coordinates.
    return QRectF(rect()).adjusted(-hitMargin, -hitMargin, hitMargin, hitMargin).contains(p);
}

// ---- TrimmerView

TrimmerView::TrimmerView(QWidget* parent) : AVAssetTimeSelector(parent) { buildSubviews(); }

// Creation order is stacking order: the masks lie over the strip and the handles over the masks.
// The colour setters and layoutSubviews dereference these widgets, so they come last.
void TrimmerView::buildSubviews() {
    // Layout uses the width captured here, while the drag limits and times read handleWidth, so
    // the two must stay equal for times to match the handles.
    builtHandleWidth_ = handleWidth;
    assetPreview_->didScroll = [this] { report(false); };
    assetPreview_->didEndDecelerating = [this] { report(true); };
    // A drag that goes on decelerating is not finished yet; its stop is reported by
    // didEndDecelerating, so each scroll gesture ends in one stop.
    assetPreview_->didEndDragging = [this](bool decelerate) {
        if (!decelerate) report(true);
    };
    // Both filters are needed: presses on the strip reach its viewport, while presses on a handle
    // are ignored by it and propagate to the trimmer.
    assetPreview_->viewport()->installEventFilter(this);
    installEventFilter(this);

    trimView = new QWidget(this);
    trimView->setAttribute(Qt::WA_TransparentForMouseEvents);
    leftMaskView = new QWidget(this);
    rightMaskView = new QWidget(this);
    for (auto* mask : {leftMaskView, rightMaskView}) {
        mask->setAttribute(Qt::WA_TransparentForMouseEvents);
        platform::ui::setAlpha(mask, 0.7);
    }
    leftHandleView = new HandlerView(this);
    rightHandleView = new HandlerView(this);
    leftHandleKnob = new QWidget(leftHandleView);
    rightHandleKnob = new QWidget(rightHandleView);
    for (auto* knob : {leftHandleKnob, rightHandleKnob}) knob->setAttribute(Qt::WA_TransparentForMouseEvents);
    positionBar = new QWidget(this);
    positionBar->setAttribute(Qt::WA_TransparentForMouseEvents);
    positionBar->raise();
    setMainColor(mainColor_);
    setHandleColor(handleColor_);
    setPositionBarColor(positionBarColor_);
    setMaskColor(maskColor_);
    layoutSubviews();
}

void TrimmerView::setMainColor(const QColor& c) {
    mainColor_ = c;
    trimView->setAttribute(Qt::WA_StyledBackground, true);
    trimView->setStyleSheet(QStringLiteral("border: 2px solid %1; border-radius: 2px; background: transparent;")
                                .arg(c.name(QColor::HexArgb)));
    fill(leftHandleView, c, 2);
    fill(rightHandleView, c, 2);
}

void TrimmerView::setHandleColor(const QColor& c) {
    handleColor_ = c;
    fill(leftHandleKnob, c);
    fill(rightHandleKnob, c);
}

void TrimmerView::setPositionBarColor(const QColor& c) {
    positionBarColor_ = c;
    fill(positionBar, c, 1);
}

void TrimmerView::setMaskColor(const QColor& c) {
    maskColor_ = c;
    fill(leftMaskView, c);
    fill(rightMaskView, c);
}

void TrimmerView::resizeEvent(QResizeEvent*) { layoutSubviews(); }

// leftConstraint is measured from the left edge and rightConstraint, zero or negative, from the
// right. At width 340 with handles of 20, constraints 50 and -40 frame x 50 to 300, with the right
// handle at 280.
void TrimmerView::layoutSubviews() {
    const double W = width(), H = height(), hw = builtHandleWidth_;
    assetPreview_->setGeometry(QRectF(hw, 0, std::max(0.0, W - 2 * hw), H).toRect());
    const double left = leftConstraint, right = W + rightConstraint;
    trimView->setGeometry(QRectF(left, 0, right - left, H).toRect());
    leftHandleView->setGeometry(QRectF(left, 0, hw, H).toRect());
    rightHandleView->setGeometry(QRectF(right - hw, 0, hw, H).toRect());
    for (auto* knob : {leftHandleKnob, rightHandleKnob})
        knob->setGeometry(QRectF((hw - 2) / 2, H / 4, 2, H / 2).toRect());
    // Each mask ends under the middle of its handle, so no undimmed gap shows beside the handle.
    leftMaskView->setGeometry(QRectF(0, 0, left + hw / 2, H).toRect());
    rightMaskView->setGeometry(QRectF(right - hw / 2, 0, W - (right - hw / 2), H).toRect());
    positionBar->setGeometry(QRectF(left + hw + positionConstraint, 0, 3, H).toRect());
}

// Converts minDuration to points: 1 s of a 10 s movie on a strip 300 wide is 30. A missing or
// empty movie gives 0, which avoids dividing by zero.
double TrimmerView::minimumDistance() const {
    const auto d = assetDuration();
    if (!d || d->value <= 0) return 0;
    return minDuration * assetPreview_->contentView()->width() / d->seconds();
}

// dx is the whole distance since the press, so it is added to the constraint saved at the start.
// With the right handle at 320, handles of 20 and a minimum of 30, the limit is 270: the left
// handle's inner edge stops at 290, 30 short of the right one.
void TrimmerView::moveLeftHandle(double dx) {
    const double limit = std::max(rightHandleView->x() - handleWidth - minimumDistance(), 0.0);
    leftConstraint = std::min(std::max(0.0, currentLeftConstraint + dx), limit);
}

// Mirrors the left side with negative values. At width 340, left handle at 0 and a minimum of 30,
// the limit is 40 - 340 + 0 + 30 = -270, which puts the right handle at 50, 30 past the left one's
// inner edge.
void TrimmerView::moveRightHandle(double dx) {
    const double limit = std::min(2 * handleWidth - width() + leftHandleView->x() + minimumDistance(), 0.0);
    rightConstraint = std::max(std::min(0.0, currentRightConstraint + dx), limit);
}

// The strip begins one handle width in, so the handle's own x equals the strip position of its
// inner edge.
std::optional<platform::MediaTime> TrimmerView::startTime() const {
    return time(leftHandleView->x() + assetPreview_->contentOffsetX());
}

// The inner edge here is the handle's left side, so one handle width is subtracted to get a strip
// position.
std::optional<platform::MediaTime> TrimmerView::endTime() const {
    return time(rightHandleView->x() + assetPreview_->contentOffsetX() - handleWidth);
}

std::optional<platform::MediaTime> TrimmerView::positionBarTime() const {
    return time(positionBar->x() + assetPreview_->contentOffsetX() - handleWidth);
}

// Takes any timescale, since the fraction cross-multiplies both. The result is an offset from the
// left handle's inner edge, kept so that the whole bar fits before the right handle; a time
// outside the frame moves the bar to the nearer end.
void TrimmerView::seek(platform::MediaTime t) {
    const auto d = assetDuration();
    if (!d) return;
    const double fraction = (double(t.value) * d->timescale) / (double(t.timescale) * double(d->value));
    // A zero timescale or a zero-length asset has no position: the bar stays.
    if (!std::isfinite(fraction)) return;
    const double x = fraction * assetPreview_->contentView()->width() - assetPreview_->contentOffsetX();
    const double wanted = x - leftHandleView->x();
    const double limit = rightHandleView->x() - (leftHandleView->x() + handleWidth) - positionBar->width();
    positionConstraint = std::min(std::max(wanted, 0.0), limit);
    layoutSubviews();
}

// Without a living delegate or an asset nothing is reported.
void TrimmerView::report(bool stop) {
    auto d = delegate.lock();
    const auto t = positionBarTime();
    if (!d || !t) return;
    if (stop) d->positionBarDidStop(*t);
    else d->positionBarDidMove(*t);
}

void TrimmerView::handlePan(HandlerView* handle, PanState state, double dx) {
    if (!handle || !handle->parentWidget()) return;
    const bool isLeft = handle == leftHandleView;
    switch (state) {
    case PanState::began:
        if (isLeft) currentLeftConstraint = leftConstraint;
        else currentRightConstraint = rightConstraint;
        report(false);
        break;
    case PanState::changed:
        if (isLeft) moveLeftHandle(dx);
        else moveRightHandle(dx);
        // startTime and endTime read the handles' geometry, so the new constraint must be laid out
        // first.
        layoutSubviews();
        // The bar follows the dragged handle. For the right handle seek clamps it, so the bar
        // stops its own width before the handle and the reported time is slightly earlier than
        // endTime.
        if (isLeft && startTime()) seek(*startTime());
        else if (endTime()) seek(*endTime());
        report(false);
        break;
    case PanState::ended: report(true); break;
    }
}

// The frame opens to the full width again, even when the asset is cleared.
void TrimmerView::assetChanged(const MovieAssetPtr& asset) {
    if (asset) assetPreview_->loadThumbnails(asset);
    leftConstraint = 0;
    rightConstraint = 0;
    layoutSubviews();
}

// Presses within a handle's margin drag it, wherever they land in the trimmer.
bool TrimmerView::eventFilter(QObject* watched, QEvent* e) {
    auto* source = qobject_cast<QWidget*>(watched);
    if (!source || (source != this && source != assetPreview_->viewport())) return false;
    if (e->type() != QEvent::MouseButtonPress && e->type() != QEvent::MouseMove &&
        e->type() != QEvent::MouseButtonRelease)
        return false;
    auto* me = static_cast<QMouseEvent*>(e);
    // Viewport positions are mapped to the trimmer, so the hit test and dx use the same
    // coordinates whichever widget got the event.
    const QPointF at = source == this ? me->position() : QPointF(source->mapTo(this, me->position().toPoint()));
    switch (e->type()) {
    case QEvent::MouseButtonPress:
        // The left handle is tried first and wins where the two margins overlap. A press outside
        // both is passed on, so the strip can scroll.
        for (HandlerView* h : {leftHandleView, rightHandleView})
            if (h->pointInside(at - QPointF(h->pos()))) {
                dragging_ = h;
                dragStart_ = at;
                handlePan(h, PanState::began, 0);
                return true;
            }
        return false;
    case QEvent::MouseMove:
        if (!dragging_) return false;
        handlePan(dragging_, PanState::changed, at.x() - dragStart_.x());
        return true;
    default:
        if (!dragging_) return false;
        handlePan(dragging_, PanState::ended, at.x() - dragStart_.x());
        dragging_ = nullptr;
        return true;
    }
}

// ---- ThumbSelectorView

ThumbSelectorView::ThumbSelectorView(QWidget* parent) : AVAssetTimeSelector(parent) { buildSubviews(); }

// Stops frame requests that are still pending when the view goes away.
ThumbSelectorView::~ThumbSelectorView() {
    if (generator) generator->cancelAllImageGeneration();
}

void ThumbSelectorView::buildSubviews() {
    AVAssetTimeSelector::buildSubviews();
    assetPreview_->didScroll = [this] { reportAndShow(); };
    dimmingView = new QWidget(this);
    dimmingView->setAttribute(Qt::WA_TransparentForMouseEvents);
    fill(dimmingView, QColor(255, 255, 255, 178));
    thumbView = new ImageView(this);
    thumbView->contentMode = platform::ui::ContentMode::aspectFill;
    // Only the thumb is watched; presses beside it pass through the dimming view to the strip and
    // scroll it.
    thumbView->installEventFilter(this);
    setThumbBorderColor(thumbBorderColor_);
    layoutSubviews();
}

void ThumbSelectorView::setThumbBorderColor(const QColor& c) {
    thumbBorderColor_ = c;
    thumbView->setAttribute(Qt::WA_StyledBackground, true);
    thumbView->setStyleSheet(QStringLiteral("border: 2px solid %1;").arg(c.name(QColor::HexArgb)));
}

void ThumbSelectorView::resizeEvent(QResizeEvent*) { layoutSubviews(); }

void ThumbSelectorView::layoutSubviews() {
    assetPreview_->setGeometry(rect());
    dimmingView->setGeometry(rect());
    thumbView->setGeometry(QRectF(leftThumbConstraint, 0, height(), height()).toRect());
}

// The thumb's left edge can travel only the content width less its own width, so dividing by that
// makes the far end the full duration. With content 400 and thumb 50, x 175 gives 175 / 350, the
// middle of the movie.
double ThumbSelectorView::stripWidth() const { return assetPreview_->contentView()->width() - thumbView->width(); }

std::optional<platform::MediaTime> ThumbSelectorView::selectedTime() const {
    const double centre = thumbView->x() + thumbView->width() * 0.5;
    return time(centre + assetPreview_->contentOffsetX() - thumbView->width() * 0.5);
}

// The square bound is large enough for a frame fitted in it to fill the thumb on its shorter side.
// For 1920 x 1080, a thumb 60 high and scale 2, the side is about 213 pixels, and the frame's
// short side about 120, which is 60 points.
std::optional<QSizeF> ThumbSelectorView::thumbnailMaximumSize(const MovieAssetPtr& asset) const {
    if (!asset || !asset->hasVideo()) return std::nullopt;
    const QSizeF shown = asset->sizeWithAccountingForTransform(true);
    const double larger = std::max(shown.width(), shown.height()), smaller = std::min(shown.width(), shown.height());
    if (smaller <= 0) return std::nullopt;
    const double side = thumbView->height() * (larger / smaller) * platform::ui::ScreenMetrics::scale();
    return QSizeF(side, side);
}

// The size comes from the thumb's height at this moment; a later resize does not change it.
void ThumbSelectorView::makeThumbnailGenerator(const MovieAssetPtr& asset) {
    generator = AssetImageGenerator::make(asset);
    generator->appliesPreferredTrackTransform = true;
    generator->maximumSize = thumbnailMaximumSize(asset).value_or(QSizeF());
}

void ThumbSelectorView::showThumbnail(platform::MediaTime t) {
    platform::assertOnMain();
    if (!generator) return;
    QPointer<ThumbSelectorView> self(this);
    const AssetImageGeneratorPtr own = generator;
    own->generateImagesAsynchronously({t}, [self, own](platform::MediaTime, std::optional<QImage> image,
                                                       AssetImageGenerator::Result, std::optional<QString>) {
        // A failed or cancelled request without an image leaves the previous frame showing.
        if (!image) return;
        // Widgets may be touched only on the main thread, so the image is handed over there. The
        // callback holds its own generator, so it cancels requests on the one that made this frame
        // even if the member has been replaced.
        asyncIfAlive(platform::DispatchQueue::main(), self, [own, image](ThumbSelectorView& view) {
            // The latest frame that finished wins; older requests are dropped.
            own->cancelAllImageGeneration();
            view.thumbView->setImage(image);
        });
    });
}

void ThumbSelectorView::reportAndShow() {
    const auto t = selectedTime();
    if (!t) return;
    if (auto d = delegate.lock()) d->thumbPositionDidChange(*t);
    showThumbnail(*t);
}

// As in the trimmer, dx counts from the press. The thumb stays within the view: at width 400 and
// thumb 50, from 0 to 350. Every state, including began and ended, reports the time and requests a
// frame.
void ThumbSelectorView::handlePan(PanState state, double dx) {
    if (state == PanState::began) currentThumbConstraint = leftThumbConstraint;
    if (state == PanState::changed) {
        leftThumbConstraint = std::min(std::max(0.0, currentThumbConstraint + dx), double(width() - thumbView->width()));
        layoutSubviews();
    }
    reportAndShow();
}

void ThumbSelectorView::assetChanged(const MovieAssetPtr& asset) {
    if (!asset) return;
    // The generator has to exist before reportAndShow, or showThumbnail would return without
    // asking for a frame.
    makeThumbnailGenerator(asset);
    leftThumbConstraint = 0;
    layoutSubviews();
    reportAndShow();
    assetPreview_->loadThumbnails(asset);
}

bool ThumbSelectorView::eventFilter(QObject* watched, QEvent* e) {
    if (watched != thumbView) return false;
    // Measured in the parent, because the thumb moves with the drag and its own coordinates would
    // move along.
    const auto x = [this, e] { return thumbView->mapTo(this, static_cast<QMouseEvent*>(e)->position().toPoint()).x(); };
    switch (e->type()) {
    case QEvent::MouseButtonPress:
        dragging_ = true;
        dragStartX_ = x();
        handlePan(PanState::began, 0);
        return true;
    case QEvent::MouseMove:
        if (dragging_) handlePan(PanState::changed, x() - dragStartX_);
        return dragging_;
    case QEvent::MouseButtonRelease:
        if (!dragging_) return false;
        dragging_ = false;
        handlePan(PanState::ended, x() - dragStartX_);
        return true;
    default: return false;
    }
}

}  // namespace tolva
