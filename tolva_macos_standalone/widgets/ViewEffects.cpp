#include "widgets/ViewEffects.h"

#include "platform/foundation/Clock.h"
#include "platform/ui/Animation.h"
#include "platform/ui/AnimationRemoval.h"
#include "platform/ui/ScreenMetrics.h"

#include <QGraphicsDropShadowEffect>
#include <QPointer>
#include <algorithm>

namespace tolva {
namespace {

constexpr const char* shadowProperty = "tolva.layerShadow";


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
    {0.0, 1.0, 1.05, platform::ui::Curve::easeOut},
    {2.0, 2.0, 0.95, platform::ui::Curve::easeInOut},
    {3.0, 1.0, 1.0, platform::ui::Curve::easeIn},
};

void runBounceStep(QPointer<QWidget> view, QPointer<QObject> key, std::size_t step) {
    if (!view || !key) return;
    const BounceStep& s = bounceSteps[step];
    platform::ui::animate(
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
        effect = new QGraphicsDropShadowEffect(view);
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
