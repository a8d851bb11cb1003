/*
 * Creates, compares and archives ISO values that carry an emulated mark in their C++ type, with no
 * extra field. The factories leave the range check to TWLISOValue, and decode goes through the
 * same check. The decoder registers itself during static initialisation.
 */
#include "TarnwellCore/Fuji/Values/FujiEmulatedISOValue.h"

#include "Exvara/TWLValueArchive.h"

#include <QJsonObject>

namespace TarnwellCore {

namespace {
const QString typeKey = QStringLiteral("fujiType");
const QString emulated = QStringLiteral("emulated");

const bool registered = [] {
    Exvara::TWLValueArchive::registerType(QLatin1String(FujiEmulatedISOValue::archiveTag), &FujiEmulatedISOValue::decode);
    return true;
}();
}  // namespace

std::shared_ptr<FujiEmulatedISOValue> FujiEmulatedISOValue::initWithStopsFromISO100(Exvara::TWLExposureStops stops) {
    // The plain value is made only to learn whether Exvara accepts these stops; the constructor
    // itself checks nothing.
    if (!Exvara::TWLISOValue::initWithStopsFromISO100(stops)) return nullptr;
    return std::make_shared<FujiEmulatedISOValue>(stops);
}

std::shared_ptr<FujiEmulatedISOValue> FujiEmulatedISOValue::initWithNumericISOValue(double iso) {
    // Taking the stops from the plain value gives both types the same stops for the same number.
    const auto plain = Exvara::TWLISOValue::initWithNumericISOValue(iso);
    return plain ? std::make_shared<FujiEmulatedISOValue>(plain->stopsFromISO100()) : nullptr;
}

// The type test comes first, so a plain ISO value with the same stops is not equal to an emulated
// one.
bool FujiEmulatedISOValue::isEqual(const Exvara::TWLUniversalPropertyValue& other) const {
    return dynamic_cast<const FujiEmulatedISOValue*>(&other) && TWLISOValue::isEqual(other);
}

void FujiEmulatedISOValue::encodeWithCoder(QJsonObject& coder) const {
    TWLISOValue::encodeWithCoder(coder);
    coder.insert(typeKey, emulated);
}

std::shared_ptr<Exvara::TWLUniversalPropertyValue> FujiEmulatedISOValue::decode(const QJsonObject& coder) {
    const QJsonValue type = coder.value(typeKey);
    if (!type.isString() || type.toString() != emulated) return nullptr;
    const auto stops = decodeStops(coder);
    return stops ? initWithStopsFromISO100(*stops) : nullptr;
}

}  // namespace TarnwellCore
