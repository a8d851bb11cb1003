/*
 * Converts colours between hexadecimal text and QColor, and mixes them for drawing. Reading and
 * writing both use the order red, green, blue, alpha, unlike QColor's own eight-digit names, which
 * put alpha first. Invalid colours are caught at the start of each conversion.
 */
#include "support/ColorHelpers.h"

#include <algorithm>
#include <cmath>

namespace tolva {

namespace {

bool isHexDigit(QChar c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// 0...1 to 0...255: the product in double, then single precision, rounded
// half away from zero.
int component255(double value) {
    // For example 0.5 gives 127.5, which rounds to 128 and is written as "80".
    const float product = static_cast<float>(std::clamp(value, 0.0, 1.0) * 255.0);
    return static_cast<int>(std::lround(product));
}

// Pads to two places, so 10 becomes "0a" and the text keeps its fixed length.
QString twoHexDigits(int v) { return QString::number(v, 16).rightJustified(2, '0'); }

}  // namespace

std::optional<QColor> colorFromHexString(const std::optional<QString>& text) {
    if (!text || !text->startsWith('#')) return std::nullopt;
    QString digits = text->mid(1);
    // "#ff8000" becomes ff8000ff, so both forms share the unpacking below.
    if (digits.size() == 6) digits += QStringLiteral("ff");
    // Eight checked digits always fit 32 bits, so toUInt needs no success flag.
    if (digits.size() != 8 || !std::all_of(digits.begin(), digits.end(), isHexDigit)) return std::nullopt;
    const quint32 n = digits.toUInt(nullptr, 16);
    return QColor::fromRgbF(((n >> 24) & 0xff) / 255.0f, ((n >> 16) & 0xff) / 255.0f, ((n >> 8) & 0xff) / 255.0f,
                            (n & 0xff) / 255.0f);
}

std::optional<QString> hexString(const QColor& color) {
    if (!color.isValid()) return std::nullopt;
    // Extended (wide-gamut) components may lie outside 0...1: clamped above.
    const QColor rgb = color.spec() == QColor::ExtendedRgb ? color : color.toRgb();
    QString out = QStringLiteral("#") + twoHexDigits(component255(rgb.redF())) +
                  twoHexDigits(component255(rgb.greenF())) + twoHexDigits(component255(rgb.blueF()));
    const double alpha = color.alphaF();
    if (alpha < 1.0) out += twoHexDigits(component255(alpha));
    return out;
}

QColor composited(const QColor& color, const QColor& background) {
    // With either colour invalid there is nothing to mix, and the colour comes back unchanged, its
    // alpha included.
    if (!color.isValid() || !background.isValid()) return color;
    const double a = color.alphaF();
    // Foreground 1.0 over background 0.0 at alpha 0.25 gives 0.25. The background's own alpha is
    // not read.
    const auto mix = [a](double fg, double bg) { return static_cast<float>(bg + (fg - bg) * a); };
    return QColor::fromRgbF(mix(color.redF(), background.redF()), mix(color.greenF(), background.greenF()),
                            mix(color.blueF(), background.blueF()), 1.0f);
}

std::optional<std::array<float, 4>> rgbaComponents(const QColor& color) {
    if (!color.isValid()) return std::nullopt;
    return std::array<float, 4>{static_cast<float>(color.redF()), static_cast<float>(color.greenF()),
                                static_cast<float>(color.blueF()), 0.0f};
}

}  // namespace tolva
