#pragma once

#include "TarnwellCore/Core/TWLCameraProperty.h"
#include "TarnwellCore/Core/TWLLiveViewZoomLevelPropertyValue.h"

namespace TarnwellCore {

class TWLLiveViewZoomLevelProperty : public virtual TWLCameraProperty {
public:
    // The current and valid values that are zoom levels.
    virtual std::shared_ptr<TWLLiveViewZoomLevelPropertyValue> currentLiveViewZoomLevelValue() const = 0;
    virtual QList<std::shared_ptr<TWLLiveViewZoomLevelPropertyValue>> validSettableLiveViewZoomLevelValues() const = 0;
};

}  // namespace TarnwellCore
