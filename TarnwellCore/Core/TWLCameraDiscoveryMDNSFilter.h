#pragma once

#include "TarnwellCore/Core/TWLCameraDiscoveryServiceCameraCreation.h"

namespace TarnwellCore {

// A resolved mDNS service (name, host, port, TXT record); defined by the discovery.
class TWLMDNSService;

class TWLCameraDiscoveryMDNSFilter {
public:
    virtual ~TWLCameraDiscoveryMDNSFilter() = default;
    virtual bool serviceMatchesFilter(const TWLMDNSService& service) const = 0;
    virtual TWLCameraDiscoveryServicePtr createServiceFromMDNSService(const std::shared_ptr<TWLMDNSService>& service,
                                                                      const QString& clientName) = 0;
};

}  // namespace TarnwellCore
