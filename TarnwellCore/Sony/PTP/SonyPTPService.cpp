/*
 * Turns a camera found by SSDP into a discovery service whose identity comes from two chained HTTP
 * fetches. The device description yields the maker, the UDN, an optional live-view address and the
 * address of the DigitalImaging description, which in turn yields model, firmware and the SSH
 * setting. Nothing is stored until both have parsed; then one locked step publishes the results
 * that the accessors read. Camera creation picks its mode from the live-view address, so metadata
 * has to be resolved before it.
 */
#include "TarnwellCore/Sony/PTP/SonyPTPService.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Discovery/TWLDiscoveryServiceFactories.h"
#include "TarnwellCore/Discovery/TWLSSDPService.h"
#include "TarnwellCore/AdaptablePTP/AdaptablePTPCamera.h"
#include "TarnwellCore/Sony/PTP/SonyPTPAdapter.h"
#include "TarnwellCore/Sony/PTP/SonyPTPDevice.h"
#include "TarnwellCore/Sony/PTP/SonyPTPIPTransport.h"
#include "TarnwellCore/Sony/SonyUtilities.h"
#include "TarnwellCore/Sony/TWLSonyHTTPRequestHandler.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

namespace TarnwellCore {

namespace {

constexpr double kDescriptionTimeout = 10.0;
// One MiB; the limit also keeps the length within the int that xmlReadMemory takes.
constexpr qsizetype kMaximumDocumentLength = 1 << 20;

platform::Error genericFailure() { return TWLError::errorWithTWLErrorCode(TWLErrorCode::GenericProtocolFailure); }

// The first direct child element with the local name, in any namespace.
xmlNodePtr child(xmlNodePtr parent, const char* localName) {
    // A null parent gives null, so lookups can be chained through absent elements and checked once
    // at the end.
    if (!parent) return nullptr;
    for (xmlNodePtr c = parent->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && qstrcmp(reinterpret_cast<const char*>(c->name), localName) == 0) return c;
    return nullptr;
}

// None means the element is absent. An element that is there but empty gives an empty string,
// which passes the required-element checks in the parsers below.
std::optional<QString> text(xmlNodePtr node) {
    if (!node) return std::nullopt;
    xmlChar* content = xmlNodeGetContent(node);
    if (!content) return QString();
    const QString s = QString::fromUtf8(reinterpret_cast<const char*>(content)).trimmed();
    xmlFree(content);
    return s;
}

// A document read without network or entity loading; none with the
// parser's error when the bytes are not XML.
struct Document {
    // Owned here. Nodes found in the tree point into it, so the Document has to outlive them;
    // text() copies its result out.
    xmlDocPtr doc = nullptr;
    ~Document() {
        if (doc) xmlFreeDoc(doc);
    }
};

// An oversized document never reaches the parser and ends in the same error as bytes that are not
// XML.
bool readDocument(const QByteArray& xml, Document& out, std::optional<platform::Error>* xmlError) {
    if (xml.size() <= kMaximumDocumentLength)
        out.doc = xmlReadMemory(xml.constData(), int(xml.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (out.doc) return true;
    if (xmlError)
        *xmlError = platform::Error(QStringLiteral("TWLXMLParserErrorDomain"), 1,
                                    QStringLiteral("The description is not XML"));
    return false;
}

// Registration happens as a side effect of initialising this constant; the comma expression then
// yields true, and nothing reads it.
[[maybe_unused]] const bool registered = (SonyPTPService::registerDiscoveryFactory(), true);

}  // namespace

// Leaves xmlError untouched when the XML is well formed but lacks a required element, which is how
// resolveMetadata tells the two failures apart.
std::optional<SonyPTPService::DeviceDescription> SonyPTPService::parseDeviceDescription(
    const QByteArray& xml, const QUrl& descriptionUrl, std::optional<platform::Error>* xmlError) {
    Document d;
    if (!readDocument(xml, d, xmlError)) return std::nullopt;
    xmlNodePtr device = child(xmlDocGetRootElement(d.doc), "device");
    const auto manufacturer = text(child(device, "manufacturer"));
    const auto udn = text(child(device, "UDN"));
    xmlNodePtr list = child(device, "serviceList");
    if (!device || !manufacturer || !udn || !list) return std::nullopt;
    DeviceDescription out{*manufacturer, *udn, std::nullopt, {}};
    if (auto live = text(child(child(child(device, "X_ScalarWebAPI_DeviceInfo"), "X_ScalarWebAPI_ImagingDevice"),
                               "X_ScalarWebAPI_LiveView_URL"))) {
        // The live-view address is optional: a malformed or empty one is dropped without failing
        // the parse, and the camera is then treated as having none.
        const QUrl url(*live, QUrl::StrictMode);
        if (url.isValid() && !url.isEmpty()) out.liveViewUrl = url;
    }
    // The loop does not stop at a match, so with several DigitalImaging services the last usable
    // one wins.
    std::optional<QUrl> imaging;
    for (xmlNodePtr s = list->children; s; s = s->next) {
        if (s->type != XML_ELEMENT_NODE || qstrcmp(reinterpret_cast<const char*>(s->name), "service") != 0) continue;
        const auto scpd = text(child(s, "SCPDURL"));
        const QUrl scpdUrl(scpd.value_or(QString()), QUrl::StrictMode);
        // An empty SCPDURL is skipped as well, because QUrl counts an empty URL as invalid.
        if (!scpd || !scpdUrl.isValid()) continue;
        const auto id = text(child(s, "serviceId"));
        if (id != QLatin1String("urn:schemas-sony-com:serviceId:DigitalImaging")) continue;
        // Just the path comes from SCPDURL; scheme, host and port stay those the description was
        // fetched from. A description on port 8080 with SCPDURL /a/di.xml leads to /a/di.xml on
        // port 8080, even if SCPDURL names another host.
        QUrl url = descriptionUrl;
        url.setPath(scpdUrl.path());
        imaging = url;
    }
    if (!imaging) return std::nullopt;
    out.digitalImagingUrl = *imaging;
    return out;
}

std::optional<SonyPTPService::DigitalImagingData> SonyPTPService::parseDigitalImagingDescription(
    const QByteArray& xml, std::optional<platform::Error>* xmlError) {
    Document d;
    if (!readDocument(xml, d, xmlError)) return std::nullopt;
    xmlNodePtr info = child(xmlDocGetRootElement(d.doc), "X_DigitalImagingDeviceInfo");
    xmlNodePtr device = child(info, "X_DeviceInfo");
    const auto model = text(child(device, "X_ModelName"));
    const auto firmware = text(child(device, "X_FirmwareVersion"));
    if (!model || !firmware) return std::nullopt;
    // Optional, unlike model and firmware: a missing element, or text other than "enable" in any
    // letter case, means SSH is not required.
    const auto ssh = text(child(child(info, "X_ConnectionInfo"), "X_SSH_Support"));
    return DigitalImagingData{*model, *firmware, ssh && ssh->compare(QLatin1String("enable"), Qt::CaseInsensitive) == 0};
}

void SonyPTPService::registerDiscoveryFactory() {
    TWLDiscoveryServiceFactories::registerSSDPFactory(
        QStringLiteral("SonyPTPService"),
        [](const std::shared_ptr<TWLSSDPService>& service, const QString& clientName) -> TWLCameraDiscoveryServicePtr {
            return create(service, clientName);
        });
}

std::shared_ptr<SonyPTPService> SonyPTPService::create(const std::shared_ptr<TWLSSDPService>& service,
                                                       const QString& clientName) {
    auto fields = SonyPTPSSDPFilter::serviceFields(service, clientName);
    if (!fields) return nullptr;
    // The constructor is private, so make_shared cannot reach it. The object must be held by a
    // shared_ptr because the resolve methods and createCamera call shared_from_this.
    return std::shared_ptr<SonyPTPService>(new SonyPTPService(std::move(*fields)));
}

SonyPTPService::SonyPTPService(SonyPTPServiceFields fields)
    : fields_(std::move(fields)), http_(std::make_unique<TWLSonyHTTPRequestHandler>()), port_(sonyPTPIPPort) {}

// Defined here, where TWLSonyHTTPRequestHandler is complete; the header only forward-declares it,
// and unique_ptr needs the full type to delete it.
SonyPTPService::~SonyPTPService() = default;

// The address is already known from SSDP, so there is nothing to look up: success is queued, on
// the main queue when none is given.
void SonyPTPService::resolveService(Completion completion, const platform::DispatchQueuePtr& queue) {
    if (!completion) return;
    auto self = shared_from_this();
    (queue ? queue : platform::DispatchQueue::main())->async([self, completion] { completion(self, std::nullopt); });
}

// Fetches and parses the two descriptions in turn, the second at the address found in the first.
// Any failure ends the chain with one report and leaves the service unresolved, so a later call
// starts again from the first fetch.
void SonyPTPService::resolveMetadata(Completion completion, const platform::DispatchQueuePtr& givenQueue) {
    const auto queue = givenQueue ? givenQueue : platform::DispatchQueue::main();
    auto self = shared_from_this();
    // Holds a strong reference to the service until the completion has run. Without a completion
    // the fetches still take place and their result is still stored.
    const auto report = [self, completion, queue](std::optional<platform::Error> error) {
        if (completion) queue->async([self, completion, error] { completion(self, error); });
    };
    if (metadataHasBeenResolved()) return report(std::nullopt);
    const QUrl descriptionUrl = fields_.metadataResolveUrl;
    http_->fetch(descriptionUrl, kDescriptionTimeout, [self, report, descriptionUrl](const auto& error, int, const QByteArray& body) {
        if (error) return report(*error);
        std::optional<platform::Error> xmlError;
        const auto device = parseDeviceDescription(body, descriptionUrl, &xmlError);
        // The parser's error if the bytes were not XML, otherwise the generic protocol failure for
        // a missing element.
        if (!device) return report(xmlError.value_or(genericFailure()));
        self->http_->fetch(device->digitalImagingUrl, kDescriptionTimeout,
                           [self, report, device](const auto& error, int, const QByteArray& body) {
                               if (error) return report(*error);
                               std::optional<platform::Error> xmlError;
                               const auto imaging = parseDigitalImagingDescription(body, &xmlError);
                               if (!imaging) return report(xmlError.value_or(genericFailure()));
                               // Must come before the report, so that the completion finds the
                               // flag set and the fields filled.
                               self->apply(*device, *imaging);
                               report(std::nullopt);
                           });
    });
}

// Writes all fields and the flag under one lock, so a reader that has seen
// metadataHasBeenResolved() return true finds the fields in place.
void SonyPTPService::apply(const DeviceDescription& device, const DigitalImagingData& imaging) {
    std::lock_guard guard(lock_);
    liveViewUrl_ = device.liveViewUrl;
    manufacturer_ = device.manufacturer;
    model_ = SonyUtilities::tidySonyModelName(imaging.modelName);
    rawModel_ = imaging.modelName;
    // Works on a copy, as the description is const; "uuid:1234" becomes "1234".
    cameraId_ = QString(device.udn).remove(QLatin1String("uuid:"));
    version_ = imaging.firmwareVersion;
    sshRequired_ = imaging.sshRequired;
    metadataHasBeenResolved_ = true;
}

void SonyPTPService::forceRemoval() {
    // delegate() has released lock_ by the time the callback runs, so the delegate may call this
    // service's accessors; the mutex is not recursive.
    if (auto d = delegate()) d->serviceShouldBeForciblyRemoved(*this);
}

bool SonyPTPService::metadataHasBeenResolved() const {
    std::lock_guard guard(lock_);
    return metadataHasBeenResolved_;
}

std::shared_ptr<TWLCameraDiscoveryServiceDelegate> SonyPTPService::delegate() const {
    std::lock_guard guard(lock_);
    return delegate_.lock();
}

void SonyPTPService::setDelegate(const std::weak_ptr<TWLCameraDiscoveryServiceDelegate>& delegate) {
    std::lock_guard guard(lock_);
    delegate_ = delegate;
}

QString SonyPTPService::model() const {
    std::lock_guard guard(lock_);
    return model_.value_or(QString());
}

QString SonyPTPService::manufacturer() const {
    std::lock_guard guard(lock_);
    return manufacturer_.value_or(QString());
}

QString SonyPTPService::cameraId() const {
    std::lock_guard guard(lock_);
    return cameraId_.value_or(QString());
}

QString SonyPTPService::serialNumber() const { return cameraId(); }

QString SonyPTPService::version() const {
    std::lock_guard guard(lock_);
    return version_.value_or(QString());
}

// Keeps the optional, so callers can tell an unresolved service from an empty name, which model()
// does not allow.
std::optional<QString> SonyPTPService::rawModel() const {
    std::lock_guard guard(lock_);
    return rawModel_;
}

// None both before resolution and when the camera gave no usable address.
std::optional<QUrl> SonyPTPService::liveViewUrl() const {
    std::lock_guard guard(lock_);
    return liveViewUrl_;
}

// Also false before resolution, so the answer counts only once metadata is there.
bool SonyPTPService::sshRequired() const {
    std::lock_guard guard(lock_);
    return sshRequired_;
}

int64_t SonyPTPService::port() const {
    std::lock_guard guard(lock_);
    return port_;
}

void SonyPTPService::setPort(int64_t port) {
    std::lock_guard guard(lock_);
    port_ = port;
}

quint16 SonyPTPService::sshPort() const {
    std::lock_guard guard(lock_);
    return sshPort_;
}

void SonyPTPService::setSSHPort(quint16 port) {
    std::lock_guard guard(lock_);
    sshPort_ = port;
}

QString SonyPTPService::sshForwardingHost() const {
    std::lock_guard guard(lock_);
    return sshForwardingHost_;
}

void SonyPTPService::setSSHForwardingHost(const QString& host) {
    std::lock_guard guard(lock_);
    sshForwardingHost_ = host;
}

// Compares the SSDP fields alone; resolved metadata and changed ports have no effect. Those fields
// are const, so no lock is taken.
bool SonyPTPService::isEqual(const TWLCameraDiscoveryService& other) const {
    const auto* o = dynamic_cast<const SonyPTPService*>(&other);
    return o && SonyPTPSSDPFilter::sameSource(fields_, o->fields_);
}

// Has to agree with isEqual: services that sameSource treats as equal must share a USN.
size_t SonyPTPService::hash() const {
    return qHash(fields_.sourceSSDPService ? fields_.sourceSSDPService->USN() : QString());
}

std::shared_ptr<TWLCamera> SonyPTPService::createCamera() {
    auto transport = std::make_shared<SonyPTPIPTransport>(std::weak_ptr<TWLPTPTransportDelegate>(),
                                                          platform::DispatchQueue::main());
    auto device = SonyPTPDevice::create(shared_from_this(), transport);
    // An unresolved service has no live-view address either and so gets pcRemote.
    const auto mode = liveViewUrl() ? SonyPTPAdapter::Mode::smartphoneControl : SonyPTPAdapter::Mode::pcRemote;
    auto adapter = std::make_shared<SonyPTPAdapter>(mode, TWLCameraTransport::Network, SonyConnectionVersion::unknown);
    // Weak, so that the adapter's callback does not keep the device alive; once the device is gone
    // the callback yields no version.
    std::weak_ptr<SonyPTPDevice> weakDevice = device;
    adapter->setDeviceVersionSource([weakDevice]() -> std::optional<SonyConnectionVersion> {
        auto d = weakDevice.lock();
        return d ? d->protocolVersion() : std::nullopt;
    });
    return AdaptablePTPCamera::create(device, adapter, SonyPTPAdapter::sonyCameraFamily);
}

// Takes no lock itself, since the accessors it calls each lock the mutex and holding it here would
// deadlock.
QString SonyPTPService::description() const {
    auto known = [](const QString& s) { return s.isEmpty() ? QStringLiteral("[unknown]") : s; };
    const QString at = QStringLiteral(" at ") + known(hostName()) + QLatin1Char(':') + QString::number(port());
    if (!metadataHasBeenResolved()) return QStringLiteral("TWLSonyPTPService: [unresolved]") + at;
    return QStringLiteral("TWLSonyPTPService: ") + known(manufacturer()) + QLatin1Char(' ') + known(model()) + at;
}

}  // namespace TarnwellCore
