/*
 * Turns a service found by mDNS into a camera the library can connect to. The identity is parsed
 * from the TXT record on creation and again by resolveMetadata, while host and address are read
 * straight from the shared service object. Both resolve methods decide their result at once from
 * data already held and only deliver it on the caller's queue, so neither waits for the network.
 * The object then supplies the transport and the camera, which is created from a shared pointer to
 * this service.
 */
#include "TarnwellCore/Canon/RVEOSCameraMDNSDiscoveryService.h"

#include "TarnwellCore/Canon/PTPIP/TWLCanonPTPIPTransport.h"
#include "TarnwellCore/Canon/RVEOSCamera.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Discovery/ProjectVendorValues.h"

namespace TarnwellCore {

std::shared_ptr<RVEOSCameraMDNSDiscoveryService> RVEOSCameraMDNSDiscoveryService::create(
    std::shared_ptr<TWLMDNSService> service, QString clientName) {
    if (!service) return nullptr;
    std::shared_ptr<RVEOSCameraMDNSDiscoveryService> s(
        new RVEOSCameraMDNSDiscoveryService(std::move(service), std::move(clientName)));
    // Fills in the identity early, so it can be read before resolveMetadata is called. A service
    // without a TXT record gives empty fields.
    s->updateDetailsFromTXTData(s->service_->txtRecordData.value_or(QByteArray()));
    return s;
}

RVEOSCameraMDNSDiscoveryService::RVEOSCameraMDNSDiscoveryService(std::shared_ptr<TWLMDNSService> service,
                                                                 QString clientName)
    : service_(std::move(service)), clientName_(std::move(clientName)) {}

// Each field is overwritten, so a key missing from the new record empties its field instead of
// keeping the old text.
void RVEOSCameraMDNSDiscoveryService::updateDetailsFromTXTData(const QByteArray& data) {
    const auto txt = TWLMDNSService::dictionaryFromTXTRecordData(data);
    auto text = [&txt](const char* key) { return QString::fromUtf8(txt.value(QLatin1String(key))); };
    model_ = text(ProjectVendorValues::canonMDNSModelKey);
    manufacturer_ = text(ProjectVendorValues::canonMDNSManufacturerKey);
    cameraId_ = text(ProjectVendorValues::canonMDNSCameraIdKey);
    serialNumber_ = text(ProjectVendorValues::canonMDNSSerialNumberKey);
}

std::optional<QString> RVEOSCameraMDNSDiscoveryService::ipv4Address() const {
    if (service_->ipv4Address.isEmpty()) return std::nullopt;
    return service_->ipv4Address;
}

// Compares the mDNS name, type and domain, not the camera id, so the result does not depend on the
// TXT record. A service of another class is never equal.
bool RVEOSCameraMDNSDiscoveryService::isEqual(const TWLCameraDiscoveryService& other) const {
    auto o = dynamic_cast<const RVEOSCameraMDNSDiscoveryService*>(&other);
    return o && o->service_->name == service_->name && o->service_->type == service_->type &&
           o->service_->domain == service_->domain;
}

// The domain is left out, which is allowed: equal services still hash alike, and those differing
// only in domain are told apart by isEqual.
size_t RVEOSCameraMDNSDiscoveryService::hash() const { return qHash(service_->name) ^ qHash(service_->type); }

void RVEOSCameraMDNSDiscoveryService::resolveService(Completion completion, const platform::DispatchQueuePtr& queue) {
    // The shared pointer keeps this object alive until the completion has run.
    auto self = shared_from_this();
    // The service comes resolved from the browser; without a host it never will be.
    const std::optional<platform::Error> error =
        service_->hostName.isEmpty() ? std::optional(TWLError::errorWithTWLErrorCode(TWLErrorCode::NotConnected))
                                     : std::nullopt;
    queue->async([self, completion, error] {
        // The flag changes on the caller's queue just before the completion, so it is not yet set
        // when resolveService returns.
        if (!error) self->serviceHasBeenResolved_ = true;
        if (completion) completion(self, error);
    });
}

void RVEOSCameraMDNSDiscoveryService::resolveMetadata(Completion completion, const platform::DispatchQueuePtr& queue) {
    updateDetailsFromTXTData(service_->txtRecordData.value_or(QByteArray()));
    auto self = shared_from_this();
    // A record without a camera id gets no newer record here: that is an error, not a wait.
    const std::optional<platform::Error> error =
        cameraId_.isEmpty() ? std::optional(TWLError::errorWithTWLErrorCode(TWLErrorCode::GenericProtocolFailure,
                                                                            QStringLiteral("No camera id in TXT record")))
                            : std::nullopt;
    // Unlike in resolveService, the flag is set before the completion is queued. The fields were
    // rewritten above, so they are current by then too.
    if (!error) metadataHasBeenResolved_ = true;
    queue->async([self, completion, error] {
        if (completion) completion(self, error);
    });
}

void RVEOSCameraMDNSDiscoveryService::forceRemoval() {
    // Removal is left to the delegate; without one nothing happens.
    if (auto d = delegate()) d->serviceShouldBeForciblyRemoved(*this);
}

std::shared_ptr<TWLPTPTransport> RVEOSCameraMDNSDiscoveryService::createTransport() {
    // The transport starts with an empty delegate, so its user has to set one to hear from it.
    return std::make_shared<TWLCanonPTPIPTransport>(std::weak_ptr<TWLPTPTransportDelegate>(),
                                                    platform::DispatchQueue::main());
}

std::shared_ptr<TWLCamera> RVEOSCameraMDNSDiscoveryService::createCamera() {
    return RVEOSCamera::create(shared_from_this());
}

}  // namespace TarnwellCore
