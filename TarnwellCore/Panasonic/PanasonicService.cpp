/*
 * Turns an SSDP announcement into a camera service and learns who the camera is by fetching its
 * device description over HTTP. A factory registered at start-up builds the service, which at
 * first knows host and port but not maker, model or service URLs. Resolving the metadata crosses
 * three queues: the answer is checked and read on the global queue, stored on the main queue, and
 * reported on the caller's queue. The getters take no lock, so writes to the fields belong on the
 * main queue.
 */
#include "TarnwellCore/Panasonic/PanasonicService.h"
#include "TarnwellCore/Panasonic/PanasonicCamera.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Discovery/TWLDiscoveryServiceFactories.h"
#include "TarnwellCore/Discovery/TWLSSDPService.h"
#include "TarnwellCore/TransportHelpers/TWLPerHostHTTPSession.h"
#include "TarnwellCore/UtilityHelpers/TWLXMLDocument.h"

#include <QNetworkRequest>

namespace TarnwellCore {

namespace {

// The constant exists for its initialiser, which runs the registration during static
// initialisation, with no call from elsewhere.
const bool registered = [] {
    TWLDiscoveryServiceFactories::registerSSDPFactory(
        QStringLiteral("PanasonicService"),
        [](const std::shared_ptr<TWLSSDPService>& service, const QString& clientName) -> TWLCameraDiscoveryServicePtr {
            return PanasonicService::create(service, clientName);
        });
    return true;
}();

// The description is a few kilobytes.
constexpr qint64 maximumDescriptionLength = 1 << 20;

platform::Error protocolFailure(const QString& why) {
    return TWLError::errorWithTWLErrorCode(TWLErrorCode::GenericProtocolFailure, why);
}

}  // namespace

std::shared_ptr<PanasonicService> PanasonicService::create(std::shared_ptr<TWLSSDPService> ssdpService, QString clientName) {
    if (!ssdpService) return nullptr;
    const auto url = ssdpService->serviceDescriptionURL();
    // QUrl gives port -1 when the URL names none, even where the scheme has a default, so such a
    // URL is refused here.
    if (!url || url->host().isEmpty() || url->port() < 0) return nullptr;
    return std::shared_ptr<PanasonicService>(new PanasonicService(std::move(ssdpService), std::move(clientName), *url));
}

// Members initialise in declaration order: metadataResolveUrl_ is declared after the three members
// that read url, so url is moved from last. Keep that order in the class.
PanasonicService::PanasonicService(std::shared_ptr<TWLSSDPService> ssdpService, QString clientName, QUrl url)
    : ipv4Address_(url.host()),
      hostName_(url.host()),
      port_(url.port()),
      clientName_(std::move(clientName)),
      metadataResolveUrl_(std::move(url)),
      sourceSSDPService_(std::move(ssdpService)) {}

PanasonicService::~PanasonicService() = default;

bool PanasonicService::isEqual(const TWLCameraDiscoveryService& other) const {
    const auto* o = dynamic_cast<const PanasonicService*>(&other);
    if (!o) return false;
    // The USN alone decides identity, so a changed host name or client name leaves two services
    // equal; hash() must use the same key.
    return sourceSSDPService_->USN() == o->sourceSSDPService_->USN();
}

size_t PanasonicService::hash() const { return qHash(sourceSSDPService_->USN()); }

QString PanasonicService::description() const {
    const QString unknown = QStringLiteral("[unknown]");
    const QString base = QStringLiteral("<PanasonicService: 0x%1>: ").arg(quintptr(this), 0, 16);
    const QString where = QStringLiteral(" at %1:%2").arg(hostName_.value_or(unknown)).arg(port_);
    if (metadataHasBeenResolved_) return base + manufacturer_.value_or(unknown) + QLatin1Char(' ') + model_.value_or(unknown) + where;
    return base + QStringLiteral("[unresolved]") + where;
}

void PanasonicService::forceRemoval() {
    if (auto d = delegate()) d->serviceShouldBeForciblyRemoved(*this);
}

std::shared_ptr<TWLCamera> PanasonicService::createCamera() {
    // shared_from_this() needs an owning shared_ptr, which create() provides.
    return PanasonicCamera::create(shared_from_this());
}

void PanasonicService::resolveService(Completion completion, const platform::DispatchQueuePtr& queue) {
    // There is nothing to look up, as the flag starts out true. The strong capture keeps the
    // service alive until the callback has run.
    auto self = shared_from_this();
    (queue ? queue : platform::DispatchQueue::main())->async([self, completion] {
        if (completion) completion(self, std::nullopt);
    });
}

void PanasonicService::store(const Description& d) {
    contentServiceDescriptionUrl_ = d.contentServiceDescriptionUrl;
    contentControlUrl_ = d.contentControlUrl;
    contentEventSubUrl_ = d.contentEventSubUrl;
    connectionServiceDescriptionUrl_ = d.connectionServiceDescriptionUrl;
    connectionControlUrl_ = d.connectionControlUrl;
    connectionEventSubUrl_ = d.connectionEventSubUrl;
    manufacturer_ = d.manufacturer;
    model_ = d.model;
    cameraId_ = d.cameraId;
    // Camera id and serial number come from the same element of the description.
    serialNumber_ = d.cameraId;
    version_ = d.version;
    // From here on resolveMetadata() answers without another request.
    metadataHasBeenResolved_ = true;
}

void PanasonicService::resolveMetadata(Completion completion, const platform::DispatchQueuePtr& queue) {
    const auto target = queue ? queue : platform::DispatchQueue::main();
    std::weak_ptr<PanasonicService> weak = shared_from_this();
    // Holds the service weakly: the session must never be released on its own thread.
    auto finish = [weak, completion, target](std::optional<platform::Error> error) {
        target->async([weak, completion, error] {
            auto self = weak.lock();
            if (!completion) return;
            // An error from the fetch takes precedence over the news that the service has gone.
            if (!self) return completion(nullptr, error ? error : protocolFailure(QStringLiteral("Service is gone")));
            completion(self, error);
        });
    };
    if (metadataHasBeenResolved_) return finish(std::nullopt);
    if (!session_) session_ = std::make_shared<TWLPerHostHTTPSession>();
    // Copied, so that the callback can check the URLs against the described host without locking
    // the service, and whatever setHostName() has changed meanwhile.
    const QString host = metadataResolveUrl_.host();
    session_->get(
        QNetworkRequest(metadataResolveUrl_),
        [weak, host, finish](const TWLPerHostHTTPSession::Response& response) {
            if (response.error) return finish(response.error);
            if (response.body.size() > maximumDescriptionLength) return finish(protocolFailure(QStringLiteral("Description too long")));
            // This parse only tells "not XML" from "incomplete"; its result is dropped and
            // readDeviceDescription() gets the raw bytes.
            if (!TWLXMLDocument::parse(response.body)) return finish(protocolFailure(QStringLiteral("Description is not XML")));
            const auto description = readDeviceDescription(response.body, host);
            if (!description) return finish(protocolFailure(QStringLiteral("Description is incomplete")));
            // Storing comes before finish(), so a successful completion finds the fields filled.
            // If the service died meanwhile, nothing is stored and finish() reports it gone.
            platform::DispatchQueue::main()->async([weak, description, finish] {
                if (auto s = weak.lock()) s->store(*description);
                finish(std::nullopt);
            });
        },
        platform::DispatchQueue::global());
}

}  // namespace TarnwellCore
