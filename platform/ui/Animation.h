#pragma once
// Block animations on widgets. Inside animate(), the animatable setters
// (alpha, frame, transform) record a move from the value displayed when the
// animation starts (after its delay) to the new value; outside, they apply at
// once. Time comes from platform::Clock, so tests advance it by hand. The
// completion runs on the main queue once the animation's time has passed,
// never on the caller's stack.

#include <QRect>
#include <QWidget>
#include <functional>
#include <optional>

namespace platform::ui {

enum class Curve { linear, easeIn, easeOut, easeInOut };

// A scale about the view's centre, then a move in the scaled coordinates.
struct Transform {
    double scale = 1.0;
    double tx = 0.0;
    double ty = 0.0;
    static Transform identity() { return {}; }
    bool isIdentity() const { return scale == 1.0 && tx == 0.0 && ty == 0.0; }
    bool operator==(const Transform&) const = default;
    Transform scaled(double s) const { return {scale * s, tx, ty}; }
    // Moves by (dx, dy) given in this transform's scaled coordinates.
    Transform translated(double dx, double dy) const { return {scale, tx + dx * scale, ty + dy * scale}; }
    // The rectangle `frame` shown under this transform.
    QRectF apply(const QRectF& frame) const;
};

void animate(double duration, double delay, Curve curve, const std::function<void()>& changes,
             std::function<void()> completion = {});
inline void animate(double duration, const std::function<void()>& changes, std::function<void()> completion = {}) {
    animate(duration, 0, Curve::easeInOut, changes, std::move(completion));
}
// Runs `changes` with their values applied at once, even inside an animation.
void performWithoutAnimation(const std::function<void()>& changes);

// Model values (what the view ends at), and the values shown now.
void setAlpha(QWidget* view, double alpha);
double alpha(const QWidget* view);
double displayedAlpha(const QWidget* view);
void setFrame(QWidget* view, const QRect& frame);
QRect frame(const QWidget* view);
void setTransform(QWidget* view, const Transform& transform);
Transform transform(const QWidget* view);
QRectF displayedFrame(const QWidget* view);

// The duration, delay and curve of the animate() block being recorded, for
// views that animate values of their own; none outside a block (and inside
// performWithoutAnimation).
struct AnimationParameters {
    double duration = 0;
    double delay = 0;
    Curve curve = Curve::easeInOut;
};
std::optional<AnimationParameters> currentAnimationParameters();
// The eased fraction of `curve` at linear time fraction t in [0, 1].
double curveValue(Curve curve, double t);

// Number of moves still running (for tests).
int runningAnimationCount();
// Applies every move due at the clock's present time and runs due
// completions; the main loop does this by itself on each frame.
void advanceAnimations();

}  // namespace platform::ui
