#pragma once
// The property object for ISO, shutter speed, aperture, exposure
// compensation and their video twins: the same object, read as exposure values.

#include "TarnwellCore/AdaptablePTP/AdaptablePTPCameraProperty.h"
#include "TarnwellCore/Core/TWLExposureProperty.h"

namespace TarnwellCore {

class AdaptablePTPCameraExposureProperty final : public AdaptablePTPCameraProperty, public TWLExposureProperty {
public:
    using AdaptablePTPCameraProperty::AdaptablePTPCameraProperty;

    ValuePtr currentExposureValue() const override {
        return std::dynamic_pointer_cast<TWLExposurePropertyValue>(currentValue());
    }
    QList<ValuePtr> validSettableExposureValues() const override { return exposureValuesAmong(validSettableValues()); }
    ValuePtr validZeroValue() const override { return zeroValueAmong(stillIdentifier(), validSettableExposureValues()); }
    ValuePtr validAutomaticValue() const override {
        return automaticValueAmong(stillIdentifier(), validSettableExposureValues());
    }
    ValuePtr validValueMatchingExposureValue(const std::shared_ptr<TWLUniversalExposurePropertyValue>& value) const override {
        if (!value) return nullptr;
        for (const auto& v : validSettableExposureValues()) {
            const auto exposure = v ? v->exposureValue() : nullptr;
            if (exposure && exposure->isEqual(*value)) return v;
        }
        return nullptr;
    }

private:
    // The video ISO and exposure compensation follow the still rules.
    TWLPropertyIdentifier stillIdentifier() const {
        if (identifier() == TWLPropertyIdentifier::VideoISOSpeed) return TWLPropertyIdentifier::ISOSpeed;
        if (identifier() == TWLPropertyIdentifier::VideoExposureCompensation)
            return TWLPropertyIdentifier::ExposureCompensation;
        return identifier();
    }
};

}  // namespace TarnwellCore
