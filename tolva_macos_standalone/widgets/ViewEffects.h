#pragma once
// View effects shared by the screens: the pulse, rotation and shadows.

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <optional>

namespace tolva {

struct LayerShadow {
    QColor color;
    float opacity = 0;
    QPointF offset;
    double radius = 0;            // the blur divided by the screen's scale
    std::optional<QRectF> path;   // none without a spread
};

// Repeats forever, 9 s a cycle: to 1.05 over 1 s, from 3 s to 0.95 over 2 s,
// from 8 s back to 1 over 1 s; each step starts from the scale shown.
void addBounceAnimation(QWidget* view);
// The largest scale the bounce swells a view to.
inline constexpr double bounceLargestScale = 1.05;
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
