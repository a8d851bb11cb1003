/*
 * Compares, subtracts, moves and archives exposure values through their stops, whichever kind they
 * are. Operations on two values first go through sameKind(), where null means the kinds differ.
 * Determinacy is checked next, because the stops carry meaning only for a determinate value.
 * Moving a value ends in the kind's own makeWithStops(), so the result may be null.
 */
#include "Exvara/TWLExposureValue.h"

#include <cmath>

namespace Exvara {

namespace {

// The cast alone is not enough: values of two different exposure kinds both pass it, so kind()
// must agree as well. A subclass still matches its base when both report one kind.
const TWLExposureValue* sameKind(const TWLExposureValue& self, const TWLUniversalPropertyValue& other) {
    const auto* o = dynamic_cast<const TWLExposureValue*>(&other);
    return o && o->kind() == self.kind() ? o : nullptr;
}

TWLComparisonResult order(int c) {
    return c < 0 ? TWLComparisonResult::OrderedAscending
                 : (c > 0 ? TWLComparisonResult::OrderedDescending : TWLComparisonResult::OrderedSame);
}

}  // namespace

bool TWLExposureValue::isEqual(const TWLUniversalPropertyValue& other) const {
    const TWLExposureValue* o = sameKind(*this, other);
    if (!o || o->isDeterminate() != isDeterminate()) return false;
    if (!isDeterminate()) return o->indeterminateName() == indeterminateName();
    return o->exposureStops() == exposureStops();
}

TWLComparisonResult TWLExposureValue::compare(const TWLUniversalExposurePropertyValue& other) const {
    const TWLExposureValue* o = sameKind(*this, other);
    // OrderedSame here means "not comparable", so it must not be read as isEqual().
    if (!o) return TWLComparisonResult::OrderedSame;
    // Indeterminate values sort before every determinate one.
    if (isDeterminate() != o->isDeterminate()) return order(isDeterminate() ? 1 : -1);
    if (!isDeterminate()) return order(indeterminateName().compare(o->indeterminateName()));
    const auto c = exposureStops() <=> o->exposureStops();
    return order(c < 0 ? -1 : (c > 0 ? 1 : 0));
}

std::optional<TWLExposureStops> TWLExposureValue::stopsDifferenceFrom(const TWLUniversalExposurePropertyValue& other) const {
    const TWLExposureValue* o = sameKind(*this, other);
    if (!o || !isDeterminate() || !o->isDeterminate()) return std::nullopt;
    return exposureStops().stopsBySubtracting(o->exposureStops());
}

std::shared_ptr<TWLUniversalExposurePropertyValue> TWLExposureValue::valueByAddingStops(const TWLExposureStops& stops) const {
    // copy() is declared with the root type; the downcast holds because the object copied is
    // itself an exposure value and overrides return their own class.
    if (!isDeterminate()) return std::static_pointer_cast<TWLUniversalExposurePropertyValue>(copy());
    return makeWithStops(exposureStops().stopsByAdding(stops));
}

void TWLExposureValue::encodeWithCoder(QJsonObject& coder) const {
    coder.insert(QStringLiteral("stopsInSixths"), double(stops_.sixths()));
}

std::optional<TWLExposureStops> TWLExposureValue::decodeStops(const QJsonObject& coder) {
    const QJsonValue v = coder.value(QStringLiteral("stopsInSixths"));
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    // Beyond 2^40 sixths no exposure value exists; whole numbers only.
    if (!std::isfinite(d) || std::fabs(d) > 1e12 || d != std::floor(d)) return std::nullopt;
    return TWLExposureStops::fromSixths(int64_t(d));
}

}  // namespace Exvara
