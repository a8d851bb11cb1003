#pragma once
// A Nikon camera service (network or USB).

#include "TarnwellCore/Core/TWLCameraDiscoveryServiceCameraCreation.h"

namespace TarnwellCore {

class TWLPTPTransport;
class TWLNikonInheritedSession;

class TWLNikonDiscoveryService : public virtual TWLCameraDiscoveryServiceCameraCreation {
public:
    virtual std::shared_ptr<TWLPTPTransport> createTransport() = 0;
    virtual void noteNoLongerRequiresPairing() = 0;
    virtual bool requiresPairing() const = 0;
    virtual bool blockExplicitServiceRemovals() const = 0;
    virtual void setBlockExplicitServiceRemovals(bool block) = 0;
    // The open session taken over from the discovery probe, if any.
    virtual std::shared_ptr<TWLNikonInheritedSession> inheritedSession() const = 0;
};

}  // namespace TarnwellCore
