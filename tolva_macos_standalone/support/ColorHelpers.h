#pragma once
// Colours from and to their stored text (#RRGGBB or #RRGGBBAA), compositing
// over a background and components for filters.

#include <QColor>
#include <QString>
#include <array>
#include <optional>

namespace tolva {

// "#" and exactly 6 or 8 hexadecimal digits (either case), red, green, blue
// and alpha; 6 digits are opaque. None for anything else.
std::optional<QColor> colorFromHexString(const std::optional<QString>& text);

// The colour as "#rrggbb", or "#rrggbbaa" when not fully opaque; components
// are taken in sRGB and kept within 0...1. None for an invalid colour.
std::optional<QString> hexString(const QColor& color);

// This colour laid over an opaque background: an opaque colour.
QColor composited(const QColor& color, const QColor& background);

// Red, green, blue and 0 as four floats; none for an invalid colour.
std::optional<std::array<float, 4>> rgbaComponents(const QColor& color);

}  // namespace tolva
