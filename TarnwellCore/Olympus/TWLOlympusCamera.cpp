/*
 * Drives one Olympus camera: connecting, switching modes, setting the clock, building the storages
 * and noticing the loss of the camera. Longer work is a list of operations that
 * executeOperations() runs one after another, the next starting when the one before has answered.
 * Connection state and current mode together decide which command categories are open, so the
 * categories are published again after a mode switch, a connection and a reset. A failed
 * connection, a disconnection and a failed heartbeat all end in resetNetworkState(). The camera's
 * state belongs to the main queue, so callbacks from elsewhere hop there before touching it.
 */
#include "TarnwellCore/Olympus/TWLOlympusCamera.h"

#include "TarnwellCore/Core/TWLCameraOptionKeys.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Discovery/WiFiReachability.h"
#include "TarnwellCore/Olympus/TWLOlympusDeviceInfo.h"
#include "TarnwellCore/Olympus/TWLOlympusFileStorage.h"
#include "TarnwellCore/Olympus/TWLOlympusService.h"
#include "TarnwellCore/UtilityHelpers/TWLXMLDocument.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchSourceTimer.h"

#include <QTimeZone>

namespace TarnwellCore {

namespace {

platform::Error failure(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }
platform::DispatchQueuePtr mainQueue() { return platform::DispatchQueue::main(); }
QString word(const char* text) { return QString::fromLatin1(text); }

// Its initializer runs with the static initialization of this code, which hands the service its
// camera maker before create() is needed.
const bool registered = [] {
    TWLOlympusCamera::registerCameraMaker();
    return true;
}();

// A missing key gives an invalid QVariant and counts as not set, so callers may pass an empty map.
bool flagIsSet(const QVariantMap& flags, const char* key) {
    const QVariant value = flags.value(QLatin1String(key));
    return value.isValid() && value.toBool();
}

}  // namespace

TWLOlympusCamera::TWLOlympusCamera(std::shared_ptr<TWLOlympusService> service)
    : service_(std::move(service)), requestHandler_(std::make_unique<TWLOlympusRequestHandler>()) {
    // The values are wrapped as qulonglong so that the QVariants hold an unsigned 64-bit type.
    // INT64_MAX is the same number as TWLOlympusPropertyDescription::noMatch.
    manuallySetPropertyValues_ = {{TWLPropertyIdentifier(5), QVariant::fromValue(qulonglong(0))},
                                  {TWLPropertyIdentifier(4), QVariant::fromValue(qulonglong(INT64_MAX))},
                                  {TWLPropertyIdentifier(22), QVariant::fromValue(qulonglong(0))}};
}

// The slot queue is set up here and not in the constructor, because its callback needs a weak
// pointer and none exists until a shared_ptr owns the camera.
std::shared_ptr<TWLOlympusCamera> TWLOlympusCamera::create(const std::shared_ptr<TWLOlympusService>& service) {
    (void)registered;
    // The last reference may go on another queue (a request's answer, the
    // disconnection's queue); the camera's state belongs to the main queue,
    // so it ends there.
    std::shared_ptr<TWLOlympusCamera> camera(new TWLOlympusCamera(service), [](TWLOlympusCamera* camera) {
        const auto main = mainQueue();
        // On the main queue the camera ends at once. From another queue the raw pointer is posted,
        // which cannot dangle because the deleter runs after the last reference has gone.
        if (main->isCurrent()) delete camera;
        else main->async([camera] { delete camera; });
    });
    // The camera owns the slot queue and the queue owns this callback, so a strong pointer here
    // would be a cycle and the camera would not be destroyed.
    std::weak_ptr<TWLOlympusCamera> weak = camera;
    camera->slotQueue_ = TWLOlympusSlotOperationQueue::create(
        [weak](const QString& slot, TWLOlympusSlotOperationQueue::SwitchAnswer answer) {
            const auto self = weak.lock();
            // The switch is answered even when the camera is gone, so that the operation waiting
            // for the slot is not left hanging.
            if (!self) return answer(failure(TWLErrorCode::NotConnected));
            self->performRequest(word(TWLOlympusEndpointSetPlayTargetSlot), {{word(TWLOlympusTargetSlotParameter), slot}},
                                 [answer](const auto& error, const auto&, const auto&) { answer(error); });
        });
    return camera;
}

TWLOlympusCamera::~TWLOlympusCamera() {
    // The end of the connection, without the hops that need this object.
    stopWatchingForDisconnection();
    for (auto& [number, timer] : modeWaitTimers_) timer->cancel();
    // After resetNetworkState() the state is NotConnected and the service has already been
    // removed, so this covers a camera destroyed while still connected or on its way.
    if (connectionState() != TWLCameraConnectionState::NotConnected) service_->forceRemoval();
    if (runningCompletion_) {
        // The completion is moved into the block, which runs after this object has ended and so
        // must not reach for its members.
        auto completion = std::move(runningCompletion_);
        mainQueue()->async([completion] { completion(failure(TWLErrorCode::CancelledByUser), std::nullopt); });
    }
    if (liveViewStreamer_) {
        // The delegate goes first, so that stopping the streamer cannot call back into an object
        // that is being destroyed.
        liveViewStreamer_->setDelegate({});
        liveViewStreamer_->stopListening();
    }
    if (liveViewTerminationHandler_)
        liveViewTerminationHandler_(TWLCameraLiveViewTerminationReason::Failed, failure(TWLErrorCode::NotConnected));
    slotQueue_->reset();
}

void TWLOlympusCamera::registerCameraMaker() {
    TWLOlympusService::setCameraMaker([](const std::shared_ptr<TWLOlympusService>& service) -> std::shared_ptr<TWLCamera> {
        return TWLOlympusCamera::create(service);
    });
}

// Two camera objects are equal when their services are, whatever their connection states or modes.
bool TWLOlympusCamera::isEqual(const TWLOlympusCamera& other) const { return service_->isEqual(*other.service_); }
QString TWLOlympusCamera::friendlyIdentifier() const { return service_->serialNumber(); }
QString TWLOlympusCamera::friendlyDisplayName() const { return service_->model(); }
std::shared_ptr<TWLDeviceInfo> TWLOlympusCamera::deviceInfo() const {
    // The camera holds its device info as const, while the interface hands out a non-const base
    // pointer, hence the cast.
    return std::const_pointer_cast<TWLOlympusDeviceInfo>(deviceInfo_);
}
std::shared_ptr<TWLCameraDiscoveryService> TWLOlympusCamera::service() const { return service_; }

bool TWLOlympusCamera::hasEndpoint(const QString& name) const {
    // Answers false until the connection has stored the device info, so endpoint checks belong
    // after that step.
    return deviceInfo_ && deviceInfo_->endpointWithName(name) != nullptr;
}

void TWLOlympusCamera::performRequest(const QString& endpoint, const TWLOlympusRequestHandler::Parameters& parameters,
                                      TWLOlympusRequestHandler::Callback callback, const QByteArray& body) {
    // Gives no timeout and no queue. Disconnection and heartbeat call the handler directly because
    // they need their own values for both.
    requestHandler_->performRequest(endpoint, *service_, parameters, std::move(callback), body);
}

// ---- Serial runner

void TWLOlympusCamera::executeOperations(QList<Operation> operations, ErrorCallback then) {
    executeOperations(std::move(operations), mainQueue(), std::move(then));
}

void TWLOlympusCamera::executeOperations(QList<Operation> operations, const platform::DispatchQueuePtr& queue,
                                         ErrorCallback then) {
    // The end of the recursion. An empty list succeeds at once on the calling queue, and a
    // finished one calls then from wherever the last operation answered, so then must not assume
    // the main queue.
    if (operations.isEmpty()) {
        if (then) then(std::nullopt);
        return;
    }
    const Operation first = operations.takeFirst();
    // Holding the camera strongly keeps it alive until the running operation has answered, even if
    // its other owners let go.
    auto self = shared_from_this();
    // The flag is shared because copies of the completion must see the same value. If an operation
    // answers twice, the rest of the list would otherwise run twice.
    auto called = std::make_shared<bool>(false);
    first([self, called, rest = std::move(operations), queue, then](const std::optional<platform::Error>& error) {
        if (*called) return;  // a second call of one completion is ignored
        *called = true;
        // The first error ends the list: with operations A, B and C, an error from B means C is
        // not started and then gets B's error on the main queue.
        if (error) {
            mainQueue()->async([then, error] {
                if (then) then(error);
            });
            return;
        }
        self->executeOperations(rest, queue, then);
    });
}

// ---- Connection

void TWLOlympusCamera::connectWithFlags(const QVariantMap& flags, AuthenticationRequestCallback,
                                        AuthenticationResolvedCallback, ConnectionCompletion completion) {
    // The two authentication callbacks are dropped, so a caller must not wait for them to be
    // called.
    connect(flags, std::move(completion));
}

void TWLOlympusCamera::connectWithAuthenticationRequestCallback(AuthenticationRequestCallback, AuthenticationResolvedCallback,
                                                                ConnectionCompletion completion) {
    connect({}, std::move(completion));
}

void TWLOlympusCamera::connect(const QVariantMap& flags, ConnectionCompletion completion) {
    // A connection can start from NotConnected alone. During connecting, while connected or while
    // disconnecting, the caller gets DeviceBusy at once and the running work is left untouched.
    if (connectionState() != TWLCameraConnectionState::NotConnected) {
        if (completion) completion(failure(TWLErrorCode::DeviceBusy), std::nullopt);
        return;
    }
    setConnectionState(TWLCameraConnectionState::Connecting);
    // The number tells late answers apart. If attempt 1 is reset, runningAttempt_ becomes 0, and a
    // new connection makes it 2; an answer that still carries 1 then matches neither and is
    // ignored.
    const uint64_t attempt = ++connectionAttempts_;
    runningAttempt_ = attempt;
    runningCompletion_ = std::move(completion);
    auto warnings = std::make_shared<QList<TWLCameraConnectionWarning>>();
    auto self = shared_from_this();
    executeOperations(connectionOperations(flags, attempt, warnings), [self, attempt, warnings](const auto& error) {
        // A reset during the connection has already answered it.
        if (self->runningAttempt_ != attempt) return;
        // Cleared before the error path calls resetNetworkState(), which would otherwise take the
        // attempt for a running one.
        self->runningAttempt_ = 0;
        auto completion = std::move(self->runningCompletion_);
        self->runningCompletion_ = nullptr;
        if (error) {
            self->resetNetworkState();
            if (completion) completion(error, std::nullopt);
            return;
        }
        if (!warnings->isEmpty()) self->setConnectionWarnings(*warnings);
        self->setConnectionState(TWLCameraConnectionState::Connected);
        // Must follow the change to Connected, since currentCommandCategories() gives None in any
        // other state, although the mode was already set during the connection.
        self->setCurrentCommandCategoriesValue(self->currentCommandCategories());
        self->startWatchingForDisconnection();
        if (completion) completion(std::nullopt, self->connectionWarnings());
    });
}

QList<TWLOlympusCamera::Operation> TWLOlympusCamera::connectionOperations(
    const QVariantMap& flags, uint64_t attempt, std::shared_ptr<QList<TWLCameraConnectionWarning>> warnings) {
    // The order of the steps matters: the device info must be stored before endpoints and modes
    // are checked, and the properties must be loaded before makeStorageDevices() reads the media
    // slots.
    auto self = shared_from_this();
    // Each step first checks that this connection still runs: a reset ends it.
    const auto step = [self, attempt](std::function<void(ErrorCallback)> body) -> Operation {
        return [self, attempt, body](ErrorCallback done) {
            if (self->runningAttempt_ != attempt) return done(failure(TWLErrorCode::CancelledByUser));
            body(std::move(done));
        };
    };
    QList<Operation> operations;
    operations << step([self](ErrorCallback done) {
        self->performRequest(word(TWLOlympusEndpointGetConnectionMode), {},
                             [done](const auto& error, const auto&, const std::optional<QByteArray>& body) {
            if (error) return done(error);
            // An answer that is not XML ends the connection even though the request itself
            // succeeded. A missing body is parsed as empty data.
            if (!TWLXMLDocument::parse(body.value_or(QByteArray()))) return done(failure(TWLErrorCode::GenericProtocolFailure));
            done(std::nullopt);
        });
    });
    operations << step([self](ErrorCallback done) {
        self->service_->resolveServiceAndMetadata([done](const auto&, const auto& error) { done(error); }, mainQueue());
    });
    operations << step([self](ErrorCallback done) {
        const auto info = self->service_->deviceInfo();
        if (!info) return done(failure(TWLErrorCode::GenericProtocolFailure));
        self->deviceInfo_ = info;
        done(std::nullopt);
    });
    operations << step([self](ErrorCallback done) {
        auto functionality = TWLCameraSupportedFunctionality(0xC300);
        // These two abilities depend on the endpoints the camera lists. PowerOffOnDisconnect is
        // checked again in disconnectWithFlags() before the camera is switched off.
        if (self->hasEndpoint(word(TWLOlympusEndpointPowerOff)))
            functionality = functionality | TWLCameraSupportedFunctionality::PowerOffOnDisconnect;
        if (self->hasEndpoint(word(TWLOlympusEndpointEraseFile)))
            functionality = functionality | TWLCameraSupportedFunctionality::DeleteFiles;
        self->setSupportedFunctionality(functionality);
        done(std::nullopt);
    });
    operations << step([self](ErrorCallback done) { self->updateAllProperties(done); });
    operations << step([self](ErrorCallback done) {
        self->makeStorageDevices();
        done(std::nullopt);
    });
    operations << step([self](ErrorCallback done) {
        // A failed switch to playback is dropped, so the connection goes on in whatever mode the
        // camera has.
        self->setMode(word(TWLOlympusCameraModePlayback), [done](const auto&) { done(std::nullopt); });
    });
    operations << step([self](ErrorCallback done) {
        if (!self->hasEndpoint(word(TWLOlympusEndpointGetPlayTargetSlot))) return done(std::nullopt);
        self->performRequest(word(TWLOlympusEndpointGetPlayTargetSlot), {},
                             [self, done](const auto& error, const auto&, const std::optional<QByteArray>& body) {
            // Neither a failed request nor an unreadable answer stops the connection. The slot is
            // then simply not remembered, and disconnecting restores nothing.
            const auto document = error ? std::nullopt : TWLXMLDocument::parse(body.value_or(QByteArray()));
            if (document) {
                const QString slot = document->root().firstChild(TWLOlympusTargetSlotParameter).text();
                if (!slot.isEmpty()) self->playbackSlotAtConnect_ = slot;
            }
            done(std::nullopt);
        });
    });
    if (flagIsSet(flags, TWLConnectionFlagSyncCameraClockToSystemClock))
        operations << step([self, warnings](ErrorCallback done) {
            // Needs force: while connecting, the command categories are still None, and an
            // unforced update would be refused with IncorrectCommandCategory. A failure becomes a
            // warning and not an error.
            self->updateClockTo(platform::Clock::shared().currentDate(), true, [warnings, done](const auto& error) {
                if (error)
                    warnings->append({TWLCameraConnectionWarningCategory::Misc, TWLCameraConnectionWarningType::ClockSyncFailed});
                done(std::nullopt);
            });
        });
    operations << step([self](ErrorCallback done) {
        // Unlike the playback step, this one passes its error on, so a camera that cannot enter
        // recording mode fails to connect.
        self->setCurrentCommandCategories(TWLCameraAvailableCommandCategory::StillsShooting, true, done);
    });
    return operations;
}

void TWLOlympusCamera::makeStorageDevices() {
    const bool canErase = hasEndpoint(word(TWLOlympusEndpointEraseFile));
    QList<std::shared_ptr<TWLOlympusFileStorage>> storages;
    const auto mediaSlots = properties_.find(word(TWLOlympusPropertyNameValidMediaSlot));
    // Storages per slot need the slot property, the endpoint that selects a slot and a body with
    // two slots. hasEndpoint() is true only with device info present, so the later use of
    // deviceInfo_ is covered by the order of the tests.
    if (mediaSlots != properties_.end() && hasEndpoint(word(TWLOlympusEndpointSetPlayTargetSlot)) &&
        !mediaSlots->validValues().isEmpty() && deviceInfo_->supportsDoubleSlot()) {
        // The values "Slot1" and "Slot2" give storages 1 and 2; other texts are passed over.
        for (const auto& value : mediaSlots->validValues()) {
            if (value == QLatin1String("Slot1")) storages << TWLOlympusFileStorage::create(shared_from_this(), 1, canErase);
            else if (value == QLatin1String("Slot2")) storages << TWLOlympusFileStorage::create(shared_from_this(), 2, canErase);
        }
    }
    // With no slot storage made, one storage numbered 0 takes their place, so the list is not
    // empty after a connection.
    if (storages.isEmpty()) storages << TWLOlympusFileStorage::create(shared_from_this(), 0, canErase);
    setStorageDevices(storages);
}

void TWLOlympusCamera::setStorageDevices(const QList<std::shared_ptr<TWLOlympusFileStorage>>& storages) {
    // The change calls must enclose the assignment, so that observers are told both before and
    // after the new list is in place.
    willChangeValue(QLatin1String(StorageDevicesKey));
    storageDevices_ = storages;
    didChangeValue(QLatin1String(StorageDevicesKey));
}

QList<std::shared_ptr<TWLFileStorage>> TWLOlympusCamera::storageDevices() const {
    // A QList of derived pointers does not convert to a QList of base pointers, so the list is
    // rebuilt element by element.
    QList<std::shared_ptr<TWLFileStorage>> storages;
    for (const auto& storage : storageDevices_) storages << storage;
    return storages;
}

// ---- Disconnection and loss

void TWLOlympusCamera::disconnect(TWLErrorCompletion completion, const platform::DispatchQueuePtr& queue) {
    disconnectWithFlags({}, std::move(completion), queue);
}

void TWLOlympusCamera::disconnectWithFlags(const QVariantMap& flags, TWLErrorCompletion completion,
                                           const platform::DispatchQueuePtr& callbackQueue) {
    setConnectionState(TWLCameraConnectionState::Disconnecting);
    // Read by resetNetworkState(), which then reports live view as ended normally and not as
    // failed.
    setDisconnectionWasExpected(true);
    // The wish to power off counts only if the connection found the camera able to do it;
    // otherwise it is silently left out.
    const bool powerOff = flagIsSet(flags, TWLDisconnectionFlagPowerOffCamera) &&
                          supportsFunctionality(TWLCameraSupportedFunctionality::PowerOffOnDisconnect);
    const auto queue = callbackQueue ? callbackQueue : mainQueue();
    auto self = shared_from_this();
    // Requests on the given queue; every step goes on whatever happened.
    const auto request = [self, queue](const char* endpoint, TWLOlympusRequestHandler::Parameters parameters) -> Operation {
        return [self, queue, endpoint, parameters](ErrorCallback done) {
            self->requestHandler_->performRequest(word(endpoint), *self->service_, parameters, disconnectionRequestTimeout, {},
                                                  queue, [done](const auto&, const auto&, const auto&) { done(std::nullopt); });
        };
    };
    QList<Operation> operations;
    if (liveViewStreamActive()) operations << [self, queue](ErrorCallback done) {
        self->endLiveViewStream([done](const auto&) { done(std::nullopt); }, queue);
    };
    // Puts back the playback slot found at connection, after a switch to playback mode. Without a
    // remembered slot both steps are left out.
    if (playbackSlotAtConnect_ && !playbackSlotAtConnect_->isEmpty()) {
        operations << [self](ErrorCallback done) {
            self->setMode(word(TWLOlympusCameraModePlayback), [done](const auto&) { done(std::nullopt); });
        };
        operations << request(TWLOlympusEndpointSetPlayTargetSlot,
                              {{word(TWLOlympusTargetSlotParameter), *playbackSlotAtConnect_}});
    }
    // Comes last, because a camera that is off could not answer the other requests.
    if (powerOff) operations << request(TWLOlympusEndpointPowerOff, {});
    executeOperations(operations, queue, [self, completion](const auto&) {
        if (completion) completion(std::nullopt);
        // The camera's state lives on the main queue, whatever queue answered.
        const auto reset = [self] {
            // The reset must run before the expected flag is cleared, as it reads that flag to
            // choose the reason for ending live view.
            self->resetNetworkState();
            self->setDisconnectionWasExpected(false);
        };
        if (mainQueue()->isCurrent()) reset();
        else mainQueue()->async(reset);
    });
}

void TWLOlympusCamera::resetNetworkState() {
    stopWatchingForDisconnection();
    if (liveViewStreamer_) {
        liveViewStreamer_->setDelegate({});
        liveViewStreamer_->stopListening();
        liveViewStreamer_.reset();
    }
    // Set before the categories are published below, so that they come out as None.
    setConnectionState(TWLCameraConnectionState::NotConnected);
    if (disconnectionWasExpected()) resetLiveViewState(TWLCameraLiveViewTerminationReason::EndedNormally, std::nullopt);
    else resetLiveViewState(TWLCameraLiveViewTerminationReason::Failed, failure(TWLErrorCode::NotConnected));
    setCurrentCommandCategoriesValue(currentCommandCategories());
    service_->forceRemoval();
    // A connection still running ends here, once, with 1004.
    if (runningAttempt_ != 0) {
        runningAttempt_ = 0;
        auto completion = std::move(runningCompletion_);
        runningCompletion_ = nullptr;
        // Posted and not called directly, so that on the main queue the completion runs after the
        // rest of this reset, and a new connection started from it finds a clean state.
        if (completion) mainQueue()->async([completion] { completion(failure(TWLErrorCode::CancelledByUser), std::nullopt); });
    }
    playbackSlotAtConnect_.reset();
    slotQueue_->reset();
}

void TWLOlympusCamera::startWatchingForDisconnection() {
    // Removes an earlier observer first, so that one network change does not lead to several
    // heartbeats.
    stopWatchingForDisconnection();
    // The notification center keeps the block for as long as the observer is registered; a strong
    // pointer in it would keep the camera alive.
    std::weak_ptr<TWLOlympusCamera> weak = weak_from_this();
    reachabilityObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        WiFiReachability::reachabilityChangedNotificationName(), nullptr, nullptr, [weak](const platform::Notification&) {
            // The camera's state lives on the main queue.
            mainQueue()->async([weak] {
                if (auto self = weak.lock()) self->performDisconnectableHeartBeat();
            });
        });
}

void TWLOlympusCamera::stopWatchingForDisconnection() {
    // Makes a second call harmless, which is needed because the reset and the destructor both call
    // this.
    if (!reachabilityObserver_) return;
    platform::NotificationCenter::defaultCenter().removeObserver(*reachabilityObserver_);
    reachabilityObserver_.reset();
}

void TWLOlympusCamera::performDisconnectableHeartBeat() {
    std::weak_ptr<TWLOlympusCamera> weak = weak_from_this();
    requestHandler_->performRequest(word(TWLOlympusEndpointGetCameraInfo), *service_, {}, heartbeatTimeout, {}, mainQueue(),
                                    [weak](const auto& error, const auto&, const auto&) {
        // One failed request is enough to treat the camera as lost, without a second try. An
        // answer without an error changes nothing.
        if (auto self = weak.lock(); self && error) self->resetNetworkState();
    });
}

// ---- Modes and categories

void TWLOlympusCamera::setCurrentMode(const QString& mode) {
    currentMode_ = mode;
    // The categories derive from the mode, so a mode change that skipped this method would leave
    // the published value stale.
    setCurrentCommandCategoriesValue(currentCommandCategories());
}

void TWLOlympusCamera::setMode(const QString& mode, ErrorCallback callback) {
    // Already in the mode: answers at once, without a request and before the supported modes are
    // looked at.
    if (currentMode_ == mode) {
        if (callback) callback(std::nullopt);
        return;
    }
    const auto modes = deviceInfo_ ? deviceInfo_->supportedModes() : std::nullopt;
    if (!modes || !modes->contains(mode)) {
        if (callback) callback(failure(TWLErrorCode::NotAvailable));
        return;
    }
    TWLOlympusRequestHandler::Parameters parameters{{word(TWLOlympusCameraModeParameter), mode}};
    // Recording mode takes the live view size along if the device info suggests one. deviceInfo_
    // cannot be null here, since the supported modes came from it.
    if (mode == QLatin1String(TWLOlympusCameraModeRecording))
        if (const auto size = deviceInfo_->suggestedLiveViewSize()) parameters.append({word(TWLOlympusLiveViewQualityParameter), *size});
    auto self = shared_from_this();
    performRequest(word(TWLOlympusEndpointSwitchCameraMode), parameters, [self, mode, callback](const auto& error, const auto&, const auto&) {
        if (error) {
            if (callback) callback(error);
            return;
        }
        self->setCurrentMode(mode);
        // The waiting blocks are taken out of the map before they run, so a block that calls
        // waitForMode() again cannot change the list being walked.
        const auto waiting = self->modeSwitchBlocks_.extract(mode);
        if (!waiting.empty())
            for (const auto& [number, block] : waiting.mapped()) {
                // The timer is cancelled before its block is called, so that a waiter is not
                // answered again with a timeout.
                if (auto timer = self->modeWaitTimers_.extract(number); !timer.empty()) timer.mapped()->cancel();
                block(std::nullopt);
            }
        if (callback) callback(std::nullopt);
    });
}

// Does not switch anything itself; it waits for a setMode() call to succeed or for the timeout. An
// empty mode or a missing callback returns without an answer.
void TWLOlympusCamera::waitForMode(const QString& mode, ErrorCallback then) {
    if (!then || mode.isEmpty()) return;
    if (currentMode_ == mode) return then(std::nullopt);
    // The number links a waiter to its timer. Positions in the list would not do, because they
    // shift when an earlier waiter is removed.
    const uint64_t number = ++modeWaits_;
    modeSwitchBlocks_[mode].append({number, then});
    std::weak_ptr<TWLOlympusCamera> weak = weak_from_this();
    auto timer = platform::DispatchSourceTimer::make(mainQueue());
    timer->setEventHandler([weak, mode, number] {
        const auto self = weak.lock();
        if (!self) return;
        self->modeWaitTimers_.erase(number);
        auto& waiting = self->modeSwitchBlocks_[mode];
        for (qsizetype i = 0; i < waiting.size(); ++i)
            if (waiting[i].first == number) {
                // The block is taken out before the map entry is erased, because erasing destroys
                // the list that waiting refers to. For the same reason the loop returns after the
                // call.
                const auto block = waiting.takeAt(i).second;
                if (waiting.isEmpty()) self->modeSwitchBlocks_.erase(mode);
                block(failure(TWLErrorCode::Timeout));
                return;
            }
    });
    timer->schedule(platform::seconds(modeWaitTimeout));
    // Stored before the timer is started, so that its handler and setMode() both find the entry to
    // remove.
    modeWaitTimers_[number] = timer;
    timer->resume();
}

TWLCameraAvailableCommandCategory TWLOlympusCamera::currentCommandCategories() const {
    if (connectionState() != TWLCameraConnectionState::Connected || !currentMode_) return TWLCameraAvailableCommandCategory::None;
    // Shutter mode counts as shooting too, so a connected camera in either mode reports
    // StillsShooting.
    if (*currentMode_ == QLatin1String(TWLOlympusCameraModeRecording) || *currentMode_ == QLatin1String(TWLOlympusCameraModeShutter))
        return TWLCameraAvailableCommandCategory::StillsShooting;
    if (*currentMode_ == QLatin1String(TWLOlympusCameraModePlayback)) return TWLCameraAvailableCommandCategory::FilesystemAccess;
    return TWLCameraAvailableCommandCategory::None;
}

bool TWLOlympusCamera::currentCommandCategoriesContainsCategory(TWLCameraAvailableCommandCategory category) const {
    // One shared bit is enough, so a combined category matches when the camera is in either part
    // of it.
    return (rawValue(category) & rawValue(currentCommandCategories())) != 0;
}

bool TWLOlympusCamera::supportsCommandCategories(TWLCameraAvailableCommandCategory categories) const {
    // Compares whole values, so a combination of both is refused: the camera is in one mode at a
    // time.
    return categories == TWLCameraAvailableCommandCategory::StillsShooting ||
           categories == TWLCameraAvailableCommandCategory::FilesystemAccess;
}

void TWLOlympusCamera::setCurrentCommandCategories(TWLCameraAvailableCommandCategory categories,
                                                   TWLErrorCompletion completion) {
    setCurrentCommandCategories(categories, false, std::move(completion));
}

void TWLOlympusCamera::setCurrentCommandCategories(TWLCameraAvailableCommandCategory categories, bool force,
                                                   TWLErrorCompletion completion) {
    // An unforced request for the categories already in effect succeeds without ending live view
    // or sending a request.
    if (!force && categories == currentCommandCategories()) {
        if (completion) completion(std::nullopt);
        return;
    }
    if (categories == TWLCameraAvailableCommandCategory::FilesystemAccess) {
        std::weak_ptr<TWLOlympusCamera> weak = weak_from_this();
        // Live view is ended before playback mode is requested. Its own error is ignored, and the
        // result the caller gets is that of the mode switch.
        endLiveViewStream([weak, completion](const auto&) {
            const auto self = weak.lock();
            if (!self) {
                if (completion) completion(failure(TWLErrorCode::NotConnected));
                return;
            }
            self->setMode(word(TWLOlympusCameraModePlayback), [weak, completion](const auto& error) {
                // The loaded folders are refreshed only after a successful switch, when the camera
                // is in playback mode.
                if (auto self = weak.lock(); self && !error)
                    for (const auto& storage : self->storageDevices_) storage->updateLoadedFolders();
                if (completion) completion(error);
            });
        }, mainQueue());
        return;
    }
    if (categories == TWLCameraAvailableCommandCategory::StillsShooting) {
        setMode(word(TWLOlympusCameraModeRecording), completion);
        return;
    }
    // Reached for None and for combinations, which no single camera mode stands for.
    if (completion) completion(failure(TWLErrorCode::NotAvailable));
}

// ---- Clock

QString TWLOlympusCamera::timeZoneDifference(int offsetSeconds) {
    // Sign and size are handled apart, so that negative offsets do not round the wrong way: -12600
    // seconds gives 3 hours and 30 minutes, written "-0330", and 19800 gives "+0530".
    const int magnitude = std::abs(offsetSeconds);
    return QStringLiteral("%1%2%3")
        .arg(offsetSeconds < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(magnitude / 3600, 2, 10, QLatin1Char('0'))
        .arg((magnitude % 3600) / 60, 2, 10, QLatin1Char('0'));
}

void TWLOlympusCamera::updateClockTo(const QDateTime& date, TWLErrorCompletion completion) {
    updateClockTo(date, false, std::move(completion));
}

void TWLOlympusCamera::updateClockTo(const QDateTime& date, bool force, TWLErrorCompletion callback) {
    // The clock may be set in playback mode; force is for the connection, where the categories are
    // not yet open.
    if (!force && !currentCommandCategoriesContainsCategory(TWLCameraAvailableCommandCategory::FilesystemAccess)) {
        if (callback) callback(failure(TWLErrorCode::IncorrectCommandCategory));
        return;
    }
    // Takes the offset that holds at the given date, so summer time follows that date and not
    // today. At an offset of 7200 seconds, 14:30 local time is sent as 12:30 UTC with "+0200".
    const int offset = QTimeZone::systemTimeZone().offsetFromUtc(date);
    const TWLOlympusRequestHandler::Parameters parameters{
        {word(TWLOlympusUTCTimeParameter), date.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss"))},
        {word(TWLOlympusTimeZoneDifferenceParameter), timeZoneDifference(offset)}};
    performRequest(word(TWLOlympusEndpointSetUTCTime), parameters, [callback](const auto& error, const auto&, const auto&) {
        if (callback) mainQueue()->async([callback, error] { callback(error); });
    });
}

// ---- Slot queue

void TWLOlympusCamera::enqueueOperationForStorageSlot(TWLOlympusSlotOperationQueue::Operation operation, int64_t slot) {
    // The queue switches slots through the callback given in create(), so operations queued here
    // must not send the slot request themselves.
    slotQueue_->enqueueOperation(std::move(operation), slot);
}

}  // namespace TarnwellCore
