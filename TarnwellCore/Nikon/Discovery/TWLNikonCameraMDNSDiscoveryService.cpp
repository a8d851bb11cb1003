/*
 * Presents one mDNS net service as a Nikon camera that can be resolved, asked about pairing and
 * turned into a TWLCamera. readNetService copies the address and port and passes the TXT record to
 * updateDetailsFromTXTData; the getters for those copies read them under mutex_. resolveService
 * and resolveMetadata finish early when the net service already holds enough, and otherwise share
 * startResolution, which races the resolver against a timer and rereads the net service on
 * success.
 */
#include "TarnwellCore/Nikon/Discovery/TWLNikonCameraMDNSDiscoveryService.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/Discovery/TWLMDNSBrowser.h"
#include "TarnwellCore/Discovery/TWLMDNSService.h"
#include "TarnwellCore/Nikon/TWLNikonCamera.h"
#include "TarnwellCore/Nikon/Transport/TWLNikonPTPIPTransport.h"

#include <QHash>
#include <QHostAddress>

namespace TarnwellCore {

TWLNikonCameraMDNSDiscoveryService::TWLNikonCameraMDNSDiscoveryService(std::shared_ptr<TWLMDNSService> netService,
                                                                       QString clientName)
    : netService_(std::move(netService)), clientName_(std::move(clientName)) {
    // Hops to the main queue first, so the browser's resolve starts there whichever thread asked
    // for it.
    resolver_ = [](const std::shared_ptr<TWLMDNSService>& service, int timeoutMs, std::function<void(bool)> handler) {
        platform::DispatchQueue::main()->async(
            [service, timeoutMs, handler] { TWLMDNSBrowser::resolve(service, timeoutMs, handler); });
    };
}

std::shared_ptr<TWLNikonCameraMDNSDiscoveryService> TWLNikonCameraMDNSDiscoveryService::create(
    std::shared_ptr<TWLMDNSService> netService, const QString& clientName) {
    // Refusing null here lets the other methods use netService_ without a check.
    if (!netService) return nullptr;
    std::shared_ptr<TWLNikonCameraMDNSDiscoveryService> service(
        new TWLNikonCameraMDNSDiscoveryService(std::move(netService), clientName));
    service->readNetService();
    return service;
}

void TWLNikonCameraMDNSDiscoveryService::setResolver(Resolver resolver) {
    std::lock_guard lock(mutex_);
    resolver_ = std::move(resolver);
}

void TWLNikonCameraMDNSDiscoveryService::readNetService() {
    {
        std::lock_guard lock(mutex_);
        const QHostAddress address(netService_->ipv4Address);
        // Anything that is not IPv4 clears the field, so an old address does not outlive the one
        // it came from.
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            ipv4Address_ = address.toString();
        else
            ipv4Address_.reset();
        port_ = netService_->port;
    }
    // Called after the block has released mutex_, because this method locks the same non-recursive
    // mutex and would deadlock.
    updateDetailsFromTXTData(netService_->txtRecordData);
}

void TWLNikonCameraMDNSDiscoveryService::updateDetailsFromTXTData(const std::optional<QByteArray>& txt) {
    std::lock_guard lock(mutex_);
    // The first address found sticks as the host name: if the service moves from address A to B,
    // ipv4Address() gives B while hostName() still gives A.
    if (!cachedHostName_) cachedHostName_ = ipv4Address_;
    // An absent key gives empty text, so each update replaces all six TXT values and keeps none
    // from an earlier record.
    const auto values = TWLMDNSService::dictionaryFromTXTRecordData(txt.value_or(QByteArray()));
    auto text = [&](const char* key) { return QString::fromUtf8(values.value(QLatin1String(key))); };
    manufacturer_ = QStringLiteral("Nikon Corporation");
    cameraId_ = text("guid");
    vid_ = text("vid");
    pid_ = text("pid");
    seq_ = text("seq");
    ver_ = text("ver");
    apps_ = text("apps");
}

std::shared_ptr<TWLPTPTransport> TWLNikonCameraMDNSDiscoveryService::createTransport() {
    return std::make_shared<TWLNikonPTPIPTransport>(std::weak_ptr<TWLPTPTransportDelegate>(),
                                                    platform::DispatchQueue::main());
}

std::shared_ptr<TWLCamera> TWLNikonCameraMDNSDiscoveryService::createCamera() {
    return TWLNikonCamera::create(TWLNikonPTPDevice::create(shared_from_this()));
}

void TWLNikonCameraMDNSDiscoveryService::noteNoLongerRequiresPairing() { hasPairedRecently_ = true; }

// A pairing noted on this object outranks the TXT record. Otherwise "PAIR" may stand anywhere in
// apps and in either case, so "x,pair" asks for pairing and an empty value does not.
bool TWLNikonCameraMDNSDiscoveryService::requiresPairing() const {
    if (hasPairedRecently_) return false;
    return apps().contains(QLatin1String("PAIR"), Qt::CaseInsensitive);
}

QString TWLNikonCameraMDNSDiscoveryService::apps() const {
    std::lock_guard lock(mutex_);
    return apps_;
}

QString TWLNikonCameraMDNSDiscoveryService::manufacturer() const {
    std::lock_guard lock(mutex_);
    return manufacturer_;
}

QString TWLNikonCameraMDNSDiscoveryService::cameraId() const {
    std::lock_guard lock(mutex_);
    return cameraId_;
}

std::optional<QString> TWLNikonCameraMDNSDiscoveryService::ipv4Address() const {
    std::lock_guard lock(mutex_);
    return ipv4Address_;
}

QString TWLNikonCameraMDNSDiscoveryService::hostName() const {
    std::lock_guard lock(mutex_);
    if (cachedHostName_) return *cachedHostName_;
    return ipv4Address_.value_or(QString());
}

int64_t TWLNikonCameraMDNSDiscoveryService::port() const {
    std::lock_guard lock(mutex_);
    return port_;
}

void TWLNikonCameraMDNSDiscoveryService::forceRemoval() {
    if (blockRemovals_) {
        TWL_LOG_INFO(QStringLiteral("Asked to force service removal, but it was blocked."));
        return;
    }
    // delegate() has released mutex_ by now and returned a strong reference, so the delegate lives
    // through the call and may use the getters.
    if (auto d = delegate()) d->serviceShouldBeForciblyRemoved(*this);
}

std::shared_ptr<TWLCameraDiscoveryServiceDelegate> TWLNikonCameraMDNSDiscoveryService::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void TWLNikonCameraMDNSDiscoveryService::setDelegate(const std::weak_ptr<TWLCameraDiscoveryServiceDelegate>& delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = delegate;
}

// Address and port play no part, so a service whose address changed still equals its earlier self.
bool TWLNikonCameraMDNSDiscoveryService::isEqual(const TWLCameraDiscoveryService& other) const {
    const auto* nikon = dynamic_cast<const TWLNikonCameraMDNSDiscoveryService*>(&other);
    if (!nikon) return false;
    return nikon->netService_ == netService_ ||
           (nikon->netService_->name == netService_->name && nikon->netService_->type == netService_->type &&
            nikon->netService_->domain == netService_->domain);
}

// Uses the fields isEqual compares, so equal services hash alike; hashing a field that isEqual
// ignores would break that.
size_t TWLNikonCameraMDNSDiscoveryService::hash() const {
    return qHash(netService_->name) ^ qHash(netService_->type) ^ qHash(netService_->domain);
}

// ---- Resolution

void TWLNikonCameraMDNSDiscoveryService::resolveService(Completion completion, const platform::DispatchQueuePtr& queue) {
    // A known host name needs no timer or resolver. The completion still goes through the queue,
    // and the captured self keeps this object alive until it has run.
    if (!netService_->hostName.isEmpty()) {
        serviceResolved_ = true;
        queue->async([completion, self = shared_from_this()] { completion(self, std::nullopt); });
        return;
    }
    startResolution(false, std::move(completion), queue);
}

void TWLNikonCameraMDNSDiscoveryService::resolveMetadata(Completion completion, const platform::DispatchQueuePtr& queue) {
    // Parses the record again, as it may have changed since the last read; a non-empty "guid" is
    // what counts as resolved metadata.
    updateDetailsFromTXTData(netService_->txtRecordData);
    if (!cameraId().isEmpty()) {
        metadataResolved_ = true;
        queue->async([completion, self = shared_from_this()] { completion(self, std::nullopt); });
        return;
    }
    startResolution(true, std::move(completion), queue);
}

void TWLNikonCameraMDNSDiscoveryService::startResolution(bool metadata, Completion completion,
                                                         platform::DispatchQueuePtr queue) {
    // Shared by the timer's and the resolver's callbacks, which can outlive this call. The first
    // to arrive swaps the callback out under the lock; the other finds it empty and returns.
    struct Pending {
        std::mutex mutex;
        std::optional<Completion> callback;
        platform::Clock::TimerId timeout = 0;
    };
    auto pending = std::make_shared<Pending>();
    pending->callback = std::move(completion);
    std::weak_ptr<TWLNikonCameraMDNSDiscoveryService> weak = weak_from_this();
    // Whichever comes first: the resolution's answer or the time-out.
    auto complete = [pending, queue, weak](std::optional<platform::Error> error) {
        std::optional<Completion> callback;
        {
            std::lock_guard lock(pending->mutex);
            callback.swap(pending->callback);
            if (callback && pending->timeout) platform::Clock::shared().cancel(pending->timeout);
        }
        if (!callback) return;
        // The weak pointer is locked only when the queue runs this, so the callback gets a null
        // service if the object has gone by then.
        queue->async([callback = std::move(*callback), weak, error] { callback(weak.lock(), error); });
    };
    {
        // Held while the timer is created, so complete cannot read timeout on another thread
        // before its id is stored.
        std::lock_guard lock(pending->mutex);
        pending->timeout = platform::Clock::shared().scheduleAfter(
            platform::seconds(resolutionTimeoutSeconds),
            [complete] { complete(TWLError::errorWithTWLErrorCode(TWLErrorCode::Timeout)); });
    }
    Resolver resolver;
    {
        // Copied under the lock but called outside it: a resolver that answers on the spot reaches
        // readNetService, which takes mutex_ itself.
        std::lock_guard lock(mutex_);
        resolver = resolver_;
    }
    // The resolver gets the timer's own limit, 10.0 * 1000 = 10000 ms, and its failure is reported
    // with the same Timeout error.
    resolver(netService_, int(resolutionTimeoutSeconds * 1000), [weak, metadata, complete](bool resolved) {
        auto self = weak.lock();
        if (!self || !resolved) return complete(TWLError::errorWithTWLErrorCode(TWLErrorCode::Timeout));
        // Fields and flag are set before complete, so the callback sees them. An answer that comes
        // after the timer fired still updates them, but complete then does nothing.
        self->readNetService();
        (metadata ? self->metadataResolved_ : self->serviceResolved_) = true;
        complete(std::nullopt);
    });
}

}  // namespace TarnwellCore
