/*
 * Translates between the raw numbers of the camera and Exvara's exposure values, without keeping
 * state. The reading functions take a raw integer and return null when no value fits. The
 * rawFujiValue overloads go the other way and return bytes ready to be written; the general
 * overload finds the kind of a value and hands it to the matching one.
 */
#include "TarnwellCore/Fuji/Values/FujiInterop.h"

#include "Exvara/TWLAutoISOValue.h"
#include "TarnwellCore/Fuji/Values/FujiAutoISOValue.h"
#include "TarnwellCore/Fuji/Values/FujiEmulatedISOValue.h"
#include "TarnwellCore/Fuji/Values/FujiInteroperableValue.h"
#include "TarnwellCore/TransportHelpers/DataWriter.h"

#include <cmath>

namespace TarnwellCore {

namespace {
// A product of a decimal value that should be whole, truncated toward zero
// without losing a unit to its binary representation (2.8 x 100 is 280).
qint64 truncatedProduct(double value, double factor) {
    const double p = value * factor;
    // The small nudge goes away from zero, so a product such as 279.99999999 becomes 280 and its
    // negative becomes -280, while 280.5 is still cut to 280.
    return qint64(std::trunc(p + (p < 0 ? -1e-6 : 1e-6)));
}

QByteArray u32(quint32 v) { return DataWriter().writeU32(v).take(); }
}  // namespace

std::shared_ptr<Exvara::TWLISOValue> FujiInterop::isoValue(quint32 raw) {
    // Must come before the flags are split off: the high half would be 0xFFFF, which matches
    // neither flag and would be read as plain ISO 65535.
    if (raw == automaticRawValue) return std::make_shared<FujiAutoISOValue>();
    const quint16 number = quint16(raw & 0xFFFF);
    const quint16 flags = quint16(raw >> 16);
    if (flags == emulatedISOFlag) return FujiEmulatedISOValue::initWithNumericISOValue(number);
    // For example, 0x80000320 has the flag 0x8000 and the number 0x0320, a cap of 800.
    if (flags == automaticISOFlag) return FujiAutoISOValue::initWithCap(number);
    return Exvara::TWLISOValue::initWithNumericISOValue(number);
}

std::shared_ptr<Exvara::TWLShutterSpeedValue> FujiInterop::shutterSpeedValue(std::optional<quint32> raw) {
    if (!raw) return nullptr;
    if (*raw == automaticRawValue) return Exvara::TWLShutterSpeedValue::automaticShutterSpeed();
    const quint32 x = *raw & 0x00FFFFFF;
    // Zero would be a division by zero in the fractional form and a duration of nothing in the
    // other.
    if (x == 0) return nullptr;
    // 0x8003D090 has x = 250000, so 1000 / x is 0.004 s, or 1/250. 0x000007D0 has x = 2000 and
    // gives 2 s.
    const double seconds = (*raw >> 24) == 0x80 ? 1000.0 / x : x / 1000.0;
    return Exvara::TWLShutterSpeedValue::initWithApproximateDuration(seconds);
}

std::shared_ptr<Exvara::TWLApertureValue> FujiInterop::apertureValue(quint32 raw) {
    if (raw == automaticRawValue) return Exvara::TWLApertureValue::automaticAperture();
    return Exvara::TWLApertureValue::initWithApproximateDecimalValue(raw / 100.0);
}

std::shared_ptr<Exvara::TWLExposureCompensationValue> FujiInterop::exposureCompensationValue(quint32 raw) {
    if (raw > 0xFFFF) return nullptr;
    // The cast through qint16 restores the sign: 0xFEB3 is -333, or -0.333 stops.
    const double stops = qint16(quint16(raw)) / 1000.0;
    return Exvara::TWLExposureCompensationValue::initWithStopsFromZeroEV(
        Exvara::TWLExposureStops::stopsFromDecimalValue(stops));
}

std::optional<QByteArray> FujiInterop::rawFujiValue(const Exvara::TWLUniversalPropertyValue& value) {
    // Values that know their own bytes come first, so they take precedence over the exposure
    // kinds.
    if (const auto* v = dynamic_cast<const FujiInteroperableValue*>(&value)) return v->rawFujiValue();
    if (const auto* v = dynamic_cast<const Exvara::TWLISOValue*>(&value)) return rawFujiValue(*v);
    if (const auto* v = dynamic_cast<const Exvara::TWLShutterSpeedValue*>(&value)) return rawFujiValue(*v);
    if (const auto* v = dynamic_cast<const Exvara::TWLApertureValue*>(&value)) return rawFujiValue(*v);
    if (const auto* v = dynamic_cast<const Exvara::TWLExposureCompensationValue*>(&value)) return rawFujiValue(*v);
    return std::nullopt;
}

QByteArray FujiInterop::rawFujiValue(const Exvara::TWLISOValue& value) {
    quint16 number = 0;
    quint16 flags = 0;
    if (dynamic_cast<const Exvara::TWLAutoISOValue*>(&value)) {
        const auto* capped = dynamic_cast<const FujiAutoISOValue*>(&value);
        // An automatic value without a cap is written with 1600 as its number, so reading the
        // bytes back gives a cap of 1600.
        number = capped && capped->isoCap() ? *capped->isoCap() : uncappedAutomaticISO;
        flags = automaticISOFlag;
    } else {
        // Limited to 16 bits, because a larger number would wrap around to a small ISO.
        number = quint16(std::min(value.numericISOValue(), 0xFFFFu));
        flags = dynamic_cast<const FujiEmulatedISOValue*>(&value) ? emulatedISOFlag : 0;
    }
    return DataWriter().writeU16(number).writeU16(flags).take();
}

// Speeds of a second or more, and short speeds not written 1/n (0.3 s), go
// as milliseconds; 1/n s goes flagged with 1000 x n.
QByteArray FujiInterop::rawFujiValue(const Exvara::TWLShutterSpeedValue& value) {
    if (value.isEqual(*Exvara::TWLShutterSpeedValue::automaticShutterSpeed())) return u32(automaticRawValue);
    const double t = value.approximateTimeInterval();
    // 1/250 s becomes 250 x 1000 = 250000 with the top byte 0x80, the inverse of
    // shutterSpeedValue.
    if (t < 1.0 && value.upperFractionalValue() == 1)
        return u32(fractionalShutterFlag | ((value.lowerFractionalValue() * 1000u) & 0x00FFFFFF));
    // Rounded, not truncated, so 0.3 s gives 300 even if the product falls just below it.
    return u32(quint32(std::llround(t * 1000.0)) & 0x00FFFFFF);
}

QByteArray FujiInterop::rawFujiValue(const Exvara::TWLApertureValue& value) {
    return u32(quint32(truncatedProduct(value.approximateDecimalValue(), 100.0)));
}

QByteArray FujiInterop::rawFujiValue(const Exvara::TWLExposureCompensationValue& value) {
    // Written as 2 bytes, unlike the 4 of the other kinds; a negative value is kept in two's
    // complement, -1 stop being 0xFC18.
    return DataWriter().writeU16(quint16(qint16(truncatedProduct(value.stopsFromZeroEV().approximateDecimalValue(), 1000.0)))).take();
}

}  // namespace TarnwellCore
