/*
 * Looks for a Sony camera at a known address without waiting for it to announce itself. It writes
 * the NOTIFY such a camera would send, has the base class fetch the description address named in
 * it, and passes the parsed packet through a filter that makes the camera service; a shared helper
 * then makes the camera. The descriptor entry point tries the HTTP kind first and the PTP kind
 * only if that gave no camera, while the two methods that take an address try one kind each.
 */
#include "TarnwellCore/Discovery/TWLSonySearching.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Discovery/ManualProviderSupport.h"
#include "TarnwellCore/Discovery/SonyPTPSSDPFilter.h"
#include "TarnwellCore/Discovery/TWLHTTPSonySSDPFilter.h"
#include "TarnwellCore/Discovery/TWLSSDPService.h"

namespace TarnwellCore {

namespace {

// Fixed device ids of the synthesised Sony announcements (the Sony service takes them as camera ids).
constexpr char kHTTPDeviceUUID[] = "00000000-0005-0010-8000-7a7e31e00001";
// Differs from the HTTP id in the last digit, so the two announcements for one address also differ
// in that part of their USNs.
constexpr char kPTPDeviceUUID[] = "00000000-0005-0010-8000-7a7e31e00002";

// The service name goes into both NT and USN. With "DigitalImaging" the USN ends in
// "service:DigitalImaging:1", from which TWLSSDPService reads that type and version 1. The address
// lands only in LOCATION, which is what the base class fetches.
QByteArray sonyNotify(const QString& address, const QString& service, const char* uuid) {
    return TWLSSDPManualSearching::notifyMessage(
        {QStringLiteral("NOTIFY * HTTP/1.1"), QStringLiteral("HOST: 239.255.255.250:1900"),
         QStringLiteral("CACHE-CONTROL: max-age=1800"), QStringLiteral("LOCATION: http://%1:64321/dd.xml").arg(address),
         QStringLiteral("NT: urn:schemas-sony-com:service:%1:1").arg(service), QStringLiteral("NTS: ssdp:alive"),
         QStringLiteral("SERVER: UPnP/1.0 SonyImagingDevice/1.0"),
         QStringLiteral("USN: uuid:%1::urn:schemas-sony-com:service:%2:1").arg(QLatin1String(uuid), service),
         QStringLiteral("X-AV-Server-Info: av=5.0; hn=\"\"; cn=\"Sony Corporation\"; mn=\"SonyImagingDevice\"; mv=\"1.0\";")});
}

}  // namespace

QByteArray TWLSonySearching::httpNotifyForAddress(const QString& address) {
    return sonyNotify(address, QStringLiteral("ScalarWebAPI"), kHTTPDeviceUUID);
}

QByteArray TWLSonySearching::ptpNotifyForAddress(const QString& address) {
    return sonyNotify(address, QStringLiteral("DigitalImaging"), kPTPDeviceUUID);
}

void TWLSonySearching::attemptToDiscoverCameraWithDescriptor(const std::shared_ptr<TWLCameraDescriptor>& descriptor,
                                                             const QString& clientName,
                                                             const platform::DispatchQueuePtr& completionQueue,
                                                             Completion completionHandler) {
    const auto address = ManualProviderSupport::addressFor(descriptor, TWLCameraFamily::Sony, false);
    if (!address) return ManualProviderSupport::notAvailable(completionQueue, completionHandler);
    // Held weakly, so a running request does not keep its own searcher alive. The pointer has the
    // base type because the base class supplies weak_from_this(), hence the cast back further
    // down.
    std::weak_ptr<TWLSSDPManualSearching> weak = weak_from_this();
    attemptToDiscoverHTTPCameraAtIPAddress(
        *address, clientName, completionQueue,
        [weak, address = *address, clientName, completionQueue, completionHandler](const auto& camera, const auto&) {
            // A camera found over HTTP ends the search. Otherwise the HTTP error is dropped, and
            // the caller hears the outcome of the PTP attempt instead.
            if (camera) return completionHandler(camera, std::nullopt);
            auto self = std::static_pointer_cast<TWLSonySearching>(weak.lock());
            // With the searcher gone nothing can start the second attempt, but the caller still
            // gets an answer.
            if (!self) return completionHandler(nullptr, TWLError::errorWithTWLErrorCode(TWLErrorCode::NotAvailable));
            // The description request runs on the main queue.
            platform::DispatchQueue::main()->async([self, address, clientName, completionQueue, completionHandler] {
                // The strong reference lasts until the PTP request has started. After that,
                // destroying the searcher cancels the request, and the handler is not called.
                self->attemptToDiscoverPTPCameraAtIPAddress(address, clientName, completionQueue, completionHandler);
            });
        });
}

// Must be called on the main queue, which the base class asserts. Starting it cancels a
// description request this searcher still has running, whose handler then stays silent; the same
// holds for the PTP method.
void TWLSonySearching::attemptToDiscoverHTTPCameraAtIPAddress(const QString& address, const QString& clientName,
                                                              const platform::DispatchQueuePtr& completionQueue,
                                                              Completion completionHandler) {
    attempt(httpNotifyForAddress(address), true, clientName, completionQueue, std::move(completionHandler));
}

void TWLSonySearching::attemptToDiscoverPTPCameraAtIPAddress(const QString& address, const QString& clientName,
                                                             const platform::DispatchQueuePtr& completionQueue,
                                                             Completion completionHandler) {
    attempt(ptpNotifyForAddress(address), false, clientName, completionQueue, std::move(completionHandler));
}

// The flag picks the filter, and it has to agree with the kind of NOTIFY passed in, since the
// filter judges that very packet.
void TWLSonySearching::attempt(const QByteArray& notify, bool http, const QString& clientName,
                               const platform::DispatchQueuePtr& completionQueue, Completion completionHandler) {
    // Called only after the description has answered. It captures values and not the searcher,
    // because it runs on the completion queue, perhaps after the searcher is gone. A packet the
    // filter refuses gives null, just like a failed fetch.
    auto adapter = [http, clientName](const std::shared_ptr<TWLSSDPService>& raw) -> TWLCameraDiscoveryServicePtr {
        if (http) {
            TWLHTTPSonySSDPFilter filter;
            return filter.serviceMatchesFilter(*raw) ? filter.createServiceFromSSDPService(raw, clientName) : nullptr;
        }
        SonyPTPSSDPFilter filter;
        return filter.serviceMatchesFilter(*raw) ? filter.createServiceFromSSDPService(raw, clientName) : nullptr;
    };
    attemptToResolveSSDPService(std::make_shared<TWLSSDPService>(notify), adapter, completionQueue,
                                [completionQueue, completionHandler](const TWLCameraDiscoveryServicePtr& service) {
                                    // Reached with null as well, after a time-out, a failed fetch
                                    // or a refusal by the filter, so these cases all end in the
                                    // same helper.
                                    ManualProviderSupport::cameraFromService(service, completionQueue, completionHandler,
                                                                             QStringLiteral("Failed to resolve Sony camera"),
                                                                             false);
                                });
}

}  // namespace TarnwellCore
