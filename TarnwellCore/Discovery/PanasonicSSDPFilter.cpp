/*
 * Picks Panasonic cameras out of SSDP announcements. Its search term goes out with the requests,
 * the matching test judges what comes back, and a match becomes a service through the factory.
 */
#include "TarnwellCore/Discovery/PanasonicSSDPFilter.h"

#include "TarnwellCore/Discovery/TWLDiscoveryServiceFactories.h"
#include "TarnwellCore/Discovery/TWLSSDPService.h"

namespace TarnwellCore {

QStringList PanasonicSSDPFilter::searchTerms() const {
    return {panasonicSearchTerm};
}

bool PanasonicSSDPFilter::serviceMatchesFilter(const TWLSSDPService& service) const {
    const QString server = service.server(), usn = service.USN();
    // The USN alone is not enough: other makers' UPnP media servers carry the same device type.
    return !server.isNull() && !usn.isNull() && server.contains(QLatin1String("Panasonic-UPnP")) &&
           usn.contains(panasonicSearchTerm);
}

TWLCameraDiscoveryServicePtr PanasonicSSDPFilter::createServiceFromSSDPService(const std::shared_ptr<TWLSSDPService>& service,
                                                                   const QString& clientName) {
    return TWLDiscoveryServiceFactories::createFromSSDP(QStringLiteral("PanasonicService"), service, clientName);
}

}  // namespace TarnwellCore
