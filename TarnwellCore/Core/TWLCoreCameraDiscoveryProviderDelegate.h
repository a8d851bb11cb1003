/*
 * Callbacks through which a discovery provider reports a camera appearing or going out of sight,
 * passing itself along so that one delegate can serve several providers.
 */
#pragma once

#include <memory>

namespace TarnwellCore {

// Forward declarations suffice here, and the provider's header includes this one.
class TWLCamera;
class TWLCoreCameraDiscoveryProvider;

class TWLCoreCameraDiscoveryProviderDelegate {
public:
    virtual ~TWLCoreCameraDiscoveryProviderDelegate() = default;
    virtual void cameraDiscoveryProviderDidDiscover(TWLCoreCameraDiscoveryProvider& provider,
                                                    const std::shared_ptr<TWLCamera>& camera) = 0;
    virtual void cameraDiscoveryProviderDidLoseSightOf(TWLCoreCameraDiscoveryProvider& provider,
                                                       const std::shared_ptr<TWLCamera>& camera) = 0;
};

}  // namespace TarnwellCore
