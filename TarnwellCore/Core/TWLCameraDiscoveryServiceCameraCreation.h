#pragma once

#include "TarnwellCore/Core/TWLCameraDiscoveryService.h"

namespace TarnwellCore {

class TWLCamera;

class TWLCameraDiscoveryServiceCameraCreation : public virtual TWLCameraDiscoveryService {
public:
    // A new camera for the service, or none.
    virtual std::shared_ptr<TWLCamera> createCamera() = 0;
    // The camera stays available until the service forces its removal.
    virtual bool managesOwnVisibility() const = 0;
};

using TWLCameraDiscoveryServicePtr = std::shared_ptr<TWLCameraDiscoveryServiceCameraCreation>;

}  // namespace TarnwellCore
