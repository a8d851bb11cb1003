// Registers the Canon discovery services under the names the Canon filters
// and TWLCanonSearching look up, when the library is loaded.

#include "TarnwellCore/Canon/RVEOSCameraMDNSDiscoveryService.h"
#include "TarnwellCore/Canon/RVEOSCameraSSDPDiscoveryService.h"
#include "TarnwellCore/Discovery/TWLDiscoveryServiceFactories.h"

namespace TarnwellCore {

namespace {
const bool registered = [] {
    TWLDiscoveryServiceFactories::registerSSDPFactory(
        QStringLiteral("RVEOSCameraSSDPDiscoveryService"),
        [](const std::shared_ptr<TWLSSDPService>& service, const QString& clientName) -> TWLCameraDiscoveryServicePtr {
            return RVEOSCameraSSDPDiscoveryService::create(service, clientName);
        });
    TWLDiscoveryServiceFactories::registerMDNSFactory(
        QStringLiteral("RVEOSCameraMDNSDiscoveryService"),
        [](const std::shared_ptr<TWLMDNSService>& service, const QString& clientName) -> TWLCameraDiscoveryServicePtr {
            return RVEOSCameraMDNSDiscoveryService::create(service, clientName);
        });
    return true;
}();
}  // namespace

}  // namespace TarnwellCore
