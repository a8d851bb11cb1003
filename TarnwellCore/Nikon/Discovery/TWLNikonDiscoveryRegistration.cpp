#include "TarnwellCore/Nikon/Discovery/TWLNikonDiscoveryRegistration.h"

#include "TarnwellCore/Discovery/TWLDiscoveryServiceFactories.h"
#include "TarnwellCore/Nikon/Discovery/TWLNikonCameraMDNSDiscoveryService.h"
#include "TarnwellCore/Nikon/Discovery/TWLNikonDiscoveryRequest.h"
#include "TarnwellCore/Nikon/Discovery/TWLNikonService.h"

namespace TarnwellCore {

void TWLNikonDiscoveryRegistration::registerServices() {
    TWLDiscoveryServiceFactories::registerProbe(
        QStringLiteral("TWLNikonDiscoveryRequest"),
        [](const std::optional<QString>& address, const std::optional<QString>& interfaceName, const QString& clientName,
           TWLDiscoveryServiceFactories::ProbeCompletion completion) {
            TWLNikonDiscoveryRequest::attemptToDiscoverNikonService(
                [completion](const std::shared_ptr<TWLNikonService>& service) { completion(service); }, address,
                interfaceName, clientName);
        });
    TWLDiscoveryServiceFactories::registerMDNSFactory(
        QStringLiteral("TWLNikonCameraMDNSDiscoveryService"),
        [](const std::shared_ptr<TWLMDNSService>& service, const QString& clientName) -> TWLCameraDiscoveryServicePtr {
            return TWLNikonCameraMDNSDiscoveryService::create(service, clientName);
        });
}

// The library registers the Nikon services when it is loaded, as it does the
// other makers'; tests that put fakes in their place register them after.
namespace {
const bool registered = [] {
    TWLNikonDiscoveryRegistration::registerServices();
    return true;
}();
}  // namespace

}  // namespace TarnwellCore
