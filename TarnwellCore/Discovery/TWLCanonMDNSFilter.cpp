/*
 * Recognises Canon services among mDNS results by a key in their TXT record and passes them to the
 * factory registered for them.
 */
#include "TarnwellCore/Discovery/TWLCanonMDNSFilter.h"

#include "TarnwellCore/Discovery/ProjectVendorValues.h"
#include "TarnwellCore/Discovery/TWLDiscoveryServiceFactories.h"
#include "TarnwellCore/Discovery/TWLMDNSService.h"

namespace TarnwellCore {

bool TWLCanonMDNSFilter::serviceMatchesFilter(const TWLMDNSService& service) const {
    // The record is tested first, so a service that was found but not yet resolved, and so has no
    // TXT data, does not match.
    return service.txtRecordData && service.txtDictionary().contains(QLatin1String(ProjectVendorValues::canonMDNSManufacturerKey));
}

TWLCameraDiscoveryServicePtr TWLCanonMDNSFilter::createServiceFromMDNSService(const std::shared_ptr<TWLMDNSService>& service,
                                                                   const QString& clientName) {
    return TWLDiscoveryServiceFactories::createFromMDNS(QStringLiteral("RVEOSCameraMDNSDiscoveryService"), service, clientName);
}

}  // namespace TarnwellCore
