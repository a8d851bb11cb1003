/*
 * Converts raw camera exposure codes to exposure values and back. A code is read as a distance in
 * eighths of a stop from a reference and passed through stopsFromEighths() or eighthsFromStops(),
 * with the special codes for automatic and bulb sorted out before the arithmetic. Shutter and
 * aperture subtract the code from the reference, because their codes grow as the light shrinks,
 * while ISO subtracts the reference from the code. rawCanonValue() is the entry for a value of
 * unknown kind and picks the converter by its dynamic type.
 */
#include "TarnwellCore/Canon/TWLCanonExposureValues.h"

#include "Exvara/TWLAutoISOValue.h"

#include <cstdlib>

namespace TarnwellCore {

using namespace Exvara;

namespace {
constexpr qint64 isoReference = 0x48;
constexpr qint64 shutterReference = 0x38;
constexpr qint64 apertureReference = 0x38;
}  // namespace

std::shared_ptr<TWLShutterSpeedValue> TWLCanonAutomaticShutterSpeedValue::automaticShutterSpeedWithRawValue(quint32 raw) {
    auto automatic = TWLShutterSpeedValue::automaticShutterSpeed();
    if (auto indeterminate = std::dynamic_pointer_cast<TWLIndeterminateShutterSpeedValue>(automatic))
        return std::make_shared<TWLCanonAutomaticShutterSpeedValue>(indeterminate->name(), raw);
    return automatic;
}

TWLExposureStops TWLCanonExposureValues::stopsFromEighths(qint64 eighths) {
    const qint64 magnitude = std::llabs(eighths);
    unsigned fraction = TWLExposureStops::None;
    // Remainders 1, 2, 6 and 7 have no fraction here and drop to the whole stop: 11 eighths become
    // 1 1/3 stops, but 10 become 1.
    switch (magnitude % 8) {
    case 3: fraction = TWLExposureStops::OneThird; break;
    case 4: fraction = TWLExposureStops::OneHalf; break;
    case 5: fraction = TWLExposureStops::TwoThirds; break;
    default: break;
    }
    // The sign travels apart from the size, so -3 eighths stays minus a third although its whole
    // part is 0.
    return TWLExposureStops(unsigned(magnitude / 8), fraction, eighths < 0);
}

qint64 TWLCanonExposureValues::eighthsFromStops(const TWLExposureStops& stops) {
    qint64 fraction = 0;
    switch (stops.fraction()) {
    case TWLExposureStops::OneThird: fraction = 3; break;
    case TWLExposureStops::OneHalf: fraction = 4; break;
    case TWLExposureStops::TwoThirds: fraction = 5; break;
    default: break;
    }
    const qint64 magnitude = 8 * qint64(stops.wholeStopsFromZero()) + fraction;
    return stops.isNegative() ? -magnitude : magnitude;
}

std::shared_ptr<TWLISOValue> TWLCanonExposureValues::initWithCanonISOValue(quint32 raw) {
    if (raw == 0 || raw == 0xFFFF) return TWLISOValue::automaticISO();
    // 0x4B is 3 eighths above 0x48, a third of a stop over ISO 100.
    return TWLISOValue::initWithStopsFromISO100(stopsFromEighths(qint64(raw) - isoReference));
}

std::shared_ptr<TWLShutterSpeedValue> TWLCanonExposureValues::initWithCanonShutterSpeedValue(quint32 raw) {
    if (raw == 0 || raw == 4 || raw == 0x1500) return TWLCanonAutomaticShutterSpeedValue::automaticShutterSpeedWithRawValue(raw);
    if (raw == 0x0C) return TWLShutterSpeedValue::bulbShutterSpeed();
    // 0x40 gives 56 - 64 = -8 eighths, one stop shorter than a second: half a second.
    return TWLShutterSpeedValue::initWithStopsFromASecond(stopsFromEighths(shutterReference - qint64(raw)));
}

std::shared_ptr<TWLApertureValue> TWLCanonExposureValues::initWithCanonApertureValue(quint32 raw) {
    // Codes outside 1 to 0x70 become an automatic aperture that remembers the code; inside, 0x40
    // gives -8 eighths, one stop down from f/8.
    if (raw >= 1 && raw <= 0x70)
        return TWLApertureValue::initWithStopsFromF8(stopsFromEighths(apertureReference - qint64(raw)));
    return TWLCanonAutomaticApertureValue::automaticApertureWithRawValue(raw);
}

std::shared_ptr<TWLExposureCompensationValue> TWLCanonExposureValues::initWithCanonEVValue(quint32 raw) {
    // Only the low byte counts, read as signed: 0xFD is -3, minus a third EV.
    const qint8 signedByte = qint8(quint8(raw & 0xFF));
    return TWLExposureCompensationValue::initWithStopsFromZeroEV(stopsFromEighths(signedByte));
}

quint32 TWLCanonExposureValues::canonISOValue(const TWLISOValue& value) {
    // Both codes that are read as automatic, 0 and 0xFFFF, go back as 0.
    if (!value.isDeterminate() || dynamic_cast<const TWLAutoISOValue*>(&value)) return 0;
    return quint32(isoReference + eighthsFromStops(value.stopsFromISO100()));
}

quint32 TWLCanonExposureValues::canonShutterSpeedValue(const TWLShutterSpeedValue& value) {
    // Comes before isAutomatic(), so that a stored code such as 4 returns unchanged instead of as
    // 0.
    if (auto canon = dynamic_cast<const TWLCanonAutomaticShutterSpeedValue*>(&value)) return canon->rawShutterValue();
    if (value.isAutomatic()) return 0;
    if (value.isBulb()) return 0x0C;
    return quint32(shutterReference - eighthsFromStops(value.stopsFromASecond()));
}

quint32 TWLCanonExposureValues::canonApertureValue(const TWLApertureValue& value) {
    // The Canon class derives from TWLAutoApertureValue, so testing the base first would turn its
    // stored code into 0xFFFF.
    if (auto canon = dynamic_cast<const TWLCanonAutomaticApertureValue*>(&value)) return canon->rawApertureValue();
    if (dynamic_cast<const TWLAutoApertureValue*>(&value)) return 0xFFFF;
    return quint32(apertureReference - eighthsFromStops(value.stopsFromF8()));
}

quint32 TWLCanonExposureValues::canonEVValue(const TWLExposureCompensationValue& value) {
    // Going through quint8 keeps the upper bits clear: -1 EV is -8 eighths and becomes 0xF8, not
    // 0xFFFFFFF8.
    return quint32(quint8(qint8(eighthsFromStops(value.stopsFromZeroEV()))));
}

std::optional<QVariant> TWLCanonExposureValues::rawCanonValue(const TWLUniversalPropertyValue& value) {
    if (auto v = dynamic_cast<const TWLCanonInteroperableValue*>(&value)) return v->rawCanonValue();
    if (auto v = dynamic_cast<const TWLISOValue*>(&value)) return QVariant::fromValue<quint32>(canonISOValue(*v));
    if (auto v = dynamic_cast<const TWLShutterSpeedValue*>(&value))
        return QVariant::fromValue<quint32>(canonShutterSpeedValue(*v));
    if (auto v = dynamic_cast<const TWLApertureValue*>(&value)) return QVariant::fromValue<quint32>(canonApertureValue(*v));
    if (auto v = dynamic_cast<const TWLExposureCompensationValue*>(&value))
        return QVariant::fromValue<quint32>(canonEVValue(*v));
    return std::nullopt;
}

}  // namespace TarnwellCore
