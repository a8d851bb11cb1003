/*
 * Turns a raw Sony PTP value into the value object the library works with. sonyUniversalValue
 * picks the kind by the adapter's identifier: exposure properties go through sonyExposureValue,
 * which picks the arithmetic by property code, the live-view zoom gets a zoom position, and the
 * rest keep just the raw value and its code. A null result means that no value could be made from
 * the raw one. The two adapter tables differ in the image quality code alone.
 */
#include "TarnwellCore/Sony/PTP/SonyPTPValueConversion.h"

#include "Exvara/TWLApertureValue.h"
#include "Exvara/TWLExposureCompensationValue.h"
#include "Exvara/TWLShutterSpeedValue.h"
#include "TarnwellCore/Sony/PTP/SonyPTPISOValue.h"
#include "TarnwellCore/Sony/PTP/SonyPropertyValueRules.h"

#include <cmath>

namespace TarnwellCore {

namespace {

using ID = TWLPropertyIdentifier;

// The type must be exactly quint32, with no widening, because the shutter speed rule relies on all
// 32 bits.
std::optional<quint32> uint32Of(const QVariant& v) {
    if (v.metaType() != QMetaType::fromType<quint32>()) return std::nullopt;
    return v.value<quint32>();
}

bool isExposureIdentifier(ID id) {
    return id == ID::ISOSpeed || id == ID::ShutterSpeed || id == ID::Aperture || id == ID::ExposureCompensation ||
           id == ID::VideoISOSpeed || id == ID::VideoShutterSpeed || id == ID::VideoAperture ||
           id == ID::VideoExposureCompensation;
}

SonyPropertyCodeTable table(quint16 imageQualityCode) {
    return {{PTP::PropertyCode{0x5005}, ID::WhiteBalance},
            {PTP::PropertyCode{0x5007}, ID::Aperture},
            {PTP::PropertyCode{0x500A}, ID::FocusMode},
            {PTP::PropertyCode{0x500B}, ID::ExposureMeteringMode},
            {PTP::PropertyCode{0x500E}, ID::AutoExposureMode},
            {PTP::PropertyCode{0x5013}, ID::DriveMode},
            {PTP::PropertyCode{0x5010}, ID::ExposureCompensation},
            {PTP::PropertyCode{0xD20D}, ID::ShutterSpeed},
            {PTP::PropertyCode{0xD218}, ID::BatteryLevel},
            {PTP::PropertyCode{0xD21B}, ID::ArtFilter},
            {PTP::PropertyCode{0xD21E}, ID::ISOSpeed},
            {PTP::PropertyCode{0xD22C}, ID::AFSystem},
            {PTP::PropertyCode{0xD249}, ID::ShotsAvailable},
            {PTP::PropertyCode{0xD20E}, ID::PowerSource},
            {PTP::PropertyCode{imageQualityCode}, ID::ImageQuality},
            {PTP::PropertyCode{0xD222}, ID::ImageDestination},
            {PTP::PropertyCode{0xD254}, ID::LiveViewZoomLevel}};
}

}  // namespace

std::shared_ptr<TWLUniversalExposurePropertyValue> sonyExposureValue(const QVariant& value, PTP::PropertyCode code) {
    switch (code.rawValue) {
    case 0x5007: {
        const auto n = sonyIntegerOf(value);
        // Hundredths of an f-number: 280 gives 2.8. Zero and values above 9999, such as 0xFFFF,
        // name no aperture.
        if (!n || *n < 1 || *n > 9999) return nullptr;
        return Exvara::TWLApertureValue::initWithApproximateDecimalValue(double(*n) / 100.0);
    }
    case 0x5010:
    case 0xD200: {
        const auto n = sonyIntegerOf(value);
        // Thousandths of a stop: -700 gives -0.7 EV. A number that is not a whole count of tenths,
        // such as 350, is rejected; zero passes.
        if (!n || *n % 100 != 0) return nullptr;
        return Exvara::TWLExposureCompensationValue::initWithStopsFromZeroEV(
            Exvara::TWLExposureStops::stopsFromDecimalValue(double(*n) / 1000.0));
    }
    case 0xD20D: {
        const auto v = uint32Of(value);
        // The special codes must be tested before the division: 0xFFFFFFFE would otherwise read as
        // 65535/65534, about one second, and zero as 0/0.
        if (!v || *v == 0xFFFFFFFF) return nullptr;
        if (*v == 0xFFFFFFFE) return Exvara::TWLShutterSpeedValue::automaticShutterSpeed();
        if (*v == 0) return Exvara::TWLShutterSpeedValue::bulbShutterSpeed();
        // Numerator in the high half, denominator in the low half: 0x0001007D is 1/125, or 0.008
        // s. A zero denominator gives infinity and is dropped by the next check, as is a zero
        // numerator.
        const double seconds = double(*v >> 16) / double(*v & 0xFFFF);
        if (!std::isfinite(seconds) || !(seconds > 0)) return nullptr;
        return Exvara::TWLShutterSpeedValue::initWithApproximateDuration(seconds);
    }
    case 0xD21E: {
        const auto v = uint32Of(value);
        return v ? sonyISOValue(*v) : nullptr;
    }
    default:
        return nullptr;
    }
}

TWLPropertyValuePtr sonyUniversalValue(const BasicPTPPropertyValue& value, PTP::PropertyCode code,
                                       std::optional<TWLPropertyIdentifier> identifier) {
    if (identifier && isExposureIdentifier(*identifier)) {
        auto exposure = sonyExposureValue(value.value(), code);
        // An exposure property that cannot be converted, or whose code sonyExposureValue does not
        // handle, ends as null and not as a plain Sony value.
        if (!exposure) return nullptr;
        return std::make_shared<SonyUniversalExposurePropertyValue>(value, code, std::move(exposure));
    }
    if (identifier == ID::LiveViewZoomLevel) {
        const QVariant& v = value.value();
        // A value of a type other than quint64 is treated as raw position 0.
        const quint64 c = v.metaType() == QMetaType::fromType<quint64>() ? v.value<quint64>() : 0;
        return std::make_shared<SonyUniversalZoomLevelPropertyValue>(value, code, SonyLiveViewZoomPosition::fromRaw(c));
    }
    // A drive mode of zero gives no value. A non-numeric one compares unequal to 0 and still
    // becomes a plain value.
    if (code.rawValue == 0x5013 && sonyIntegerOf(value.value()) == 0) return nullptr;
    return std::make_shared<SonyUniversalPropertyValue>(value, code);
}

const SonyPropertyCodeTable& sonyV2PropertyCodeTable() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const SonyPropertyCodeTable t = table(0x5004);
    return t;
}

const SonyPropertyCodeTable& sonyV3PropertyCodeTable() {
    static const SonyPropertyCodeTable t = table(0xD253);
    return t;
}

}  // namespace TarnwellCore
