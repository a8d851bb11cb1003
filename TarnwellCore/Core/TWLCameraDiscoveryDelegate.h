#pragma once

#include <memory>

namespace TarnwellCore {

class TWLCamera;
class TWLCameraDiscovery;

// Implemented by the host program; called on the main thread.
class TWLCameraDiscoveryDelegate {
public:
    virtual ~TWLCameraDiscoveryDelegate() = default;
    virtual void didDiscoverCamera(TWLCameraDiscovery& discovery, const std::shared_ptr<TWLCamera>& camera) = 0;
    virtual void didLoseSightOfCamera(TWLCameraDiscovery& discovery, const std::shared_ptr<TWLCamera>& camera) = 0;
};

}  // namespace TarnwellCore
