#pragma once
// Pure black and white by one threshold on the red channel: above it opaque
// black, at or below it opaque white.

#include "platform/imaging/Filter.h"

namespace tolva {

class SimpleThresholdFilter : public platform::Filter {
public:
    double inputThreshold = 0.5;

    bool setValue(const QString& key, double value) override;
    std::optional<double> value(const QString& key) const override;
    void setDefaults() override;
    QVariantMap attributes() const override;
    std::optional<platform::Image> outputImage() const override;
};

}  // namespace tolva
