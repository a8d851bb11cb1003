#pragma once

#include "TarnwellCore/Core/TWLPropertyValue.h"

namespace TarnwellCore {

class TWLLiveViewZoomLevelPropertyValue : public virtual TWLPropertyValue {
public:
    virtual bool isZoomedIn() const = 0;
    virtual double zoomFactor() const = 0;
};

}  // namespace TarnwellCore
