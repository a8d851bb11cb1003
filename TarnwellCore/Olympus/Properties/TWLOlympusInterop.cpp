/*
 * Translates exposure values between the camera's texts and the Exvara value classes, one pair of
 * functions for each kind. Reading, except for ISO, goes through leadingNumber, which takes the
 * number at the front and ignores what follows it; writing rounds to the short forms the camera
 * uses. Texts that cannot be read come back as null, apart from shutter speeds, where a text
 * without a number becomes a named speed.
 */
#include "TarnwellCore/Olympus/Properties/TWLOlympusInterop.h"

#include "Exvara/TWLIndeterminateShutterSpeedValue.h"

#include <cmath>
#include <optional>

namespace TarnwellCore {

namespace {

// A finite decimal number at the start of the text (spaces and a sign
// allowed), as strtod reads it but without "nan", "inf" or hexadecimal.
std::optional<double> leadingNumber(const QString& text) {
    const QByteArray latin = text.toLatin1();
    qsizetype at = 0;
    while (at < latin.size() && latin[at] == ' ') ++at;
    const qsizetype start = at;
    if (at < latin.size() && (latin[at] == '+' || latin[at] == '-')) ++at;
    const qsizetype digitsStart = at;
    while (at < latin.size() && std::isdigit(uchar(latin[at]))) ++at;
    if (at < latin.size() && latin[at] == '.') ++at;
    while (at < latin.size() && std::isdigit(uchar(latin[at]))) ++at;
    // At least one digit is required: a lone sign or a lone point is refused, while ".5" and "5."
    // pass this test.
    if (at == digitsStart || (at == digitsStart + 1 && latin[digitsStart] == '.')) return std::nullopt;
    bool ok = false;
    const double value = latin.mid(start, at - start).trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace

std::shared_ptr<Exvara::TWLISOValue> TWLOlympusInterop::isoFromOlympusValue(const QString& text) {
    if (text.compare(QLatin1String("Auto"), Qt::CaseInsensitive) == 0) return Exvara::TWLISOValue::automaticISO();
    if (text.compare(QLatin1String("Low"), Qt::CaseInsensitive) == 0) return Exvara::TWLISOValue::ISO100();
    if (text.compare(QLatin1String("High"), Qt::CaseInsensitive) == 0) return nullptr;
    uint64_t number = 0;
    for (const QChar c : text) {
        // Stops at the first character that is not a digit. The bound is tested before
        // multiplying, so the number cannot exceed 1000000009 and never overflows.
        if (c < QLatin1Char('0') || c > QLatin1Char('9') || number > 100000000) break;
        number = number * 10 + uint64_t(c.unicode() - '0');
    }
    // Also the result for a text that does not begin with a digit.
    if (number == 0) return nullptr;
    return Exvara::TWLISOValue::initWithNumericISOValue(double(number));
}

QString TWLOlympusInterop::olympusISOValue(const Exvara::TWLISOValue& value) {
    if (value.isEqual(*Exvara::TWLISOValue::automaticISO())) return QStringLiteral("Auto");
    // Automatic and ISO 100 return to the names they are read from; other values are written as
    // numbers.
    if (value.isEqual(*Exvara::TWLISOValue::ISO100())) return QStringLiteral("Low");
    return QString::number(value.numericISOValue());
}

std::shared_ptr<Exvara::TWLExposureCompensationValue> TWLOlympusInterop::exposureCompensationFromOlympusValue(const QString& text) {
    const auto number = leadingNumber(text);
    if (!number) return nullptr;
    return Exvara::TWLExposureCompensationValue::initWithStopsFromZeroEV(Exvara::TWLExposureStops::stopsFromDecimalValue(*number));
}

QString TWLOlympusInterop::olympusExposureCompensationValue(const Exvara::TWLExposureCompensationValue& value) {
    const double stops = value.stopsFromZeroEV().approximateDecimalValue();
    // Zero carries no sign, and a tiny rounding remainder must not turn into "+0.0" or "-0.0". A
    // third of a stop becomes "+0.3"; negative numbers bring their own minus.
    if (std::fabs(stops) <= 0.0000001) return QStringLiteral("0.0");
    const QString digits = QString::number(stops, 'f', 1);
    return stops > 0 ? QLatin1Char('+') + digits : digits;
}

std::shared_ptr<Exvara::TWLShutterSpeedValue> TWLOlympusInterop::shutterSpeedFromOlympusValue(const QString& text) {
    const auto number = leadingNumber(text);
    // The text is kept as the name, so olympusShutterSpeedValue can return it unchanged.
    if (!number) return Exvara::TWLIndeterminateShutterSpeedValue::initWithName(text);
    if (*number <= 0) return nullptr;
    // The inch mark decides the meaning: 2.5" lasts 2.5 seconds, while a plain 2.5 is a
    // denominator and lasts 0.4 seconds.
    const double seconds = text.endsWith(QLatin1Char('"')) ? *number : 1.0 / *number;
    return Exvara::TWLShutterSpeedValue::initWithApproximateDuration(seconds);
}

QString TWLOlympusInterop::olympusShutterSpeedValue(const Exvara::TWLShutterSpeedValue& value) {
    // Must come first, as a named speed is written by its name and not by a duration.
    if (const auto* named = dynamic_cast<const Exvara::TWLIndeterminateShutterSpeedValue*>(&value)) return named->name();
    const double x = value.approximateTimeInterval();
    if (x < 0.4) return QString::number(Exvara::TWLShutterSpeedValue::significantFractionIntegerForStopsFromASecond(value.stopsFromASecond()));
    if (x > 3.5) return QString::number(int64_t(x)) + QLatin1Char('"');
    if (x > 0.9) {
        // Exactly 1 and 2 seconds are written without a decimal, as in 2"; others in this range
        // keep one, as in 1.3".
        const bool whole = std::fabs(x - 1) <= 0.0000001 || std::fabs(x - 2) <= 0.0000001;
        return QString::number(x, 'f', whole ? 0 : 1) + QLatin1Char('"');
    }
    // From 0.4 to 0.9 seconds the text is a denominator with no inch mark: 0.4 gives "2.5", 0.5
    // gives "2", 0.625 gives "1.6" and 0.77 gives "1.3".
    if (x < 0.45) return QStringLiteral("2.5");
    if (x < 0.6) return QStringLiteral("2");
    if (x < 0.7) return QStringLiteral("1.6");
    return QStringLiteral("1.3");
}

std::shared_ptr<Exvara::TWLApertureValue> TWLOlympusInterop::apertureFromOlympusValue(const QString& text) {
    const auto number = leadingNumber(text);
    if (!number || *number <= 0) return nullptr;
    return Exvara::TWLApertureValue::initWithApproximateDecimalValue(*number);
}

QString TWLOlympusInterop::olympusApertureValue(const Exvara::TWLApertureValue& value) {
    const double a = value.approximateDecimalValue();
    // 5.6 gives "5.6" and 8 gives "8.0", but 11 gives "11".
    return QString::number(a, 'f', a >= 10 ? 0 : 1);
}

}  // namespace TarnwellCore
