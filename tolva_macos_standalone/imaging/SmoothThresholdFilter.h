#pragma once
// Pushes red, green and blue through a smooth step between two thresholds;
// alpha is kept.

#include "platform/imaging/Filter.h"

#include <array>

namespace tolva {

class SmoothThresholdFilter : public platform::Filter {
public:
    double inputThresholdMax = 0.95;
    double inputThresholdMin = 0.2;

    bool setValue(const QString& key, double value) override;
    std::optional<double> value(const QString& key) const override;
    // 0.925 and 0.4 (not the initial values).
    void setDefaults() override;
    QVariantMap attributes() const override;
    std::optional<platform::Image> outputImage() const override;
    // The step's result for each channel value.
    std::array<uchar, 256> table() const;
};

// Hermite smooth step of x between the edges (a step at min when they meet).
double smoothstep(double edgeMin, double edgeMax, double x);

// The attribute entry of an input image and of a 0...1 scalar input.
QVariantMap imageInputAttributes();
QVariantMap scalarInputAttributes(const QString& name, double defaultValue);

}  // namespace tolva
