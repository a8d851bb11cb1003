/*
 * Routes a request for a camera at a known place to the provider registered for the descriptor's
 * family. Registration fills a hash keyed by the family's raw value; an attempt looks the provider
 * up there and hands it the descriptor, the last noted client name, the queue and the handler.
 */
#include "TarnwellCore/Discovery/CameraManualDiscoveryImplementation.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Discovery/TWLCameraDescriptor.h"

namespace TarnwellCore {

QList<TWLCameraFamily> CameraManualDiscoveryImplementation::supportedCameraFamilies() const {
    QList<TWLCameraFamily> out;
    // QHash iterates in no defined order, so callers must not rely on the order of the families.
    for (auto it = registeredProviders_.begin(); it != registeredProviders_.end(); ++it)
        out << it.value()->providerCameraFamily();
    return out;
}

void CameraManualDiscoveryImplementation::attemptToDiscoverCamera(const std::shared_ptr<TWLCameraDescriptor>& descriptor,
                                                                  Completion completionHandler) {
    attemptToDiscoverCamera(descriptor, platform::DispatchQueue::main(), std::move(completionHandler));
}

void CameraManualDiscoveryImplementation::attemptToDiscoverCamera(const std::shared_ptr<TWLCameraDescriptor>& descriptor,
                                                                  const platform::DispatchQueuePtr& completionQueue,
                                                                  Completion completionHandler) {
    // A null descriptor and an unregistered family both give a null provider and share the failure
    // path below.
    const auto provider = descriptor ? registeredProviders_.value(rawValue(descriptor->cameraFamily)) : nullptr;
    if (!provider) {
        completionQueue->async([completionHandler] {
            completionHandler(nullptr, TWLError::errorWithTWLErrorCode(TWLErrorCode::NotAvailable));
        });
        return;
    }
    provider->attemptToDiscoverCameraWithDescriptor(descriptor, lastClientName_, completionQueue,
                                                    std::move(completionHandler));
}

void CameraManualDiscoveryImplementation::registerProvider(
    const std::shared_ptr<TWLCoreCameraManualDiscoveryProvider>& provider) {
    // Null providers are ignored, so the other methods can call through each entry without a
    // check.
    if (provider) registeredProviders_.insert(rawValue(provider->providerCameraFamily()), provider);
}

}  // namespace TarnwellCore
