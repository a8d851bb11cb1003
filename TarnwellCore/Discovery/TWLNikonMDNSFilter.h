#pragma once
// Nikon cameras over mDNS: the TXT record holds "pid", "apps" and "seq". Installed
// only when nikonPCModeEnabled() is true, which it is not unless a test sets it.

#include "TarnwellCore/Core/TWLCameraDiscoveryMDNSFilter.h"

namespace TarnwellCore {

class TWLNikonMDNSFilter : public TWLCameraDiscoveryMDNSFilter {
public:
    static bool nikonPCModeEnabled();
    // Read when a discovery is made.
    static void setNikonPCModeEnabled(bool enabled);
    bool serviceMatchesFilter(const TWLMDNSService& service) const override;
    TWLCameraDiscoveryServicePtr createServiceFromMDNSService(const std::shared_ptr<TWLMDNSService>& service,
                                                              const QString& clientName) override;
};

}  // namespace TarnwellCore
