/*
 * Represents a camera found through SSDP, from the first announcement to the creation of its
 * TWLSonyCamera. The constructor takes the description address, the host and a provisional ID from
 * the announcement; resolveMetadata() then fetches the description and fills in names, version and
 * service addresses. Those fields are shared between the fetch callback and the accessors and are
 * guarded by lock_. Requests to the camera pass through sendRequest() to the HTTP handler, so
 * services can be looked up only after the metadata has been resolved.
 */
#include "TarnwellCore/Sony/TWLSonyDiscoveredDeviceInfo.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/Discovery/TWLDiscoveryServiceFactories.h"
#include "TarnwellCore/Discovery/TWLSSDPService.h"
#include "TarnwellCore/Sony/SonyUtilities.h"
#include "TarnwellCore/Sony/TWLSonyAPI.h"
#include "TarnwellCore/Sony/TWLSonyCamera.h"
#include "TarnwellCore/Sony/TWLSonyDeviceDescription.h"


namespace TarnwellCore {

namespace {

constexpr double kDescriptionTimeout = 10.0;

platform::Error parseError() {
    return platform::Error(QStringLiteral("TWLXMLParserErrorDomain"), 1, QStringLiteral("The device description is not XML"));
}

// The library registers the maker when it loads.
const bool registered = [] {
    TWLSonyDiscoveredDeviceInfo::registerDiscoveryFactory();
    return true;
}();

}  // namespace

void TWLSonyDiscoveredDeviceInfo::registerDiscoveryFactory() {
    TWLDiscoveryServiceFactories::registerSSDPFactory(
        QStringLiteral("TWLSonyDiscoveredDeviceInfo"),
        [](const std::shared_ptr<TWLSSDPService>& service, const QString& clientName) -> TWLCameraDiscoveryServicePtr {
            return create(service, clientName);
        });
}

std::shared_ptr<TWLSonyDiscoveredDeviceInfo> TWLSonyDiscoveredDeviceInfo::create(const std::shared_ptr<TWLSSDPService>& service,
                                                                                 const QString& clientName) {
    if (!service) return nullptr;
    return std::shared_ptr<TWLSonyDiscoveredDeviceInfo>(new TWLSonyDiscoveredDeviceInfo(service, clientName));
}

TWLSonyDiscoveredDeviceInfo::TWLSonyDiscoveredDeviceInfo(const std::shared_ptr<TWLSSDPService>& service, QString clientName)
    : clientName_(std::move(clientName)), httpHandler_(std::make_unique<TWLSonyHTTPRequestHandler>()) {
    deviceInfoURL_ = service->serviceDescriptionURL().value_or(QUrl());
    // The later methods here only read the host, so isCameraURL() uses it without taking the lock.
    hostName_ = deviceInfoURL_.host();
    // A USN such as uuid:1234::urn:x splits into "uuid:1234" and "urn:x", and the ID becomes 1234.
    // With any other shape the ID stays empty, and isEqual() then matches nothing until the
    // metadata supplies one.
    const QStringList parts = service->USN().split(QStringLiteral("::"));
    if (parts.size() == 2) {
        const QStringList idParts = parts.first().split(QLatin1Char(':'));
        if (idParts.size() == 2) cameraId_ = idParts.at(1);
    }
}

// There is nothing to look up at this stage, but the completion is still queued and not called
// directly, so callers see the same order as with a real lookup.
void TWLSonyDiscoveredDeviceInfo::resolveService(Completion completion, const platform::DispatchQueuePtr& queue) {
    if (!completion) return;
    auto self = shared_from_this();
    (queue ? queue : platform::DispatchQueue::main())->async([self, completion] { completion(self, std::nullopt); });
}

void TWLSonyDiscoveredDeviceInfo::resolveMetadata(Completion completion, const platform::DispatchQueuePtr& givenQueue) {
    const auto queue = givenQueue ? givenQueue : platform::DispatchQueue::main();
    // A strong reference, so this object lives until the fetch has answered and the completion has
    // run.
    auto self = shared_from_this();
    const auto report = [self, completion, queue](std::optional<platform::Error> error) {
        if (completion) queue->async([self, completion, error] { completion(self, error); });
    };
    // Only an http address with a host is fetched; anything else is answered with InvalidInput and
    // no request is made.
    if (deviceInfoURL_.scheme() != QLatin1String("http") || hostName_.isEmpty())
        return report(TWLError::errorWithTWLErrorCode(TWLErrorCode::InvalidInput));
    httpHandler_->fetch(deviceInfoURL_, kDescriptionTimeout, [self, report](const auto& error, int status, const QByteArray& body) {
        const auto failed = [&](const platform::Error& e) {
            {
                std::lock_guard guard(self->lock_);
                // Set on failure as well: a true metadataHasBeenResolved() says that an attempt
                // has ended, not that the fields are filled.
                self->metadataHasBeenResolved_ = true;
            }
            report(e);
        };
        if (error) return failed(*error);
        // A status of 300 or more is a failure and is passed on as the error's code, so 404
        // arrives as an HTTP domain error 404.
        if (status >= 300) return failed(TWLError::errorWithCameraResponseCode(uint32_t(status), TWLErrorCameraDomain::HTTP));
        const auto description = TWLSonyDeviceDescription::parse(body);
        if (!description) return failed(parseError());
        QHash<QString, QUrl> services;
        for (auto it = description->serviceURLsByType.begin(); it != description->serviceURLsByType.end(); ++it) {
            // A service on another host is left out, so urlForService() hands out only addresses
            // on the camera's own host.
            if (self->isCameraURL(it.value()))
                services.insert(it.key(), it.value());
            else
                TWL_LOG_WARNING(QStringLiteral("Ignoring service %1 outside the camera's host").arg(it.key()));
        }
        // Checked before anything is stored, so a description without the camera service leaves
        // the existing fields as they were.
        if (!services.contains(QString::fromLatin1(TWLSonyAPIServiceCamera)))
            return report(TWLError::errorWithTWLErrorCode(TWLErrorCode::GenericProtocolFailure));
        {
            // The fields are replaced in one locked block, which ends before report() so that the
            // lock is not held while the result is handed on.
            std::lock_guard guard(self->lock_);
            self->model_ = description->friendlyName;
            self->friendlyModelName_ = SonyUtilities::tidySonyModelName(description->friendlyName);
            self->manufacturer_ = description->manufacturer;
            // "uuid:" is five characters long, so uuid:1234 becomes 1234, the same form the
            // constructor takes from the USN. A UDN without the prefix is kept whole.
            self->cameraId_ = description->udn.startsWith(QLatin1String("uuid:")) ? description->udn.mid(5) : description->udn;
            self->serialNumber_ = self->cameraId_;
            self->version_ = description->version;
            self->serviceURLsByType_ = services;
            self->metadataHasBeenResolved_ = true;
        }
        report(std::nullopt);
    });
}

void TWLSonyDiscoveredDeviceInfo::forceRemoval() {
    // delegate() returns a strong reference and has released the lock by then, so the delegate
    // stays alive during the call and can use the locking accessors.
    if (auto d = delegate()) d->serviceShouldBeForciblyRemoved(*this);
}

bool TWLSonyDiscoveredDeviceInfo::metadataHasBeenResolved() const {
    std::lock_guard guard(lock_);
    return metadataHasBeenResolved_;
}

std::shared_ptr<TWLCameraDiscoveryServiceDelegate> TWLSonyDiscoveredDeviceInfo::delegate() const {
    std::lock_guard guard(lock_);
    return delegate_.lock();
}

void TWLSonyDiscoveredDeviceInfo::setDelegate(const std::weak_ptr<TWLCameraDiscoveryServiceDelegate>& delegate) {
    std::lock_guard guard(lock_);
    delegate_ = delegate;
}

// The string accessors return copies made under the lock, because a fetch callback may replace the
// fields at the same time.
QString TWLSonyDiscoveredDeviceInfo::model() const {
    std::lock_guard guard(lock_);
    return model_;
}

QString TWLSonyDiscoveredDeviceInfo::manufacturer() const {
    std::lock_guard guard(lock_);
    return manufacturer_;
}

QString TWLSonyDiscoveredDeviceInfo::cameraId() const {
    std::lock_guard guard(lock_);
    return cameraId_;
}

QString TWLSonyDiscoveredDeviceInfo::serialNumber() const {
    std::lock_guard guard(lock_);
    return serialNumber_;
}

QString TWLSonyDiscoveredDeviceInfo::version() const {
    std::lock_guard guard(lock_);
    return version_;
}

// A later successful resolveMetadata() overwrites this with the version from the description.
void TWLSonyDiscoveredDeviceInfo::setVersion(const QString& version) {
    std::lock_guard guard(lock_);
    version_ = version;
}

QString TWLSonyDiscoveredDeviceInfo::friendlyModelName() const {
    std::lock_guard guard(lock_);
    return friendlyModelName_;
}

bool TWLSonyDiscoveredDeviceInfo::isEqual(const TWLCameraDiscoveryService& other) const {
    const auto* o = dynamic_cast<const TWLSonyDiscoveredDeviceInfo*>(&other);
    if (!o) return false;
    // Each ID is read through its own accessor, so the two locks are never held together;
    // comparing an object with itself, or two objects both ways at once, cannot deadlock. Two
    // empty IDs do not count as equal.
    const QString mine = cameraId();
    return !mine.isEmpty() && mine == o->cameraId();
}

// Built from the same ID as isEqual(), so equal objects hash alike. The hash changes if
// resolveMetadata() stores a different ID, which matters to a container keyed by it.
size_t TWLSonyDiscoveredDeviceInfo::hash() const { return qHash(cameraId()); }

std::shared_ptr<TWLCamera> TWLSonyDiscoveredDeviceInfo::createCamera() { return TWLSonyCamera::create(shared_from_this()); }

bool TWLSonyDiscoveredDeviceInfo::supportsService(const QString& service) const {
    std::lock_guard guard(lock_);
    return serviceURLsByType_.contains(service);
}

QStringList TWLSonyDiscoveredDeviceInfo::supportedServices() const {
    std::lock_guard guard(lock_);
    return serviceURLsByType_.keys();
}

// Returns a copy of the address, or nothing if the service is unknown or the metadata has not been
// resolved yet.
std::optional<QUrl> TWLSonyDiscoveredDeviceInfo::urlForService(const QString& service) const {
    std::lock_guard guard(lock_);
    const auto it = serviceURLsByType_.find(service);
    if (it == serviceURLsByType_.end()) return std::nullopt;
    return it.value();
}

// Accepts http addresses on the host that announced the camera, ignoring letter case, and refuses
// any that carry a user name or password. The port is not compared, so a service on another port
// of the same host passes. Without a known host nothing passes.
bool TWLSonyDiscoveredDeviceInfo::isCameraURL(const QUrl& url) const {
    return url.isValid() && url.scheme() == QLatin1String("http") && !hostName_.isEmpty() &&
           url.host().compare(hostName_, Qt::CaseInsensitive) == 0 && url.userInfo().isEmpty();
}

void TWLSonyDiscoveredDeviceInfo::sendRequest(const QJsonObject& request, const QString& service,
                                              TWLSonyHTTPRequestHandler::Callback callback) {
    sendRequest(request, service, TWLSonyHTTPRequestDefaultTimeout, nullptr, std::move(callback));
}

void TWLSonyDiscoveredDeviceInfo::sendRequest(const QJsonObject& request, const QString& service, double timeout,
                                              TWLSonyHTTPRequestHandler::Callback callback) {
    sendRequest(request, service, timeout, nullptr, std::move(callback));
}

void TWLSonyDiscoveredDeviceInfo::sendRequest(const QJsonObject& request, const QString& service, double timeout,
                                              TWLSonyHTTPRequestHandler::ResponseModifier modifier,
                                              TWLSonyHTTPRequestHandler::Callback callback) {
    // The shorter overloads end here too, with the default timeout or no modifier filled in. The
    // handler receives this object along with the service name.
    httpHandler_->sendRequest(request, service, timeout, *this, std::move(modifier), std::move(callback));
}

}  // namespace TarnwellCore
