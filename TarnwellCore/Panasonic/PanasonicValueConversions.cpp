/*
 * Translates exposure values between the camera's texts and the universal types, in both
 * directions. Reading goes from text to a number, then to stops in thirds, then to the value type;
 * text that fails on the way gives null or none. Shutter speed and aperture share the 1/256
 * notation with its opposite sign, and aperture adds a six-stop offset on top. Exposure
 * compensation keeps the usual sign and is written in thirds.
 */
#include "TarnwellCore/Panasonic/PanasonicValueConversions.h"

#include "Exvara/TWLAutoISOValue.h"
#include "TarnwellCore/Panasonic/PanasonicAutoISOValue.h"

#include <QStringList>
#include <cmath>
#include <limits>

namespace TarnwellCore::PanasonicInterop {

namespace {

using Exvara::TWLExposureStops;

// The last argument is the sign: the first is a magnitude, so minus six below is also built from
// 6.
const TWLExposureStops& plusSixStops() {
    static const TWLExposureStops stops(6, TWLExposureStops::None, false);
    return stops;
}

const TWLExposureStops& minusSixStops() {
    static const TWLExposureStops stops(6, TWLExposureStops::None, true);
    return stops;
}

// A whole decimal number with no blanks around it; none for nan and infinities.
std::optional<double> decimalNumber(const QString& text) {
    if (text.isEmpty() || text.front().isSpace() || text.back().isSpace()) return std::nullopt;
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<TWLExposureStops> stopsFromDecimal(double value) {
    // Far beyond any exposure value; keeps the conversion to sixths in range.
    if (!std::isfinite(value) || std::fabs(value) > 1e6) return std::nullopt;
    return TWLExposureStops::stopsFromDecimalValue(value);
}

}  // namespace

std::optional<int64_t> signedDecimalInteger(const QString& text) {
    const qsizetype start = (text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-'))) ? 1 : 0;
    if (start == text.size()) return std::nullopt;
    // Checked by hand because toLongLong() also accepts surrounding blanks. Overflow is left to
    // its ok flag: "9223372036854775808" is one too large and gives none.
    for (qsizetype i = start; i < text.size(); ++i)
        if (text.at(i) < QLatin1Char('0') || text.at(i) > QLatin1Char('9')) return std::nullopt;
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, 10);
    if (!ok) return std::nullopt;
    return int64_t(value);
}

std::shared_ptr<Exvara::TWLISOValue> isoFromPanasonicValue(const QString& text) {
    // The text is kept in the value, so "i_iso" goes back to the camera as "i_iso" and not as
    // "auto".
    if (text == QLatin1String("auto") || text == QLatin1String("i_iso")) return std::make_shared<PanasonicAutoISOValue>(text);
    // One leading "+" is dropped: "+200" reads as 200, while "-200" and "++200" give null.
    const QString digits = text.startsWith(QLatin1Char('+')) ? text.mid(1) : text;
    if (digits.isEmpty()) return nullptr;
    for (const QChar c : digits)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return nullptr;
    bool ok = false;
    const qulonglong number = digits.toULongLong(&ok);
    if (!ok) return nullptr;
    return Exvara::TWLISOValue::initWithNumericISOValue(double(number));
}

std::optional<QString> rawPanasonicValue(const Exvara::TWLISOValue& iso) {
    // Tested before the general automatic value, so that the camera's own wording wins if an
    // object is both.
    if (const auto* panasonic = dynamic_cast<const PanasonicAutoISOValue*>(&iso)) return panasonic->rawPanasonicValue();
    if (dynamic_cast<const Exvara::TWLAutoISOValue*>(&iso)) return QStringLiteral("auto");
    return QString::number(iso.numericISOValue());
}

std::shared_ptr<Exvara::TWLExposureCompensationValue> exposureCompensationFromPanasonicValue(const QString& text) {
    const QStringList parts = text.split(QLatin1Char('/'));
    // Stays empty for more than one "/", for a part that is no number and for a zero divisor.
    // "-4/3" gives about -1.333, and "2" is taken as it is.
    std::optional<double> quotient;
    if (parts.size() == 1) {
        quotient = decimalNumber(parts[0]);
    } else if (parts.size() == 2) {
        const auto a = decimalNumber(parts[0]), b = decimalNumber(parts[1]);
        if (a && b && *b != 0) quotient = *a / *b;
    }
    if (!quotient) return nullptr;
    const auto stops = stopsFromDecimal(*quotient);
    if (!stops) return nullptr;
    return Exvara::TWLExposureCompensationValue::initWithStopsFromZeroEV(*stops);
}

std::optional<QString> rawPanasonicValue(const Exvara::TWLExposureCompensationValue& value) {
    const TWLExposureStops stops = value.stopsFromZeroEV();
    const long long whole = stops.wholeStopsFromZero();
    const bool negative = stops.isNegative();
    const long long w = negative ? -whole : whole;
    const unsigned fraction = stops.fraction();
    if (fraction == TWLExposureStops::None) return QString::number(w);
    const long long t = fraction == TWLExposureStops::OneThird ? 1 : 2;
    // The thirds take their sign from the flag, since w is 0 below one stop and carries none. One
    // third down: w = 0, t = 1, n = -1, "-1/3". One and a third down: w = -1, n = -3 - 1, "-4/3".
    const long long n = negative ? 3 * w - t : 3 * w + t;
    return QString::number(n) + QStringLiteral("/3");
}

std::optional<TWLExposureStops> stopsFromPanasonicStops(const PanasonicStopsValue& value) {
    if (value.denominator == 0 || value.numerator == std::numeric_limits<int64_t>::min()) return std::nullopt;
    // Both sides become double first, as an integer division would lose the thirds: "-341/256"
    // gives about 1.332 stops.
    return stopsFromDecimal(-double(value.numerator) / double(value.denominator));
}

QString rawPanasonicValue(const TWLExposureStops& stops) {
    const long long whole = stops.wholeStopsFromZero();
    const bool negative = stops.isNegative();
    // A third of 256 is 85.33 and two thirds are 170.67. Stops up drop the remainder (85, 170) and
    // stops down round up (86, 171), so the two directions are not mirror images: 1 1/3 up is -256
    // - 85 = "-341/256", 1 1/3 down is 256 + 86 = "342/256".
    long long n = negative ? 256 * whole : -256 * whole;
    const unsigned fraction = stops.fraction();
    if (negative) {
        if (fraction == TWLExposureStops::TwoThirds) n += 171;
        else if (fraction == TWLExposureStops::OneThird) n += 86;
    } else {
        if (fraction == TWLExposureStops::TwoThirds) n -= 170;
        else if (fraction == TWLExposureStops::OneThird) n -= 85;
    }
    return QString::number(n) + QStringLiteral("/256");
}

std::shared_ptr<Exvara::TWLShutterSpeedValue> shutterSpeedFromPanasonicStops(const PanasonicStopsValue& value) {
    const auto stops = stopsFromPanasonicStops(value);
    if (!stops) return nullptr;
    return Exvara::TWLShutterSpeedValue::initWithStopsFromASecond(*stops);
}

std::optional<QString> rawPanasonicValue(const Exvara::TWLShutterSpeedValue& value) {
    // Bulb comes first, so it has a text whether or not it counts as determinate.
    if (value.isBulb()) return QStringLiteral("16384/256");
    if (!value.isDeterminate()) return std::nullopt;
    return rawPanasonicValue(value.stopsFromASecond());
}

std::shared_ptr<Exvara::TWLApertureValue> apertureFromPanasonicStops(const PanasonicStopsValue& value) {
    const auto stops = stopsFromPanasonicStops(value);
    if (!stops) return nullptr;
    // The camera's zero lies six stops from f/8. "1536/256" is -6 stops, and adding 6 gives 0,
    // which is f/8 itself; writing takes the six off again.
    return Exvara::TWLApertureValue::initWithStopsFromF8(plusSixStops().stopsByAdding(*stops));
}

std::optional<QString> rawPanasonicValue(const Exvara::TWLApertureValue& value) {
    if (!value.isDeterminate()) return std::nullopt;
    const QString raw = rawPanasonicValue(value.stopsFromF8().stopsByAdding(minusSixStops()));
    // 939 is 3 * 256 + 171, the result for 3 2/3 stops down after the offset, which is 2 1/3 stops
    // from f/8.
    if (raw == QLatin1String("939/256")) return QStringLiteral("938/256");
    return raw;
}

}  // namespace TarnwellCore::PanasonicInterop
