#pragma once
// The shared behaviour of the four exposure kinds: a value is a number of
// stops from its kind's reference (ISO 100, one second, f/8, 0 EV), or an
// indeterminate value known by its name ("Auto", "Bulb").

#include "Exvara/TWLUniversalExposurePropertyValue.h"

namespace Exvara {

class TWLExposureValue : public TWLUniversalExposurePropertyValue {
public:
    enum class Kind { ISO, ShutterSpeed, Aperture, ExposureCompensation };

    virtual Kind kind() const = 0;
    // Stops from the kind's reference, increasing with the exposure.
    virtual TWLExposureStops exposureStops() const { return stops_; }
    bool isDeterminate() const override { return true; }
    // The name of an indeterminate value; empty for determinate ones.
    virtual QString indeterminateName() const { return {}; }

    bool isEqual(const TWLUniversalPropertyValue& other) const override;
    TWLComparisonResult compare(const TWLUniversalExposurePropertyValue& other) const override;
    std::optional<TWLExposureStops> stopsDifferenceFrom(const TWLUniversalExposurePropertyValue& other) const override;
    std::shared_ptr<TWLUniversalExposurePropertyValue> valueByAddingStops(const TWLExposureStops& stops) const override;
    void encodeWithCoder(QJsonObject& coder) const override;

    // Reads the stops that encodeWithCoder wrote; none when missing or not whole sixths.
    static std::optional<TWLExposureStops> decodeStops(const QJsonObject& coder);

protected:
    explicit TWLExposureValue(TWLExposureStops stops) : stops_(stops) {}
    // A determinate value of this kind at `stops`, or none out of range.
    virtual std::shared_ptr<TWLExposureValue> makeWithStops(TWLExposureStops stops) const = 0;

private:
    TWLExposureStops stops_;
};

}  // namespace Exvara
