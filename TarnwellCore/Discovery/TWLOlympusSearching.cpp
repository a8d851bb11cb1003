/*
 * Finds an Olympus camera by creating a service for a host and accepting it only if its metadata
 * resolves with a model. The search takes the host from a gateway and reports a service; the
 * descriptor path takes it from the descriptor and reports a camera. The search keeps its callback
 * and service as members so that it can be cancelled or replaced, while the descriptor path keeps
 * everything in its closure.
 */
#include "TarnwellCore/Discovery/TWLOlympusSearching.h"

#include "TarnwellCore/Core/TWLCamera.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Discovery/ManualProviderSupport.h"
#include "TarnwellCore/Discovery/TWLDiscoveryServiceFactories.h"
#include "TarnwellCore/Discovery/TWLNetworkConfigurationHelper.h"

namespace TarnwellCore {

namespace {
const QString kServiceName = QStringLiteral("TWLOlympusService");
}

void TWLOlympusSearching::performSearchWithClientName(const QString& clientName,
                                                      TWLCameraDiscoveryManualSearching::Completion completionHandler) {
    const QString interfaceName =
        TWLNetworkConfigurationHelper::interfaceForAccessingIPAddress(QString::fromLatin1(fixedCameraAddress));
    const auto gateway = interfaceName.isEmpty() ? std::nullopt
                                                 : TWLNetworkConfigurationHelper::ipAddressOfGatewayForInterface(interfaceName);
    if (!gateway || gateway->isEmpty()) return completionHandler(nullptr);
    auto service = TWLDiscoveryServiceFactories::createForHost(kServiceName, *gateway, clientName);
    if (!service) return completionHandler(nullptr);
    callback_ = std::move(completionHandler);
    service_ = service;
    // Needs an object owned by a shared_ptr; otherwise the weak pointer is empty and the result is
    // dropped without a callback.
    std::weak_ptr<TWLOlympusSearching> weak = weak_from_this();
    service->resolveMetadata(
        [weak, service](const auto&, const std::optional<platform::Error>& error) {
            auto self = weak.lock();
            // Drops a late result: after cancel() the callback is empty, and after a newer search
            // service_ is a different object.
            if (!self || !self->callback_ || self->service_ != service) return;
            // The members are cleared before the call, so the callback may start another search
            // without its new state being wiped afterwards.
            auto callback = std::move(self->callback_);
            self->callback_ = nullptr;
            self->service_.reset();
            callback(!error && !service->model().isEmpty() ? service : nullptr);
        },
        platform::DispatchQueue::main());
}

// Does not stop the resolution itself; its result is ignored when it arrives, and the search's
// completion is not called.
void TWLOlympusSearching::cancel() {
    service_.reset();
    callback_ = nullptr;
}

void TWLOlympusSearching::attemptToDiscoverCameraWithDescriptor(
    const std::shared_ptr<TWLCameraDescriptor>& descriptor, const QString& clientName,
    const platform::DispatchQueuePtr& completionQueue, TWLCoreCameraManualDiscoveryProvider::Completion completionHandler) {
    const auto place = ManualProviderSupport::placeFor(descriptor, TWLCameraFamily::Olympus, true);
    const auto service = place ? TWLDiscoveryServiceFactories::createForHost(kServiceName, place->address, clientName) : nullptr;
    if (!service) return ManualProviderSupport::notAvailable(completionQueue, completionHandler);
    // The closure does not hold this object, so the attempt goes on after cancel() or the object's
    // destruction.
    service->resolveMetadata(
        [service, completionQueue, completionHandler](const auto&, const std::optional<platform::Error>& error) {
            if (error) return completionHandler(nullptr, error);
            const auto camera = service->model().isEmpty() ? nullptr : service->createCamera();
            if (!camera) return ManualProviderSupport::notAvailable(completionQueue, completionHandler);
            completionQueue->async([camera, completionHandler] { completionHandler(camera, std::nullopt); });
        },
        completionQueue);
}

}  // namespace TarnwellCore
