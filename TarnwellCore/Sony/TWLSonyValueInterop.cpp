/*
 * Converts exposure settings between Sony's texts or step indexes and values counted in stops from
 * a fixed point: ISO 100, one second, f/8 or 0 EV. Reading takes a number from the text and its
 * base-2 logarithm as stops; writing asks the value for a number and formats it.
 * rawSonyParamsValue() picks the right text for a value stored in a QVariant, which variant() and
 * exposureValue() pack and unpack.
 */
#include "TarnwellCore/Sony/TWLSonyValueInterop.h"

#include <cmath>

namespace TarnwellCore {

using namespace Exvara;

namespace {

// The number a text begins with (digits, then "." and digits); 0 when none.
double leadingNumber(const QString& text) {
    // Whatever follows the number is ignored, so a seconds mark does no harm: 2.5" gives 2.5. A
    // sign is not read, so "-1" gives 0.
    const QString t = text.trimmed();
    qsizetype end = 0;
    while (end < t.size() && t.at(end).isDigit()) ++end;
    if (end < t.size() && t.at(end) == QLatin1Char('.')) {
        ++end;
        while (end < t.size() && t.at(end).isDigit()) ++end;
    }
    bool ok = false;
    const double value = t.left(end).toDouble(&ok);
    return ok ? value : 0.0;
}

}  // namespace

std::shared_ptr<TWLISOValue> TWLSonyValueInterop::isoValueWithSonyISOValue(const QString& text) {
    if (text.compare(QLatin1String("AUTO"), Qt::CaseInsensitive) == 0) return TWLISOValue::automaticISO();
    const double n = leadingNumber(text);
    // Zero also stands for text without a number, and it has no logarithm, so both give null.
    if (!(n > 0)) return nullptr;
    // ISO 400 is log2(4) = 2 stops above ISO 100.
    return TWLISOValue::initWithStopsFromISO100(TWLExposureStops::stopsFromDecimalValue(std::log2(n / 100.0)));
}

QString TWLSonyValueInterop::sonyISOValue(const TWLISOValue& value) {
    if (!value.isDeterminate()) return QStringLiteral("AUTO");
    return QString::number(value.numericISOValue());
}

std::shared_ptr<TWLShutterSpeedValue> TWLSonyValueInterop::shutterSpeedValueWithSonyShutterSpeedValue(const QString& text) {
    if (text.compare(QLatin1String("BULB"), Qt::CaseInsensitive) == 0) return TWLShutterSpeedValue::bulbShutterSpeed();
    if (text.compare(QLatin1String("AUTO"), Qt::CaseInsensitive) == 0) return TWLShutterSpeedValue::automaticShutterSpeed();
    double seconds;
    // "1/250" gives 0.004 seconds, about -7.97 stops from a second.
    if (text.contains(QLatin1Char('/'))) {
        const double numerator = leadingNumber(text.left(text.indexOf(QLatin1Char('/'))));
        const double denominator = leadingNumber(text.mid(text.lastIndexOf(QLatin1Char('/')) + 1));
        if (!(denominator > 0)) return nullptr;
        seconds = numerator / denominator;
    } else {
        seconds = leadingNumber(text);
    }
    if (!(seconds > 0)) return nullptr;
    return TWLShutterSpeedValue::initWithStopsFromASecond(TWLExposureStops::stopsFromDecimalValue(std::log2(seconds)));
}

QString TWLSonyValueInterop::sonyShutterSpeedValue(const TWLShutterSpeedValue& value) {
    // Bulb is tested before isDeterminate(), so it cannot go out as AUTO.
    if (value.isBulb()) return QStringLiteral("BULB");
    if (!value.isDeterminate()) return QStringLiteral("AUTO");
    const double interval = value.approximateTimeInterval();
    // Short times are sent as fractions. From 0.4 seconds up they are rounded to a tenth and get a
    // seconds mark: 1.26 becomes 1.3" and 2.0 becomes 2".
    if (interval < 0.4)
        return QStringLiteral("1/%1").arg(TWLShutterSpeedValue::significantFractionIntegerForStopsFromASecond(value.stopsFromASecond()));
    QString text = QString::number(std::round(interval * 10.0) / 10.0, 'f', 1);
    if (text.endsWith(QLatin1String(".0"))) text.chop(2);
    return text + QLatin1Char('"');
}

std::shared_ptr<TWLApertureValue> TWLSonyValueInterop::apertureValueWithSonyApertureValue(const QString& text) {
    const double n = leadingNumber(text);
    if (!(n > 0)) return nullptr;
    // The f-number doubles every two stops, and a wider opening counts as positive: f/4 gives -2 ×
    // log2(0.5) = 2, f/16 gives -2.
    return TWLApertureValue::initWithStopsFromF8(TWLExposureStops::stopsFromDecimalValue(-2.0 * std::log2(n / 8.0)));
}

QString TWLSonyValueInterop::sonyApertureValue(const TWLApertureValue& value) {
    const double n = value.approximateDecimalValue();
    // 5.6 gives "5.6", 8 gives "8.0" and 11 gives "11".
    return QString::number(n, 'f', n >= 10.0 ? 0 : 1);
}

// Index -2 with stepIndex 1 is -4 sixths, two thirds of a stop under. Any stepIndex above 1 counts
// in halves.
std::shared_ptr<TWLExposureCompensationValue> TWLSonyValueInterop::exposureCompensationWithIndex(qint64 index, unsigned stepIndex) {
    if (stepIndex == 0) return nullptr;
    // Sixths of a stop: a third is 2, a half is 3.
    const qint64 perStep = stepIndex == 1 ? 2 : 3;
    return TWLExposureCompensationValue::initWithStopsFromZeroEV(TWLExposureStops::fromSixths(index * perStep));
}

qint64 TWLSonyValueInterop::sonyEVIndexInSteps(const TWLExposureCompensationValue& value, unsigned stepIndex) {
    const qint64 perStep = stepIndex == 1 ? 2 : 3;
    // The division cuts toward zero: half a stop, 3 sixths, gives 1 when counted in thirds.
    return value.stopsFromZeroEV().sixths() / perStep;
}

// Other kinds give none, such as exposure compensation, whose index also depends on the step size.
std::optional<QJsonValue> TWLSonyValueInterop::rawSonyParamsValue(const QVariant& value) {
    const auto exposure = exposureValue(value);
    if (!exposure) return std::nullopt;
    if (const auto* iso = dynamic_cast<const TWLISOValue*>(exposure.get())) return QJsonValue(sonyISOValue(*iso));
    if (const auto* shutter = dynamic_cast<const TWLShutterSpeedValue*>(exposure.get()))
        return QJsonValue(sonyShutterSpeedValue(*shutter));
    if (const auto* aperture = dynamic_cast<const TWLApertureValue*>(exposure.get()))
        return QJsonValue(sonyApertureValue(*aperture));
    return std::nullopt;
}

// Null becomes an invalid QVariant, which exposureValue() turns back into null. The pointer is
// stored as the base type because that is the type exposureValue() asks for.
QVariant TWLSonyValueInterop::variant(const std::shared_ptr<TWLUniversalExposurePropertyValue>& value) {
    if (!value) return {};
    return QVariant::fromValue(value);
}

std::shared_ptr<TWLUniversalExposurePropertyValue> TWLSonyValueInterop::exposureValue(const QVariant& value) {
    if (!value.canConvert<std::shared_ptr<TWLUniversalExposurePropertyValue>>()) return nullptr;
    return value.value<std::shared_ptr<TWLUniversalExposurePropertyValue>>();
}

}  // namespace TarnwellCore
