/*
 * Wraps one platform camera device as a discovered service and picks the camera class that will
 * drive it. resolveMetadata sends GetDeviceInfo, races the answer against a timer and stores the
 * type and identity fields; createCamera later reads that type. Objects come from create, which
 * registers them with ICCameraDeviceExtension, and that registration brings in the device
 * callbacks. For a camera that works over a PTP transport the registration is given up, while the
 * generic camera relies on it and on the session methods here. Resolution state is handled on the
 * main queue.
 */
#include "TarnwellCore/GenericWired/WiredCameraDevice.h"

#include "TarnwellCore/AdaptablePTP/AdaptablePTPCamera.h"
#include "TarnwellCore/Canon/RVEOSCamera.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/GenericWired/GenericWiredCamera.h"
#include "TarnwellCore/Nikon/TWLNikonCamera.h"
#include "TarnwellCore/Nikon/TWLNikonPTPDevice.h"
#include "TarnwellCore/Sony/PTP/SonyPTPAdapter.h"
#include "TarnwellCore/Sony/PTP/SonyPTPDevice.h"
#include "TarnwellCore/Sony/SonyUtilities.h"
#include "TarnwellCore/TransportHelpers/ICCPTPTransport.h"
#include "TarnwellCore/TransportHelpers/USBPTPContainer.h"

#include <QRegularExpression>

namespace TarnwellCore {

// State of one resolveMetadata call, shared by the answer and the timer. Whichever comes first
// sets called, and the other then leaves the completion alone.
struct WiredCameraDevice::Resolution {
    Completion completion;
    platform::DispatchQueuePtr queue;
    bool called = false;
};

std::shared_ptr<WiredCameraDevice> WiredCameraDevice::create(ICCameraDevicePtr camera, const QString& clientName) {
    std::shared_ptr<WiredCameraDevice> device(new WiredCameraDevice(std::move(camera), clientName));
    // Done here and not in the constructor, because registering needs a shared_ptr to the finished
    // object. The registration is weak, so it does not keep the object alive.
    ICCameraDeviceExtension::addDelegate(device->cameraTransport_, device);
    return device;
}

WiredCameraDevice::WiredCameraDevice(ICCameraDevicePtr camera, QString clientName)
    : cameraTransport_(std::move(camera)), clientName_(std::move(clientName)) {
    // A provisional name, so that the service has a model to show before GetDeviceInfo is
    // answered. The camera pointer must not be null.
    if (!cameraTransport_->name().isEmpty()) model_ = tidyModelName(cameraTransport_->name());
}

WiredCameraDevice::~WiredCameraDevice() {
    if (resolveTimeout_) platform::Clock::shared().cancel(resolveTimeout_);
    // weak_from_this can no longer be locked at this point, so removal goes by address. The
    // pointer converts to the same delegate base that was registered in create.
    ICCameraDeviceExtension::removeDelegate(cameraTransport_, this);
}

// Shortens "Mark" only when it comes after a hyphen. "AB-7 Mark II" becomes "AB-7MarkII" and then
// "AB-7 II"; "AB-7MarkII" ends up the same. "AB 7 Mark II" has no hyphen and passes this step
// unchanged.
QString WiredCameraDevice::tidyModelName(const QString& name) {
    QString tidied = name;
    const qsizetype hyphen = name.indexOf(QLatin1Char('-'));
    const qsizetype mark = name.indexOf(QLatin1String("Mark"), 0, Qt::CaseInsensitive);
    if (hyphen >= 0 && mark > hyphen) {
        // The spaces around the word go first; otherwise the second replacement would leave three
        // spaces in a row.
        tidied.replace(QRegularExpression(QStringLiteral(" Mark "), QRegularExpression::CaseInsensitiveOption),
                       QStringLiteral("Mark"));
        tidied.replace(QRegularExpression(QStringLiteral("Mark"), QRegularExpression::CaseInsensitiveOption),
                       QStringLiteral(" "));
    }
    return SonyUtilities::tidySonyModelName(tidied);
}

// Compares names without regard to case. A missing manufacturer or model gives generic, even if
// the other one is known.
WiredCameraDevice::DetectedCameraType WiredCameraDevice::detectCameraType(const TWLPTPDeviceInfo& info) {
    const QString manufacturer = info.manufacturer();
    const QString model = info.model();
    if (manufacturer.isEmpty() || model.isEmpty()) return DetectedCameraType::generic;
    const bool canon = manufacturer.contains(QLatin1String("canon"), Qt::CaseInsensitive);
    if (canon && model.contains(QLatin1String("EOS"), Qt::CaseInsensitive)) return DetectedCameraType::canon;
    // A Canon without EOS in its model name still counts as canon if it lists operation 0x912C.
    // Other Canon models fall through and normally end as generic.
    if (canon) {
        for (const auto& code : info.ptpOperationCodes())
            if (code.rawValue == 0x912C) return DetectedCameraType::canon;
    }
    if (manufacturer.contains(QLatin1String("nikon"), Qt::CaseInsensitive)) return DetectedCameraType::nikon;
    if (manufacturer.contains(QLatin1String("sony"), Qt::CaseInsensitive)) return DetectedCameraType::sony;
    return DetectedCameraType::generic;
}

QString WiredCameraDevice::description() const {
    return QStringLiteral("<WiredCameraDevice: %1>: Wired camera named %2")
        .arg(quintptr(this), 0, 16)
        .arg(model_.isEmpty() ? QStringLiteral("<unknown>") : model_);
}

// There is nothing to look up for a USB device, so this succeeds at once, but still asynchronously
// on the chosen queue. The block holds a strong reference, which keeps the service alive until the
// completion has run.
void WiredCameraDevice::resolveService(Completion completion, const platform::DispatchQueuePtr& queue) {
    auto self = shared_from_this();
    (queue ? queue : platform::DispatchQueue::main())->async([self, completion] { completion(self, std::nullopt); });
}

void WiredCameraDevice::resolveMetadata(Completion completion, const platform::DispatchQueuePtr& queue) {
    auto resolution = std::make_shared<Resolution>(Resolution{std::move(completion),
                                                              queue ? queue : platform::DispatchQueue::main()});
    // Without PTP commands the device cannot be asked, so it is settled as generic, and the
    // completion reports success.
    if (!platform::containsAll(cameraTransport_->capabilities(),
                               platform::CameraDeviceCapability::CanAcceptPTPCommands))
        return finishResolution(resolution, DetectedCameraType::generic);

    std::weak_ptr<WiredCameraDevice> weak = weak_from_this();
    // The object has a single timer id, so the previous timer is cancelled before its id is
    // overwritten.
    if (resolveTimeout_) platform::Clock::shared().cancel(resolveTimeout_);
    resolveTimeout_ = platform::Clock::shared().scheduleAfter(
        platform::seconds(resolveTimeoutSeconds), [weak, resolution] {
            // The timer's callback hops to the main queue, so that it and the answer run one after
            // the other and need no lock. If the object has gone by then, nothing happens.
            platform::DispatchQueue::main()->async([weak, resolution] {
                if (auto self = weak.lock()) self->resolutionTimedOut(resolution);
            });
        });
    // Answers arrive on the main queue, where the fields live.
    ICCameraDeviceExtension::sendPTPCommand(
        cameraTransport_, USBPTPContainer::command(1, 0x1001, 0), std::nullopt,
        [weak, resolution](const QByteArray& inData, const QByteArray& response,
                           const std::optional<platform::Error>& error) {
            auto self = weak.lock();
            if (!self) return;
            std::shared_ptr<TWLPTPDeviceInfo> info;
            if (!error) {
                const auto message = parsePTPContainer(response, inData);
                if (message && message->responseCode() == 0x2001 && message->dataPhase())
                    info = TWLPTPDeviceInfo::fromDeviceInfoPayload(*message->dataPhase());
            }
            // A transport error, a response other than OK, a missing data phase or unreadable data
            // all end as generic with no error, so the camera stays usable as a generic one.
            if (!info) return self->finishResolution(resolution, DetectedCameraType::generic);
            const auto type = detectCameraType(*info);
            // Has to precede finishResolution, so that the fields are filled in when the
            // completion is queued.
            self->applyDeviceInfo(*info);
            self->finishResolution(resolution, type);
        });
}

// Empty values do not overwrite what is known: a device that sends no model keeps the name taken
// from the platform. The camera id mirrors the serial number and stays empty without one.
void WiredCameraDevice::applyDeviceInfo(const TWLPTPDeviceInfo& info) {
    if (!info.model().isEmpty()) model_ = tidyModelName(info.model());
    if (!info.manufacturer().isEmpty()) manufacturer_ = info.manufacturer();
    if (!info.version().isEmpty()) version_ = info.version();
    if (!info.serialNumber().isEmpty()) serialNumber_ = info.serialNumber();
    cameraId_ = serialNumber_;
}

// Stores the result even after a time-out. If the timer fires at 4 seconds and the answer comes at
// 5, the caller has already received Timeout; the type and the resolved flag are still updated,
// and the completion is not called again.
void WiredCameraDevice::finishResolution(const std::shared_ptr<Resolution>& resolution, DetectedCameraType type) {
    detectedCameraType_ = type;
    metadataHasBeenResolved_ = true;
    if (resolveTimeout_) platform::Clock::shared().cancel(resolveTimeout_);
    resolveTimeout_ = 0;
    if (resolution->called) return;  // timed out already: the fields only
    resolution->called = true;
    auto self = shared_from_this();
    resolution->queue->async([self, resolution] { resolution->completion(self, std::nullopt); });
}

void WiredCameraDevice::resolutionTimedOut(const std::shared_ptr<Resolution>& resolution) {
    // The answer may have been handled after the timer fired but before this block got its turn on
    // the main queue.
    if (metadataHasBeenResolved_ || resolution->called) return;
    // The timer has fired, so there is nothing left to cancel. The resolved flag stays false,
    // which leaves it for a late answer to set.
    resolveTimeout_ = 0;
    TWL_LOG_ERROR(QStringLiteral("Resolving metadata timed out"));
    resolution->called = true;
    auto self = shared_from_this();
    resolution->queue->async([self, resolution] {
        resolution->completion(self, TWLError::errorWithTWLErrorCode(TWLErrorCode::Timeout));
    });
}

void WiredCameraDevice::forceRemoval() {
    if (auto d = delegate_.lock()) d->serviceShouldBeForciblyRemoved(*this);
}

// Two wrappers are equal when they share the same platform device object, whatever their names or
// resolved fields. hash uses the same pointer, so equal services have equal hashes.
bool WiredCameraDevice::isEqual(const TWLCameraDiscoveryService& other) const {
    const auto* wired = dynamic_cast<const WiredCameraDevice*>(&other);
    return wired && wired->cameraTransport_ == cameraTransport_;
}

size_t WiredCameraDevice::hash() const { return std::hash<const void*>()(cameraTransport_.get()); }

// Gives up this object's own registration before the transport is made, so the device's callbacks
// no longer arrive here through the fan-out.
std::shared_ptr<TWLPTPTransport> WiredCameraDevice::createTransport() {
    ICCameraDeviceExtension::removeDelegate(cameraTransport_, this);
    return ICCPTPTransport::create(cameraTransport_);
}

std::shared_ptr<TWLCamera> WiredCameraDevice::createCamera() {
    // Unplugged while its search was running: no camera.
    if (cameraTransport_->isRemoved()) return nullptr;
    auto self = shared_from_this();
    // The type is generic until resolveMetadata has finished, so calling this earlier yields the
    // generic camera.
    switch (detectedCameraType_) {
    case DetectedCameraType::nikon:
        return TWLNikonCamera::create(TWLNikonPTPDevice::create(self));
    case DetectedCameraType::canon:
        return RVEOSCamera::create(self);
    case DetectedCameraType::sony: {
        // The same hand-over as in createTransport: this object stops listening before the
        // transport takes the device.
        ICCameraDeviceExtension::removeDelegate(cameraTransport_, this);
        auto transport = ICCPTPTransport::create(cameraTransport_);
        auto device = SonyPTPDevice::create(std::static_pointer_cast<TWLNikonDiscoveryService>(self), transport);
        auto adapter = std::make_shared<SonyPTPAdapter>(SonyPTPAdapter::Mode::pcRemote, TWLCameraTransport::USB,
                                                        SonyConnectionVersion::unknown);
        return AdaptablePTPCamera::create(device, adapter, 3);
    }
    case DetectedCameraType::generic:
        break;
    }
    // The registration is kept here, because the generic camera gets its catalog, item and
    // disconnect news through this object.
    return GenericWiredCamera::create(self);
}

void WiredCameraDevice::openSession(ErrorCompletion completionHandler) {
    // Runs the completion inside this call when a session is already open. The completion is
    // called without a check, so it must not be empty.
    if (ICCameraDeviceExtension::isSessionOpen(cameraTransport_)) return completionHandler(std::nullopt);
    std::weak_ptr<WiredCameraDevice> weak = weak_from_this();
    auto camera = cameraTransport_;
    // Passing false leaves the session to the platform.
    ICCameraDeviceExtension::openSession(cameraTransport_, false,
                                         [weak, camera, completionHandler](const std::optional<platform::Error>& e) {
                                             // The flag is read back from the device state and not
                                             // inferred from the error. The caller gets its answer
                                             // even if this object has gone meanwhile.
                                             if (auto self = weak.lock())
                                                 self->hasOpenSession_ = ICCameraDeviceExtension::isSessionOpen(camera);
                                             if (e)
                                                 TWL_LOG_ERROR(QStringLiteral("Open session failed with error: %1")
                                                                   .arg(e->localizedDescription()));
                                             completionHandler(e);
                                         });
}

void WiredCameraDevice::closeSession(ErrorCompletion completionHandler) {
    if (!ICCameraDeviceExtension::isSessionOpen(cameraTransport_)) return completionHandler(std::nullopt);
    std::weak_ptr<WiredCameraDevice> weak = weak_from_this();
    auto camera = cameraTransport_;
    ICCameraDeviceExtension::closeSession(
        cameraTransport_, [weak, camera, completionHandler](const std::optional<platform::Error>& e) {
            auto self = weak.lock();
            if (self) self->hasOpenSession_ = ICCameraDeviceExtension::isSessionOpen(camera);
            if (e) {
                TWL_LOG_ERROR(QStringLiteral("Close session completed with error: %1").arg(e->localizedDescription()));
            } else if (self) {
                // Tells the camera before the completion runs, and only on success.
                // deviceDidCloseSession and didRemoveDevice send the same call, so a delegate has
                // to cope with getting it more than once.
                if (auto d = self->deviceDelegate()) d->deviceDidDisconnect(*self);
            }
            completionHandler(e);
        });
}

// A failed open leaves the flag as it was.
void WiredCameraDevice::deviceDidOpenSession(ICCameraDevice&, const std::optional<platform::Error>& error) {
    if (!error) hasOpenSession_ = true;
}

// The session counts as closed even when an error is reported.
void WiredCameraDevice::deviceDidCloseSession(ICCameraDevice&, const std::optional<platform::Error>&) {
    hasOpenSession_ = false;
    if (auto d = deviceDelegate()) d->deviceDidDisconnect(*this);
}

void WiredCameraDevice::didRemoveDevice(ICCameraDevice&) {
    hasOpenSession_ = false;
    // The camera hears of the disconnect first, then the discovery side is asked to drop the
    // service. The fan-out holds a strong reference during the delivery, so this object survives
    // both calls even if the other owners let go.
    if (auto d = deviceDelegate()) d->deviceDidDisconnect(*this);
    if (auto d = delegate_.lock()) d->serviceShouldBeForciblyRemoved(*this);
}

void WiredCameraDevice::deviceDidBecomeReadyWithCompleteContentCatalog(ICCameraDevice&) {
    if (auto d = deviceDelegate()) d->deviceDidFinishLoadingCatalog(*this);
}

void WiredCameraDevice::cameraDeviceDidChangeCapability(ICCameraDevice&) {
    if (auto d = deviceDelegate()) d->deviceDidUpdateCapabilities(*this);
}

void WiredCameraDevice::cameraDeviceDidAddItems(ICCameraDevice&, const QList<platform::CameraItemPtr>& items) {
    // The delegate is looked up again for each item, so if it is replaced or destroyed halfway,
    // the remaining items go to the new one or nowhere.
    for (const auto& item : items)
        if (auto d = deviceDelegate()) d->deviceDidAddItem(*this, item);
}

void WiredCameraDevice::cameraDeviceDidRemoveItems(ICCameraDevice&, const QList<platform::CameraItemPtr>& items) {
    for (const auto& item : items)
        if (auto d = deviceDelegate()) d->deviceDidRemoveItem(*this, item);
}

}  // namespace TarnwellCore
