/*
 * Helpers that pick exposure values out of a property's list of valid values: general values are
 * narrowed to exposure values first, and a zero or automatic setting is then searched for by
 * comparison. The returned pointers share the objects in the given list, so a result is a value
 * that list offers.
 */
#include "TarnwellCore/Core/TWLExposureProperty.h"

#include "Exvara/TWLExposureCompensationValue.h"
#include "Exvara/TWLISOValue.h"

namespace TarnwellCore {

namespace {

// Skips null entries and values without an exposure value; of several equal ones the first in the
// list is returned.
TWLExposureProperty::ValuePtr firstEqualTo(const QList<TWLExposureProperty::ValuePtr>& values,
                                           const Exvara::TWLUniversalPropertyValue& wanted) {
    for (const auto& v : values) {
        const auto exposure = v ? v->exposureValue() : nullptr;
        if (exposure && exposure->isEqual(wanted)) return v;
    }
    return nullptr;
}

}  // namespace

// Keeps the order of the input; null pointers and values of other types fail the cast and are left
// out.
QList<TWLExposureProperty::ValuePtr> TWLExposureProperty::exposureValuesAmong(const QList<TWLPropertyValuePtr>& values) {
    QList<ValuePtr> result;
    for (const auto& v : values)
        if (auto e = std::dynamic_pointer_cast<TWLExposurePropertyValue>(v)) result << e;
    return result;
}

TWLExposureProperty::ValuePtr TWLExposureProperty::zeroValueAmong(TWLPropertyIdentifier identifier,
                                                                  const QList<ValuePtr>& validValues) {
    if (identifier == TWLPropertyIdentifier::ExposureCompensation) {
        if (auto zero = firstEqualTo(validValues, *Exvara::TWLExposureCompensationValue::zeroEV())) return zero;
    }
    // Also reached when a compensation list has no zero, so the first entry stands in; only an
    // empty list gives null here.
    return validValues.isEmpty() ? nullptr : validValues.first();
}

TWLExposureProperty::ValuePtr TWLExposureProperty::automaticValueAmong(TWLPropertyIdentifier identifier,
                                                                       const QList<ValuePtr>& validValues) {
    // Unlike zeroValueAmong there is no fallback: null means that no automatic value is offered.
    if (identifier != TWLPropertyIdentifier::ISOSpeed) return nullptr;
    return firstEqualTo(validValues, *Exvara::TWLISOValue::automaticISO());
}

}  // namespace TarnwellCore
