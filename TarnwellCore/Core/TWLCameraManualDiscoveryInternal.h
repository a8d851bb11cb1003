#pragma once

#include "TarnwellCore/Core/TWLCameraManualDiscovery.h"

namespace TarnwellCore {

class TWLCameraManualDiscoveryInternal : public virtual TWLCameraManualDiscovery {
public:
    virtual void noteUpdatedClientName(const QString& clientName) = 0;
    // Stored under its family; a later provider of the same family replaces it.
    virtual void registerProvider(const std::shared_ptr<TWLCoreCameraManualDiscoveryProvider>& provider) = 0;
};

}  // namespace TarnwellCore
