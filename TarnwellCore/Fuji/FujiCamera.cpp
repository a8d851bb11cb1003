/*
 * Runs a Fujifilm camera's session over its PTP/IP device: connecting, switching between stills
 * shooting and file browsing, property exchange and disconnecting. Connecting warms the camera up
 * with a live view, a switch to file access and a switch back, and turns failures there into
 * warnings. A mode switch is a list of steps run one after another inside one command group of the
 * device. Steps start and property replies arrive on the main queue, and the long callback chains
 * hold the camera weakly, so that pending work does not keep it alive.
 */
#include "TarnwellCore/Fuji/FujiCamera.h"

#include "TarnwellCore/Core/TWLCameraOptionKeys.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/Fuji/DeviceInfo/FujiService.h"
#include "TarnwellCore/Fuji/Filesystem/FujiStorageDevice.h"
#include "TarnwellCore/Fuji/Filesystem/FujiStorageOperationQueue.h"
#include "TarnwellCore/Fuji/Transport/FujiPTPCodes.h"
#include "TarnwellCore/TransportHelpers/DataWriter.h"
#include "TarnwellCore/TransportHelpers/TWLPTPMessage.h"

namespace TarnwellCore {

namespace {

platform::Error failure(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }

platform::Error responseError(quint16 code) {
    return TWLError::errorWithCameraResponseCode(code, TWLErrorCameraDomain::Fuji);
}

const auto main = [] { return platform::DispatchQueue::main(); };

QByteArray u16(quint16 v) { return DataWriter().writeU16(v).take(); }
QByteArray u32(quint32 v) { return DataWriter().writeU32(v).take(); }

// Reads the first four bytes as a little-endian number: 05 00 00 00 gives 5 and 00 01 00 00 gives
// 256. Bytes after the fourth are ignored; missing or shorter data gives none, which the mode
// steps treat as a protocol failure.
std::optional<quint32> leU32(const std::optional<QByteArray>& data) {
    if (!data || data->size() < 4) return std::nullopt;
    const auto* b = reinterpret_cast<const uchar*>(data->constData());
    return quint32(b[0]) | quint32(b[1]) << 8 | quint32(b[2]) << 16 | quint32(b[3]) << 24;
}

// A step that writes one property.
FujiCamera::FujiCommandStep writeStep(quint16 code, QByteArray data) {
    return [code, data](const std::shared_ptr<FujiCamera>& camera, FujiCamera::CommandStepCompletion done) {
        camera->setPropertyData(code, data, done);
    };
}

// The initialiser runs registerCameraMaker when the statics of this translation unit are set up,
// so no explicit call is needed to register the maker.
const bool registered = [] {
    FujiCamera::registerCameraMaker();
    return true;
}();

}  // namespace

// The device is built from the member fujiService_, as the parameter has been moved from by then;
// this relies on fujiService_ being declared before device_.
FujiCamera::FujiCamera(std::shared_ptr<FujiService> service)
    : fujiService_(std::move(service)),
      device_(FujiPTPIPDevice::create(fujiService_)),
      liveViewStreamer_(std::make_shared<FujiLiveViewStreamer>()) {
    setSupportedFunctionality(TWLCameraSupportedFunctionality::AutoFocusControl | TWLCameraSupportedFunctionality::Feature14);
}

std::shared_ptr<FujiCamera> FujiCamera::create(const std::shared_ptr<FujiService>& service) {
    (void)registered;
    std::shared_ptr<FujiCamera> camera(new FujiCamera(service));
    // The queue and the delegate need a shared pointer to the camera, which exists only after
    // construction. The queue keeps it weakly, so that a camera owning its queue forms no cycle.
    camera->storageQueue_ = std::make_shared<FujiStorageOperationQueue>(camera);
    camera->device_->setDelegate(camera);
    return camera;
}

void FujiCamera::registerCameraMaker() {
    FujiService::setCameraMaker(
        [](const std::shared_ptr<FujiService>& service) -> std::shared_ptr<TWLCamera> { return FujiCamera::create(service); });
}

bool FujiCamera::isEqual(const FujiCamera& other) const { return device_->isEqual(*other.device_); }

QString FujiCamera::friendlyIdentifier() const { return fujiService_ ? fujiService_->serialNumber() : QString(); }
QString FujiCamera::friendlyDisplayName() const { return fujiService_ ? fujiService_->model() : QString(); }
std::shared_ptr<TWLDeviceInfo> FujiCamera::deviceInfo() const { return fujiService_; }
std::shared_ptr<TWLCameraDiscoveryService> FujiCamera::service() const { return fujiService_; }

// ---- Connection

void FujiCamera::connectWithFlags(const QVariantMap& flags, AuthenticationRequestCallback request,
                                  AuthenticationResolvedCallback resolved, ConnectionCompletion completion) {
    connect(flags, std::move(request), std::move(resolved), std::move(completion));
}

void FujiCamera::connectWithAuthenticationRequestCallback(AuthenticationRequestCallback request,
                                                          AuthenticationResolvedCallback resolved,
                                                          ConnectionCompletion completion) {
    connect({}, std::move(request), std::move(resolved), std::move(completion));
}

void FujiCamera::addWarmUpWarning(TWLCameraConnectionWarningCategory category) {
    const TWLCameraConnectionWarning warning(category, TWLCameraConnectionWarningType::LowerThanExpectedFunctionality);
    // A category is listed once: the initial live view and the switch back to shooting can both
    // fail with RemoteControl, yet give one warning.
    if (!warmUpWarnings_.contains(warning)) warmUpWarnings_.append(warning);
}

// Works through five stages, each started by the reply to the one before: device connection,
// initial live view, switch to file access, switch back to shooting, finishConnection. Only a
// failed device connection returns the state to NotConnected; errors in the three stages after it
// are added to warmUpWarnings_ and the chain goes on.
void FujiCamera::connect(const QVariantMap& flags, AuthenticationRequestCallback request,
                         AuthenticationResolvedCallback resolved, ConnectionCompletion completion) {
    auto complete = [completion](const std::optional<platform::Error>& error,
                                 const std::optional<QList<TWLCameraConnectionWarning>>& warnings) {
        if (completion) completion(error, warnings);
    };
    // A second connect is refused before the call returns.
    if (connectionState() != TWLCameraConnectionState::NotConnected) return complete(failure(TWLErrorCode::NotAvailable), std::nullopt);
    // Set before the device is asked, so that a second connect during the warm-up meets the check
    // above and gets NotAvailable.
    setConnectionState(TWLCameraConnectionState::Connecting);
    std::weak_ptr<FujiCamera> weak = weak_from_this();
    // A warm-up whose camera went away ends the connection with 1011.
    auto gone = [complete] { complete(failure(TWLErrorCode::GenericProtocolFailure), std::nullopt); };
    device_->connectToDevice(
        [weak, flags, complete, gone](const std::optional<platform::Error>& error) {
            auto self = weak.lock();
            if (!self) return gone();
            if (error) {
                self->setConnectionState(TWLCameraConnectionState::NotConnected);
                return complete(error, std::nullopt);
            }
            // Warnings left over from an earlier attempt that did not reach finishConnection must
            // not show up in this one.
            self->warmUpWarnings_.clear();
            self->setCurrentCommandCategoriesValue(TWLCameraAvailableCommandCategory::StillsShooting);
            TWL_LOG_ERROR(QStringLiteral("Starting initial live view…"));
            self->beginStream(nullptr, nullptr, true, std::nullopt, nullptr,
                              [weak, flags, complete, gone](const std::optional<platform::Error>& error) {
                auto self = weak.lock();
                if (!self) return gone();
                if (error) self->addWarmUpWarning(TWLCameraConnectionWarningCategory::RemoteControl);
                TWL_LOG_ERROR(QStringLiteral("Switching to FS access…"));
                // Both switches of the warm-up are forced, so their steps run whatever category is
                // recorded. File access comes first, so that a successful warm-up leaves the
                // camera in shooting mode.
                self->setCurrentCommandCategories(
                    TWLCameraAvailableCommandCategory::FilesystemAccess, true,
                    [weak, flags, complete, gone](const std::optional<platform::Error>& error) {
                        auto self = weak.lock();
                        if (!self) return gone();
                        if (error) self->addWarmUpWarning(TWLCameraConnectionWarningCategory::FilesystemAccess);
                        TWL_LOG_ERROR(QStringLiteral("Switching to shootin…"));
                        self->setCurrentCommandCategories(
                            TWLCameraAvailableCommandCategory::StillsShooting, true,
                            [weak, flags, complete, gone](const std::optional<platform::Error>& error) {
                                auto self = weak.lock();
                                if (!self) return gone();
                                if (error) self->addWarmUpWarning(TWLCameraConnectionWarningCategory::RemoteControl);
                                self->finishConnection(flags, complete);
                            });
                    });
            });
        },
        std::move(request), std::move(resolved));
}

// Publishes everything before the completion runs, so a caller that looks at the camera there
// finds the warnings, the fixed properties and the Connected state in place. The completion gets
// none in place of an empty warning list.
void FujiCamera::finishConnection(const QVariantMap& flags, ConnectionCompletion completion) {
    QList<TWLCameraConnectionWarning> warnings = warmUpWarnings_;
    warmUpWarnings_.clear();
    const QVariant sync = flags.value(QLatin1String(TWLConnectionFlagSyncCameraClockToSystemClock));
    // A request to sync the clock does not fail the connection; it only adds a warning. An absent
    // flag counts as false.
    if (sync.isValid() && sync.toBool())
        warnings.append(TWLCameraConnectionWarning(TWLCameraConnectionWarningCategory::Misc,
                                                   TWLCameraConnectionWarningType::ClockSyncNotSupported));
    setConnectionWarnings(warnings);
    setUpFixedPropertyValues(true);
    setConnectionState(TWLCameraConnectionState::Connected);
    completion(std::nullopt, warnings.isEmpty() ? std::nullopt : std::optional(warnings));
}

void FujiCamera::disconnectWithFlags(const QVariantMap&, TWLErrorCompletion completion, const platform::DispatchQueuePtr& queue) {
    disconnect(std::move(completion), queue);
}

// Ends the stream first and the device connection second, then resets the state and answers on
// callbackQueue, or on the main queue when none is given. Errors from both stages are ignored, so
// once past the first check the caller gets no error.
void FujiCamera::disconnect(TWLErrorCompletion completion, const platform::DispatchQueuePtr& callbackQueue) {
    // Refused at once, on the caller's thread.
    if (connectionState() == TWLCameraConnectionState::NotConnected) {
        if (completion) completion(failure(TWLErrorCode::NotAvailable));
        return;
    }
    // Set before anything is torn down, so that a connection failure handled meanwhile also ends
    // the live view as EndedNormally rather than Failed.
    setDisconnectionWasExpected(true);
    setConnectionState(TWLCameraConnectionState::Disconnecting);
    const auto replyQueue = callbackQueue ? callbackQueue : main();
    auto done = [completion] {
        if (completion) completion(std::nullopt);
    };
    std::weak_ptr<FujiCamera> weak = weak_from_this();
    endStream(true, [weak, replyQueue, done](const std::optional<platform::Error>&) {
        auto self = weak.lock();
        if (!self) return replyQueue->async(done);
        self->device_->disconnectFromDevice(
            [weak, done](const std::optional<platform::Error>&) {
                auto self = weak.lock();
                if (!self) return done();
                self->setConnectionState(TWLCameraConnectionState::NotConnected);
                if (self->disconnectionWasExpected())
                    self->handleLiveViewStreamEnded(TWLCameraLiveViewTerminationReason::EndedNormally, std::nullopt);
                else
                    self->handleLiveViewStreamEnded(TWLCameraLiveViewTerminationReason::Failed,
                                                    failure(TWLErrorCode::NotConnected));
                self->setUpFixedPropertyValues(false);
                self->device_->resetNetworkState(false);
                done();
                // Cleared last: the choice of termination reason above reads it, and done runs
                // while it is still set.
                self->setDisconnectionWasExpected(false);
            },
            replyQueue);
    });
}

void FujiCamera::deviceDidEncounterConnectionFailure(TWLPTPDevice&) { handleConnectionFailure(); }

void FujiCamera::deviceDidGetEvents(TWLPTPDevice&, const QList<TWLPTPMessage>&) {}

// Does the same clean-up as disconnect, but with no exchange with the camera and no caller to
// answer. The work is posted to the main queue, and nothing happens if the camera is gone by then.
// An unexpected loss reaches the live view as Failed with NotConnected.
void FujiCamera::handleConnectionFailure() {
    std::weak_ptr<FujiCamera> weak = weak_from_this();
    main()->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->setConnectionState(TWLCameraConnectionState::NotConnected);
        if (self->disconnectionWasExpected())
            self->handleLiveViewStreamEnded(TWLCameraLiveViewTerminationReason::EndedNormally, std::nullopt);
        else
            self->handleLiveViewStreamEnded(TWLCameraLiveViewTerminationReason::Failed, failure(TWLErrorCode::NotConnected));
        self->setUpFixedPropertyValues(false);
        self->device_->resetNetworkState(false);
    });
}

// ---- Command categories

bool FujiCamera::supportsCommandCategories(TWLCameraAvailableCommandCategory categories) const {
    // Compares for equality, not by bits, so a combination of the two categories is refused.
    return categories == TWLCameraAvailableCommandCategory::StillsShooting ||
           categories == TWLCameraAvailableCommandCategory::FilesystemAccess;
}

bool FujiCamera::currentCommandCategoriesContainsCategory(TWLCameraAvailableCommandCategory category) const {
    // All bits of the asked category must be set: with binary 011 recorded, 001 passes and 100
    // does not. A category without bits passes too.
    return (rawValue(currentCommandCategories()) & rawValue(category)) == rawValue(category);
}

void FujiCamera::setCurrentCommandCategories(TWLCameraAvailableCommandCategory categories, TWLErrorCompletion completion) {
    setCurrentCommandCategories(categories, false, std::move(completion));
}

// Builds the steps but sends nothing; their order is the order of the exchange with the camera.
// Both lists start with SwitchPreparation and an event fetch. Anything other than StillsShooting
// falls through to the file browsing list, so callers check supportsCommandCategories first, as
// setCurrentCommandCategories does.
QList<FujiCamera::FujiCommandStep> FujiCamera::stepsForCategories(TWLCameraAvailableCommandCategory categories) {
    QList<FujiCommandStep> steps;
    steps << writeStep(rawValue(FujiPTPPropertyCode::SwitchPreparation), u16(switchPreparationValue));
    steps << [](const std::shared_ptr<FujiCamera>& camera, CommandStepCompletion done) {
        // Answers on the device's queue, not the main one; runCommandSteps hops back before the
        // next step.
        camera->device_->fetchAndUpdateFromEvents(done, camera->device_->cameraDispatchQueue());
    };
    if (categories == TWLCameraAvailableCommandCategory::StillsShooting) {
        steps << writeStep(rawValue(FujiPTPPropertyCode::OperationMode), u16(remoteShootingOperationMode));
        steps << [](const std::shared_ptr<FujiCamera>& camera, CommandStepCompletion done) {
            std::weak_ptr<FujiCamera> weak = camera;
            // The state must be readable, but its value is only logged: the same constant is
            // written whatever it was. A missing or short reply fails the step before the write.
            camera->getPropertyData(rawValue(FujiPTPPropertyCode::RemoteShootingState),
                                    [weak, done](const std::optional<QByteArray>& data) {
                const auto state = leU32(data);
                auto self = weak.lock();
                if (!state || !self) return done(failure(TWLErrorCode::GenericProtocolFailure));
                TWL_LOG_VERBOSE(QStringLiteral("Current remote shooting state is 0x%1").arg(*state, 2, 16, QLatin1Char(' ')));
                TWL_LOG_VERBOSE(QStringLiteral("Setting remote shooting state to 0x%1").arg(remoteShootingStateValue, 2, 16));
                self->setPropertyData(rawValue(FujiPTPPropertyCode::RemoteShootingState), u32(remoteShootingStateValue), done);
            });
        };
        steps << [](const std::shared_ptr<FujiCamera>& camera, CommandStepCompletion done) {
            camera->device_->requestCapabilities(done);
        };
        steps << [](const std::shared_ptr<FujiCamera>& camera, CommandStepCompletion done) {
            camera->beginStream(nullptr, nullptr, false, std::nullopt, nullptr, done);
        };
        return steps;
    }
    steps << [](const std::shared_ptr<FujiCamera>& camera, CommandStepCompletion done) {
        // Here the state is only proved readable; the write follows further down, after the
        // operation mode has changed and the events have been fetched.
        camera->getPropertyData(rawValue(FujiPTPPropertyCode::FileBrowsingState), [done](const std::optional<QByteArray>& data) {
            const auto state = leU32(data);
            if (!state) return done(failure(TWLErrorCode::GenericProtocolFailure));
            TWL_LOG_VERBOSE(QStringLiteral("Current file browsing state is 0x%1").arg(*state, 2, 16, QLatin1Char(' ')));
            done(std::nullopt);
        });
    };
    steps << writeStep(rawValue(FujiPTPPropertyCode::OperationMode), u16(fileBrowsingOperationMode));
    steps << [](const std::shared_ptr<FujiCamera>& camera, CommandStepCompletion done) {
        std::weak_ptr<FujiCamera> weak = camera;
        camera->device_->fetchAndUpdateFromEvents(
            [weak, done](const std::optional<platform::Error>& error) {
                // The recorded ObjectInfoMode returns to 0 even when the fetch failed, so a mode
                // recorded during earlier browsing is not taken for the current one. Answering on
                // the main queue keeps that change there.
                if (auto self = weak.lock()) self->setPropertyStoreValue(rawValue(FujiPTPPropertyCode::ObjectInfoMode), 0);
                done(error);
            },
            main());
    };
    steps << writeStep(rawValue(FujiPTPPropertyCode::FileBrowsingState), u32(fileBrowsingStateValue));
    steps << [](const std::shared_ptr<FujiCamera>& camera, CommandStepCompletion done) {
        std::weak_ptr<FujiCamera> weak = camera;
        camera->getPropertyData(rawValue(FujiPTPPropertyCode::CurrentStorageSlot), [weak, done](const std::optional<QByteArray>& data) {
            auto self = weak.lock();
            if (!self) return done(failure(TWLErrorCode::GenericProtocolFailure));
            // A slot read that failed still reaches updateStorages, as none, and the step then
            // succeeds; only a vanished camera fails it.
            self->updateStorages(data, [done] { done(std::nullopt); });
        });
    };
    return steps;
}

// Ends live view when leaving shooting, opens a command group, runs the steps, closes the group
// and then answers. With force false, asking for the current category does nothing; with force
// true its steps run again.
void FujiCamera::setCurrentCommandCategories(TWLCameraAvailableCommandCategory categories, bool force,
                                             TWLErrorCompletion callback) {
    auto reply = [callback](const std::optional<platform::Error>& error) {
        if (callback) callback(error);
    };
    // Nothing to do, or nothing that can be done: answered before the call returns.
    if (!force && categories == currentCommandCategories()) return reply(std::nullopt);
    if (!supportsCommandCategories(categories)) return reply(failure(TWLErrorCode::NotAvailable));
    const auto steps = stepsForCategories(categories);
    std::weak_ptr<FujiCamera> weak = weak_from_this();
    // Held apart from the camera so that a group already begun can still be closed when the camera
    // is gone.
    std::weak_ptr<FujiPTPIPDevice> weakDevice = device_;
    auto proceed = [weak, weakDevice, steps, categories, reply] {
        auto device = weakDevice.lock();
        if (!device) return main()->async([reply] { reply(failure(TWLErrorCode::GenericProtocolFailure)); });
        device->beginCommandGroup([weak, weakDevice, steps, categories, reply] {
            auto self = weak.lock();
            if (!self) {
                if (auto device = weakDevice.lock()) device->endCommandGroup();
                return reply(failure(TWLErrorCode::GenericProtocolFailure));
            }
            self->runCommandSteps(steps, [weak, weakDevice, categories, reply](const std::optional<platform::Error>& error) {
                // The group closes before the reply is posted, so a callback that starts another
                // switch does so outside this group. The post is needed because a failing step may
                // answer on the device's queue.
                if (auto device = weakDevice.lock()) device->endCommandGroup();
                main()->async([weak, categories, reply, error] {
                    // The category is recorded even when a step failed.
                    auto self = weak.lock();
                    if (self) self->setCurrentCommandCategoriesValue(categories);
                    // Loaded folders list themselves again once the camera is
                    // in file browsing, so that their listing sees the category.
                    if (self && !error && categories == TWLCameraAvailableCommandCategory::FilesystemAccess)
                        self->refreshLoadedFolders();
                    reply(error);
                });
            });
        });
    };
    // A live view that is running is ended before the switch away from shooting, and an error from
    // ending it does not hold the switch back.
    if (categories != TWLCameraAvailableCommandCategory::StillsShooting &&
        (liveViewStreamActive() || liveViewRunningWithoutAdapter_))
        endStream(true, [proceed](const std::optional<platform::Error>&) { proceed(); });
    else
        proceed();
}

// Takes the first step off the list, runs it, and calls itself with the rest from that step's
// reply. With steps A, B and C where B fails, C never starts and the callback gets B's error; an
// empty list answers without an error. Each step must call its completion, or the chain stops
// there.
void FujiCamera::runCommandSteps(QList<FujiCommandStep> steps, TWLErrorCompletion callback) {
    std::weak_ptr<FujiCamera> weak = weak_from_this();
    // Each step starts on the main queue, where the camera's state lives.
    main()->async([weak, steps = std::move(steps), callback]() mutable {
        auto reply = [callback](const std::optional<platform::Error>& error) {
            if (callback) callback(error);
        };
        auto self = weak.lock();
        if (!self) return reply(failure(TWLErrorCode::GenericProtocolFailure));
        if (steps.isEmpty()) return reply(std::nullopt);
        const auto step = steps.takeFirst();
        step(self, [weak, steps, reply, callback](const std::optional<platform::Error>& error) {
            if (error) return reply(error);
            auto self = weak.lock();
            if (!self) return reply(failure(TWLErrorCode::GenericProtocolFailure));
            self->runCommandSteps(steps, callback);
        });
    });
}

// ---- Property read and write

void FujiCamera::getPropertyData(quint16 code, DataCallback callback) {
    // Transport errors, missing responses and refusals by the camera all come back as none, so the
    // reader cannot tell them apart. The callback is called without a null check and so must be
    // set.
    device_->sendPTPMessage(TWLPTPMessage::requestWithCommand(FujiPTP::GetDevicePropValue, QList<quint32>{code}), nullptr,
                            main(),
                            [callback](const std::optional<platform::Error>& error, const std::optional<TWLPTPMessage>& response) {
                                if (!error && response && response->responseCode() == FujiPTP::ResponseOK)
                                    return callback(response->dataPhase());
                                callback(std::nullopt);
                            });
}

void FujiCamera::setPropertyData(quint16 code, const QByteArray& data, TWLErrorCompletion callback) {
    // The property code goes as the parameter and the value as the data of the same message.
    // Nothing here reads the value back, so callers that must be sure of it, such as the slot
    // switch, do that themselves.
    device_->sendPTPMessage(TWLPTPMessage(TWLPTPMessage::typeCommand, FujiPTP::SetDevicePropValue, QList<quint32>{code}, data),
                            nullptr, main(),
                            [callback](const std::optional<platform::Error>& error, const std::optional<TWLPTPMessage>& response) {
                                if (callback) callback(commandResult(error, response));
                            });
}

void FujiCamera::sendCommand(quint16 code, QList<quint32> parameters, TWLErrorCompletion callback) {
    device_->sendPTPMessage(TWLPTPMessage::requestWithCommand(code, parameters), nullptr, main(),
                            [callback](const std::optional<platform::Error>& error, const std::optional<TWLPTPMessage>& response) {
                                if (callback) callback(commandResult(error, response));
                            });
}

// A transport error wins over the response. No error and no response is a protocol failure, and a
// response code other than OK comes back in the Fuji domain; none means the camera accepted the
// request.
std::optional<platform::Error> FujiCamera::commandResult(const std::optional<platform::Error>& error,
                                                        const std::optional<TWLPTPMessage>& response) {
    if (error) return error;
    if (!response) return failure(TWLErrorCode::GenericProtocolFailure);
    if (response->responseCode() != FujiPTP::ResponseOK) return responseError(response->responseCode());
    return std::nullopt;
}

// ---- Video recording: not available

void FujiCamera::startVideoRecording(TWLErrorCompletion completion) {
    deliverError(nullptr, completion, failure(TWLErrorCode::NotAvailable));
}

void FujiCamera::endVideoRecording(TWLErrorCompletion completion) {
    deliverError(nullptr, completion, failure(TWLErrorCode::NotAvailable));
}

}  // namespace TarnwellCore
