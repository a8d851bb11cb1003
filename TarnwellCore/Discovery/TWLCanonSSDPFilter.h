#pragma once
// Canon cameras: a server naming Canon (any case) and a USN with a service type.

#include "TarnwellCore/Core/TWLCameraDiscoverySSDPFilter.h"

namespace TarnwellCore {

class TWLCanonSSDPFilter : public TWLCameraDiscoverySSDPFilter {
public:
    bool serviceMatchesFilter(const TWLSSDPService& service) const override;
    TWLCameraDiscoveryServicePtr createServiceFromSSDPService(const std::shared_ptr<TWLSSDPService>& service,
                                                              const QString& clientName) override;
    QStringList searchTerms() const override;
};

}  // namespace TarnwellCore
