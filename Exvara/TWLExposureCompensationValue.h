/*
 * Holds a compensation as a signed stop count and shows it as text with an optional unit. The
 * factories check the range while the public constructor does not, so code with unchecked stops
 * should use a factory and test for null.
 */
#pragma once
// An exposure compensation as stops from 0 EV.

#include "Exvara/TWLExposureValue.h"

namespace Exvara {

class TWLExposureCompensationValue : public TWLExposureValue {
public:
    explicit TWLExposureCompensationValue(TWLExposureStops stopsFromZeroEV) : TWLExposureValue(stopsFromZeroEV) {}

    // None beyond +-20 EV.
    static std::shared_ptr<TWLExposureCompensationValue> initWithStopsFromZeroEV(TWLExposureStops stops);
    // Same as initWithStopsFromZeroEV, including the null for stops out of range.
    static std::shared_ptr<TWLExposureCompensationValue> valueWithStopsFromZeroEV(TWLExposureStops stops) {
        return initWithStopsFromZeroEV(stops);
    }
    static std::shared_ptr<TWLExposureCompensationValue> zeroEV();
    static bool stopsInRange(TWLExposureStops stops);

    TWLExposureStops stopsFromZeroEV() const { return exposureStops(); }

    Kind kind() const override { return Kind::ExposureCompensation; }
    // 8 sixths read "+1 1/3 EV"; zero has no sign and reads "0 EV".
    QString succinctDescription() const override { return localizedDisplayValue() + QStringLiteral(" EV"); }
    QString localizedDisplayValue() const override { return stopsFromZeroEV().description(); }  // "+1 1/3"
    std::shared_ptr<TWLUniversalPropertyValue> copy() const override {
        return std::make_shared<TWLExposureCompensationValue>(*this);
    }
    QString archiveTypeTag() const override { return QStringLiteral("Exvara.TWLExposureCompensationValue"); }

    static std::shared_ptr<TWLUniversalPropertyValue> decode(const QJsonObject& coder);

protected:
    // Goes through the factory, so stops derived from a valid value can still yield null when they
    // pass the limit.
    std::shared_ptr<TWLExposureValue> makeWithStops(TWLExposureStops stops) const override {
        return initWithStopsFromZeroEV(stops);
    }
};

}  // namespace Exvara
