#pragma once
// A property whose values carry exposure values (ISO, shutter speed,
// aperture, exposure compensation, light-meter reading and the video ones).

#include "TarnwellCore/Core/TWLCameraProperty.h"
#include "TarnwellCore/Core/TWLExposurePropertyValue.h"

namespace TarnwellCore {

class TWLExposureProperty : public virtual TWLCameraProperty {
public:
    using ValuePtr = std::shared_ptr<TWLExposurePropertyValue>;

    virtual ValuePtr currentExposureValue() const = 0;
    virtual QList<ValuePtr> validSettableExposureValues() const = 0;
    // Zero EV for exposure compensation when valid, else the first valid value.
    virtual ValuePtr validZeroValue() const = 0;
    // Automatic ISO for ISO speed when valid; none for every other property.
    virtual ValuePtr validAutomaticValue() const = 0;
    virtual ValuePtr validValueMatchingExposureValue(const std::shared_ptr<TWLUniversalExposurePropertyValue>& value) const = 0;

    // The rules of validZeroValue and validAutomaticValue, for implementations.
    static QList<ValuePtr> exposureValuesAmong(const QList<TWLPropertyValuePtr>& values);
    static ValuePtr zeroValueAmong(TWLPropertyIdentifier identifier, const QList<ValuePtr>& validValues);
    static ValuePtr automaticValueAmong(TWLPropertyIdentifier identifier, const QList<ValuePtr>& validValues);
};

}  // namespace TarnwellCore
