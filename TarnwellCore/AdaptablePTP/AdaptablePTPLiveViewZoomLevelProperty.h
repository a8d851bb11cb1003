/*
 * Narrows a property's general values to zoom levels by dynamic cast, keeping no state of its own:
 * both getters ask the base class again on each call.
 */
#pragma once
// The live-view zoom property object: the same object, read as zoom levels.

#include "TarnwellCore/AdaptablePTP/AdaptablePTPCameraProperty.h"
#include "TarnwellCore/Core/TWLLiveViewZoomLevelProperty.h"
#include "TarnwellCore/Core/TWLLiveViewZoomLevelPropertyValue.h"

namespace TarnwellCore {

class AdaptablePTPLiveViewZoomLevelProperty final : public AdaptablePTPCameraProperty,
                                                    public TWLLiveViewZoomLevelProperty {
public:
    using AdaptablePTPCameraProperty::AdaptablePTPCameraProperty;

    // Null both when there is no current value and when the value is not a zoom level.
    std::shared_ptr<TWLLiveViewZoomLevelPropertyValue> currentLiveViewZoomLevelValue() const override {
        return std::dynamic_pointer_cast<TWLLiveViewZoomLevelPropertyValue>(currentValue());
    }
    // Values that fail the cast are left out, so the list can be shorter than
    // validSettableValues(); the others keep their order.
    QList<std::shared_ptr<TWLLiveViewZoomLevelPropertyValue>> validSettableLiveViewZoomLevelValues() const override {
        QList<std::shared_ptr<TWLLiveViewZoomLevelPropertyValue>> values;
        for (const auto& v : validSettableValues())
            if (auto zoom = std::dynamic_pointer_cast<TWLLiveViewZoomLevelPropertyValue>(v)) values << zoom;
        return values;
    }
};

}  // namespace TarnwellCore
