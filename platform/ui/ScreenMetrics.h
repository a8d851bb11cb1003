#pragma once
// What the screen and the device answer: the interface idiom (pad on the
// desktop), the scale, the main screen's bounds and safe-area insets. Each
// can be overridden, so tests lay screens out for either idiom and any size.

#include <QMargins>
#include <QRect>
#include <optional>

namespace platform::ui {

enum class Idiom { phone, pad };

class ScreenMetrics {
public:
    static Idiom idiom();
    static bool isPad() { return idiom() == Idiom::pad; }
    // Device pixels per point of the primary screen (1 when none).
    static double scale();
    // The main screen's bounds in points.
    static QRect mainScreenBounds();
    static QMargins safeAreaInsets();

    // Overrides for tests; none restores the platform's answer.
    static void overrideIdiom(std::optional<Idiom> idiom);
    static void overrideScale(std::optional<double> scale);
    static void overrideMainScreenBounds(std::optional<QRect> bounds);
    static void overrideSafeAreaInsets(std::optional<QMargins> insets);

    ScreenMetrics() = delete;
};

}  // namespace platform::ui
