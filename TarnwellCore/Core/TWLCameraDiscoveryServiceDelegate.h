/*
 * Carries the request to drop a service to whoever keeps it, naming that service.
 */
#pragma once

namespace TarnwellCore {

class TWLCameraDiscoveryService;

class TWLCameraDiscoveryServiceDelegate {
public:
    virtual ~TWLCameraDiscoveryServiceDelegate() = default;
    virtual void serviceShouldBeForciblyRemoved(TWLCameraDiscoveryService& service) = 0;
};

}  // namespace TarnwellCore
