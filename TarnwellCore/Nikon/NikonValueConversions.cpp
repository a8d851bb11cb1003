/*
 * Translates property codes and values between a Nikon camera's raw numbers and the library's
 * universal ones, and finds their display texts. The code is translated first, because the
 * resulting identifier chooses the conversion of the value. Coded values go through fixed tables,
 * exposure values through logarithms into stops; on the way back an exposure result is fitted to
 * the camera's list of valid values. The display lookups share one set of tables behind a mutex,
 * which setupLocalizations has to fill first: until then property names come out as hex numbers
 * and table values as plain numbers.
 */
#include "TarnwellCore/Nikon/NikonValueConversions.h"

#include "TarnwellCore/Core/TWLCoreLocalizedString.h"
#include "TarnwellCore/Core/TWLPropertyValue.h"
#include "TarnwellCore/Core/TWLUniversalPropertyValue.h"
#include "TarnwellCore/Nikon/TWLNikonInteroperableValue.h"
#include "TarnwellCore/Nikon/TWLNikonLiveViewZoomLevelValue.h"
#include "TarnwellCore/Nikon/TWLNikonPropertyDescription.h"
#include "TarnwellCore/Nikon/TWLNikonVideoFormatDescription.h"

#include "Exvara/TWLApertureValue.h"
#include "Exvara/TWLExposureCompensationValue.h"
#include "Exvara/TWLISOValue.h"
#include "Exvara/TWLIndeterminateShutterSpeedValue.h"
#include "Exvara/TWLShutterSpeedValue.h"

#include <cmath>
#include <mutex>

namespace TarnwellCore {

using namespace Exvara;
using ExposurePtr = std::shared_ptr<TWLUniversalExposurePropertyValue>;

namespace {

// Given for identifiers 12 and 13, which have no Nikon property here; 0x5000 is PTP's code for an
// undefined property.
constexpr quint32 undefinedPropertyCode = 0x5000;

QVariant number(quint64 v) { return QVariant::fromValue<qulonglong>(v); }
// A null pointer becomes an invalid QVariant, not a variant that holds null, so a caller can test
// the result with isValid.
QVariant exposure(const ExposurePtr& v) { return v ? QVariant::fromValue(v) : QVariant(); }
// Null for a variant of another type. A dynamic_pointer_cast of null is null again, so the
// functions below can cast the result without a check of their own.
ExposurePtr exposureOf(const QVariant& v) { return v.canConvert<ExposurePtr>() ? v.value<ExposurePtr>() : nullptr; }

// A table and its inverse; values without an entry pass through.
struct TwoWay {
    QHash<quint64, quint64> forward, back;
    // Both directions come from the same pairs, so a universal value may stand in one pair only; a
    // second pair with it would overwrite the way back of the first.
    TwoWay(std::initializer_list<std::pair<quint64, quint64>> pairs) {
        for (const auto& [raw, universal] : pairs) forward.insert(raw, universal), back.insert(universal, raw);
    }
};
// Built on the first call, which the language guards against two threads, and just read after
// that, so it needs no lock. Raw 0x8011 becomes 201, the ten second timer, and 201 goes back to
// 0x8011.
const TwoWay& driveModes() {
    static const TwoWay t{{0x0001, 0},   {0x0002, 106}, {0x8010, 103}, {0x8011, 201}, {0x8012, 3},
                          {0x8014, 4},   {0x8015, 200}, {0x8016, 2},   {0x8018, 102}, {0x8019, 113},
                          {0x811E, 116}, {0x813C, 117}, {0x8178, 118}};
    return t;
}
// The universal numbers do not follow the camera's order: raw 3 stays 3, aperture priority, but
// raw 4 becomes 2, shutter priority, and raw 1 becomes 4, manual.
const TwoWay& aeModes() {
    static const TwoWay t{{0x0001, 4},  {0x0002, 1},  {0x0003, 3},  {0x0004, 2},  {0x8010, 0}, {0x8016, 6},
                          {0x8018, 12}, {0x8019, 25}, {0x8050, 26}, {0x8051, 27}, {0x8052, 28}};
    return t;
}
const TwoWay& whiteBalances() {
    static const TwoWay t{{0x0002, 0},  {0x0004, 4},  {0x0005, 8},  {0x0006, 7},  {0x0007, 13},
                          {0x8010, 6},  {0x8011, 5},  {0x8012, 14}, {0x8013, 19}, {0x8016, 2}};
    return t;
}
// A universal quality is a set of bits: 0x1, 0x2 and 0x4 are JPEG Fine, Normal and Basic, 0x10000
// is RAW and 0x20000 is TIFF. Raw 5 is thus 0x10004, RAW with JPEG Basic.
const TwoWay& standardQualities() {
    static const TwoWay t{{0, 0x4},     {1, 0x2},     {2, 0x1},     {3, 0x20000},
                          {4, 0x10000}, {5, 0x10004}, {6, 0x10002}, {7, 0x10001}};
    return t;
}
// Has the bits 0x8, 0x10 and 0x20 for the ★ JPEG variants as well, which moves the raw numbers.
// Raw 4 is RAW alone in the standard table and JPEG Fine here, so reading with the wrong table
// gives another quality and no error.
const TwoWay& expandedQualities() {
    static const TwoWay t{{0, 0x4},      {1, 0x20},     {2, 0x2},      {3, 0x10},     {4, 0x1},
                          {5, 0x8},      {6, 0x20000},  {7, 0x10000},  {8, 0x10004},  {9, 0x10020},
                          {10, 0x10002}, {11, 0x10010}, {12, 0x10001}, {13, 0x10008}};
    return t;
}

// Decides between the two quality tables. The standard one ends at raw 7 and the expanded one at
// 13, so a camera that lists 13 as valid uses the expanded numbers. Without a list the standard
// table is taken.
bool containsThirteen(const std::optional<QVariantList>& valid) {
    if (!valid) return false;
    for (const QVariant& v : *valid)
        if (TWLNikonPropertyDescription::rawValuesEqual(v, QVariant::fromValue<qulonglong>(13))) return true;
    return false;
}

// ---- Display tables
struct Tables {
    QHash<quint64, QString> names;
    QHash<quint64, QHash<quint64, QString>> values;  // identifier -> value -> key
    QHash<quint64, QString> tableNames;
};
// Guards the object behind tables(). Readers hold it just for the lookup and copy the strings out,
// so no localization call runs under it.
std::mutex tablesMutex;
// The reference may be used only while tablesMutex is held.
Tables& tables() {
    static Tables t;
    return t;
}

}  // namespace

// ---- Codes

quint64 NikonValueConversions::universalPropertyIdentifierFromNikonPropertyCode(quint32 code) const {
    switch (code) {
    // The flag decides which of 0x500F and 0xD0B4 is identifier 0, and the other one keeps its
    // code as identifier, so the two cannot both claim the ISO. With the flag set, 0xD0B4 gives 0
    // and 0x500F stays 0x500F.
    case 0x500F: return usesExtendedISOPropertyCode ? code : 0;
    case 0xD0B4: return usesExtendedISOPropertyCode ? 0 : code;
    case 0xD100: return 1;
    case 0x5007: return 2;
    case 0x5010: return 3;
    case 0x5001: return 4;
    case 0xD101: return 5;
    case 0xD061: return 7;
    case 0x5013: return 8;
    case 0x500E: return 9;
    case 0xD0C0: return 10;
    case 0xD1F1: return 14;
    case 0xD0E1: return 15;
    case 0x5005: return 19;
    case 0x5004: return 21;
    case 0xD1B3: return 22;
    case 0xD1B1: return 23;
    case 0xD10B: return 26;
    case 0xD0A0: return 27;
    // Two camera properties lead to the one zoom identifier; the way back picks between them by
    // usesLiveViewZoomArea.
    case 0xD1A3:
    case 0xD1BD: return 28;
    case 0xD1AA: return 29;
    case 0xD1A8: return 30;
    case 0xD1A9: return 31;
    case 0xD1AB: return 32;
    // An unlisted code is its own identifier. The listed identifiers end at 32, far below the PTP
    // property codes, so 0x5011 passes through here and the inverse casts it back to 0x5011.
    default: return code;
    }
}

quint32 NikonValueConversions::nikonPropertyCodeFromUniversalPropertyIdentifier(quint64 identifier) const {
    switch (identifier) {
    case 0: return usesExtendedISOPropertyCode ? 0xD0B4 : 0x500F;
    case 1: return 0xD100;
    case 2: return 0x5007;
    case 3: return 0x5010;
    case 4: return 0x5001;
    case 5: return 0xD101;
    case 7: return 0xD061;
    case 8: return 0x5013;
    case 9: return 0x500E;
    case 10: return 0xD0C0;
    // Shares the property of identifier 8, and reading that property gives 8: the trip from 11 to
    // 0x5013 does not lead back to 11.
    case 11: return 0x5013;
    case 12:
    case 13: return undefinedPropertyCode;
    case 14: return 0xD1F1;
    case 15: return 0xD0E1;
    case 19: return 0x5005;
    case 21: return 0x5004;
    case 22: return 0xD1B3;
    case 23: return 0xD1B1;
    case 26: return 0xD10B;
    case 27: return 0xD0A0;
    case 28: return usesLiveViewZoomArea ? 0xD1BD : 0xD1A3;
    case 29: return 0xD1AA;
    case 30: return 0xD1A8;
    case 31: return 0xD1A9;
    case 32: return 0xD1AB;
    default: return quint32(identifier);
    }
}

// ---- Tables

quint64 NikonValueConversions::powerLevelFromBatteryLevel(quint8 raw) {
    // Several raw levels fall on one step, so the way back is not exact: 5 and 1 both become 4,
    // and 4 is sent as 1. An unlisted level passes through as it is.
    switch (raw) {
    case 100: return 0;
    case 80: return 1;
    case 60:
    case 35: return 2;
    case 40:
    case 20: return 3;
    case 5:
    case 1: return 4;
    default: return raw;
    }
}

quint8 NikonValueConversions::batteryLevelFromPowerLevel(quint64 level) {
    // Indexed by power level, from 0 for full to 4 for empty. The bound check below keeps a larger
    // number from reading past the array.
    static const quint8 levels[] = {100, 80, 60, 40, 1};
    return level < 5 ? levels[level] : quint8(level);
}

quint64 NikonValueConversions::universalFocusModeForNikonAFMode(quint8 raw) {
    // This array and the one in the next function are inverses and have to change together: raw 0
    // gives 2 here, and index 2 there gives 0 again.
    static const quint64 modes[] = {2, 3, 4, 0, 1};
    return raw < 5 ? modes[raw] : raw;
}

quint8 NikonValueConversions::nikonAFModeFromUniversalFocusMode(quint64 mode) {
    static const quint8 modes[] = {3, 4, 0, 1, 2};
    return mode < 5 ? modes[mode] : quint8(mode);
}

// Passing raw as the default as well means that a mode missing from the table reaches the caller
// under its own number. The table functions below work in the same way.
quint64 NikonValueConversions::driveModeFromStillCaptureMode(quint16 raw) { return driveModes().forward.value(raw, raw); }
quint16 NikonValueConversions::stillCaptureModeFromDriveMode(quint64 mode) {
    return quint16(driveModes().back.value(mode, mode));
}
quint64 NikonValueConversions::aeModeFromExposureProgramMode(quint16 raw) { return aeModes().forward.value(raw, raw); }
quint16 NikonValueConversions::exposureProgramModeFromAEMode(quint64 mode) { return quint16(aeModes().back.value(mode, mode)); }
quint64 NikonValueConversions::whiteBalanceFromNikonWhiteBalance(quint16 raw) {
    return whiteBalances().forward.value(raw, raw);
}
quint16 NikonValueConversions::nikonWhiteBalanceFromWhiteBalance(quint64 balance) {
    return quint16(whiteBalances().back.value(balance, balance));
}
quint64 NikonValueConversions::imageQualityFromNikonCompressionSetting(quint8 raw, bool expanded) {
    // Both directions need the same choice of table: 0x10001, RAW with JPEG Fine, is raw 7 in the
    // standard table and raw 12 in the expanded one.
    return (expanded ? expandedQualities() : standardQualities()).forward.value(raw, raw);
}
quint8 NikonValueConversions::nikonCompressionSettingFromImageQuality(quint64 quality, bool expanded) {
    return quint8((expanded ? expandedQualities() : standardQualities()).back.value(quality, quality & 0xFF));
}

quint64 NikonValueConversions::imageDestinationFromNikonCaptureDestination(quint32 raw) {
    // 4 stands for the camera's storage and 8 for the host, so 12 has both bits. A raw value above
    // 1 is read as both.
    return raw == 0 ? 4 : raw == 1 ? 8 : 12;
}

quint32 NikonValueConversions::nikonCaptureDestinationFromImageDestination(qint64 destination) {
    // 1 and 2 count as camera storage too, but do not survive a round trip: 2 is sent as 0, and 0
    // reads back as 4. What is neither of these nor 8, such as 12, is sent as 2.
    if (destination == 1 || destination == 2 || destination == 4) return 0;
    return destination == 8 ? 1 : 2;
}

// ---- Exposure values

QVariant NikonValueConversions::isoFromNikon(quint32 raw) {
    // Zero has no finite logarithm and so gives no value. Otherwise the result is the distance
    // from ISO 100 in stops: 400 gives log2(4), which is 2.
    if (raw == 0) return {};
    return exposure(TWLISOValue::initWithStopsFromISO100(TWLExposureStops::stopsFromDecimalValue(std::log2(raw / 100.0))));
}

QVariant NikonValueConversions::shutterSpeedFromNikon(quint32 raw) {
    // These codes have to be caught before the split into halves, where 0xFFFFFFFF would read as
    // 65535/65535 and pass for one second.
    switch (raw) {
    case 0xFFFFFFFD: return exposure(TWLShutterSpeedValue::automaticShutterSpeed());
    case 0xFFFFFFFE: return exposure(TWLIndeterminateShutterSpeedValue::initWithName(QStringLiteral("FlashSync")));
    case 0xFFFFFFFF: return exposure(TWLShutterSpeedValue::bulbShutterSpeed());
    default: break;
    }
    // The high half is the numerator and the low half the denominator, in seconds: 0x0001007D is
    // 1/125 s, about -6.97 stops from a second. A zero in either half leaves no finite logarithm,
    // so it gives no value.
    const quint32 numerator = raw >> 16, denominator = raw & 0xFFFF;
    if (numerator == 0 || denominator == 0) return {};
    return exposure(TWLShutterSpeedValue::initWithStopsFromASecond(
        TWLExposureStops::stopsFromDecimalValue(std::log2(double(numerator) / double(denominator)))));
}

QVariant NikonValueConversions::apertureFromNikon(quint16 raw) {
    // The raw number is the f-number times 100. Zero is turned away before the logarithm.
    const double n = raw / 100.0;
    if (std::fabs(n) <= 1e-7) return {};
    // One stop is a factor of the square root of 2 in the f-number, hence the division by half of
    // ln 2. Raw 400 is f/4: ln(0.5) divided by -ln(2)/2 is 2 stops from f/8, and raw 1600 gives
    // -2.
    return exposure(TWLApertureValue::initWithStopsFromF8(
        TWLExposureStops::stopsFromDecimalValue(std::log(n / 8.0) / (-std::log(2.0) / 2.0))));
}

QVariant NikonValueConversions::exposureCompensationFromNikon(qint16 raw) {
    // Thousandths of an EV with a sign: -1000 is one stop below zero.
    return exposure(TWLExposureCompensationValue::initWithStopsFromZeroEV(TWLExposureStops::stopsFromDecimalValue(raw / 1000.0)));
}

// nikonValueForUniversalValue tries this and the three functions below in turn, so an empty result
// means a value of another kind, not an error.
std::optional<quint32> NikonValueConversions::nikonISOValue(const QVariant& value) {
    const auto iso = std::dynamic_pointer_cast<TWLISOValue>(exposureOf(value));
    if (!iso) return std::nullopt;
    return quint32(iso->numericISOValue());
}

std::optional<qint16> NikonValueConversions::nikonExposureCompensationValue(const QVariant& value) {
    const auto ec = std::dynamic_pointer_cast<TWLExposureCompensationValue>(exposureOf(value));
    if (!ec) return std::nullopt;
    // Cut toward zero, not rounded: 0.6667 gives 666. Where a camera lists 667, the search in
    // nikonValueForUniversalValue finds it.
    return qint16(qint64(std::trunc(ec->stopsFromZeroEV().approximateDecimalValue() * 1000.0)));
}

std::optional<quint32> NikonValueConversions::nikonShutterSpeedValue(const QVariant& value) {
    const auto speed = std::dynamic_pointer_cast<TWLShutterSpeedValue>(exposureOf(value));
    if (!speed) return std::nullopt;
    // The same three codes that shutterSpeedFromNikon reads, answered before the value is asked
    // for a time.
    if (speed->isBulb()) return 0xFFFFFFFFu;
    if (speed->isAutomatic()) return 0xFFFFFFFDu;
    if (speed->indeterminateName() == QLatin1String("FlashSync")) return 0xFFFFFFFEu;
    const double t = speed->approximateTimeInterval();
    // Both halves are whole numbers, so speeds such as 1/2.5 s and 1.3 s are scaled by ten. For
    // 1.3 s the entry 13/10 is within 0.05, and the result is 13 in the high half and 10 in the
    // low one, 0x000D000A.
    static const struct {
        double seconds;
        quint32 numerator, denominator;
    } fractions[] = {{0.4, 10, 25}, {0.625, 10, 16}, {0.6666, 10, 15}, {0.77, 10, 13},
                     {1.3, 13, 10}, {1.5, 15, 10},   {1.6, 16, 10},    {2.5, 25, 10}};
    for (const auto& f : fractions)
        if (std::fabs(t - f.seconds) <= 0.05) return (f.numerator << 16) | f.denominator;
    // The masks keep each part within its 16 bits, so that neither spills into the other; 1 over
    // 125 gives 0x0001007D.
    return ((speed->upperFractionalValue() & 0xFFFF) << 16) | (speed->lowerFractionalValue() & 0xFFFF);
}

std::optional<quint16> NikonValueConversions::nikonApertureValue(const QVariant& value) {
    const auto aperture = std::dynamic_pointer_cast<TWLApertureValue>(exposureOf(value));
    if (!aperture) return std::nullopt;
    // Cut, not rounded: a decimal value of 5.657 gives 565 although a camera may list 560, which
    // is again left to the search among the valid values.
    return quint16(qint64(std::trunc(aperture->approximateDecimalValue() * 100.0)));
}

// ---- Values

QVariant NikonValueConversions::universalValueForNikonValue(const QVariant& raw, quint64 identifier,
                                                            const std::optional<QVariantList>& validNikonValues,
                                                            const TWLNikonPropertyDescription* description) const {
    // Serves the unsigned codes. The signed amounts below start from raw.toLongLong instead, so
    // that a negative one keeps its sign.
    const quint64 u = raw.toULongLong();
    switch (identifier) {
    case 0:
    case 29: return isoFromNikon(quint32(u));
    case 1:
    case 30: return shutterSpeedFromNikon(quint32(u));
    case 2:
    case 31: return apertureFromNikon(quint16(u));
    case 3:
    case 32: return exposureCompensationFromNikon(qint16(raw.toLongLong()));
    case 4: return number(powerLevelFromBatteryLevel(quint8(u)));
    case 5:
    case 10:
    case 15: return number(oneOrZero(quint8(u)));
    case 7: return number(universalFocusModeForNikonAFMode(quint8(u)));
    case 8: return number(driveModeFromStillCaptureMode(quint16(u)));
    case 9: return number(aeModeFromExposureProgramMode(quint16(u)));
    case 14: return number(shotsAvailableFromExposuresRemaining(quint16(u)));
    case 19: return number(whiteBalanceFromNikonWhiteBalance(quint16(u)));
    // The one conversion here that reads validNikonValues. Without the camera's list an expanded
    // quality would be looked up in the standard table.
    case 21: return number(imageQualityFromNikonCompressionSetting(quint8(u), containsThirteen(validNikonValues)));
    case 22: return number(lightMeterStatusFromIndicateLightup(quint8(u)));
    case 23:
        // The reading counts sixths of an EV: 3 is +0.5 and -6 is -1.
        return exposure(TWLExposureCompensationValue::valueWithStopsFromZeroEV(
            TWLExposureStops::stopsFromDecimalValue(raw.toLongLong() / 6.0)));
    case 26: return number(imageDestinationFromNikonCaptureDestination(quint32(u)));
    case 27: {
        // The raw number alone does not yield a format, so a missing description gives no value.
        // The same holds for the zoom level below.
        if (!description) return {};
        const auto v = TWLNikonVideoFormatDescription::initWithValue(raw, *description, cameraModelName);
        // Stored as a pointer to the base class, because interoperable and
        // localizedDisplayValueForValue ask the variant for that type and would not recognize a
        // pointer to the Nikon class.
        return v ? QVariant::fromValue(std::static_pointer_cast<TWLVideoFormatPropertyValue>(v)) : QVariant();
    }
    case 28: {
        if (!description) return {};
        const auto v = TWLNikonLiveViewZoomLevelValue::initWithValue(raw, *description, cameraModelName);
        return v ? QVariant::fromValue(std::static_pointer_cast<TWLLiveViewZoomLevelPropertyValue>(v)) : QVariant();
    }
    default: return raw;
    }
}

namespace {
// Reaches the Nikon interface of a zoom or format value by a cast across from its universal base;
// null if the object does not have it. The pointer is owned by the shared_ptr inside the variant,
// so it must not be used after `value` is gone.
const TWLNikonInteroperableValue* interoperable(const QVariant& value) {
    if (value.canConvert<std::shared_ptr<TWLLiveViewZoomLevelPropertyValue>>())
        return dynamic_cast<const TWLNikonInteroperableValue*>(value.value<std::shared_ptr<TWLLiveViewZoomLevelPropertyValue>>().get());
    if (value.canConvert<std::shared_ptr<TWLVideoFormatPropertyValue>>())
        return dynamic_cast<const TWLNikonInteroperableValue*>(value.value<std::shared_ptr<TWLVideoFormatPropertyValue>>().get());
    return nullptr;
}
// Exposure values sit behind shared pointers, and two equal ones can be separate objects, so they
// are compared by content. An exposure value against anything else is unequal.
bool universalValuesEqual(const QVariant& a, const QVariant& b) {
    if (const auto x = exposureOf(a)) {
        const auto y = exposureOf(b);
        return y && x->isEqual(*y);
    }
    return a == b;
}
}  // namespace

QVariant NikonValueConversions::nikonValueForUniversalValue(const QVariant& value, quint64 identifier,
                                                            const std::optional<QVariantList>& validNikonValues) const {
    QVariant computed;
    const quint64 u = value.toULongLong();
    // Has to come first. The meter reading is also an exposure compensation value, and the general
    // branch would scale it by 1000: +1 EV would give 1000 instead of 6. A value of another kind
    // leaves computed invalid, and that is what the caller gets.
    if (identifier == 23) {
        if (const auto ec = std::dynamic_pointer_cast<TWLExposureCompensationValue>(exposureOf(value)))
            computed = QVariant::fromValue<double>(std::round(ec->stopsFromZeroEV().approximateDecimalValue() * 6.0));
    } else if (const auto* v = interoperable(value)) {
        // The object supplies its own raw number, so the search among the valid values is skipped.
        return v->rawNikonValue();
    } else if (const auto iso = nikonISOValue(value)) {
        // From here on the type of the value picks the scale, not the identifier, so still and
        // video settings share these branches.
        computed = QVariant::fromValue<qulonglong>(*iso);
    } else if (const auto speed = nikonShutterSpeedValue(value)) {
        computed = QVariant::fromValue<qulonglong>(*speed);
    } else if (const auto aperture = nikonApertureValue(value)) {
        computed = QVariant::fromValue<qulonglong>(*aperture);
    } else if (const auto ec = nikonExposureCompensationValue(value)) {
        computed = QVariant::fromValue<qlonglong>(*ec);
    } else {
        // Coded values return straight from their tables and skip the search. An identifier
        // without a conversion gives the value back unchanged, as the default of
        // universalValueForNikonValue does.
        switch (identifier) {
        case 4: return number(batteryLevelFromPowerLevel(u));
        case 5:
        case 10:
        case 15: return number(oneOrZero(u));
        case 7: return number(nikonAFModeFromUniversalFocusMode(u));
        case 22: return number(indicateLightupFromLightMeterStatus(u));
        // Needs the same valid list as the reading direction, since that list selects the table.
        case 21: return number(nikonCompressionSettingFromImageQuality(u, containsThirteen(validNikonValues)));
        case 8: return number(stillCaptureModeFromDriveMode(u));
        case 9: return number(exposureProgramModeFromAEMode(u));
        case 14: return number(exposuresRemainingFromShotsAvailable(u));
        case 19: return number(nikonWhiteBalanceFromWhiteBalance(u));
        case 26: return number(nikonCaptureDestinationFromImageDestination(value.toLongLong()));
        default: return value;
        }
    }
    // Exposure values are kept in thirds and halves: the camera's own raw
    // value is the valid one that gives back the same value, else the nearest.
    if (!validNikonValues || validNikonValues->isEmpty() || !computed.isValid()) return computed;
    // What the formula gives for the requested value, compared with the candidates as a plain
    // number.
    const double target = computed.toDouble();
    std::optional<QVariant> best;
    bool bestMatches = false;
    double bestDistance = 0;
    for (const QVariant& candidate : *validNikonValues) {
        // Each candidate is read as if the camera had sent it and compared with the wanted value.
        // No description is needed, because the exposure conversions do not use one.
        const bool matches = universalValuesEqual(universalValueForNikonValue(candidate, identifier, validNikonValues, nullptr), value);
        // For packed shutter speeds this distance says little: 1/125 is 65661 and 10/1250 is
        // 656610, yet both are the same time. A match therefore has to outrank it.
        const double distance = std::fabs(candidate.toDouble() - target);
        // The first candidate is taken in any case. After that a match beats a non-match, distance
        // decides between two of the same kind, and a tie keeps the earlier one. If nothing
        // matches a target of 565 in the list 400, 560, 630, the distances are 165, 5 and 65, and
        // 560 wins.
        if (!best || (matches && !bestMatches) || (matches == bestMatches && distance < bestDistance)) {
            best = candidate;
            bestMatches = matches;
            bestDistance = distance;
        }
    }
    // Set for certain, as an empty list has already returned above.
    return *best;
}

// ---- Display

void NikonValueConversions::setupLocalizations() {
    // Filled outside the lock and moved in as a whole, so a reader sees the old tables or the
    // complete new ones. A second call replaces the tables rather than adding to them.
    Tables fresh;
    // The position in the array is the identifier. The two nullptr entries hold places 24 and 25,
    // so that ImageDestination lands on 26; an entry put in or taken out in the middle would
    // rename all that follow.
    const char* names[] = {"ISOSpeed", "ShutterSpeed", "Aperture", "ExposureCompensation", "BatteryLevel", "PowerSource",
                           "AFSystem", "FocusMode", "DriveMode", "AutoExposureMode", "InCameraBracketingEnabled",
                           "MirrorLockupEnabled", "MirrorLockupStage", "DOFPreviewEnabled", "ShotsAvailable", "LensStatus",
                           "ColorTone", "ArtFilter", "DigitalZoom", "WhiteBalance", "NoiseReduction", "ImageQuality",
                           "LightMeterStatus", "LightMeterReading", nullptr, nullptr, "ImageDestination",
                           "VideoRecordingFormat", "LiveViewZoomLevel", "VideoISOSpeed", "VideoShutterSpeed",
                           "VideoAperture", "VideoExposureCompensation"};
    for (quint64 i = 0; i < std::size(names); ++i)
        if (names[i]) fresh.names.insert(i, QStringLiteral("TWLPropertyIdentifier") + QLatin1String(names[i]));
    // Gives an identifier its table name and its keys together. Identifiers 21 and 26 are not
    // added, because localizedDisplayValueForValue handles them before it looks here.
    auto add = [&](quint64 identifier, const char* table, std::initializer_list<std::pair<quint64, const char*>> keys) {
        fresh.tableNames.insert(identifier, QLatin1String(table));
        auto& map = fresh.values[identifier];
        for (const auto& [value, key] : keys) map.insert(value, QLatin1String(key));
    };
    // The keys are universal values, not raw ones: a battery that reports 80 is looked up as 1,
    // three quarters.
    add(4, "NikonBatteryLevels", {{0, "TWLBatteryPowerLevelFull"}, {1, "TWLBatteryPowerLevelThreeQuarters"},
                                  {2, "TWLBatteryPowerLevelHalf"}, {3, "TWLBatteryPowerLevelOneQuarter"},
                                  {4, "TWLBatteryPowerLevelEmpty"}});
    add(5, "NikonPowerSources", {{0, "TWLPowerSourceBattery"}, {1, "TWLPowerSourceMainsPower"}});
    add(6, "NikonAFSystems", {{0, "TWLAFSystemViewfinderAFPoints"}, {1, "TWLAFSystemSingleArea"},
                              {2, "TWLAFSystemMultipleAreas"}, {3, "TWLAFSystemFaceDetection"}});
    add(7, "NikonFocusModes", {{0, "TWLFocusModeMF"}, {1, "TWLFocusModeSingleAFWithMFOverride"}, {2, "TWLFocusModeSingleAF"},
                               {3, "TWLFocusModeContinuousAF"}, {4, "TWLFocusModeAutoSwitchingSingleContinuousAF"}});
    add(8, "NikonDriveModes",
        {{0, "TWLDriveModeSingleShot"}, {2, "TWLDriveModeSingleShotSilent"}, {3, "TWLDriveModeSingleShotWithMirrorUp"},
         {4, "TWLDriveModeNikonQuickResponseRemote"}, {100, "TWLDriveModeContinuousShooting"},
         {102, "TWLDriveModeContinuousShootingSilent"}, {103, "TWLDriveModeLowSpeedContinuousShooting"},
         {106, "TWLDriveModeHighSpeedContinuousShooting"}, {113, "TWLDriveModeNikonHighSpeedExtendedContinuousShooting"},
         {116, "TWLDriveModeNikonContinuousShootingC30"}, {117, "TWLDriveModeNikonContinuousShootingC60"},
         {118, "TWLDriveModeNikonContinuousShootingC120"}, {200, "TWLDriveModeTwoSecondTimer"},
         {201, "TWLDriveModeTenSecondTimer"}, {209, "TWLDriveModeContinuousShootingWithTimer"}});
    // The last entries are raw camera codes. aeModes has no pair for them, so they pass through
    // the conversion unchanged and are looked up under the code itself.
    add(9, "NikonAEModes",
        {{0, "TWLAutoExposureModeFullAuto"}, {1, "TWLAutoExposureModeProgramAuto"}, {2, "TWLAutoExposureModeShutterPriority"},
         {3, "TWLAutoExposureModeAperturePriority"}, {4, "TWLAutoExposureModeManual"}, {5, "TWLAutoExposureModeBulbManual"},
         {6, "TWLAutoExposureModeFlashOff"}, {7, "TWLAutoExposureModeCreativePortrait"},
         {8, "TWLAutoExposureModeCreativeNightPortrait"}, {9, "TWLAutoExposureModeCreativeSports"},
         {10, "TWLAutoExposureModeCreativeLandscape"}, {11, "TWLAutoExposureModeCreativeMacro"},
         {12, "TWLAutoExposureModeCreativeAuto"}, {13, "TWLAutoExposureModeCreativeHandheldNight"},
         {14, "TWLAutoExposureModeCreativeHDR"}, {15, "TWLAutoExposureModeMovie"}, {25, "TWLAutoExposureModeNikonEffects"},
         {26, "TWLAutoExposureModeNikonUser1"}, {27, "TWLAutoExposureModeNikonUser2"}, {28, "TWLAutoExposureModeNikonUser3"},
         {0x8011, "PTPNikonExposureModePortraitSceneAuto"}, {0x8012, "PTPNikonExposureModeLandscapeSceneAuto"},
         {0x8013, "PTPNikonExposureModeCloseUpSceneAuto"}, {0x8014, "PTPNikonExposureModeSportsSceneAuto"},
         {0x8015, "PTPNikonExposureModeSportsSceneNightPortrait"}, {0x8017, "PTPNikonExposureModeChildSceneAuto"}});
    add(19, "NikonWhiteBalances",
        {{0, "TWLWhiteBalanceAutomatic"}, {2, "TWLWhiteBalanceAutomaticNaturalLight"}, {4, "TWLWhiteBalanceSunny"},
         {5, "TWLWhiteBalanceShadow"}, {6, "TWLWhiteBalanceCloudy"}, {7, "TWLWhiteBalanceIncandescent"},
         {8, "TWLWhiteBalanceFluorescent"}, {12, "TWLWhiteBalanceUnderwater"}, {13, "TWLWhiteBalanceFlash"},
         {14, "TWLWhiteBalanceExplicitKelvin"}, {19, "TWLWhiteBalanceNikonPresetManual"}});
    add(22, "UniversalLightMeterStatuses", {{0, "TWLLightMeterStatusNotInUse"}, {1, "TWLLightMeterStatusValidReading"},
                                            {2, "TWLLightMeterStatusReadingBeyondBounds"}});
    {
        std::lock_guard lock(tablesMutex);
        tables() = std::move(fresh);
    }
    // Texts of our own tables that the library's resources do not already give.
    TWLCoreRegisterStringsTable(QStringLiteral("NikonImageQualities"),
                                {{"TWLImageQualityNikonJPEGFine", "JPEG Fine"},
                                 {"TWLImageQualityNikonJPEGNormal", "JPEG Normal"},
                                 {"TWLImageQualityNikonJPEGBasic", "JPEG Basic"},
                                 {"TWLImageQualityNikonJPEGFineHighQuality", "JPEG Fine★"},
                                 {"TWLImageQualityNikonJPEGNormalHighQuality", "JPEG Normal★"},
                                 {"TWLImageQualityNikonJPEGBasicHighQuality", "JPEG Basic★"},
                                 {"TWLImageQualityIncludesRAW", "RAW"},
                                 {"TWLImageQualityTIFF", "TIFF"},
                                 {"TWLImageQualityNoJPEG", "No JPEG"},
                                 {"RAWJPEGFormatter", "%1 + %2"}});
    TWLCoreRegisterStringsTable(QStringLiteral("NikonVideoFormats"),
                                {{"TWLNikonProgressiveScanSuffix", "p"},
                                 {"TWLNikonInterlaceScanSuffix", "i"},
                                 {"TWLNikonUnknownVideoFormat", "Unknown"},
                                 {"TWLNikonSlowMotionFormatter", "%1 (slow motion ×%2)"}});
    TWLNikonLiveViewZoomLevelValue::registerArchiveType();
    TWLNikonVideoFormatDescription::registerArchiveType();
}

std::optional<QString> NikonValueConversions::tableNameForPropertyIdentifier(quint64 identifier) {
    // One lock spans both lookups, so the tables cannot be replaced between them.
    std::lock_guard lock(tablesMutex);
    if (!tables().tableNames.contains(identifier)) return std::nullopt;
    return tables().tableNames.value(identifier);
}

QString NikonValueConversions::localizedDisplayNameForProperty(quint64 identifier) {
    QString key;
    {
        std::lock_guard lock(tablesMutex);
        key = tables().names.value(identifier);
    }
    // Reached by the unnamed places 24 and 25 and by codes that serve as their own identifier:
    // 0xD0B4 on a camera without the extended ISO code shows as 0xd0b4.
    if (key.isEmpty()) return QStringLiteral("0x%1").arg(identifier, 0, 16);
    return TWLCoreLocalizedString(key, QStringLiteral("UniversalProperties"));
}

QString NikonValueConversions::localizedDisplayValueForImageQuality(quint64 quality) {
    static const QHash<quint64, QString> keys = {
        {0x1, "TWLImageQualityNikonJPEGFine"},          {0x2, "TWLImageQualityNikonJPEGNormal"},
        {0x4, "TWLImageQualityNikonJPEGBasic"},         {0x8, "TWLImageQualityNikonJPEGFineHighQuality"},
        {0x10, "TWLImageQualityNikonJPEGNormalHighQuality"}, {0x20, "TWLImageQualityNikonJPEGBasicHighQuality"},
        {0x10000, "TWLImageQualityIncludesRAW"},        {0x20000, "TWLImageQualityTIFF"}};
    const QString table = QStringLiteral("NikonImageQualities");
    // Catches each single flag, RAW alone among them; without this, 0x10000 would go on to the
    // split below and show a second part for a JPEG that is not there.
    if (keys.contains(quality)) return TWLCoreLocalizedString(keys.value(quality), table);
    // Clears the RAW bit and calls itself for the rest, which cannot come back here as the bit is
    // gone. With the texts registered above, 0x10002 becomes RAW + JPEG Normal.
    if (quality & 0x10000) {
        // Positional arguments filled by our own formatter.
        return TWLCoreLocalizedString(QStringLiteral("RAWJPEGFormatter"), table)
            .replace(QLatin1String("%1"), TWLCoreLocalizedString(keys.value(0x10000), table))
            .replace(QLatin1String("%2"), localizedDisplayValueForImageQuality(quality & ~quint64(0x10000)));
    }
    return TWLCoreLocalizedString(QStringLiteral("TWLImageQualityNoJPEG"), table);
}

QString NikonValueConversions::localizedDisplayValueForValue(const QVariant& value, quint64 identifier) const {
    // Values that are objects supply their own text and have to be asked before the number below
    // is taken from the variant. A null pointer falls through to the numeric part.
    if (const auto e = exposureOf(value)) return e->localizedDisplayValue();
    if (value.canConvert<std::shared_ptr<TWLLiveViewZoomLevelPropertyValue>>())
        if (const auto z = value.value<std::shared_ptr<TWLLiveViewZoomLevelPropertyValue>>()) return z->localizedDisplayValue();
    if (value.canConvert<std::shared_ptr<TWLVideoFormatPropertyValue>>())
        if (const auto v = value.value<std::shared_ptr<TWLVideoFormatPropertyValue>>()) return v->localizedDisplayValue();
    const quint64 u = value.toULongLong();
    // The same grouping as in nikonCaptureDestinationFromImageDestination, so the text agrees with
    // what would be sent: 12 and other numbers show as camera and host.
    if (identifier == 26) {
        const char* key = (u == 1 || u == 2 || u == 4) ? "TWLCaptureDestinationCameraStorage"
                          : u == 8                     ? "TWLCaptureDestinationHostStorage"
                                                       : "TWLCaptureDestinationCameraAndHostStorage";
        return TWLCoreLocalizedString(QLatin1String(key), QStringLiteral("UniversalCaptureDestinations"));
    }
    if (identifier == 21) return localizedDisplayValueForImageQuality(u);
    QString table, key;
    {
        // Both strings are copied while the lock is held. QHash::value gives an empty string for a
        // missing entry and does not insert one.
        std::lock_guard lock(tablesMutex);
        table = tables().tableNames.value(identifier);
        key = tables().values.value(identifier).value(u);
    }
    if (!table.isEmpty() && !key.isEmpty()) {
        const QString text = TWLCoreLocalizedString(key, table);
        // An empty translation is passed over, and the plain number is shown instead.
        if (!text.isEmpty()) return text;
    }
    return value.toString();
}

}  // namespace TarnwellCore
