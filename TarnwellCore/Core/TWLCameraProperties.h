#pragma once

#include "TarnwellCore/Core/TWLCameraAEResult.h"
#include "TarnwellCore/Core/TWLCameraProperty.h"

#include <QDateTime>

namespace TarnwellCore {

class TWLCameraProperties {
public:
    virtual ~TWLCameraProperties() = default;

    virtual void updateClockTo(const QDateTime& date, TWLErrorCompletion completionCallback) = 0;
    // None unless the camera meters automatically.
    virtual std::shared_ptr<TWLCameraAEResult> autoexposureResult() const = 0;
    virtual QList<TWLPropertyIdentifier> knownPropertyIdentifiers() const = 0;
    // The same object for one identifier on every call.
    virtual TWLCameraPropertyPtr propertyWithIdentifier(TWLPropertyIdentifier identifier) = 0;
    // The properties of a category whose current value is present.
    virtual QList<TWLCameraPropertyPtr> populatedPropertiesInCategory(TWLPropertyCategory category) = 0;
};

}  // namespace TarnwellCore
