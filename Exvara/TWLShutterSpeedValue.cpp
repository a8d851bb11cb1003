/*
 * Converts between durations, stops and the customary fractions written on cameras. Durations
 * become stops through log2 and snapping, and the factories refuse stops out of range. Every
 * reading of a determinate value, whether text, seconds or numerator and denominator, goes through
 * standardFraction(), so they agree with one another. The automatic and bulb speeds come from the
 * named subclass and are shared instances.
 */
#include "Exvara/TWLShutterSpeedValue.h"

#include "Exvara/TWLIndeterminateShutterSpeedValue.h"

#include <cmath>

namespace Exvara {

namespace {

constexpr int64_t kMinSixths = -16 * 6;  // 1/65536 s
constexpr int64_t kMaxSixths = 12 * 6;   // 4096 s

// One row of either table: the duration is upper / lower seconds. In kHalves the field thirds
// holds the whole stop below the half, not a count of thirds.
struct Entry {
    int thirds;
    unsigned upper;
    unsigned lower;
};

// Standard third-stop speeds, in thirds of a stop from one second.
constexpr Entry kThirds[] = {
    {-45, 1, 32000}, {-44, 1, 25600}, {-43, 1, 20000}, {-42, 1, 16000}, {-41, 1, 12800}, {-40, 1, 10000},
    {-39, 1, 8000},  {-38, 1, 6400},  {-37, 1, 5000},  {-36, 1, 4000},  {-35, 1, 3200},  {-34, 1, 2500},
    {-33, 1, 2000},  {-32, 1, 1600},  {-31, 1, 1250},  {-30, 1, 1000},  {-29, 1, 800},   {-28, 1, 640},
    {-27, 1, 500},   {-26, 1, 400},   {-25, 1, 320},   {-24, 1, 250},   {-23, 1, 200},   {-22, 1, 160},
    {-21, 1, 125},   {-20, 1, 100},   {-19, 1, 80},    {-18, 1, 60},    {-17, 1, 50},    {-16, 1, 40},
    {-15, 1, 30},    {-14, 1, 25},    {-13, 1, 20},    {-12, 1, 15},    {-11, 1, 13},    {-10, 1, 10},
    {-9, 1, 8},      {-8, 1, 6},      {-7, 1, 5},      {-6, 1, 4},      {-5, 3, 10},     {-4, 4, 10},
    {-3, 1, 2},      {-2, 6, 10},     {-1, 8, 10},     {0, 1, 1},       {1, 13, 10},     {2, 16, 10},
    {3, 2, 1},       {4, 25, 10},     {5, 32, 10},     {6, 4, 1},       {7, 5, 1},       {8, 6, 1},
    {9, 8, 1},       {10, 10, 1},     {11, 13, 1},     {12, 15, 1},     {13, 20, 1},     {14, 25, 1},
    {15, 30, 1},
};

// Standard half-stop speeds, by the whole stop below them.
constexpr Entry kHalves[] = {
    {-15, 1, 24000}, {-14, 1, 12000}, {-13, 1, 6000}, {-12, 1, 3000}, {-11, 1, 1500}, {-10, 1, 750},
    {-9, 1, 350},    {-8, 1, 180},    {-7, 1, 90},    {-6, 1, 45},    {-5, 1, 20},    {-4, 1, 10},
    {-3, 1, 6},      {-2, 3, 10},     {-1, 7, 10},    {0, 15, 10},    {1, 3, 1},      {2, 6, 1},
    {3, 10, 1},      {4, 20, 1},
};

}  // namespace

bool TWLShutterSpeedValue::stopsInRange(TWLExposureStops stops) {
    return stops.sixths() >= kMinSixths && stops.sixths() <= kMaxSixths;
}

std::shared_ptr<TWLShutterSpeedValue> TWLShutterSpeedValue::initWithStopsFromASecond(TWLExposureStops stops) {
    if (!stopsInRange(stops)) return nullptr;
    return std::make_shared<TWLShutterSpeedValue>(stops);
}

std::shared_ptr<TWLShutterSpeedValue> TWLShutterSpeedValue::initWithApproximateDuration(double seconds) {
    // The negated comparison also catches NaN, which log2 would otherwise pass on to the snapping.
    if (!(seconds > 0) || !std::isfinite(seconds)) return nullptr;
    // For 0.004 s log2 gives about -7.97, which snaps to -8 stops and so reads as 1/250.
    return initWithStopsFromASecond(TWLExposureStops::stopsFromDecimalValue(std::log2(seconds)));
}

std::shared_ptr<TWLShutterSpeedValue> TWLShutterSpeedValue::automaticShutterSpeed() {
    // Built once on first use and handed to every caller, so callers share the same object.
    static const std::shared_ptr<TWLShutterSpeedValue> value =
        std::make_shared<TWLIndeterminateShutterSpeedValue>(TWLIndeterminateShutterSpeedValue::automaticName());
    return value;
}

std::shared_ptr<TWLShutterSpeedValue> TWLShutterSpeedValue::bulbShutterSpeed() {
    static const std::shared_ptr<TWLShutterSpeedValue> value =
        std::make_shared<TWLIndeterminateShutterSpeedValue>(TWLIndeterminateShutterSpeedValue::bulbName());
    return value;
}

// Picks the customary fraction for the stops, or computes one when no table row fits. Some
// fractions stand in both tables: 1/20 is -4 1/3 as a third and -4 1/2 as a half, so a fraction
// does not always lead back to the stops it came from.
TWLShutterSpeedValue::Fraction TWLShutterSpeedValue::standardFraction(TWLExposureStops stops) {
    const int64_t s = stops.sixths();
    // Even sixths are whole stops or thirds: -42 sixths is -21 thirds, which is 1/125.
    if (s % 2 == 0) {
        for (const Entry& e : kThirds)
            if (e.thirds == s / 2) return {e.upper, e.lower};
    } else if (s % 6 == 3 || s % 6 == -3) {
        // Subtracting 3 first makes the division exact, so negative values are not truncated
        // towards zero: -33 gives -36 / 6 = -6, the row for 1/45.
        for (const Entry& e : kHalves)
            if (e.thirds == (s - 3) / 6) return {e.upper, e.lower};
    }
    // Left for stops outside the tables and for sixths that are neither a third nor a half. -16
    // stops gives 1/65536, +5/6 stop gives 18/10 and +7 stops gives 128/1.
    const double t = std::exp2(double(s) / 6.0);
    if (t < 0.3) return {1, unsigned(std::lround(1.0 / t))};
    if (t < 10.0) return {unsigned(std::lround(t * 10.0)), 10};
    return {unsigned(std::lround(t)), 1};
}

unsigned TWLShutterSpeedValue::significantFractionIntegerForStopsFromASecond(TWLExposureStops stops) {
    const Fraction f = standardFraction(stops);
    // Meant for short speeds: 3/10 gives 3, while 30/1 rounds to 0.
    return f.upper == 0 ? 0 : unsigned(std::lround(double(f.lower) / double(f.upper)));
}

double TWLShutterSpeedValue::approximateTimeInterval() const {
    // The placeholder stops of a named speed would come out as one second, hence the early 0.
    if (!isDeterminate()) return 0.0;
    // Uses the customary duration, so -7 stops is 0.008 s and not the exact 1/128 s.
    const Fraction f = standardFraction(stopsFromASecond());
    return double(f.upper) / double(f.lower);
}

unsigned TWLShutterSpeedValue::upperFractionalValue() const {
    return isDeterminate() ? standardFraction(stopsFromASecond()).upper : 0;
}

unsigned TWLShutterSpeedValue::lowerFractionalValue() const {
    return isDeterminate() ? standardFraction(stopsFromASecond()).lower : 0;
}

// Does not test isDeterminate(); the named subclass overrides this to show its name.
QString TWLShutterSpeedValue::localizedDisplayValue() const {
    const Fraction f = standardFraction(stopsFromASecond());
    // Speeds from 1/4 s down are written as fractions.
    if (f.upper == 1 && f.lower >= 4) return QStringLiteral("1/%1").arg(f.lower);
    // Seconds with at most one decimal.
    QString text = QString::number(double(f.upper) / double(f.lower), 'f', 1);
    // QString::number() writes a point in any locale, so this suffix test is reliable: 30.0
    // becomes 30 and 1.3 stays.
    if (text.endsWith(QLatin1String(".0"))) text.chop(2);
    return text + QLatin1Char('"');
}

std::shared_ptr<TWLUniversalPropertyValue> TWLShutterSpeedValue::copy() const {
    return std::make_shared<TWLShutterSpeedValue>(*this);
}

std::shared_ptr<TWLExposureValue> TWLShutterSpeedValue::makeWithStops(TWLExposureStops stops) const {
    return initWithStopsFromASecond(stops);
}

std::shared_ptr<TWLUniversalPropertyValue> TWLShutterSpeedValue::decode(const QJsonObject& coder) {
    const auto stops = decodeStops(coder);
    return stops ? initWithStopsFromASecond(*stops) : nullptr;
}

}  // namespace Exvara
