/*
 * Answers from one process-wide set of optional overrides and, where one is empty, from Qt's
 * primary screen or a fixed default. Each getter reads its override at every call, so a change
 * counts from the next question on; widgets already laid out hear nothing of it from here.
 */
#include "platform/ui/ScreenMetrics.h"

#include <QGuiApplication>
#include <QScreen>

namespace platform::ui {
namespace {
struct Overrides {
    std::optional<Idiom> idiom;
    std::optional<double> scale;
    std::optional<QRect> bounds;
    std::optional<QMargins> insets;
};
Overrides& overrides() {
    static Overrides o;
    return o;
}
}  // namespace

Idiom ScreenMetrics::idiom() { return overrides().idiom.value_or(Idiom::pad); }

double ScreenMetrics::scale() {
    if (overrides().scale) return *overrides().scale;
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

QRect ScreenMetrics::mainScreenBounds() {
    if (overrides().bounds) return *overrides().bounds;
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Only the size is taken, so the origin is (0, 0) wherever the desktop places the screen.
    return screen ? QRect(QPoint(0, 0), screen->size()) : QRect(0, 0, 1024, 768);
}

QMargins ScreenMetrics::safeAreaInsets() { return overrides().insets.value_or(QMargins()); }

void ScreenMetrics::overrideIdiom(std::optional<Idiom> idiom) { overrides().idiom = idiom; }
void ScreenMetrics::overrideScale(std::optional<double> scale) { overrides().scale = scale; }
void ScreenMetrics::overrideMainScreenBounds(std::optional<QRect> bounds) { overrides().bounds = bounds; }
void ScreenMetrics::overrideSafeAreaInsets(std::optional<QMargins> insets) { overrides().insets = insets; }

}  // namespace platform::ui
