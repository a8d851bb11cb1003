/*
 * Turns a camera descriptor into a network address, and a discovery service into a camera. A
 * provider first asks placeFor or addressFor, and answers through notAvailable when there is no
 * result. Once it has a service, cameraFromService resolves the metadata and then creates the
 * camera. The functions share no state; whatever must outlast an asynchronous step is captured by
 * its callback.
 */
#include "TarnwellCore/Discovery/ManualProviderSupport.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/Discovery/TWLCameraDescriptor.h"
#include "TarnwellCore/Discovery/TWLNetworkConfigurationHelper.h"

namespace TarnwellCore::ManualProviderSupport {

std::optional<Place> placeFor(const std::shared_ptr<TWLCameraDescriptor>& descriptor, TWLCameraFamily family,
                              bool needsInterface) {
    // A descriptor of another family is refused before its location fields are read.
    if (!descriptor || descriptor->cameraFamily != family) return std::nullopt;
    Place place;
    if (descriptor->cameraLocation == TWLCameraLocation::GatewayOfInterface) {
        place.interfaceName = descriptor->networkInterface.isEmpty()
                                  ? TWLNetworkConfigurationHelper::suggestedInterfaceForCameraCommunication()
                                  : descriptor->networkInterface;
        // An interface without a known gateway gives an empty address here, which the check at the
        // end turns into no result.
        place.address = TWLNetworkConfigurationHelper::ipAddressOfGatewayForInterface(place.interfaceName).value_or(QString());
    } else {
        place.address = descriptor->ipv4Address;
        if (needsInterface) {
            // With needsInterface, an address that no interface reaches is refused even though the
            // address itself is set.
            place.interfaceName = TWLNetworkConfigurationHelper::interfaceForAccessingIPAddress(place.address);
            if (place.interfaceName.isEmpty()) return std::nullopt;
        }
    }
    if (place.address.isEmpty()) return std::nullopt;
    return place;
}

std::optional<QString> addressFor(const std::shared_ptr<TWLCameraDescriptor>& descriptor, TWLCameraFamily family,
                                  bool needsInterface) {
    const auto place = placeFor(descriptor, family, needsInterface);
    return place ? std::optional(place->address) : std::nullopt;
}

void notAvailable(const platform::DispatchQueuePtr& queue, const TWLCoreCameraManualDiscoveryProvider::Completion& handler) {
    queue->async([handler] { handler(nullptr, TWLError::errorWithTWLErrorCode(TWLErrorCode::NotAvailable)); });
}

void cameraFromService(const TWLCameraDiscoveryServicePtr& service, const platform::DispatchQueuePtr& queue,
                       const TWLCoreCameraManualDiscoveryProvider::Completion& handler, const QString& what,
                       bool logResolveError) {
    const auto notAvailableHere = [handler] { handler(nullptr, TWLError::errorWithTWLErrorCode(TWLErrorCode::NotAvailable)); };
    if (!service) return notAvailableHere();
    // Capturing the service keeps it alive until its resolution has answered, even if the caller
    // drops its own pointer.
    service->resolveMetadata(
        [service, handler, what, logResolveError, notAvailableHere](const auto&, const std::optional<platform::Error>& error) {
            if (error) {
                // The flag affects the log line alone: the handler gets NotAvailable either way,
                // not the resolution error.
                if (logResolveError) TWL_LOG_ERROR(QStringLiteral("%1: %2").arg(what, error->localizedDescription()));
                return notAvailableHere();
            }
            if (auto camera = service->createCamera()) return handler(camera, std::nullopt);
            TWL_LOG_ERROR(what + QStringLiteral("!"));
            notAvailableHere();
        },
        queue);
}

}  // namespace TarnwellCore::ManualProviderSupport
