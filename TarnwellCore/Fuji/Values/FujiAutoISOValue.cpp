/*
 * Describes, compares and archives an automatic ISO value with an optional cap. The decoder is
 * registered under the archive tag during static initialisation, so an archive can be turned back
 * into this type without a setup call. encodeWithCoder and decode share one key and must agree on
 * its meaning.
 */
#include "TarnwellCore/Fuji/Values/FujiAutoISOValue.h"

#include "Exvara/TWLValueArchive.h"

#include <QJsonObject>
#include <cmath>

namespace TarnwellCore {

namespace {
const QString capKey = QStringLiteral("fujiISOCap");

const bool registered = [] {
    Exvara::TWLValueArchive::registerType(QLatin1String(FujiAutoISOValue::archiveTag), &FujiAutoISOValue::decode);
    return true;
}();
}  // namespace

QString FujiAutoISOValue::succinctDescription() const {
    return QStringLiteral("Automatic (Capped at ISO %1)").arg(isoCap_.value_or(0));
}

QString FujiAutoISOValue::localizedDisplayValue() const {
    return QStringLiteral("Auto (Cap %1)").arg(isoCap_.value_or(0));
}

bool FujiAutoISOValue::isEqual(const Exvara::TWLUniversalPropertyValue& other) const {
    const auto* o = dynamic_cast<const FujiAutoISOValue*>(&other);
    return o && o->isoCap_ == isoCap_;
}

// A value that is not an ISO compares as the same. Caps are compared as optionals, where none is
// less than any number, so the order is none, 800, 1600.
Exvara::TWLComparisonResult FujiAutoISOValue::compare(const Exvara::TWLUniversalExposurePropertyValue& other) const {
    using R = Exvara::TWLComparisonResult;
    const auto* iso = dynamic_cast<const Exvara::TWLISOValue*>(&other);
    if (!iso) return R::OrderedSame;
    if (const auto* o = dynamic_cast<const FujiAutoISOValue*>(&other)) {
        if (o->isoCap_ == isoCap_) return R::OrderedSame;
        return isoCap_ < o->isoCap_ ? R::OrderedAscending : R::OrderedDescending;
    }
    // Other automatic values as Exvara orders them; before every numeric one.
    if (!iso->isDeterminate()) return TWLAutoISOValue::compare(other);
    return R::OrderedAscending;
}

void FujiAutoISOValue::encodeWithCoder(QJsonObject& coder) const {
    TWLAutoISOValue::encodeWithCoder(coder);
    coder.insert(capKey, isoCap_ ? QJsonValue(int(*isoCap_)) : QJsonValue(QJsonValue::Null));
}

std::shared_ptr<Exvara::TWLUniversalPropertyValue> FujiAutoISOValue::decode(const QJsonObject& coder) {
    // A missing key means the object was not written by encodeWithCoder, while a null stands for a
    // value without a cap.
    if (!coder.contains(capKey)) return nullptr;
    const QJsonValue cap = coder.value(capKey);
    if (cap.isNull()) return std::make_shared<FujiAutoISOValue>();
    if (!cap.isDouble()) return nullptr;
    const double d = cap.toDouble();
    // Checked before the cast to quint16, which would cut 800.5 to 800 and has no defined result
    // for 70000.
    if (d < 0 || d > 0xFFFF || d != std::floor(d)) return nullptr;
    return std::make_shared<FujiAutoISOValue>(quint16(d));
}

}  // namespace TarnwellCore
