/*
 * Takes a Canon camera through connecting, mode changes and disconnecting, and works out what it
 * can do at the moment. Most bodies open a PTP session at once; a legacy PowerShot first goes
 * through an HTTP server object that starts one service at a time, with PTP opened on top of
 * remote capture. The steps are chained callbacks that hold the camera weakly, so a released
 * camera ends its chain. Functionality is computed once the session is up, because it reads the
 * device information and propertyStore_. The connection state has to change before categories are
 * announced, since they are derived from it.
 */
#include "TarnwellCore/Canon/RVEOSCamera.h"

#include "TarnwellCore/Canon/Filesystem/RVEOSFileStorage.h"
#include "TarnwellCore/Canon/LiveView/RVEOSFocusInfo.h"
#include "TarnwellCore/Canon/LiveView/TWLCanonLiveViewZoomLevel.h"
#include "TarnwellCore/Canon/PowerShot/LegacyPowerShotFolderListing.h"
#include "TarnwellCore/Canon/RVEOSCameraDeviceIdentification.h"
#include "TarnwellCore/Canon/RVEOSCameraSSDPDiscoveryService.h"
#include "TarnwellCore/Canon/RVEOSPropertyProxy.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/TransportHelpers/TWLPTPDeviceInfo.h"
#include "TarnwellCore/UtilityHelpers/LegacyPowerShotFileStorage.h"
#include "TarnwellCore/UtilityHelpers/LegacyPowerShotHTTPServer.h"

#include <mutex>

namespace TarnwellCore {

namespace {
using ID = RVEOSCameraDeviceIdentification;
using Category = TWLCameraAvailableCommandCategory;

// Categories are combined as bit masks, so these helpers take them to a plain integer for the
// arithmetic and back again afterwards.
uint64_t bits(Category c) { return rawValue(c); }
Category category(uint64_t raw) { return static_cast<Category>(raw); }
platform::Error error(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }
}  // namespace

// The constructor is private, so the shared pointer is made here with new, and whatever needs an
// existing owner follows it. The service must not be null, as it is used without a check.
std::shared_ptr<RVEOSCamera> RVEOSCamera::create(std::shared_ptr<RVEOSService> service) {
    static std::once_flag archiveTypes;
    // The archive type is registered once per process, however many cameras are created and from
    // whichever threads.
    std::call_once(archiveTypes, &TWLCanonLiveViewZoomLevel::registerArchiveType);
    std::shared_ptr<RVEOSCamera> camera(new RVEOSCamera(service));
    // The wrapper takes weak pointers to the camera, which exist only once a shared pointer owns
    // it, so this can't move into the constructor. Being weak, they make no ownership cycle with
    // the wrapper the camera owns.
    camera->propertyAPIWrapper_ = std::make_unique<LegacyPropertyAPIWrapper>(
        std::weak_ptr<TWLCamera>(camera), std::weak_ptr<TWLCameraLegacyPropertyAPI>(camera));
    const auto main = platform::DispatchQueue::main();
    // Resolution runs on its own while the camera is already handed back. The callback captures
    // the main queue and not the camera, so it doesn't extend the camera's life, and a failure is
    // dropped without affecting a later connect.
    service->resolveService(
        [main](const std::shared_ptr<TWLCameraDiscoveryService>& resolved, const std::optional<platform::Error>&) {
            if (resolved) resolved->resolveMetadata([](const auto&, const auto&) {}, main);
        },
        main);
    return camera;
}

RVEOSCamera::RVEOSCamera(std::shared_ptr<RVEOSService> service)
    : service_(std::move(service)), filesystemOperationQueue_(std::make_shared<CameraOperationQueue>()) {}

// By now no shared pointer to the camera is left, so weak_from_this() can't be locked here. The
// device may outlive the camera through another owner, hence the explicit removal of the delegate.
RVEOSCamera::~RVEOSCamera() {
    TWL_LOG_WARNING(QStringLiteral("Deallocating instance."));
    if (ptpDevice_) ptpDevice_->setDelegate({});
}

// ---- Identity

QString RVEOSCamera::friendlyIdentifier() const {
    return service_->serialNumber().isEmpty() ? service_->cameraId() : service_->serialNumber();
}

// The model can change source during a connection: the service answers until the PTP device has
// its own information. Model-dependent results therefore have to be computed again after the
// session opens.
QString RVEOSCamera::modelString() const {
    if (auto info = deviceInfo()) return info->model();
    return service_->model();
}

// The name comes from the SSDP friendly name, then the PTP host name, then the service's model,
// and is then shortened. "Canon EOS 7Dm2" loses "Canon", is trimmed to "EOS 7Dm2", and its last
// two characters become " Mark II", giving "EOS 7D Mark II". A name that is nothing but "Canon"
// would end up empty, so the uncleaned one is returned.
QString RVEOSCamera::friendlyDisplayName() const {
    QString name;
    if (std::dynamic_pointer_cast<RVEOSCameraSSDPDiscoveryService>(service_) && !service_->friendlyName().isEmpty())
        name = service_->friendlyName();
    else if (ptpDevice_ && !ptpDevice_->deviceHostName().isEmpty())
        name = ptpDevice_->deviceHostName();
    else
        name = service_->model();
    QString cleaned = name;
    cleaned.remove(QStringLiteral("Canon"), Qt::CaseInsensitive);
    cleaned = cleaned.trimmed();
    if (cleaned.endsWith(QLatin1String("m2"))) cleaned = cleaned.left(cleaned.size() - 2) + QStringLiteral(" Mark II");
    return cleaned.isEmpty() ? name : cleaned;
}

// A PTP device can exist before it has information, so both are tested before falling back to the
// service. The result is null when the service doesn't implement TWLDeviceInfo either; callers
// check for that.
std::shared_ptr<TWLDeviceInfo> RVEOSCamera::deviceInfo() const {
    if (ptpDevice_)
        if (auto info = ptpDevice_->deviceInfo()) return info;
    return std::dynamic_pointer_cast<TWLDeviceInfo>(service_);
}

// ---- Connection

void RVEOSCamera::connectWithAuthenticationRequestCallback(AuthenticationRequestCallback request,
                                                           AuthenticationResolvedCallback resolved,
                                                           ConnectionCompletion completion) {
    connectWithFlags({}, std::move(request), std::move(resolved), std::move(completion));
}

// On the legacy path the flags and both authentication callbacks go unused, so the clock-sync flag
// has no effect there.
void RVEOSCamera::connectWithFlags(const QVariantMap& flags, AuthenticationRequestCallback request,
                                   AuthenticationResolvedCallback resolved, ConnectionCompletion completion) {
    if (service_->isLegacyPowerShot()) return connectLegacyPowerShotCamera(std::move(completion));
    connectNonLegacyCamera(flags, std::move(request), std::move(resolved), std::move(completion));
}

// Opens a session on a fresh device object. With one already connected it reports success, still
// asynchronously on the main queue, so callers can rely on the completion not running inside this
// call. The completion must not be empty.
void RVEOSCamera::establishPTPSession(AuthenticationRequestCallback request, AuthenticationResolvedCallback resolved,
                                      TWLErrorCompletion completion) {
    if (ptpDevice_ && ptpDevice_->connected()) {
        TWL_LOG_WARNING(QStringLiteral("Asked to establish a PTP session when one is already in place. Skipping."));
        return deliver(platform::DispatchQueue::main(), [completion] { completion(std::nullopt); });
    }
    setPTPDevice(RVCanonPTPDevice::create(service_));
    // The delegate is set before connecting, because events can arrive while the session is being
    // opened and the connection code reads what the first ones stored.
    ptpDevice_->setDelegate(std::weak_ptr<TWLPTPDeviceDelegate>(shared_from_this()));
    ptpDevice_->connectToDevice(
        [completion](const std::optional<platform::Error>& error) { completion(error); },
        [request](std::shared_ptr<TWLCameraAuthenticationContext> context) {
            // Both callbacks may be null: the legacy PowerShot path passes nullptr for each.
            if (request) request(context);
        },
        [resolved] {
            if (resolved) resolved();
        });
}

// Runs session, functionality, optional clock, storages and capacity in that order. Only a failed
// session aborts the connection; a clock failure becomes a warning, and a storage error is handed
// to the completion of a camera that still becomes connected.
void RVEOSCamera::connectNonLegacyCamera(const QVariantMap& flags, AuthenticationRequestCallback request,
                                         AuthenticationResolvedCallback resolved, ConnectionCompletion completion) {
    setConnectionState(TWLCameraConnectionState::Connecting);
    std::weak_ptr<RVEOSCamera> weak = weak_from_this();
    establishPTPSession(std::move(request), std::move(resolved), [weak, flags, completion](const std::optional<platform::Error>& error) {
        auto self = weak.lock();
        if (!self) return;
        if (error) {
            self->setConnectionState(TWLCameraConnectionState::NotConnected);
            return completion(error, {});
        }
        // This has to come before the checks below, as they ask supportsFunctionality(), and after
        // the session, which supplies the model and operations it reads.
        self->updateAvailableFunctionality();
        // The focus information the first events brought, now that the model is known.
        if (self->supportsFunctionality(TWLCameraSupportedFunctionality::AFPointSelection)) {
            const QVariant stored = self->propertyStore_.value(focusInfoCode);
            // A missing entry gives an invalid QVariant, whose type isn't QByteArray, so this one
            // test covers both an absent value and one of another type.
            if (stored.metaType() == QMetaType::fromType<QByteArray>())
                self->focusInfo_ = RVEOSFocusInfo::initWithFocusInfoValue(stored.toByteArray());
        }
        // The list is shared because the clock callback may append to it after `next` has been
        // built; a captured copy would miss that warning.
        auto warnings = std::make_shared<QList<TWLCameraConnectionWarning>>();
        if (!self->supportsFunctionality(TWLCameraSupportedFunctionality::AFPointSelection) &&
            !ID::modelStringIsPowerShotOrIXUSSeries(self->modelString()))
            warnings->append({TWLCameraConnectionWarningCategory::RemoteControl,
                              TWLCameraConnectionWarningType::LowerThanExpectedFunctionality});
        // The rest of the connection is kept as one continuation since three branches lead to it:
        // no sync asked for, sync not supported, and sync finished.
        auto next = [weak, warnings, completion] {
            auto s = weak.lock();
            if (!s) return;
            s->updateStorages([weak, warnings, completion](const std::optional<platform::Error>& storageError) {
                auto c = weak.lock();
                if (!c) return;
                if (!warnings->isEmpty()) c->setConnectionWarnings(*warnings);
                c->finishConnection(storageError, completion);
            });
        };
        // An absent flag reads as an invalid QVariant, which converts to false, so the clock is
        // left alone by default.
        if (!flags.value(QLatin1String(syncClockFlag)).toBool()) return next();
        if (!self->supportsFunctionality(TWLCameraSupportedFunctionality::UpdateClock)) {
            warnings->append({TWLCameraConnectionWarningCategory::Misc, TWLCameraConnectionWarningType::ClockSyncNotSupported});
            return next();
        }
        self->updateClockAllowingBusyTo(platform::Clock::shared().currentDate(), 0,
                                        [warnings, next](const std::optional<platform::Error>& clockError) {
                                            if (clockError)
                                                warnings->append({TWLCameraConnectionWarningCategory::Misc,
                                                                  TWLCameraConnectionWarningType::ClockSyncFailed});
                                            next();
                                        });
    });
}

// The capacity update is best effort: its error is ignored, while the storage error from the step
// before travels on to the completion. Warnings are passed as none when the list is empty.
void RVEOSCamera::finishConnection(std::optional<platform::Error> storageError, ConnectionCompletion completion) {
    std::weak_ptr<RVEOSCamera> weak = weak_from_this();
    updateCameraPCHDDStorageCapacity([weak, storageError, completion](const std::optional<platform::Error>&) {
        auto self = weak.lock();
        if (!self) return;
        // currentCommandCategories() yields None until the state is Connected, so announcing
        // before this line would announce nothing new.
        self->setConnectionState(TWLCameraConnectionState::Connected);
        self->announceCategoriesIfChanged();
        const auto warnings = self->connectionWarnings();
        completion(storageError, warnings.isEmpty() ? std::nullopt : std::optional(warnings));
    });
}

void RVEOSCamera::disconnect(TWLErrorCompletion completion, const platform::DispatchQueuePtr& queue) {
    disconnectWithFlags({}, std::move(completion), queue);
}

// A null callback queue means the main queue. Live view is ended first, while the session it uses
// is still in place. The flags matter only to a legacy PowerShot; on the other path they go
// unread.
void RVEOSCamera::disconnectWithFlags(const QVariantMap& flags, TWLErrorCompletion completion,
                                      const platform::DispatchQueuePtr& callbackQueue) {
    const auto queue = callbackQueue ? callbackQueue : platform::DispatchQueue::main();
    beginRequestedDisconnection();
    if (liveViewStreamActive()) endLiveViewStream();
    if (service_->isLegacyPowerShot()) return disconnectLegacyPowerShotCamera(flags, std::move(completion), queue);
    std::weak_ptr<RVEOSCamera> weak = weak_from_this();
    tearDownPTPSession(
        [weak, completion](const std::optional<platform::Error>& error) {
            auto self = weak.lock();
            if (self) {
                self->resetInternalState();
                self->setConnectionState(TWLCameraConnectionState::NotConnected);
                self->announceCategoriesIfChanged();
            }
            if (completion) completion(error);
            // This comes after the completion so that code run by it still finds the flag as it
            // stood during the disconnection.
            if (self) self->setDisconnectionWasExpected(false);
        },
        queue);
}

// Having no session counts as success. Otherwise the device is kept alive by the callback until it
// has finished disconnecting, and the error it reports is dropped, so the completion gets none in
// either case.
void RVEOSCamera::tearDownPTPSession(TWLErrorCompletion completion, const platform::DispatchQueuePtr& queue) {
    if (!ptpDevice_ || !ptpDevice_->connected()) {
        TWL_LOG_WARNING(QStringLiteral("Asked to tear down a PTP session without a session in place. Skipping."));
        return deliver(queue, [completion] { completion(std::nullopt); });
    }
    std::weak_ptr<RVEOSCamera> weak = weak_from_this();
    auto device = ptpDevice_;
    device->disconnectFromDevice(
        [weak, device, completion](const std::optional<platform::Error>&) {
            device->setDelegate({});
            // Another session may have been opened in the meantime. Comparing the devices keeps
            // this late callback from removing the newer one.
            if (auto self = weak.lock())
                if (self->ptpDevice_ == device) self->setPTPDevice(nullptr);
            completion(std::nullopt);
        },
        queue);
}

// A destructor run under the mutex would hold up other threads in ptpDevice(), and one that came
// back to that getter would deadlock, as std::mutex isn't recursive. Swapping first and releasing
// afterwards avoids both.
void RVEOSCamera::setPTPDevice(std::shared_ptr<RVCanonPTPDevice> device) {
    std::shared_ptr<RVCanonPTPDevice> old;
    {
        std::lock_guard lock(ptpDeviceMutex_);
        old = std::exchange(ptpDevice_, std::move(device));
    }
    // The old device, if this was its last owner, goes outside the lock.
}

// Clears what belongs to one session and can be called without a session. It doesn't touch the
// connection state, which its callers set themselves.
void RVEOSCamera::resetInternalState() {
    if (ptpDevice_) ptpDevice_->setDelegate({});
    setPTPDevice(nullptr);
    // With the format back at Unknown, the next session detects the record layout afresh instead
    // of using the one found for this session.
    aePacketFormat_ = RVEOSAEResultPacket::Unknown;
    didForceMovieMode_ = false;
    setIsRecordingVideo(false);
    // Observers are told of a change only if there was a status to remove. The store entry and the
    // flag both change between the two calls, so a reader woken by the second sees them agree.
    if (propertyStore_.contains(movieRecordingStatusCode)) {
        willChangeValue(QLatin1String(IsRecordingVideoKey));
        propertyStore_.remove(movieRecordingStatusCode);
        recordingVideo_ = false;
        didChangeValue(QLatin1String(IsRecordingVideoKey));
    }
    didStopVideoRecording();
    // Presses, held announcements and the buffer queue belong to the session that ended.
    setAutoFocusEngaged(false);
    setShutterEngaged(false);
    shutterIncludedHalfPress_ = shutterReleaseShouldReleaseAutofocus_ = shutterRequiredFocuslessHalfPress_ = false;
    cameraInitatedTransferQueue_.clear();
    transferRequestCounterpartHoldHostTransfers_.clear();
    transferRequestCounterpartHoldStorageTransfers_.clear();
    if (transferCounterpartCleanupTimer_) transferCounterpartCleanupTimer_->cancel();
    transferCounterpartCleanupTimer_.reset();
}

// The work is moved to the main queue, where the camera's state belongs. The device argument isn't
// captured, since it may be gone by the time the block runs.
void RVEOSCamera::deviceDidEncounterConnectionFailure(TWLPTPDevice&) {
    std::weak_ptr<RVEOSCamera> weak = weak_from_this();
    platform::DispatchQueue::main()->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->resetInternalState();
        // A failure that arrives after an ordinary disconnection finds the camera already
        // NotConnected, and then there is nothing more to drop or announce.
        if (self->connectionState() != TWLCameraConnectionState::NotConnected) {
            self->setConnectionWarnings({});
            // For a camera without the HTTP server this still matters: it is the call that sets
            // the state to NotConnected, and its other steps do nothing.
            self->dropLegacyPowerShot();
            self->announceCategoriesIfChanged();
        }
    });
}

// ---- Legacy PowerShot

void RVEOSCamera::connectLegacyPowerShotCamera(ConnectionCompletion completion) {
    // The HTTP server waits for the camera to connect, then the first category is chosen and
    // started, and only when that has worked does the state become Connected. For stills shooting,
    // that start includes the PTP session.
    setConnectionState(TWLCameraConnectionState::Connecting);
    powerShotHttpDevice_ = LegacyPowerShotHTTPServer::create();
    std::weak_ptr<RVEOSCamera> weak = weak_from_this();
    auto server = powerShotHttpDevice_;
    // Every failure in this method takes this route: the partly built state is dropped first, so
    // the caller's completion, queued on main, finds the camera NotConnected.
    auto fail = [weak, completion](const platform::Error& e) {
        if (auto self = weak.lock()) self->dropLegacyPowerShot();
        platform::DispatchQueue::main()->async([completion, e] { completion(e, std::nullopt); });
    };
    server->handleWantsToConnectToCameraWithClientName(
        service_->clientName(), 10.0, [weak, server, completion, fail](const std::optional<platform::Error>& e) {
            auto self = weak.lock();
            // After a drop or a newer attempt the member no longer equals the captured server, and
            // a late answer from the old one is ignored.
            if (!self || self->powerShotHttpDevice_ != server) return;
            if (e) return fail(*e);
            if (server->supportsRemoteFileAccess()) {
                self->willChangeValue(QLatin1String(StorageDevicesKey));
                self->legacyPowerShotStorage_ = LegacyPowerShotFileStorage::create(self, server->storageIsReadOnly());
                LegacyPowerShotFolderListing::install(self->legacyPowerShotStorage_->imagesDirectory());
                self->didChangeValue(QLatin1String(StorageDevicesKey));
            }
            // Only one service can be started, so remote capture is preferred and file access is
            // the second choice. A camera offering neither can't be used and fails to connect.
            Category initial = Category::None;
            if (server->supportsRemoteCapture())
                initial = Category::StillsShooting;
            else if (server->supportsRemoteFileAccess())
                initial = Category::FilesystemAccess;
            else
                return fail(TWLError::errorWithTWLErrorCode(
                    TWLErrorCode::NotConnected,
                    QStringLiteral("PowerShot camera doesn't support remote control or file access.")));
            // Forced, so that the service is started whatever the categories currently report.
            self->setCurrentCommandCategories(
                initial, true,
                [weak, completion, fail](const std::optional<platform::Error>& e) {
                    auto c = weak.lock();
                    if (!c) return;
                    if (e) return fail(*e);
                    c->updateAvailableFunctionality();
                    c->setConnectionState(TWLCameraConnectionState::Connected);
                    c->announceCategoriesIfChanged();
                    completion(std::nullopt, std::nullopt);
                },
                platform::DispatchQueue::main());
        });
}

// The server is told of the disconnection before it is released. Each part tolerates null members,
// so this also serves after a half-finished connection.
void RVEOSCamera::dropLegacyPowerShot() {
    setConnectionState(TWLCameraConnectionState::NotConnected);
    if (legacyPowerShotStorage_) {
        willChangeValue(QLatin1String(StorageDevicesKey));
        legacyPowerShotStorage_.reset();
        didChangeValue(QLatin1String(StorageDevicesKey));
    }
    if (powerShotHttpDevice_) powerShotHttpDevice_->handleCameraDisconnected();
    powerShotHttpDevice_.reset();
}

// Stops the running mode, turns on the disconnect service, optionally powers the camera off, then
// finishes. Errors along the way are ignored, so a camera that no longer answers properly doesn't
// keep the object connected.
void RVEOSCamera::disconnectLegacyPowerShotCamera(const QVariantMap& flags, TWLErrorCompletion completion,
                                                  const platform::DispatchQueuePtr& queue) {
    const QString host = service_->ipv4Address().value_or(QString());
    const bool powerOff = flags.value(QLatin1String(powerOffFlag)).toBool();
    std::weak_ptr<RVEOSCamera> weak = weak_from_this();
    auto finish = [weak, completion, queue] {
        if (auto self = weak.lock()) {
            self->dropLegacyPowerShot();
            self->resetInternalState();
        }
        deliver(queue, [weak, completion] {
            if (completion) completion(std::nullopt);
            if (auto self = weak.lock()) self->setDisconnectionWasExpected(false);
        });
    };
    // Force is needed here: an unforced request for None asks for no bits, would count as already
    // satisfied and would leave the running service on.
    setCurrentCommandCategories(
        Category::None, true,
        [weak, host, powerOff, finish](const std::optional<platform::Error>&) {
            auto self = weak.lock();
            auto server = self ? self->powerShotHttpDevice_ : nullptr;
            if (!server) return finish();
            server->setDisconnectServiceEnabled(
                true, host,
                [server, host, powerOff, finish](const std::optional<platform::Error>&) {
                    if (!powerOff) return finish();
                    server->powerOffCameraAtHost(host, [finish](const auto&) { finish(); }, platform::DispatchQueue::main());
                },
                platform::DispatchQueue::main());
        },
        platform::DispatchQueue::main());
}

// The running service has to stop before another starts, so this comes ahead of every legacy
// category change. With nothing running it just reports success.
void RVEOSCamera::stopCurrentLegacyPowerShotMode(const QString& host, TWLErrorCompletion then,
                                                 const platform::DispatchQueuePtr& queue) {
    auto server = powerShotHttpDevice_;
    auto done = [queue, then](const std::optional<platform::Error>& e) { deliverError(queue, then, e); };
    if (!server) return done(std::nullopt);
    // Remote capture carries the PTP session, so live view and then the session are closed before
    // the service beneath them is switched off.
    if (server->remoteCaptureServiceRunning() && ptpDevice_) {
        if (liveViewStreamActive()) endLiveViewStream();
        tearDownPTPSession(
            [server, host, done](const auto&) { server->setRemoteCaptureServiceEnabled(false, host, done, platform::DispatchQueue::main()); },
            platform::DispatchQueue::main());
        return;
    }
    if (server->fileAccessServiceRunning())
        return server->setFileSystemServiceEnabled(false, host, done, platform::DispatchQueue::main());
    done(std::nullopt);
}

// Takes one category, not a combination. File access and stills shooting each start their service;
// None matches neither branch and ends at the last line with the old service stopped.
void RVEOSCamera::setLegacyCommandCategories(TWLCameraAvailableCommandCategory categories, TWLErrorCompletion completion,
                                             const platform::DispatchQueuePtr& queue) {
    const QString host = service_->ipv4Address().value_or(QString());
    std::weak_ptr<RVEOSCamera> weak = weak_from_this();
    stopCurrentLegacyPowerShotMode(
        host,
        [weak, host, categories, completion, queue](const std::optional<platform::Error>& stopped) {
            auto self = weak.lock();
            if (stopped || !self || !self->powerShotHttpDevice_) return deliverError(queue, completion, stopped);
            auto server = self->powerShotHttpDevice_;
            if (categories == Category::FilesystemAccess) {
                server->setFileSystemServiceEnabled(
                    true, host,
                    [weak, completion, queue](const std::optional<platform::Error>& e) {
                        // The folder listing is refreshed only after the service has started, as
                        // the files can't be reached before that.
                        if (auto s = weak.lock(); s && !e && s->legacyPowerShotStorage_)
                            s->legacyPowerShotStorage_->updateLoadedChildren();
                        deliverError(queue, completion, e);
                    },
                    platform::DispatchQueue::main());
                return;
            }
            if (categories == Category::StillsShooting) {
                server->setRemoteCaptureServiceEnabled(
                    true, host,
                    [weak, completion, queue](const std::optional<platform::Error>& e) {
                        auto s = weak.lock();
                        if (e || !s) return deliverError(queue, completion, e);
                        s->establishPTPSession(nullptr, nullptr, [completion, queue](const std::optional<platform::Error>& r) {
                            deliverError(queue, completion, r);
                        });
                    },
                    platform::DispatchQueue::main());
                return;
            }
            deliverError(queue, completion, std::nullopt);
        },
        platform::DispatchQueue::main());
}

// ---- Functionality

void RVEOSCamera::updateAvailableFunctionality() {
    // Builds the functionality bits from a common base, then adds to them by model. The model
    // rules are not exclusive: several can match one name, and since they OR their bits in, the
    // results accumulate. A 6D gives 0x484C0 | 0x231 = 0x486F1, and the 0x4000 added near the end
    // makes it 0x4C6F1.
    const QString model = modelString();
    auto info = std::dynamic_pointer_cast<TWLPTPDeviceInfo>(deviceInfo());
    uint64_t f = 0x484C0;
    if (cameraSupportsVideoRecording()) f |= 0x20000;
    if (info && info->supportsOperation(0x9140)) f |= 0x80000;
    requiresSmartPhoneEVF_ = supportsSmartPhoneEVF_ = supportsSmallImageLiveViewFlag_ = false;
    requiresSmallImageLiveViewFlag_ = requiresLargeImageLiveViewFlagDuringVideoRecording_ = false;
    // This is a substring test, so "EOS 5D Mark III" also matches "EOS 5D Mark II". That does no
    // harm, because 0x231 already contains the bits of 0x31.
    auto has = [&](const char* word) { return model.contains(QLatin1String(word)); };
    auto smartPhone = [&] {
        supportsSmartPhoneEVF_ = true;
        supportsSmallImageLiveViewFlag_ = true;
    };
    const bool network = service_->transport() == TWLCameraTransport::Network;
    if (has("EOS 6D") || has("EOS 70D")) f |= 0x231;
    // The comma operator keeps both actions under the single if. Turning it into two statements
    // would need braces, or the second would run for every model.
    if (has("EOS 80D")) f |= 0x231, smartPhone();
    if (has("EOS 90D")) f |= 0x231, smartPhone();
    if (has("EOS 7D")) f |= 0x231;
    if (has("EOS 5DS")) f |= 0x231, smartPhone();
    if (has("EOS 5D Mark II")) f |= 0x31;
    if (has("EOS 5D Mark III")) f |= 0x231;
    if (has("EOS 5D Mark IV")) f |= 0x231, smartPhone();
    if (ID::modelStringIsEOSRSeries(model)) f |= 0x231, smartPhone(), requiresOnDeviceEVF_ = true;
    if (has("EOS-1D X Mark II")) f |= 0x231;
    if (ID::modelStringIs750DSeries(model)) f |= 0x231, smartPhone();
    if (ID::modelStringIs800DSeries(model) || ID::modelStringIs850DSeries(model)) f |= 0x231, smartPhone();
    if (ID::modelStringIs1300DSeries(model)) {
        f |= 0x1;
        supportsSmartPhoneEVF_ = requiresSmartPhoneEVF_ = requiresLargeImageLiveViewFlagDuringVideoRecording_ = true;
        if (network) f |= 0x800, remoteControlWithoutLiveViewRequiresFallbackCommands_ = true;
    }
    if (ID::modelStringIs2000DSeries(model) || ID::modelStringIs4000DSeries(model) ||
        ID::modelStringIs200DSeries(model) || ID::modelStringIs250DSeries(model)) {
        f |= 0x801;
        supportsSmartPhoneEVF_ = requiresSmartPhoneEVF_ = remoteControlWithoutLiveViewRequiresFallbackCommands_ = true;
    }
    if (ID::modelStringIsEOSMSeries(model)) {
        f |= ID::modelStringIsEOSM50Series(model) ? 0x211 : 0x1;
        supportsSmartPhoneEVF_ = requiresSmartPhoneEVF_ = true;
        if (ID::modelStringIsEOSM50Series(model)) requiresOnDeviceEVF_ = true;
    }
    if (ID::modelStringIsPowerShotOrIXUSSeries(model)) {
        // Here bits are taken away, so this must stay after the rules that add them. With just the
        // base 0x484C0, a legacy PowerShot gets 0x8000 | 0x800 = 0x8800. Another PowerShot gets
        // 0x8040, and the next rule makes that 0xC040.
        f = service_->isLegacyPowerShot() ? ((f & 0xBF33F) | 0x800) : (f & 0xBFB7F);
        supportsSmartPhoneEVF_ = requiresSmartPhoneEVF_ = true;
    }
    if (!service_->isLegacyPowerShot() && !ID::modelStringIsIXUSSeries(model)) f |= 0x4000;
    requiresSmallImageLiveViewFlag_ = ID::modelRequiresSmallImageLiveViewFlag(model);
    storedFunctionality_ = f;
    setSupportedFunctionality(static_cast<TWLCameraSupportedFunctionality>(f));
}

// Two bits are decided on reading. 0x100 depends on whether live view is streaming, so it can come
// and go without updateAvailableFunctionality() running again; 0x1000 depends on the model alone.
TWLCameraSupportedFunctionality RVEOSCamera::supportedFunctionality() const {
    const QString model = modelString();
    uint64_t f = storedFunctionality_;
    if (!service_->isLegacyPowerShot() && !ID::modelStringIsIXUSSeries(model) &&
        (liveViewStreamActive() || !remoteControlWithoutLiveViewRequiresFallbackCommands_))
        f |= 0x100;
    if (!ID::modelStringIsPowerShotOrIXUSSeries(model)) f |= 0x1000;
    return static_cast<TWLCameraSupportedFunctionality>(f);
}

// All the asked bits must be present, so a combination is supported only as a whole.
bool RVEOSCamera::supportsFunctionality(TWLCameraSupportedFunctionality functionality) const {
    const uint64_t asked = rawValue(functionality);
    return (rawValue(supportedFunctionality()) & asked) == asked;
}

// ---- Command categories

bool RVEOSCamera::cameraSupportsVideoRecording() const {
    // What counts is that the movie switch has been reported at all, not its value; that is the
    // business of cameraIsInMovieMode().
    return std::dynamic_pointer_cast<TWLPTPDeviceInfo>(deviceInfo()) && propertyStore_.contains(movieSwitchCode);
}

bool RVEOSCamera::cameraIsInMovieMode() const {
    const QVariant v = propertyStore_.value(movieSwitchCode);
    bool ok = false;
    // The operands are evaluated left to right, so `ok` is read only after the conversion has set
    // it. A missing or non-numeric value means not in movie mode.
    return v.isValid() && v.toLongLong(&ok) == 1 && ok;
}

// With an HTTP server the running services decide, whatever the connection state. Otherwise the
// state does, and Disconnecting still counts as usable. File access goes along with either stills
// or video, but those two are not reported together.
TWLCameraAvailableCommandCategory RVEOSCamera::currentCommandCategories() const {
    if (powerShotHttpDevice_)
        return category((powerShotHttpDevice_->remoteCaptureServiceRunning() ? bits(Category::StillsShooting) : 0) |
                        (powerShotHttpDevice_->fileAccessServiceRunning() ? bits(Category::FilesystemAccess) : 0));
    const auto state = connectionState();
    if (state != TWLCameraConnectionState::Connected && state != TWLCameraConnectionState::Disconnecting)
        return Category::None;
    if (cameraIsInMovieMode() && cameraSupportsVideoRecording())
        return category(bits(Category::FilesystemAccess) | bits(Category::VideoRecording));
    return category(bits(Category::StillsShooting) | bits(Category::FilesystemAccess));
}

void RVEOSCamera::announceCategoriesIfChanged() {
    const auto now = currentCommandCategories();
    if (now == announcedCategories_) return;
    // Stored before the setter is called, so that an observer leading back here finds the new
    // value and returns instead of announcing it twice.
    announcedCategories_ = now;
    setCurrentCommandCategoriesValue(now);
}

// One common bit is enough, unlike in supportsFunctionality(): asking for stills and video
// together is true in either mode, and asking for None is false.
bool RVEOSCamera::currentCommandCategoriesContainsCategory(TWLCameraAvailableCommandCategory c) const {
    return (bits(currentCommandCategories()) & bits(c)) != 0;
}

// A legacy PowerShot accepts None or one single category its server offers, so a combination is
// refused. Other cameras accept combinations within the low three bits, except stills with video,
// which the one movie switch can't satisfy.
bool RVEOSCamera::supportsCommandCategories(TWLCameraAvailableCommandCategory c) const {
    const uint64_t v = bits(c);
    if (powerShotHttpDevice_)
        return v == 0 || (c == Category::StillsShooting && powerShotHttpDevice_->supportsRemoteCapture()) ||
               (c == Category::FilesystemAccess && powerShotHttpDevice_->supportsRemoteFileAccess());
    const uint64_t stillsAndVideo = bits(Category::StillsShooting) | bits(Category::VideoRecording);
    if ((v & stillsAndVideo) == stillsAndVideo) return false;
    if ((v & bits(Category::VideoRecording)) && !cameraSupportsVideoRecording()) return false;
    return v <= 7;
}

void RVEOSCamera::setCurrentCommandCategories(TWLCameraAvailableCommandCategory categories,
                                              TWLErrorCompletion completion) {
    setCurrentCommandCategories(categories, false, std::move(completion), platform::DispatchQueue::main());
}

// Without force, a request already covered by the current categories succeeds at once and sends
// nothing. In stills mode, asking for file access alone ends here, because it is part of what is
// reported.
void RVEOSCamera::setCurrentCommandCategories(TWLCameraAvailableCommandCategory categories, bool force,
                                              TWLErrorCompletion completion, const platform::DispatchQueuePtr& queue) {
    const uint64_t asked = bits(categories);
    if (!force && (bits(currentCommandCategories()) & asked) == asked)
        return deliverError(queue, completion, std::nullopt);
    if (!supportsCommandCategories(categories)) return deliverError(queue, completion, error(TWLErrorCode::NotAvailable));
    if (service_->isLegacyPowerShot()) return setLegacyCommandCategories(categories, std::move(completion), queue);
    setNonLegacyCommandCategories(categories, std::move(completion), queue);
}

void RVEOSCamera::setNonLegacyCommandCategories(TWLCameraAvailableCommandCategory categories,
                                                TWLErrorCompletion completion, const platform::DispatchQueuePtr& queue) {
    if (!supportsCommandCategories(categories)) return deliverError(queue, completion, error(TWLErrorCode::InvalidInput));
    auto done = [queue, completion](const std::optional<platform::Error>& e) { deliverError(queue, completion, e); };
    // Any request without the video bit leaves video mode, including a forced one for file access
    // alone.
    if (bits(categories) & bits(Category::VideoRecording))
        enterVideoMode(done);
    else
        exitVideoMode(done);
}

}  // namespace TarnwellCore
