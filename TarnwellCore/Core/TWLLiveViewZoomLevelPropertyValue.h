#pragma once

#include "TarnwellCore/Core/TWLPropertyValue.h"

#include <QMetaType>

namespace TarnwellCore {

class TWLLiveViewZoomLevelPropertyValue : public virtual TWLPropertyValue {
public:
    virtual bool isZoomedIn() const = 0;
    virtual double zoomFactor() const = 0;
};

}  // namespace TarnwellCore

// A camera's raw zoom value, as carried in a QVariant.
Q_DECLARE_METATYPE(std::shared_ptr<TarnwellCore::TWLLiveViewZoomLevelPropertyValue>)
