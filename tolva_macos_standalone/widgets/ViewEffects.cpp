#include "widgets/ViewEffects.h"

#include "platform/foundation/Clock.h"
#include "platform/ui/Animation.h"
#include "platform/ui/AnimationLoop.h"
#include "platform/ui/AnimationRemoval.h"
#include "platform/ui/ScreenMetrics.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPointer>
#include <algorithm>
#include <cmath>
#include <cstring>

QT_BEGIN_NAMESPACE
Q_DECL_IMPORT void qt_blurImage(QPainter* p, QImage& blurImage, qreal radius, bool quality, bool alphaOnly,
                                int transposed);
QT_END_NAMESPACE

namespace tolva {
namespace {

constexpr const char* shadowProperty = "tolva.layerShadow";

// The drop shadow as Qt draws it, blurred only when the shape under it (the
// alpha of what the view paints) or the shadow's look changes: a repaint of
// the same shape, a video frame inside a card say, reuses the last one. The
// blur covers only the painted part and the margin its tail reaches.
//
// Qt renders a view with an effect anew at each of its paints, also those
// that only what lies under it asks for (a live picture under a card, every
// frame). The last rendering stands while Qt's pixmap cache still holds it:
// Qt drops it from there as soon as the view or a view inside it asks for a
// repaint, and the cache may drop it for room; either way it is made again.
class CachedDropShadowEffect : public QGraphicsDropShadowEffect {
public:
    using QGraphicsDropShadowEffect::QGraphicsDropShadowEffect;

protected:
    void draw(QPainter* painter) override {
        if (blurRadius() <= 0 && offset().isNull()) {
            drawSource(painter);
            return;
        }
        const QTransform placed = painter->deviceTransform();
        // Only the cache's copy and this one: still what the view shows.
        const bool current = !source_.isNull() && !source_.isDetached() && placed == sourcePlaced_ &&
                             painter->device() == sourceDevice_;
        if (!current) {
            source_ = QPixmap();
            source_ = sourcePixmap(Qt::DeviceCoordinates, &sourceAt_, PadToEffectiveBoundingRect);
            sourcePlaced_ = placed;
            sourceDevice_ = painter->device();
            if (source_.isNull()) return;
            if (!sameShape(source_)) makeShadow(source_);
        }
        const QTransform restore = painter->worldTransform();
        painter->setWorldTransform(QTransform());
        if (!shadow_.isNull()) painter->drawImage(QPointF(sourceAt_ + shadowAt_), shadow_);
        painter->drawPixmap(QPointF(sourceAt_), source_, QRectF());
        painter->setWorldTransform(restore);
    }

    void sourceChanged(ChangeFlags flags) override {
        source_ = QPixmap();
        QGraphicsDropShadowEffect::sourceChanged(flags);
    }

private:
    // Whether `pixmap` has the alpha, size and look the shadow was made from;
    // keeps the new ones when not.
    bool sameShape(const QPixmap& pixmap) {
        const bool sameLook = made_ && pixmap.size() == madeSize_ && pixmap.devicePixelRatio() == madeRatio_ &&
                              offset() == madeOffset_ && blurRadius() == madeRadius_ && color() == madeColor_;
        if (sameLook && pixmap.cacheKey() == madeKey_) return true;
        QImage image = pixmap.toImage();
        if (image.format() != QImage::Format_ARGB32_Premultiplied && image.format() != QImage::Format_ARGB32)
            image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const int width = image.width();
        QByteArray alpha(qsizetype(width) * image.height(), Qt::Uninitialized);
        auto* out = reinterpret_cast<uchar*>(alpha.data());
        int left = width, right = -1, top = -1, bottom = -1;
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            int first = -1, last = -1;
            for (int x = 0; x < width; ++x) {
                const uchar a = uchar(qAlpha(line[x]));
                out[x] = a;
                if (a) {
                    if (first < 0) first = x;
                    last = x;
                }
            }
            out += width;
            if (first < 0) continue;
            left = std::min(left, first);
            right = std::max(right, last);
            if (top < 0) top = y;
            bottom = y;
        }
        const bool same = sameLook && alpha.size() == alpha_.size() &&
                          std::memcmp(alpha.constData(), alpha_.constData(), size_t(alpha.size())) == 0;
        alpha_ = std::move(alpha);
        painted_ = top < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
        made_ = true;
        madeKey_ = pixmap.cacheKey();
        madeSize_ = pixmap.size();
        madeRatio_ = pixmap.devicePixelRatio();
        madeOffset_ = offset();
        madeRadius_ = blurRadius();
        madeColor_ = color();
        return same;
    }

    // The part of the pixmap the shadow can reach: the painted part moved by
    // the offset, with the margin the blur's tail needs to fade to nothing,
    // on even pixels so the blur's half-size pass matches the whole pixmap's.
    QRect shadowArea(const QPixmap& pixmap) const {
        const QRect whole(QPoint(), pixmap.size());
        if (painted_.isNull()) return {};
        const QPointF moved = offset();
        if (pixmap.devicePixelRatio() != 1 || moved != QPointF(moved.toPoint())) return whole;
        const int margin = int(std::ceil(3 * blurRadius())) + 8;
        QRect area = painted_.translated(moved.toPoint()).adjusted(-margin, -margin, margin, margin) & whole;
        if (area.isEmpty()) return {};
        area.setLeft(area.left() & ~1);
        area.setTop(area.top() & ~1);
        if (area.width() % 2 && area.right() + 1 < whole.width()) area.setWidth(area.width() + 1);
        if (area.height() % 2 && area.bottom() + 1 < whole.height()) area.setHeight(area.height() + 1);
        return area;
    }

    // The shadow alone: the source's alpha moved by the offset, blurred and
    // filled with the colour.
    void makeShadow(const QPixmap& pixmap) {
        const QRect area = shadowArea(pixmap);
        shadowAt_ = area.topLeft();
        if (area.isEmpty()) {
            shadow_ = QImage();
            return;
        }
        QImage moved(area.size(), QImage::Format_ARGB32_Premultiplied);
        moved.setDevicePixelRatio(pixmap.devicePixelRatio());
        moved.fill(0);
        QPainter p(&moved);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawPixmap(offset() - QPointF(area.topLeft()) / pixmap.devicePixelRatio(), pixmap);
        p.end();
        QImage shadow(moved.size(), QImage::Format_ARGB32_Premultiplied);
        shadow.setDevicePixelRatio(pixmap.devicePixelRatio());
        shadow.fill(0);
        p.begin(&shadow);
        qt_blurImage(&p, moved, blurRadius(), false, true, 0);
        p.end();
        p.begin(&shadow);
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(shadow.rect(), color());
        p.end();
        shadow_ = std::move(shadow);
    }

    QPixmap source_;      // the view's last rendering, in device pixels
    QPoint sourceAt_;
    QTransform sourcePlaced_;
    const QPaintDevice* sourceDevice_ = nullptr;
    QImage shadow_;       // the coloured shadow of `shadowArea`, null when nothing is painted
    QPoint shadowAt_;
    QByteArray alpha_;    // the alpha it was made from
    QRect painted_;
    bool made_ = false;
    qint64 madeKey_ = 0;
    QSize madeSize_;
    qreal madeRatio_ = 1;
    QPointF madeOffset_;
    qreal madeRadius_ = 0;
    QColor madeColor_;
};


// One running keyed animation: deleting it ends the animation.
class KeyedAnimation : public QObject {
public:
    KeyedAnimation(QWidget* view, const QString& key) : QObject(view) { setObjectName("animation:" + key); }
};

KeyedAnimation* findAnimation(const QWidget* view, const QString& key) {
    return view->findChild<KeyedAnimation*>("animation:" + key, Qt::FindDirectChildrenOnly);
}

struct BounceStep {
    double delay;
    double duration;
    double scale;
    platform::ui::Curve curve;
};
constexpr BounceStep bounceSteps[] = {
    {0.0, 1.0, bounceLargestScale, platform::ui::Curve::easeOut},
    {2.0, 2.0, 0.95, platform::ui::Curve::easeInOut},
    {3.0, 1.0, 1.0, platform::ui::Curve::easeIn},
};

void runBounceStep(QPointer<QWidget> view, QPointer<QObject> key, std::size_t step) {
    if (!view || !key) return;
    const BounceStep& s = bounceSteps[step];
    platform::ui::animateLoopStep(
        s.duration, s.delay, s.curve,
        [&] {
            platform::ui::Transform t = platform::ui::transform(view);
            t.scale = s.scale;
            platform::ui::setTransform(view, t);
        },
        [view, key, step] { runBounceStep(view, key, (step + 1) % std::size(bounceSteps)); });
}

struct Rotation {
    double from = 0;
    double to = 0;
    double start = 0;
    double duration = 0;
};

double now() { return double(platform::Clock::shared().now().time_since_epoch().count()) / 1e9; }

}  // namespace

void addBounceAnimation(QWidget* view) {
    removeAnimation(view, pulseAnimationKey);
    auto* key = new KeyedAnimation(view, pulseAnimationKey);
    runBounceStep(view, key, 0);
}

bool hasAnimation(const QWidget* view, const QString& key) { return findAnimation(view, key) != nullptr; }

void removeAnimation(QWidget* view, const QString& key) {
    QPointer<KeyedAnimation> animation = findAnimation(view, key);
    if (!animation) return;
    // The bounce moves the transform only: its running step ends first, while
    // the key still tells a view laid out anew that it pulses, then the key.
    platform::ui::removeAnimations(view, false, false, true);
    delete animation.data();
}

void rotate(QWidget* view, double angle, double duration) {
    const double from = displayedRotation(view);
    view->setProperty("tolva.rotation", QVariant::fromValue(QVariantList{from, angle, now(), duration}));
    view->update();
}

double displayedRotation(const QWidget* view) {
    const QVariantList r = view->property("tolva.rotation").toList();
    if (r.size() != 4) return 0;
    const double from = r[0].toDouble(), to = r[1].toDouble(), start = r[2].toDouble(), duration = r[3].toDouble();
    if (duration <= 0) return to;
    const double t = std::clamp((now() - start) / duration, 0.0, 1.0);
    return from + (to - from) * t;
}

void addShadow(QWidget* view, const QColor& color, float opacity, double offsetX, double offsetY, double blur,
               double spread) {
    LayerShadow shadow;
    shadow.color = color;
    shadow.opacity = opacity;
    shadow.offset = QPointF(offsetX, offsetY);
    shadow.radius = blur / platform::ui::ScreenMetrics::scale();
    if (spread != 0) shadow.path = QRectF(view->rect()).adjusted(-spread, -spread, spread, spread);
    view->setProperty(shadowProperty, QVariant::fromValue(shadow));
    // Drawn unless the view already carries another effect (such as a fade).
    auto* effect = qobject_cast<QGraphicsDropShadowEffect*>(view->graphicsEffect());
    if (!effect && view->graphicsEffect()) return;
    if (!effect) {
        effect = new CachedDropShadowEffect(view);
        view->setGraphicsEffect(effect);
    }
    QColor c = color;
    c.setAlphaF(std::clamp(opacity, 0.0f, 1.0f) * color.alphaF());
    effect->setColor(c);
    effect->setOffset(shadow.offset);
    effect->setBlurRadius(shadow.radius * 2);
}

std::optional<LayerShadow> layerShadow(const QWidget* view) {
    const QVariant v = view->property(shadowProperty);
    if (!v.isValid()) return std::nullopt;
    return v.value<LayerShadow>();
}

}  // namespace tolva
