/*
 * Turns two thresholds into a 256-entry table through smoothstep(), then maps the colour channels
 * of each pixel through it. The two attribute helpers here also serve SimpleThresholdFilter.
 */
#include "imaging/SmoothThresholdFilter.h"

#include <algorithm>
#include <cmath>

namespace tolva {

double smoothstep(double edgeMin, double edgeMax, double x) {
    // Edges that meet or are reversed would divide by zero or a negative width; they give a hard
    // step instead, with x equal to edgeMin already at 1. The negated test also catches NaN edges.
    if (!(edgeMax > edgeMin)) return x < edgeMin ? 0.0 : 1.0;
    const double t = std::clamp((x - edgeMin) / (edgeMax - edgeMin), 0.0, 1.0);
    // The curve is flat at both ends: t = 0.25 gives 0.0625 * 2.5 = 0.156.
    return t * t * (3.0 - 2.0 * t);
}

QVariantMap imageInputAttributes() {
    return {{"identity", 0}, {"class", "CIImage"}, {"displayName", "inputImage"}, {"type", "image"}};
}

QVariantMap scalarInputAttributes(const QString& name, double defaultValue) {
    return {{"identity", 0},    {"class", "NSNumber"},   {"default", defaultValue}, {"displayName", name},
            {"minimum", 0},     {"sliderMinimum", 0},    {"sliderMaximum", 1},      {"type", "scalar"}};
}

bool SmoothThresholdFilter::setValue(const QString& key, double v) {
    if (key == QLatin1String("inputThresholdMax")) inputThresholdMax = v;
    else if (key == QLatin1String("inputThresholdMin")) inputThresholdMin = v;
    else return false;
    return true;
}

std::optional<double> SmoothThresholdFilter::value(const QString& key) const {
    if (key == QLatin1String("inputThresholdMax")) return inputThresholdMax;
    if (key == QLatin1String("inputThresholdMin")) return inputThresholdMin;
    return std::nullopt;
}

void SmoothThresholdFilter::setDefaults() {
    inputThresholdMax = 0.925;
    inputThresholdMin = 0.4;
}

QVariantMap SmoothThresholdFilter::attributes() const {
    return {{"displayName", "SmoothThresholdFilter"},
            {"inputImage", imageInputAttributes()},
            {"inputThresholdMax", scalarInputAttributes("inputThresholdMax", 0.95)},
            {"inputThresholdMin", scalarInputAttributes("inputThresholdMin", 0.2)}};
}

std::array<uchar, 256> SmoothThresholdFilter::table() const {
    // With thresholds 0.2 and 0.95, entry 51 is 0 and entry 243 is 255. Entry 128 has t = 0.403,
    // which steps to 0.356 and is stored as 91.
    std::array<uchar, 256> table{};
    for (int i = 0; i < 256; ++i)
        table[i] = uchar(std::lround(smoothstep(inputThresholdMin, inputThresholdMax, i / 255.0) * 255.0));
    return table;
}

std::optional<platform::Image> SmoothThresholdFilter::outputImage() const {
    if (!inputImage) return std::nullopt;
    // The table is computed once per call and captured by value, so each pixel costs three lookups
    // and the kernel does not depend on the filter afterwards.
    return inputImage->applyingRowKernel([table = table()](QRgb* row, int count) {
        for (int i = 0; i < count; ++i) {
            const QRgb p = row[i];
            row[i] = qRgba(table[qRed(p)], table[qGreen(p)], table[qBlue(p)], qAlpha(p));
        }
    });
}

}  // namespace tolva
