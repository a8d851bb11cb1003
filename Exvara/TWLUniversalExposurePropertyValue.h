#pragma once
// An exposure value: determinate or not, movable by stops, ordered.

#include "Exvara/TWLExposureStops.h"
#include "Exvara/TWLUniversalPropertyValue.h"

#include <QMetaType>
#include <optional>

namespace Exvara {

enum class TWLComparisonResult : int { OrderedAscending = -1, OrderedSame = 0, OrderedDescending = 1 };

class TWLUniversalExposurePropertyValue : public TWLUniversalPropertyValue {
public:
    // False for automatic or otherwise unknown values.
    virtual bool isDeterminate() const = 0;
    // This value moved by `stops`; an indeterminate value stays as it is;
    // none when the result lies outside what the kind can hold.
    virtual std::shared_ptr<TWLUniversalExposurePropertyValue> valueByAddingStops(const TWLExposureStops& stops) const = 0;
    // Ascending exposure order within one kind.
    virtual TWLComparisonResult compare(const TWLUniversalExposurePropertyValue& other) const = 0;
    // This value's stops minus the other's; none unless both are determinate
    // values of one kind.
    virtual std::optional<TWLExposureStops> stopsDifferenceFrom(const TWLUniversalExposurePropertyValue& other) const = 0;
};

}  // namespace Exvara

// A camera's raw exposure value, as carried in a QVariant.
Q_DECLARE_METATYPE(std::shared_ptr<Exvara::TWLUniversalExposurePropertyValue>)
