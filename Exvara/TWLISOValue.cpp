/*
 * Turns ISO numbers into stops and back. A number goes through log2 and is snapped to the nearest
 * standard stop, then passes the range check in initWithStopsFromISO100(), which decoding and
 * stepping also use. Going back, the stops are looked up in the tables of thirds and halves,
 * because the customary numbers are rounded and cannot be computed exactly.
 */
#include "Exvara/TWLISOValue.h"

#include "Exvara/TWLAutoISOValue.h"

#include <cmath>

namespace Exvara {

namespace {

constexpr int64_t kMinSixths = -4 * 6;  // ISO 6
constexpr int64_t kMaxSixths = 20 * 6;  // about ISO 100 million

// Standard third-stop ISO numbers from ISO 6 (-12 thirds) upwards.
constexpr unsigned kThirds[] = {
    6,     8,     10,     12,     16,     20,     25,     32,     40,     50,     64,     80,     100,
    125,   160,   200,    250,    320,    400,    500,    640,    800,    1000,   1250,   1600,   2000,
    2500,  3200,  4000,   5000,   6400,   8000,   10000,  12800,  16000,  20000,  25600,  32000,  40000,
    51200, 64000, 80000,  102400, 128000, 160000, 204800, 256000, 320000, 409600, 512000, 640000, 819200,
};
// A third t sits at index t + 12: ISO 125 is +1/3 stop, so t = 1 and index 13.
constexpr int kFirstThird = -12;

// Standard half-stop ISO numbers, from the half above ISO 25 (whole stop -2).
constexpr unsigned kHalves[] = {35, 70, 140, 280, 560, 1100, 2200, 4500, 9000, 18000, 36000, 72000, 144000, 288000, 576000};
// ISO 1100 snaps to +3 1/2; its whole stop 3 gives index 3 + 2 = 5.
constexpr int kFirstHalf = -2;

}  // namespace

bool TWLISOValue::stopsInRange(TWLExposureStops stops) {
    return stops.sixths() >= kMinSixths && stops.sixths() <= kMaxSixths;
}

std::shared_ptr<TWLISOValue> TWLISOValue::initWithStopsFromISO100(TWLExposureStops stops) {
    if (!stopsInRange(stops)) return nullptr;
    return std::make_shared<TWLISOValue>(stops);
}

std::shared_ptr<TWLISOValue> TWLISOValue::initWithNumericISOValue(double iso) {
    // Written as a negated test so that NaN, which fails every comparison, is refused along with
    // zero and negatives.
    if (!(iso > 0) || !std::isfinite(iso)) return nullptr;
    return initWithStopsFromISO100(TWLExposureStops::stopsFromDecimalValue(std::log2(iso / 100.0)));
}

std::shared_ptr<TWLISOValue> TWLISOValue::automaticISO() {
    static const std::shared_ptr<TWLISOValue> value = std::make_shared<TWLAutoISOValue>();
    return value;
}

std::shared_ptr<TWLISOValue> TWLISOValue::ISO100() {
    static const std::shared_ptr<TWLISOValue> value = std::make_shared<TWLISOValue>(TWLExposureStops());
    return value;
}

unsigned TWLISOValue::numericISOValue() const {
    if (!isDeterminate()) return 0;
    const TWLExposureStops stops = stopsFromISO100();
    if (auto i = stops.thirdsIndex(kFirstThird, std::size(kThirds))) return kThirds[*i];
    if (auto i = stops.halvesIndex(kFirstHalf, std::size(kHalves))) return kHalves[*i];
    const int64_t s = stops.sixths();
    // Reached beyond the tables or for odd sixths: 1/3 + 1/2 is 5/6 stop, which gives 178.
    return unsigned(std::lround(100.0 * std::exp2(double(s) / 6.0)));
}

QString TWLISOValue::succinctDescription() const { return QStringLiteral("ISO ") + localizedDisplayValue(); }

QString TWLISOValue::localizedDisplayValue() const { return QString::number(numericISOValue()); }

// Copies only the TWLISOValue part, so a subclass with its own fields or tag must override this.
std::shared_ptr<TWLUniversalPropertyValue> TWLISOValue::copy() const { return std::make_shared<TWLISOValue>(*this); }

std::shared_ptr<TWLExposureValue> TWLISOValue::makeWithStops(TWLExposureStops stops) const {
    return initWithStopsFromISO100(stops);
}

std::shared_ptr<TWLUniversalPropertyValue> TWLISOValue::decode(const QJsonObject& coder) {
    // Archived stops can be whole sixths and still be out of range, so they take the checked
    // factory too.
    const auto stops = decodeStops(coder);
    return stops ? initWithStopsFromISO100(*stops) : nullptr;
}

}  // namespace Exvara
