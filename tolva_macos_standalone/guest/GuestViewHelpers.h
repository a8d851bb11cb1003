#pragma once
// View helpers the guest and operator screens share: the hidden long press
// that opens the event menu, the repeating "pulse" swell, a one-off rotation
// and a drop shadow. Views stand in for layers: a shadow is kept with the view
// (and drawn when the view has no other graphics effect), an animation is
// keyed by name on the view.

#include "widgets/UIClosureButton.h"

#include <QColor>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QWidget>
#include <optional>
#include <vector>

namespace tolva {

struct LayerShadow {
    QColor color;
    float opacity = 0;
    QPointF offset;
    double radius = 0;            // the blur divided by the screen's scale
    std::optional<QRectF> path;   // none without a spread
};

// The long press that leaves the guest flow: on this desktop one recogniser
// of one pointer held for 1 s. The result holds the recognisers weakly.
std::vector<QPointer<LongPressRecognizer>> addLongPressToLeaveGuestUX(QWidget* view);
void longPressedToLeaveGuestUX(LongPressRecognizer* longPress);
inline const QString inEventMenuIsOpeningNotification = QStringLiteral("inEventMenuIsOpening");

// Repeats forever, 9 s a cycle: to 1.05 over 1 s, from 3 s to 0.95 over 2 s,
// from 8 s back to 1 over 1 s; each step starts from the scale shown.
void addBounceAnimation(QWidget* view);
inline const QString pulseAnimationKey = QStringLiteral("pulse");
bool hasAnimation(const QWidget* view, const QString& key);
void removeAnimation(QWidget* view, const QString& key);

// Turns the view to `angle` radians over `duration` seconds and keeps it there.
void rotate(QWidget* view, double angle, double duration);
double displayedRotation(const QWidget* view);

void addShadow(QWidget* view, const QColor& color, float opacity, double offsetX, double offsetY, double blur,
               double spread);
std::optional<LayerShadow> layerShadow(const QWidget* view);

}  // namespace tolva

Q_DECLARE_METATYPE(tolva::LayerShadow)
