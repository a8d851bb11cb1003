/*
 * Splits the camera's fraction text into two integers and writes it back unreduced, leaving the
 * arithmetic to the conversion functions.
 */
#include "TarnwellCore/Panasonic/PanasonicStopsValue.h"

#include "TarnwellCore/Panasonic/PanasonicValueConversions.h"

#include <QStringList>

namespace TarnwellCore {

std::optional<PanasonicStopsValue> PanasonicStopsValue::fromString(const QString& text) {
    const QStringList parts = text.split(QLatin1Char('/'));
    // "-341" gives one part and "1/2/3" three, so both are refused. "5/0" passes here and gives
    // none in universalStops().
    if (parts.size() != 2) return std::nullopt;
    const auto numerator = PanasonicInterop::signedDecimalInteger(parts[0]),
               denominator = PanasonicInterop::signedDecimalInteger(parts[1]);
    if (!numerator || !denominator) return std::nullopt;
    return PanasonicStopsValue(*numerator, *denominator);
}

QString PanasonicStopsValue::description() const {
    return QString::number(numerator) + QLatin1Char('/') + QString::number(denominator);
}

std::optional<Exvara::TWLExposureStops> PanasonicStopsValue::universalStops() const {
    return PanasonicInterop::stopsFromPanasonicStops(*this);
}

}  // namespace TarnwellCore
