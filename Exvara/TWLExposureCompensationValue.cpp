/*
 * Creates compensation values within a fixed range, from stops or from archived data; both ways
 * end in the same range check and give null on failure.
 */
#include "Exvara/TWLExposureCompensationValue.h"

namespace Exvara {

bool TWLExposureCompensationValue::stopsInRange(TWLExposureStops stops) {
    // Compares in sixths with both ends included: 120 passes, 121 does not.
    return stops.sixths() >= -20 * 6 && stops.sixths() <= 20 * 6;
}

std::shared_ptr<TWLExposureCompensationValue> TWLExposureCompensationValue::initWithStopsFromZeroEV(TWLExposureStops stops) {
    if (!stopsInRange(stops)) return nullptr;
    return std::make_shared<TWLExposureCompensationValue>(stops);
}

std::shared_ptr<TWLExposureCompensationValue> TWLExposureCompensationValue::zeroEV() {
    // Built on first use and then shared by all callers.
    static const std::shared_ptr<TWLExposureCompensationValue> value =
        std::make_shared<TWLExposureCompensationValue>(TWLExposureStops());
    return value;
}

std::shared_ptr<TWLUniversalPropertyValue> TWLExposureCompensationValue::decode(const QJsonObject& coder) {
    const auto stops = decodeStops(coder);
    return stops ? initWithStopsFromZeroEV(*stops) : nullptr;
}

}  // namespace Exvara
