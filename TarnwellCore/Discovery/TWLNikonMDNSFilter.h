#pragma once
// Nikon cameras over mDNS: the TXT record holds "pid", "apps" and "seq". Installed
// only when nikonPCModeEnabled() is true, which it is not.

#include "TarnwellCore/Core/TWLCameraDiscoveryMDNSFilter.h"

namespace TarnwellCore {

class TWLNikonMDNSFilter : public TWLCameraDiscoveryMDNSFilter {
public:
    static bool nikonPCModeEnabled() { return false; }
    bool serviceMatchesFilter(const TWLMDNSService& service) const override;
    TWLCameraDiscoveryServicePtr createServiceFromMDNSService(const std::shared_ptr<TWLMDNSService>& service,
                                                              const QString& clientName) override;
};

}  // namespace TarnwellCore
