/*
 * Turns a camera announced over SSDP into a service that can create its transport and camera, by
 * fetching its description over HTTP and copying the identity fields out of the XML.
 * resolveMetadata drives this: it queues the caller, starts a fetch unless one is running, then
 * parses and applies the body and answers the callers on their own queues. The finished signal,
 * the size cap and the timer all lead to one finish step. The fetch state has no lock and belongs
 * to the main thread.
 */
#include "TarnwellCore/Canon/RVEOSCameraSSDPDiscoveryService.h"

#include "TarnwellCore/Canon/PTPIP/TWLCanonPTPIPTransport.h"
#include "TarnwellCore/Canon/RVEOSCamera.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Discovery/TWLSSDPService.h"
#include "platform/foundation/AssertOn.h"
#include "platform/foundation/ProcessEnd.h"
#include "TarnwellCore/UtilityHelpers/MainQueueTimer.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QNetworkRequest>
#include <libxml/parser.h>
#include <libxml/tree.h>

namespace TarnwellCore {

namespace {

// One client for the process (on main), ended with it.
QNetworkAccessManager& session() {
    // The QPointer goes null if the application object, which is the parent, deletes the manager
    // first. The delete at process end then does nothing instead of freeing it twice.
    static QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        manager = new QNetworkAccessManager(QCoreApplication::instance());
        platform::atProcessEnd([] { delete manager.data(); });
    }
    return *manager;
}

// Looks at direct children only and answers null for a null parent, so lookups can be nested
// without a test at each level: a missing serviceList makes the service null too.
xmlNodePtr firstChild(xmlNodePtr parent, const char* name) {
    if (!parent) return nullptr;
    for (xmlNodePtr child = parent->children; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE && xmlStrcmp(child->name, reinterpret_cast<const xmlChar*>(name)) == 0)
            return child;
    return nullptr;
}

std::optional<QString> textOf(xmlNodePtr node) {
    if (!node) return std::nullopt;
    xmlChar* text = xmlNodeGetContent(node);
    if (!text) return std::nullopt;
    const QString value = QString::fromUtf8(reinterpret_cast<const char*>(text));
    xmlFree(text);
    return value;
}

}  // namespace

// Splitting keeps empty pieces, so "a:" counts as two and gives an empty id.
QString RVEOSCameraSSDPDiscoveryService::cameraIdFromTargetId(const QString& text) {
    const QStringList pieces = text.split(QLatin1Char(':'));
    if (pieces.size() == 2) return pieces[1];
    if (pieces.size() == 1) return pieces[0];
    return text;
}

std::optional<RVEOSCameraSSDPDiscoveryService::Description> RVEOSCameraSSDPDiscoveryService::parseDeviceDescription(
    const QByteArray& body) {
    // The cap is checked first, which also keeps the size within int for the cast below.
    if (body.isEmpty() || body.size() > maximumDescriptionLength) return std::nullopt;
    // No network access, no entity substitution, no external DTD.
    xmlDocPtr doc = xmlReadMemory(body.constData(), int(body.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return std::nullopt;
    Description d;
    xmlNodePtr device = firstChild(xmlDocGetRootElement(doc), "device");
    xmlNodePtr service = firstChild(firstChild(device, "serviceList"), "service");
    // The prefix is cut out, so "Camera 1.0/X" becomes "X".
    if (auto model = textOf(firstChild(device, "modelName"))) d.model = QString(*model).remove(QStringLiteral("Camera 1.0/"));
    d.friendlyName = textOf(firstChild(device, "friendlyName"));
    d.manufacturer = textOf(firstChild(device, "manufacturer"));
    d.serialNumber = textOf(firstChild(device, "serialNumber"));
    std::optional<QString> id = textOf(firstChild(service, "X_targetId"));
    // A missing X_targetId in the first service is what marks a legacy PowerShot, whether or not a
    // UDN is found to take its place.
    if (!id) {
        id = textOf(firstChild(device, "UDN"));
        d.isLegacyPowerShot = true;
    }
    if (id) d.cameraId = cameraIdFromTargetId(*id);
    xmlFreeDoc(doc);
    return d;
}

std::shared_ptr<RVEOSCameraSSDPDiscoveryService> RVEOSCameraSSDPDiscoveryService::create(
    std::shared_ptr<TWLSSDPService> service, QString clientName) {
    if (!service) return nullptr;
    // The constructor is private, so make_shared cannot reach it. The object has to be held by a
    // shared_ptr because other methods call shared_from_this.
    return std::shared_ptr<RVEOSCameraSSDPDiscoveryService>(
        new RVEOSCameraSSDPDiscoveryService(std::move(service), std::move(clientName)));
}

RVEOSCameraSSDPDiscoveryService::RVEOSCameraSSDPDiscoveryService(std::shared_ptr<TWLSSDPService> service,
                                                                 QString clientName)
    : ssdp_(std::move(service)), clientName_(std::move(clientName)) {}

RVEOSCameraSSDPDiscoveryService::~RVEOSCameraSSDPDiscoveryService() {
    cancelTimer(ssdpRequestTimer_);
    if (QNetworkReply* reply = ssdpRequest_.data()) {
        // Disconnecting comes first because abort emits finished, which would call the slot during
        // destruction.
        reply->disconnect();
        reply->abort();
        reply->deleteLater();
    }
}

std::optional<QString> RVEOSCameraSSDPDiscoveryService::ipv4Address() const { return ssdp_->serviceHost(); }
QString RVEOSCameraSSDPDiscoveryService::hostName() const { return ssdp_->serviceHost(); }

// An empty id matches nothing, not even itself, so services do not compare equal before apply
// fills it in. The hash uses the same id and changes with it.
bool RVEOSCameraSSDPDiscoveryService::isEqual(const TWLCameraDiscoveryService& other) const {
    auto o = dynamic_cast<const RVEOSCameraSSDPDiscoveryService*>(&other);
    return o && !cameraId_.isEmpty() && o->cameraId_ == cameraId_;
}

QString RVEOSCameraSSDPDiscoveryService::description() const {
    if (!metadataHasBeenResolved_) return QStringLiteral("RVEOSCameraSSDPDiscoveryService (Not yet resolved)");
    return QStringLiteral("%1 at %2").arg(model_, hostName());
}

void RVEOSCameraSSDPDiscoveryService::forceRemoval() {
    if (auto d = delegate()) d->serviceShouldBeForciblyRemoved(*this);
}

std::shared_ptr<TWLPTPTransport> RVEOSCameraSSDPDiscoveryService::createTransport() {
    return std::make_shared<TWLCanonPTPIPTransport>(std::weak_ptr<TWLPTPTransportDelegate>(),
                                                    platform::DispatchQueue::main());
}

std::shared_ptr<TWLCamera> RVEOSCameraSSDPDiscoveryService::createCamera() {
    return RVEOSCamera::create(shared_from_this());
}

void RVEOSCameraSSDPDiscoveryService::resolveService(Completion completion, const platform::DispatchQueuePtr& queue) {
    auto self = shared_from_this();
    if (completion) queue->async([self, completion] { completion(self, std::nullopt); });
}

void RVEOSCameraSSDPDiscoveryService::apply(const Description& d) {
    model_ = d.model.value_or(QString());
    manufacturer_ = d.manufacturer.value_or(QString());
    cameraId_ = d.cameraId.value_or(QString());
    serialNumber_ = d.serialNumber.value_or(QString());
    isLegacyPowerShot_ = d.isLegacyPowerShot;
    friendlyName_ = d.friendlyName.value_or(QString());
}

void RVEOSCameraSSDPDiscoveryService::resolveMetadata(Completion completion, const platform::DispatchQueuePtr& queue) {
    platform::assertOnMain();
    auto self = shared_from_this();
    if (metadataHasBeenResolved_) {
        if (completion) queue->async([self, completion] { completion(self, std::nullopt); });
        return;
    }
    waiting_.append({completion, queue});
    if (ssdpRequest_) return;  // one fetch answers every waiting caller
    // The strong self is copied into the reply's slots and the timer, so the service stays alive
    // until the fetch ends and its callers are answered.
    auto finishAll = [self](const std::optional<platform::Error>& error) {
        self->metadataHasBeenResolved_ = true;
        const auto waiting = std::exchange(self->waiting_, {});
        for (const auto& [c, q] : waiting)
            if (c) q->async([self, c, error] { c(self, error); });
    };
    const auto url = ssdp_->serviceDescriptionURL();
    // The address comes from an announcement, and Qt's manager would also open other schemes such
    // as file, so only web addresses go on.
    if (!url || (url->scheme() != QLatin1String("http") && url->scheme() != QLatin1String("https")))
        return finishAll(TWLError::errorWithTWLErrorCode(TWLErrorCode::GenericProtocolFailure,
                                                         QStringLiteral("No description address")));
    QNetworkRequest request(*url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    QNetworkReply* reply = session().get(request);
    ssdpRequest_ = reply;
    std::weak_ptr<RVEOSCameraSSDPDiscoveryService> weak = self;
    auto finish = [weak, reply, finishAll](std::optional<platform::Error> failure) {
        auto s = weak.lock();
        // The first end to arrive clears ssdpRequest_. A later one finds it no longer equal to
        // reply and returns, so callers are not answered twice.
        if (!s || s->ssdpRequest_ != reply) return;
        s->ssdpRequest_.clear();
        cancelTimer(s->ssdpRequestTimer_);
        QByteArray body;
        if (!failure) {
            // A body of exactly 1048576 bytes passes, and one byte more is refused.
            if (reply->error() != QNetworkReply::NoError)
                failure = TWLError::errorWithTWLErrorCode(TWLErrorCode::GenericProtocolFailure, reply->errorString());
            else if (reply->bytesAvailable() > maximumDescriptionLength)
                failure = TWLError::errorWithTWLErrorCode(TWLErrorCode::GenericProtocolFailure,
                                                          QStringLiteral("Description too long"));
            else
                body = reply->read(maximumDescriptionLength);
        }
        // The body is read before this point because abort closes the reply. Disconnecting first
        // keeps abort from calling finish again through finished, and deleteLater is needed
        // because this may run inside one of the reply's own signals.
        reply->disconnect();
        reply->abort();
        reply->deleteLater();
        if (failure) return finishAll(failure);
        const auto description = parseDeviceDescription(body);
        if (!description)
            return finishAll(TWLError::errorWithTWLErrorCode(TWLErrorCode::GenericProtocolFailure,
                                                             QStringLiteral("Description is not XML")));
        s->apply(*description);
        finishAll(std::nullopt);
    };
    // A body past the cap ends the fetch at once.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, finish](qint64 received, qint64) {
        if (received > maximumDescriptionLength)
            finish(TWLError::errorWithTWLErrorCode(TWLErrorCode::GenericProtocolFailure, QStringLiteral("Description too long")));
        (void)reply;
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [finish] { finish(std::nullopt); });
    // The reply can be deleted with the manager that owns it while the timer still runs, so the
    // timer tests the pointer first. A reply that has finished is left to the finished slot.
    QPointer<QNetworkReply> guard(reply);
    ssdpRequestTimer_ = afterOnMain(descriptionTimeoutSeconds, [guard, finish] {
        if (guard && !guard->isFinished())
            finish(TWLError::errorWithTWLErrorCode(TWLErrorCode::Timeout, QStringLiteral("Description request timed out")));
    });
}

}  // namespace TarnwellCore
