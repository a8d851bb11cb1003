#pragma once
// A Canon camera service (network or USB).

#include "TarnwellCore/Core/TWLCameraDiscoveryServiceCameraCreation.h"

namespace TarnwellCore {

class TWLPTPTransport;

class RVEOSService : public virtual TWLCameraDiscoveryServiceCameraCreation {
public:
    virtual QString friendlyName() const = 0;
    virtual bool isLegacyPowerShot() const = 0;
    virtual std::shared_ptr<TWLPTPTransport> createTransport() = 0;
};

}  // namespace TarnwellCore
