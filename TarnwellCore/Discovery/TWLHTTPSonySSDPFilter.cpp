/*
 * Asks SSDP for Sony's ScalarWebAPI service and turns answers that name it into discovery services
 * through the factory table.
 */
#include "TarnwellCore/Discovery/TWLHTTPSonySSDPFilter.h"

#include "TarnwellCore/Discovery/TWLDiscoveryServiceFactories.h"
#include "TarnwellCore/Discovery/TWLSSDPService.h"

namespace TarnwellCore {

QStringList TWLHTTPSonySSDPFilter::searchTerms() const {
    return {QStringLiteral("urn:schemas-sony-com:service:ScalarWebAPI:1")};
}

bool TWLHTTPSonySSDPFilter::serviceMatchesFilter(const TWLSSDPService& service) const {
    // The version number is left out of the comparison, so a USN ending in "ScalarWebAPI:2"
    // matches although the search asks for version 1.
    return service.USN().contains(QLatin1String("schemas-sony-com:service:ScalarWebAPI"), Qt::CaseInsensitive);
}

TWLCameraDiscoveryServicePtr TWLHTTPSonySSDPFilter::createServiceFromSSDPService(const std::shared_ptr<TWLSSDPService>& service,
                                                                   const QString& clientName) {
    return TWLDiscoveryServiceFactories::createFromSSDP(QStringLiteral("TWLSonyDiscoveredDeviceInfo"), service, clientName);
}

}  // namespace TarnwellCore
