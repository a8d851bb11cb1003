#pragma once

#include "TarnwellCore/Core/TWLCameraDiscoveryServiceCameraCreation.h"

namespace TarnwellCore {

class TWLCameraDiscoveryManualSearching {
public:
    using Completion = std::function<void(const TWLCameraDiscoveryServicePtr& service)>;

    virtual ~TWLCameraDiscoveryManualSearching() = default;
    // Searches once and reports the service found, or none.
    virtual void performSearchWithClientName(const QString& clientName, Completion completionHandler) = 0;
    virtual void cancel() = 0;
    // Disturbs a camera already in use: skipped while a camera is available.
    virtual bool isDisruptive() const = 0;
};

}  // namespace TarnwellCore
