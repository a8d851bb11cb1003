#include "TarnwellCore/Discovery/TWLNikonMDNSFilter.h"

#include "TarnwellCore/Discovery/TWLDiscoveryServiceFactories.h"
#include "TarnwellCore/Discovery/TWLMDNSService.h"

namespace TarnwellCore {

bool TWLNikonMDNSFilter::serviceMatchesFilter(const TWLMDNSService& service) const {
    if (!service.txtRecordData) return false;
    const auto txt = service.txtDictionary();
    return txt.contains(QLatin1String("pid")) && txt.contains(QLatin1String("apps")) && txt.contains(QLatin1String("seq"));
}

TWLCameraDiscoveryServicePtr TWLNikonMDNSFilter::createServiceFromMDNSService(const std::shared_ptr<TWLMDNSService>& service,
                                                                   const QString& clientName) {
    return TWLDiscoveryServiceFactories::createFromMDNS(QStringLiteral("TWLNikonCameraMDNSDiscoveryService"), service, clientName);
}

}  // namespace TarnwellCore
