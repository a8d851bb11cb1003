#pragma once
// Canon cameras over mDNS: the TXT record carries the Canon manufacturer key.

#include "TarnwellCore/Core/TWLCameraDiscoveryMDNSFilter.h"

namespace TarnwellCore {

class TWLCanonMDNSFilter : public TWLCameraDiscoveryMDNSFilter {
public:
    bool serviceMatchesFilter(const TWLMDNSService& service) const override;
    TWLCameraDiscoveryServicePtr createServiceFromMDNSService(const std::shared_ptr<TWLMDNSService>& service,
                                                              const QString& clientName) override;
};

}  // namespace TarnwellCore
