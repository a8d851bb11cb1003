#include "TarnwellCore/Panasonic/PanasonicStopsValue.h"

#include "TarnwellCore/Panasonic/PanasonicValueConversions.h"

#include <QStringList>

namespace TarnwellCore {

namespace {

std::optional<int64_t> signedInteger(const QString& text) {
    static const QString signs = QStringLiteral("+-");
    const qsizetype start = (!text.isEmpty() && signs.contains(text.front())) ? 1 : 0;
    if (start == text.size()) return std::nullopt;
    for (qsizetype i = start; i < text.size(); ++i)
        if (!text.at(i).isDigit() || text.at(i).unicode() > '9') return std::nullopt;
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, 10);
    if (!ok) return std::nullopt;
    return int64_t(value);
}

}  // namespace

std::optional<PanasonicStopsValue> PanasonicStopsValue::fromString(const QString& text) {
    const QStringList parts = text.split(QLatin1Char('/'));
    if (parts.size() != 2) return std::nullopt;
    const auto numerator = signedInteger(parts[0]), denominator = signedInteger(parts[1]);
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
