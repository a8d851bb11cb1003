/*
 * Looks for a camera by running a named PTP/IP probe, in two independent ways. The search on one
 * interface hands over the service it finds and keeps its completion in callback_, where cancel
 * can clear it. The manual attempt starts from a descriptor, goes on to create the camera and
 * keeps its completion in the probe's callback, so cancel does not affect it.
 */
#include "TarnwellCore/Discovery/PTPIPProbeSearching.h"

#include "TarnwellCore/Core/TWLCamera.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Discovery/ManualProviderSupport.h"
#include "TarnwellCore/Discovery/TWLDiscoveryServiceFactories.h"

namespace TarnwellCore {

void PTPIPProbeSearching::performSearchWithClientName(const QString& clientName,
                                                      TWLCameraDiscoveryManualSearching::Completion completionHandler) {
    // An object without an interface can still serve manual attempts, which take theirs from the
    // descriptor.
    if (interface_.isEmpty()) return completionHandler(nullptr);
    callback_ = std::move(completionHandler);
    std::weak_ptr<PTPIPProbeSearching> weak = weak_from_this();
    TWLDiscoveryServiceFactories::probe(probeName_, std::nullopt, interface_, clientName,
                                        [weak](const TWLCameraDiscoveryServicePtr& service) {
                                            auto self = weak.lock();
                                            if (!self || !self->callback_) return;
                                            // Moved out and cleared before the call, so a second
                                            // answer finds nothing to call and the callback may
                                            // start a new search on this object.
                                            auto callback = std::move(self->callback_);
                                            self->callback_ = nullptr;
                                            callback(service);
                                        });
}

void PTPIPProbeSearching::attemptToDiscoverCameraWithDescriptor(
    const std::shared_ptr<TWLCameraDescriptor>& descriptor, const QString& clientName,
    const platform::DispatchQueuePtr& completionQueue, TWLCoreCameraManualDiscoveryProvider::Completion completionHandler) {
    const auto place = ManualProviderSupport::placeFor(descriptor, family_, true);
    if (!place) return ManualProviderSupport::notAvailable(completionQueue, completionHandler);
    TWLDiscoveryServiceFactories::probe(
        probeName_, place->address, place->interfaceName, clientName,
        [completionQueue, completionHandler](const TWLCameraDiscoveryServicePtr& service) {
            const auto camera = service && !service->model().isEmpty() ? service->createCamera() : nullptr;
            // Three failures meet here: no service, a service with an empty model, and a service
            // that makes no camera.
            if (!camera) return ManualProviderSupport::notAvailable(completionQueue, completionHandler);
            completionQueue->async([camera, completionHandler] { completionHandler(camera, std::nullopt); });
        });
}

}  // namespace TarnwellCore
