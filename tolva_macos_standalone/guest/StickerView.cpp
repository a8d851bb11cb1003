/*
 * Turns touches and mouse moves into moves, scalings and turns of a sticker, and draws it with its
 * border. event() records fingers in canvas coordinates and calls touchesBegan, touchesMoved and
 * touchesEnded, which recognise the gestures and pass small steps to panned, pinched and rotated.
 * Each step is folded into transform_ through setStickerTransform, which also refits the widget's
 * geometry and mask. frame_ stays fixed meanwhile, and toCanvas() joins the two for both layout
 * and painting.
 */
#include "guest/StickerView.h"

#include "platform/ui/ScreenMetrics.h"

#include <QEvent>
#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QRegion>
#include <QTouchEvent>
#include <algorithm>
#include <cmath>

namespace tolva {

namespace {

// A finger that moves farther than this has not tapped; a pan may begin.
constexpr double touchSlop = 10;
// The mouse is kept in touches_ as one more finger under this id, so both kinds of input share the
// gesture code.
constexpr int mouseTouchId = -1;

double distance(QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

double angleBetween(QPointF a, QPointF b) { return std::atan2(b.y() - a.y(), b.x() - a.x()); }

// The difference of two angles folded into (-pi, pi].
double angleStep(double from, double to) {
    // Two fingers turning past the half circle make the raw angle jump. From 3.1 to -3.1 the
    // difference is -6.2, which becomes about 0.08, a small step onwards instead of nearly a full
    // turn back.
    double d = to - from;
    while (d > M_PI) d -= 2 * M_PI;
    while (d <= -M_PI) d += 2 * M_PI;
    return d;
}

bool acts(StickerView::GestureState state) {
    using S = StickerView::GestureState;
    return state == S::began || state == S::changed || state == S::ended;
}

}  // namespace

// ---- Border

StickerBorderView::StickerBorderView(double screenScale)
    : borderWidth(screenScale), cornerWidth(2 * screenScale), cornerThickness_(cornerWidth), lineThickness_(borderWidth) {}

// For a transform made of turns and uniform scaling this is the scale, whatever the angle: scale 2
// turned by 90 degrees has m11 = 0 and m21 = -2, which gives 2.
double StickerBorderView::scaleOf(const QTransform& t) { return std::sqrt(t.m11() * t.m11() + t.m21() * t.m21()); }

void StickerBorderView::updateBorderForScale(const QTransform& transform) {
    const double s = scaleOf(transform);
    // Written as !(s > 0) so that NaN is turned away too; dividing by such a scale would spoil the
    // thicknesses.
    if (!(s > 0) || !std::isfinite(s)) return;
    // Always divided from the constant widths, so repeated calls do not add up. With cornerWidth 4
    // and scale 2 the thickness is 2, which the painter's scaling brings back to 4.
    cornerThickness_ = cornerWidth / s;
    lineThickness_ = borderWidth / s;
}

// In a sticker 100 wide the right arm starts at 92, and an edge line runs from 12 to 88, since it
// keeps 8 + 4 clear at both ends.
std::vector<StickerBorderView::Piece> StickerBorderView::pieces(const QSizeF& size) const {
    const double w = size.width(), h = size.height();
    const double len = cornerLength, cw = cornerThickness_, lw = lineThickness_;
    std::vector<Piece> out;
    out.reserve(12);
    // Corner arms, flush with their corners: horizontal then vertical.
    for (const QPointF corner : {QPointF(0, 0), QPointF(w, 0), QPointF(0, h), QPointF(w, h)}) {
        const double x = corner.x() == 0 ? 0 : w - len;
        const double y = corner.y() == 0 ? 0 : h - cw;
        out.push_back({cornerTag, cw, QRectF(x, y, len, cw)});
        const double vx = corner.x() == 0 ? 0 : w - cw;
        const double vy = corner.y() == 0 ? 0 : h - len;
        out.push_back({cornerTag, cw, QRectF(vx, vy, cw, len)});
    }
    // Edge lines, 4 points clear of the arms, centred on the arms' thickness.
    const double along = len + gap;
    out.push_back({lineTag, lw, QRectF(along, cw / 2 - lw / 2, w - 2 * along, lw)});      // top
    out.push_back({lineTag, lw, QRectF(along, h - cw / 2 - lw / 2, w - 2 * along, lw)});  // bottom
    out.push_back({lineTag, lw, QRectF(cw / 2 - lw / 2, along, lw, h - 2 * along)});      // left
    out.push_back({lineTag, lw, QRectF(w - cw / 2 - lw / 2, along, lw, h - 2 * along)});  // right
    return out;
}

// ---- Sticker view

StickerView* StickerView::make(const Sticker& sticker, ViewControllerHasStickers* vc) {
    QFile file(sticker.localUrl.toLocalFile());
    if (sticker.localUrl.isEmpty() || !file.open(QIODevice::ReadOnly)) return nullptr;
    const QByteArray data = file.readAll();
    QImage image = QImage::fromData(data);
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) return nullptr;
    // The view has no parent yet, so it belongs to the caller until it is put on a canvas; gaining
    // the parent also places it.
    return new StickerView(sticker, std::move(image), vc);
}

StickerView::StickerView(const Sticker& sticker, QImage image, ViewControllerHasStickers* vc)
    : QWidget(nullptr),
      sticker(sticker),
      image(std::move(image)),
      vcObject_(vc ? vc->stickerHolderObject() : nullptr),
      vc_(vc),
      border_(platform::ui::ScreenMetrics::scale()) {
    setObjectName(QStringLiteral("StickerView"));
    // Without this attribute Qt does not deliver touch events to the widget.
    setAttribute(Qt::WA_AcceptTouchEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setGeometry(QRect());
}

StickerView::~StickerView() {
    if (canvas_) canvas_->removeEventFilter(this);
}

// vc_ is a plain pointer and would dangle once the screen is destroyed. The QPointer beside it
// becomes null at that point, so it decides whether vc_ may be used.
ViewControllerHasStickers* StickerView::vc() const { return vcObject_ ? vc_ : nullptr; }

void StickerView::setActive(bool active) {
    active_ = active;
    // Pan needs the tap to be enabled as well, so a sticker that disarm() has switched off does
    // not pan even when made active.
    panEnabled_ = active && tapEnabled_;
    // setStickerTransform leaves the thicknesses alone while the sticker is inactive, so they are
    // brought up to date before the border shows.
    if (active) border_.updateBorderForScale(transform_);
    border_.hidden = !active;
    update();
}

void StickerView::setBorderHidden(bool hidden) {
    // This lasts only until the next setActive or setStickerTransform, which set the border from
    // active_ again.
    border_.hidden = hidden;
    update();
}

void StickerView::setStickerTransform(const QTransform& transform) {
    transform_ = transform;
    if (active_) border_.updateBorderForScale(transform_);
    border_.hidden = !active_;
    updateWidgetGeometry();
    update();
}

QSizeF StickerView::placedSize(const QSizeF& imageSize, const QSizeF& canvas) {
    // A canvas of 1000 by 610 gives 201.3, floored to 201; an image of 400 by 200 is then 402
    // wide. A shorter side of 300 gives 99 at most, so the minimum of 100 applies.
    const double h = std::max(100.0, std::floor(0.33 * std::min(canvas.width(), canvas.height())));
    const double w = imageSize.height() > 0 ? imageSize.width() * h / imageSize.height() : h;
    return QSizeF(w, h);
}

// Runs on each change to a non-null parent. It centres the frame afresh but keeps transform_, so
// earlier moves and turns still apply.
void StickerView::placeOnCanvas() {
    if (!canvas_) return;
    const QSizeF canvas = canvas_->size();
    const QSizeF size = placedSize(QSizeF(image.size()), canvas);
    frame_ = QRectF(QPointF((canvas.width() - size.width()) / 2, (canvas.height() - size.height()) / 2), size);
    updateWidgetGeometry();
}

// Called when the sticker leaves its canvas. tapEnabled_ is not switched on again afterwards.
void StickerView::disarm() {
    tapEnabled_ = false;
    panEnabled_ = false;
    active_ = false;
    touches_.clear();
}

QTransform StickerView::toCanvas() const {
    const QPointF c = frame_.center();
    // Qt applies the left factor first: the centre goes to the origin, the sticker is transformed
    // there, then it moves to its place. For a frame of 200 by 100 at (50, 50), scale 2 takes the
    // top-left corner from (-100, -50) to (-200, -100) and on to (-50, 0).
    return QTransform::fromTranslate(-frame_.width() / 2, -frame_.height() / 2) * transform_ *
           QTransform::fromTranslate(c.x(), c.y());
}

void StickerView::updateWidgetGeometry() {
    if (!canvas_ || frame_.isEmpty()) return;
    const QPolygonF shape = toCanvas().map(QPolygonF(QRectF(QPointF(0, 0), frame_.size())));
    // Clipped to the canvas, so a greatly enlarged sticker does not make a huge widget. One that
    // lies wholly outside gets an empty geometry.
    const QRect area = shape.boundingRect().toAlignedRect() & canvas_->rect();
    if (area.isEmpty()) {
        setGeometry(QRect(0, 0, 0, 0));
        return;
    }
    setGeometry(area);
    // A mask is in the widget's own coordinates, so the shape is shifted by the widget's position
    // and cut to its size. The mask limits both painting and touches to the turned rectangle.
    const QPolygonF inside = shape.translated(-area.topLeft()).intersected(QPolygonF(QRectF(QPointF(0, 0), area.size())));
    const QRegion mask(inside.toPolygon());
    // A shape too thin to cover a pixel yields an empty mask; the widget is then shrunk to nothing
    // instead.
    if (mask.isEmpty()) setGeometry(QRect(0, 0, 0, 0));
    else setMask(mask);
}

void StickerView::paintEvent(QPaintEvent*) {
    if (frame_.isEmpty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::Antialiasing);
    // Subtracting the widget's position turns canvas coordinates into widget ones. From here on
    // drawing is in the sticker's own units, so the border is scaled along with the image.
    p.setTransform(toCanvas() * QTransform::fromTranslate(-x(), -y()));
    p.drawImage(QRectF(QPointF(0, 0), frame_.size()), image);
    if (border_.hidden) return;
    for (const StickerBorderView::Piece& piece : border_.pieces(frame_.size()))
        p.fillRect(piece.rect, piece.tag == StickerBorderView::cornerTag ? QColor(255, 255, 255) : QColor(255, 255, 255, 128));
}

bool StickerView::event(QEvent* e) {
    switch (e->type()) {
    case QEvent::ParentChange:
        // The resize filter must move from the old canvas to the new one, or the old one would go
        // on reporting here.
        if (canvas_) canvas_->removeEventFilter(this);
        canvas_ = parentWidget();
        if (canvas_) {
            canvas_->installEventFilter(this);
            placeOnCanvas();
        } else {
            disarm();
        }
        break;
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
        if (!canvas_) return true;
        auto* touch = static_cast<QTouchEvent*>(e);
        // Taken before the points are recorded, to tell the first finger of a sequence from one
        // that joins it.
        const bool starting = touches_.empty();
        std::vector<int> released;
        for (const QEventPoint& point : touch->points()) {
            // The widget itself moves and resizes under the fingers, so positions local to it
            // would shift during a gesture. The canvas stays put.
            const QPointF at = canvas_->mapFromGlobal(point.globalPosition());
            if (point.state() == QEventPoint::Pressed) {
                touches_[point.id()] = Touch{at, at};
                continue;
            }
            if (auto it = touches_.find(point.id()); it != touches_.end()) it->second.last = at;
            // Lifted fingers stay in touches_ until touchesMoved has used their last position.
            if (point.state() == QEventPoint::Released) released.push_back(point.id());
        }
        if (e->type() == QEvent::TouchCancel) {
            // A cancelled sequence fires no tap, and the transform keeps the steps already
            // applied.
            touches_.clear();
            panStarted_ = pinchStarted_ = tapPossible_ = false;
            return true;
        }
        if (starting && !touches_.empty()) touchesBegan();
        touchesMoved();
        for (int id : released) touches_.erase(id);
        if (!released.empty()) {
            // Lifting a finger shifts the centroid without any movement. With fingers at x 100 and
            // 300 it goes from 200 to 100 when the second lifts; taking the new value as the base
            // keeps the sticker from jumping by 100.
            lastCentroid_ = centroid();
            // Run again with the fingers that are left, so a pinch reduced to fewer than two
            // fingers ends here.
            touchesMoved();
        }
        if (touches_.empty()) touchesEnded();
        e->accept();
        return true;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(e);
        // Mouse events that Qt synthesizes from touches are dropped, since the touch itself has
        // been handled.
        if (!canvas_ || mouse->source() != Qt::MouseEventNotSynthesized) return true;
        const QPointF at = canvas_->mapFromGlobal(mouse->globalPosition());
        // A press starts a sequence only when no finger is down, so the mouse cannot join a touch
        // gesture.
        if (e->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton && touches_.empty()) {
            touches_[mouseTouchId] = Touch{at, at};
            touchesBegan();
        } else if (auto it = touches_.find(mouseTouchId); it != touches_.end()) {
            it->second.last = at;
            touchesMoved();
            if (e->type() == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton) {
                touches_.erase(it);
                touchesEnded();
            }
        }
        e->accept();
        return true;
    }
    default: break;
    }
    return QWidget::event(e);
}

bool StickerView::eventFilter(QObject* watched, QEvent* e) {
    // Only the clipping is redone; the sticker's frame keeps its place and size when the canvas
    // changes.
    if (watched == canvas_ && e->type() == QEvent::Resize) updateWidgetGeometry();
    return QWidget::eventFilter(watched, e);
}

// ---- Gestures

bool StickerView::gestureShouldBegin(Gesture gesture) const { return gesture == Gesture::tap || active_; }

QPointF StickerView::centroid() const {
    if (touches_.empty()) return {};
    QPointF sum;
    for (const auto& [id, t] : touches_) sum += t.last;
    return sum / double(touches_.size());
}

void StickerView::touchesBegan() {
    tapPossible_ = tapEnabled_;
    panStarted_ = panFailed_ = pinchStarted_ = false;
    mostTouches_ = int(touches_.size());
    // The pan measures its first step from here.
    lastCentroid_ = centroid();
    pinchReference_.reset();
}

void StickerView::touchesMoved() {
    mostTouches_ = std::max(mostTouches_, int(touches_.size()));
    // Once lost, the chance of a tap does not return within the sequence, even if the extra finger
    // lifts or the moved one comes back.
    if (mostTouches_ > 1) tapPossible_ = false;
    bool moved = false;
    // Measured from where each finger went down, so a slow drag counts as soon as it is more than
    // 10 away in total.
    for (const auto& [id, t] : touches_) moved = moved || distance(t.start, t.last) > touchSlop;
    if (moved) tapPossible_ = false;

    // Pinch and rotate, from the first two fingers.
    if (touches_.size() >= 2) {
        // The map is ordered by touch id, so these are the two lowest ids.
        auto it = touches_.begin();
        const QPointF a = it->second.last, b = std::next(it)->second.last;
        const std::pair<double, double> now{distance(a, b), angleBetween(a, b)};
        if (!pinchStarted_ && !pinchFailed_) {
            if (gestureShouldBegin(Gesture::pinch)) {
                pinchStarted_ = true;
                // A factor of 1 and an angle of 0 change nothing; the starting distance and angle
                // become the reference.
                pinched(GestureState::began, 1);
                rotated(GestureState::began, 0);
            } else {
                // Stays set until the fingers are up, so a sticker made active in the middle of
                // the sequence does not suddenly start to scale.
                pinchFailed_ = true;
            }
            pinchReference_ = now;
        } else if (pinchStarted_ && pinchReference_) {
            // Each step is relative to the one before: distances 100, 110 and 121 give 1.1 twice,
            // 1.21 in all. A zero distance is skipped, as it would divide by zero or flatten the
            // sticker for good.
            if (pinchReference_->first > 0 && now.first > 0) pinched(GestureState::changed, now.first / pinchReference_->first);
            rotated(GestureState::changed, angleStep(pinchReference_->second, now.second));
            pinchReference_ = now;
        } else {
            pinchReference_ = now;
        }
    } else if (pinchStarted_) {
        pinchStarted_ = false;
        pinchReference_.reset();
        pinched(GestureState::ended, 1);
        rotated(GestureState::ended, 0);
    }

    // Pan, from the fingers' centroid.
    if (touches_.empty()) return;
    const QPointF c = centroid();
    if (!panStarted_ && !panFailed_ && moved) {
        if (panEnabled_ && gestureShouldBegin(Gesture::pan)) {
            panStarted_ = true;
            // The step covers all the movement since lastCentroid_ was set, so the distance spent
            // on passing the slop is not lost.
            panned(GestureState::began, ownTranslation(c - lastCentroid_));
            lastCentroid_ = c;
        } else {
            // A drag that may not pan when it passes the slop stays refused until the next
            // sequence.
            panFailed_ = true;
        }
    } else if (panStarted_) {
        panned(GestureState::changed, ownTranslation(c - lastCentroid_));
        lastCentroid_ = c;
    }
}

void StickerView::touchesEnded() {
    if (panStarted_) panned(GestureState::ended, QPointF());
    if (pinchStarted_) {
        pinched(GestureState::ended, 1);
        rotated(GestureState::ended, 0);
    }
    // Worked out before the flags it depends on are cleared. The tap is reported last, when the
    // gesture state is already reset.
    const bool tap = tapPossible_ && tapEnabled_ && mostTouches_ == 1 && !panStarted_ && !pinchStarted_;
    panStarted_ = panFailed_ = pinchStarted_ = pinchFailed_ = tapPossible_ = false;
    pinchReference_.reset();
    if (tap) tapped();
}

QPointF StickerView::ownTranslation(QPointF canvasDelta) const {
    // The shift is left out because a movement has direction and length but no position. At scale
    // 2 a finger moving 20 gives 10 here, which the transform shows as 20 again. A transform that
    // cannot be inverted gives no movement.
    const QTransform linear(transform_.m11(), transform_.m12(), transform_.m21(), transform_.m22(), 0, 0);
    bool invertible = false;
    const QTransform back = linear.inverted(&invertible);
    return invertible ? back.map(canvasDelta) : QPointF();
}

void StickerView::tapped() {
    if (ViewControllerHasStickers* holder = vc()) holder->activateSticker(this);
}

void StickerView::panned(GestureState state, QPointF translation) {
    if (!acts(state)) return;
    QTransform t = transform_;
    // QTransform::translate acts before the existing transform, which is why the translation has
    // to be in the sticker's own coordinates.
    t.translate(translation.x(), translation.y());
    setStickerTransform(t);
}

void StickerView::pinched(GestureState state, double scale) {
    if (!acts(state)) return;
    QTransform t = transform_;
    // Applied before the existing shift, so the sticker grows about its own centre even after it
    // has been moved.
    t.scale(scale, scale);
    setStickerTransform(t);
}

void StickerView::rotated(GestureState state, double radians) {
    if (!acts(state)) return;
    QTransform t = transform_;
    // Also applied first, so it turns about the sticker's centre. A positive angle matches
    // angleBetween, both being measured with y pointing down.
    t.rotateRadians(radians);
    setStickerTransform(t);
}

}  // namespace tolva
