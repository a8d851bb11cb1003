#pragma once

#include "TarnwellCore/Core/TWLCoreCameraDiscoveryProvider.h"
#include "TarnwellCore/Core/TWLCoreCameraManualDiscoveryProvider.h"

namespace TarnwellCore {

// Handed to a plug-in so that it can register its providers.
class TWLCorePluginRegistration {
public:
    virtual ~TWLCorePluginRegistration() = default;
    virtual void registerDiscoveryProvider(const std::shared_ptr<TWLCoreCameraDiscoveryProvider>& provider) = 0;
    virtual void registerManualDiscoveryProvider(const std::shared_ptr<TWLCoreCameraManualDiscoveryProvider>& provider) = 0;
};

}  // namespace TarnwellCore
