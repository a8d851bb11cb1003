/*
 * Looks for a Canon camera at one known address instead of waiting for it to announce itself. Both
 * entry points, the gateway search and the descriptor-based provider call, end in
 * attemptToResolveSSDPServiceAtIPAddress(), which wraps a made-up NOTIFY in a TWLSSDPService and
 * passes it on together with serviceAdapter_. The adapter must therefore be set before that call:
 * the constructor does so for the gateway search, the provider call does it itself. Only the
 * gateway search keeps its completion in callback_, where cancel() can drop it.
 */
#include "TarnwellCore/Discovery/TWLCanonSearching.h"

#include "TarnwellCore/Core/TWLCamera.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/Discovery/ManualProviderSupport.h"
#include "TarnwellCore/Discovery/TWLCanonSSDPFilter.h"
#include "TarnwellCore/Discovery/TWLNetworkConfigurationHelper.h"
#include "TarnwellCore/Discovery/TWLSSDPService.h"

namespace TarnwellCore {

TWLCanonSearching::TWLCanonSearching(QString interfaceName, Adapter serviceAdapter)
    : interface_(std::move(interfaceName)), serviceAdapter_(std::move(serviceAdapter)) {}

QByteArray TWLCanonSearching::notifyForAddress(const QString& address) {
    // The Server and USN lines carry what TWLCanonSSDPFilter::serviceMatchesFilter() looks for:
    // the name Canon, and a service type after the double colon. Only Location depends on the
    // address.
    return notifyMessage({QStringLiteral("NOTIFY * HTTP/1.1"), QStringLiteral("Host: 239.255.255.250:1900"),
                          QStringLiteral("Cache-Control: max-age=1800"),
                          QStringLiteral("Location: http://%1:49152/upnp/CameraDevDesc.xml").arg(address),
                          QStringLiteral("NT: urn:schemas-canon-com:service:ICPO-SmartPhoneEOSSystemService:1"),
                          QStringLiteral("NTS: ssdp:alive"),
                          QStringLiteral("Server: Camera OS/1.0 UPnP/1.0 Canon Device Discovery/1.0"),
                          QStringLiteral("USN: uuid:00000000-0000-0000-0000-000000000000::urn:schemas-canon-com:service:"
                                         "ICPO-SmartPhoneEOSSystemService:1")});
}

void TWLCanonSearching::attemptToResolveSSDPServiceAtIPAddress(const QString& address,
                                                               const platform::DispatchQueuePtr& completionQueue,
                                                               ServiceCompletion completionHandler) {
    attemptToResolveSSDPService(std::make_shared<TWLSSDPService>(notifyForAddress(address)), serviceAdapter_,
                                completionQueue, std::move(completionHandler));
}

void TWLCanonSearching::performSearchWithClientName(const QString&,
                                                    TWLCameraDiscoveryManualSearching::Completion completionHandler) {
    // Both early exits complete before this method returns and leave callback_ untouched.
    if (interface_.isEmpty()) return completionHandler(nullptr);
    const auto gateway = TWLNetworkConfigurationHelper::ipAddressOfGatewayForInterface(interface_);
    if (!gateway || gateway->isEmpty()) return completionHandler(nullptr);
    callback_ = std::move(completionHandler);
    // The object must be owned by a shared_ptr; otherwise this pointer is empty from the start and
    // the answer is dropped.
    std::weak_ptr<TWLSSDPManualSearching> weak = weak_from_this();
    attemptToResolveSSDPServiceAtIPAddress(*gateway, platform::DispatchQueue::main(),
                                           [this, weak](const TWLCameraDiscoveryServicePtr& service) {
                                               // Expiry is tested first, since reading callback_
                                               // needs a live object.
                                               if (weak.expired() || !callback_) return;
                                               // Emptied before the call, so that the callback can
                                               // start another search without its new completion
                                               // being wiped.
                                               auto callback = std::move(callback_);
                                               callback_ = nullptr;
                                               callback(service);
                                           });
}

void TWLCanonSearching::cancel() {
    // Dropped first, so an answer that still arrives finds no callback and is ignored.
    callback_ = nullptr;
    cancelDescriptionRequest();
}

void TWLCanonSearching::attemptToDiscoverCameraWithDescriptor(const std::shared_ptr<TWLCameraDescriptor>& descriptor,
                                                              const QString& clientName,
                                                              const platform::DispatchQueuePtr& completionQueue,
                                                              TWLCoreCameraManualDiscoveryProvider::Completion completionHandler) {
    // Captures the client name by value, because the adapter is kept after this call returns.
    serviceAdapter_ = [clientName](const std::shared_ptr<TWLSSDPService>& raw) {
        return TWLCanonSSDPFilter().createServiceFromSSDPService(raw, clientName);
    };
    const auto address = ManualProviderSupport::addressFor(descriptor, TWLCameraFamily::Canon, false);
    if (!address) return ManualProviderSupport::notAvailable(completionQueue, completionHandler);
    attemptToResolveSSDPServiceAtIPAddress(
        *address, completionQueue, [completionQueue, completionHandler](const TWLCameraDiscoveryServicePtr& service) {
            ManualProviderSupport::cameraFromService(service, completionQueue, completionHandler,
                                                     QStringLiteral("Failed to resolve Canon camera"), true);
        });
}

}  // namespace TarnwellCore
