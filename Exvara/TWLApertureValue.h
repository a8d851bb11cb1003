#pragma once
// An aperture as stops from f/8, positive for wider apertures (f/5.6 is +1).

#include "Exvara/TWLExposureValue.h"

namespace Exvara {

class TWLApertureValue : public TWLExposureValue {
public:
    // For subclasses; the factories below check the range.
    explicit TWLApertureValue(TWLExposureStops stopsFromF8) : TWLExposureValue(stopsFromF8) {}

    // None outside f/0.5 to f/256.
    static std::shared_ptr<TWLApertureValue> initWithStopsFromF8(TWLExposureStops stops);
    // The nearest standard aperture to the f-number; none when not positive or out of range.
    static std::shared_ptr<TWLApertureValue> initWithApproximateDecimalValue(double fNumber);
    static std::shared_ptr<TWLApertureValue> automaticAperture();
    static bool stopsInRange(TWLExposureStops stops);

    virtual TWLExposureStops stopsFromF8() const { return exposureStops(); }
    // The standard f-number (5.6, 7.1, 11); 0 when indeterminate.
    double approximateDecimalValue() const;

    Kind kind() const override { return Kind::Aperture; }
    QString succinctDescription() const override { return localizedDisplayValue(); }
    QString localizedDisplayValue() const override;   // "f/5.6"
    std::shared_ptr<TWLUniversalPropertyValue> copy() const override;
    QString archiveTypeTag() const override { return QStringLiteral("Exvara.TWLApertureValue"); }

    static std::shared_ptr<TWLUniversalPropertyValue> decode(const QJsonObject& coder);

protected:
    std::shared_ptr<TWLExposureValue> makeWithStops(TWLExposureStops stops) const override;
};

}  // namespace Exvara
