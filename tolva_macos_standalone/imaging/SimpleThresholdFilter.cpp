/*
 * Keeps one threshold, reachable by its key, and applies it to each pixel in outputImage().
 */
#include "imaging/SimpleThresholdFilter.h"

#include "imaging/SmoothThresholdFilter.h"

namespace tolva {

bool SimpleThresholdFilter::setValue(const QString& key, double v) {
    if (key != QLatin1String("inputThreshold")) return false;
    inputThreshold = v;
    return true;
}

std::optional<double> SimpleThresholdFilter::value(const QString& key) const {
    if (key == QLatin1String("inputThreshold")) return inputThreshold;
    return std::nullopt;
}

void SimpleThresholdFilter::setDefaults() { inputThreshold = 0.5; }

QVariantMap SimpleThresholdFilter::attributes() const {
    return {{"displayName", "SimpleThresholdFilter"},
            {"inputImage", imageInputAttributes()},
            {"inputThreshold", scalarInputAttributes("inputThreshold", 0.5)}};
}

std::optional<platform::Image> SimpleThresholdFilter::outputImage() const {
    if (!inputImage) return std::nullopt;
    // Copied into the kernel, so later changes to the filter do not reach an image already made.
    // At 0.5, red 127 (0.498) turns white and 128 (0.502) black; green, blue and the input's alpha
    // have no influence.
    const float threshold = float(inputThreshold);
    return inputImage->applyingRowKernel([threshold](QRgb* row, int count) {
        for (int i = 0; i < count; ++i)
            row[i] = float(qRed(row[i]) / 255.0f) > threshold ? qRgba(0, 0, 0, 255) : qRgba(255, 255, 255, 255);
    });
}

}  // namespace tolva
