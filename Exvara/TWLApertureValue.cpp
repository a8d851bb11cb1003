/*
 * Turns apertures into f-numbers and back, with the stop count from f/8 as the only stored value.
 * Creation from stops, f-numbers or archived data goes through initWithStopsFromF8, which gives
 * null outside the range. Display goes the other way, through standardFNumber, which prefers the
 * conventional markings in the tables to the exact power of two.
 */
#include "Exvara/TWLApertureValue.h"

#include "Exvara/TWLAutoApertureValue.h"

#include <cmath>

namespace Exvara {

namespace {

// Both limits are inclusive. 60 sixths are 10 stops, so 8 * 2^5 = 256; at the other end 8 stops
// give 8 / 2^4 = 0.5.
constexpr int64_t kMinSixths = -10 * 6;  // f/256: two stops per doubling
constexpr int64_t kMaxSixths = 8 * 6;    // f/0.5

// Standard third-stop f-numbers from f/64 (-18 thirds) to f/0.7 (+21 thirds).
constexpr double kThirds[] = {
    64, 57, 51, 45, 40, 36, 32, 29, 25, 22, 20, 18, 16, 14, 13, 11, 10, 9, 8, 7.1,
    6.3, 5.6, 5, 4.5, 4, 3.5, 3.2, 2.8, 2.5, 2.2, 2, 1.8, 1.6, 1.4, 1.2, 1.1, 1, 0.9, 0.8, 0.7,
};
constexpr int kFirstThird = -18;

// Standard half-stop f-numbers, by the whole stop below them, from -6 to +5.
constexpr double kHalves[] = {54, 38, 27, 19, 13, 9.5, 6.7, 4.5, 3.5, 2.5, 1.8, 1.2};
constexpr int kFirstHalf = -6;

// +1 stop is 6 sixths, or 3 thirds, so index 3 + 18 = 21 gives 5.6. -1/2 stop has -1 as the whole
// stop below, so index -1 + 6 = 5 gives 9.5. Other sixths and stops beyond the tables are
// computed: +1/6 gives about 7.55, shown as 7.6.
double standardFNumber(TWLExposureStops stops) {
    if (auto i = stops.thirdsIndex(kFirstThird, std::size(kThirds))) return kThirds[*i];
    if (auto i = stops.halvesIndex(kFirstHalf, std::size(kHalves))) return kHalves[*i];
    const int64_t s = stops.sixths();
    const double f = 8.0 * std::exp2(-double(s) / 12.0);
    return f < 10.0 ? std::round(f * 10.0) / 10.0 : std::round(f);
}

}  // namespace

bool TWLApertureValue::stopsInRange(TWLExposureStops stops) {
    return stops.sixths() >= kMinSixths && stops.sixths() <= kMaxSixths;
}

std::shared_ptr<TWLApertureValue> TWLApertureValue::initWithStopsFromF8(TWLExposureStops stops) {
    if (!stopsInRange(stops)) return nullptr;
    return std::make_shared<TWLApertureValue>(stops);
}

std::shared_ptr<TWLApertureValue> TWLApertureValue::initWithApproximateDecimalValue(double fNumber) {
    // Written as a negated test so that NaN is refused as well.
    if (!(fNumber > 0) || !std::isfinite(fNumber)) return nullptr;
    // Two stops per doubling of the f-number.
    return initWithStopsFromF8(TWLExposureStops::stopsFromDecimalValue(-2.0 * std::log2(fNumber / 8.0)));
}

// All callers share this one object.
std::shared_ptr<TWLApertureValue> TWLApertureValue::automaticAperture() {
    static const std::shared_ptr<TWLApertureValue> value = std::make_shared<TWLAutoApertureValue>();
    return value;
}

double TWLApertureValue::approximateDecimalValue() const {
    return isDeterminate() ? standardFNumber(stopsFromF8()) : 0.0;
}

QString TWLApertureValue::localizedDisplayValue() const {
    return QStringLiteral("f/") + QString::number(standardFNumber(stopsFromF8()), 'g', 4);
}

std::shared_ptr<TWLUniversalPropertyValue> TWLApertureValue::copy() const {
    // Builds a plain TWLApertureValue, so a subclass must override this to keep its own type.
    return std::make_shared<TWLApertureValue>(*this);
}

std::shared_ptr<TWLExposureValue> TWLApertureValue::makeWithStops(TWLExposureStops stops) const {
    return initWithStopsFromF8(stops);
}

std::shared_ptr<TWLUniversalPropertyValue> TWLApertureValue::decode(const QJsonObject& coder) {
    const auto stops = decodeStops(coder);
    return stops ? initWithStopsFromF8(*stops) : nullptr;
}

}  // namespace Exvara
