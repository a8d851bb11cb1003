#pragma once
// A Nikon camera service (network or USB).

#include "TarnwellCore/Core/TWLCameraDiscoveryServiceCameraCreation.h"

namespace TarnwellCore {

class TWLPTPTransport;

class TWLNikonDiscoveryService : public virtual TWLCameraDiscoveryServiceCameraCreation {
public:
    virtual bool requiresPairing() const = 0;
    virtual bool blockExplicitServiceRemovals() const = 0;
    virtual void setBlockExplicitServiceRemovals(bool block) = 0;
    virtual std::shared_ptr<TWLPTPTransport> createTransport() = 0;
    virtual void noteNoLongerRequiresPairing() = 0;
    // The PTP session taken over from the discovery probe, if any.
    virtual std::shared_ptr<TWLPTPTransport> inheritedSession() const = 0;
};

}  // namespace TarnwellCore
