/*
 * Names the two Canon services to search for, tells Canon answers from other SSDP services and has
 * the registered factory make a discovery service from a match.
 */
#include "TarnwellCore/Discovery/TWLCanonSSDPFilter.h"

#include "TarnwellCore/Discovery/TWLDiscoveryServiceFactories.h"
#include "TarnwellCore/Discovery/TWLSSDPService.h"

namespace TarnwellCore {

QStringList TWLCanonSSDPFilter::searchTerms() const {
    return {QStringLiteral("urn:schemas-canon-com:service:ICPO-SmartPhoneEOSSystemService:1"),
            QStringLiteral("urn:schemas-canon-com:service:MobileConnectedCameraService:1")};
}

bool TWLCanonSSDPFilter::serviceMatchesFilter(const TWLSSDPService& service) const {
    // The service type only has to be present; it is not compared with searchTerms(), so a Canon
    // device announcing another service matches too.
    return service.server().contains(QLatin1String("Canon"), Qt::CaseInsensitive) && service.serviceType.has_value();
}

TWLCameraDiscoveryServicePtr TWLCanonSSDPFilter::createServiceFromSSDPService(const std::shared_ptr<TWLSSDPService>& service,
                                                                   const QString& clientName) {
    return TWLDiscoveryServiceFactories::createFromSSDP(QStringLiteral("RVEOSCameraSSDPDiscoveryService"), service, clientName);
}

}  // namespace TarnwellCore
