// Live view of a Fujifilm camera (the second stream, port 55742) and the
// storages built from the card-slot property.

#include "TarnwellCore/Core/TWLCameraOptionKeys.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/Fuji/DeviceInfo/FujiService.h"
#include "TarnwellCore/Fuji/Filesystem/FujiFileSystemFolderItem.h"
#include "TarnwellCore/Fuji/Filesystem/FujiStorageDevice.h"
#include "TarnwellCore/Fuji/FujiCamera.h"
#include "TarnwellCore/Fuji/Transport/FujiPTPCodes.h"
#include "TarnwellCore/TransportHelpers/TWLPTPMessage.h"
#include "TarnwellCore/UtilityHelpers/LiveViewStreamAdapter.h"

namespace TarnwellCore {

namespace {

const QString unitName = QStringLiteral("FujiCamera+LiveView");

platform::Error failure(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }

platform::DispatchQueuePtr mainQueue() { return platform::DispatchQueue::main(); }

// Decoding is the default. Only a value stored as a real bool true turns it off: a missing key,
// the integer 1 or the string "true" fails the type test and leaves decoding on.
bool decodeFrom(const std::optional<QVariantMap>& options) {
    if (!options) return true;
    const QVariant skip = options->value(QLatin1String(TWLLiveViewOptionSkipImageDecoding));
    return !(skip.typeId() == QMetaType::Bool && skip.toBool());
}

}  // namespace

// Both overloads pass no request completion, so the caller learns of a failed start or a later end
// only through the termination handler.
void FujiCamera::beginLiveViewStreamWithDelivery(Delivery delivery, const platform::DispatchQueuePtr& deliveryQueue,
                                                 TerminationHandler terminationHandler) {
    beginStream(std::move(delivery), deliveryQueue, false, std::nullopt, std::move(terminationHandler), nullptr);
}

void FujiCamera::beginLiveViewStreamWithDelivery(Delivery delivery, const platform::DispatchQueuePtr& deliveryQueue,
                                                 const QVariantMap& options, TerminationHandler terminationHandler) {
    beginStream(std::move(delivery), deliveryQueue, false, options, std::move(terminationHandler), nullptr);
}

// The streamer reads the adapter from its own queue while this may run on another, hence the lock.
// It covers the pointer alone and is released before the active flag is set, which follows the
// pointer: null means inactive.
void FujiCamera::setLiveViewAdapter(std::shared_ptr<LiveViewStreamAdapter> adapter) {
    {
        std::lock_guard lock(adapterMutex_);
        liveViewAdapter_ = adapter;
    }
    setLiveViewStreamActive(adapter != nullptr);
}

// Returns a counted reference, so the caller can go on using the adapter even if
// setLiveViewAdapter replaces it in the meantime.
std::shared_ptr<LiveViewStreamAdapter> FujiCamera::liveViewStreamAdapter() {
    std::lock_guard lock(adapterMutex_);
    return liveViewAdapter_;
}

// Has three outcomes, tested in this order: join a stream that runs without an adapter, leave an
// active stream alone, or start a new one through the command steps. The steps report back later,
// so the last outcome is settled in their completion block.
void FujiCamera::beginStream(Delivery delivery, platform::DispatchQueuePtr deliveryQueue, bool skipApertureUpdate,
                             const std::optional<QVariantMap>& options, TerminationHandler terminationHandler,
                             TWLErrorCompletion requestCompletion) {
    const bool decode = decodeFrom(options);
    auto complete = [requestCompletion](const std::optional<platform::Error>& error) {
        if (requestCompletion) requestCompletion(error);
    };
    auto makeAdapter = [](Delivery delivery, platform::DispatchQueuePtr queue) {
        // Calling an empty std::function throws, so a missing delivery is replaced by one that
        // ignores the frame. Only the joining path can need this, since the starting path makes an
        // adapter only when a delivery is given.
        if (!delivery) delivery = [](const std::shared_ptr<TWLCameraLiveViewFrame>&, std::function<void()>) {};
        return LiveViewStreamAdapter::create(
            [delivery](const std::shared_ptr<TWLCameraLiveViewFrame>& frame, LiveViewStreamAdapter::Ready ready) {
                delivery(frame, std::move(ready));
            },
            std::move(queue));
    };
    // A handler stored before hears that its stream ended before it is replaced.
    auto storeHandler = [this](TerminationHandler handler) {
        // The new handler is in place before the previous one is called, so a previous handler
        // that starts or ends live view sees the current state. The captured this holds because
        // the calls come either inside beginStream or after weak.lock() has succeeded.
        auto previous = std::exchange(liveViewTerminationHandler_, std::move(handler));
        if (previous) previous(TWLCameraLiveViewTerminationReason::EndedNormally, std::nullopt);
    };

    // The socket is already open and the camera already sending, so no command is needed: a
    // handler, the decoding choice and an adapter are enough to make the frames flow.
    if (liveViewRunningWithoutAdapter_) {
        TWL_LOG_VERBOSE(unitName + QStringLiteral(": Live view is running with no adapter - hitching on"));
        storeHandler(std::move(terminationHandler));
        liveViewStreamer_->setDecodeImages(decode);
        setLiveViewAdapter(makeAdapter(std::move(delivery), std::move(deliveryQueue)));
        // From here the stream counts as active through its adapter. Left set, the flag would send
        // the next begin down this path again, replacing the adapter instead of answering
        // AlreadyStreaming.
        liveViewRunningWithoutAdapter_ = false;
        return complete(std::nullopt);
    }
    // The running stream keeps its own handler and adapter. Only the newcomer's handler hears
    // AlreadyStreaming, on a later turn of the main queue, while the request completion gets no
    // error.
    if (liveViewStreamActive()) {
        if (terminationHandler)
            mainQueue()->async([terminationHandler] {
                terminationHandler(TWLCameraLiveViewTerminationReason::AlreadyStreaming, std::nullopt);
            });
        return complete(std::nullopt);
    }
    const QString host = fujiService_ ? fujiService_->hostName() : QString();
    // Without a host nothing is sent to the camera. Here the handler and the completion are called
    // directly, before beginStream returns.
    if (host.isEmpty()) {
        if (terminationHandler) terminationHandler(TWLCameraLiveViewTerminationReason::Failed, failure(TWLErrorCode::NotAvailable));
        return complete(failure(TWLErrorCode::NotAvailable));
    }
    // Set before the first step opens the socket: without a delegate the streamer drops its
    // packets and a lost connection would go unreported.
    liveViewStreamer_->setDelegate(std::static_pointer_cast<FujiLiveViewStreamerDelegate>(shared_from_this()));
    liveViewStreamer_->setDecodeImages(decode);

    QList<FujiCommandStep> steps;
    steps << [host](const std::shared_ptr<FujiCamera>& camera, CommandStepCompletion done) {
        const auto device = camera->device_;
        // Held weakly, so a request that is still waiting for its response does not keep the
        // streamer alive.
        std::weak_ptr<FujiLiveViewStreamer> streamer = camera->liveViewStreamer_;
        device->cameraDispatchQueue()->async([device, streamer, host, done] {
            device->transport()->writeRequest(
                TWLPTPMessage::requestWithCommand(FujiPTP::InitiateOpenCapture, QList<quint32>{0, 0}), nullptr,
                [streamer, host, done](const std::optional<TWLPTPMessage>& response, const std::optional<platform::Error>& error) {
                    // The stream is opened only after the camera has accepted the command. A
                    // transport error, a missing response and a response code other than OK each
                    // end this step with an error of their own.
                    if (error) return done(error);
                    if (!response) return done(failure(TWLErrorCode::GenericProtocolFailure));
                    if (response->responseCode() != FujiPTP::ResponseOK)
                        return done(TWLError::errorWithCameraResponseCode(response->responseCode(), TWLErrorCameraDomain::Fuji));
                    const auto s = streamer.lock();
                    // True means that connecting has begun, not that it has succeeded. A refused
                    // connection shows up later, through liveViewStreamerDidFail.
                    if (!s || !s->openStreams(host, quint32(FujiService::liveViewStreamPort)))
                        return done(failure(TWLErrorCode::GenericProtocolFailure));
                    done(std::nullopt);
                },
                mainQueue());
        });
    };
    steps << [skipApertureUpdate](const std::shared_ptr<FujiCamera>& camera, CommandStepCompletion done) {
        // A skipped step must still call done, as that is how it reports its result.
        if (skipApertureUpdate) return done(std::nullopt);
        camera->updateAvailableApertureValues(true, done);
    };
    steps << [](const std::shared_ptr<FujiCamera>& camera, CommandStepCompletion done) {
        camera->device_->requestCapabilities(done);
    };
    std::weak_ptr<FujiCamera> weak = weak_from_this();
    runCommandSteps(steps, [weak, delivery, deliveryQueue, terminationHandler, complete, makeAdapter,
                            storeHandler](const std::optional<platform::Error>& error) {
        TWL_LOG_ERROR(QStringLiteral("Done steps…"));
        // The adapter, the handler and the running flag are changed on the main queue, where
        // detaching and teardown also run, so these changes cannot interleave.
        mainQueue()->async([weak, delivery, deliveryQueue, terminationHandler, complete, makeAdapter, storeHandler, error] {
            if (error) {
                // The new handler has not been stored yet, so it has to be called directly here;
                // handleLiveViewStreamEnded would not reach it.
                if (terminationHandler) terminationHandler(TWLCameraLiveViewTerminationReason::Failed, error);
                return complete(error);
            }
            auto self = weak.lock();
            if (!self) return complete(failure(TWLErrorCode::GenericProtocolFailure));
            // Both are needed for an adapter. With a delivery but no handler, for example, the
            // stream still starts, but its packets are dropped until a later begin joins it.
            if (delivery && terminationHandler) {
                storeHandler(terminationHandler);
                self->setLiveViewAdapter(makeAdapter(delivery, deliveryQueue));
            } else {
                TWL_LOG_VERBOSE(unitName + QStringLiteral(": Running live view without adapter"));
                self->liveViewRunningWithoutAdapter_ = true;
            }
            complete(std::nullopt);
        });
    });
}

// Leaves the camera's stream open and only detaches the adapter, so that the next begin can join
// at once without the command steps.
void FujiCamera::endLiveViewStream() { endStream(false, nullptr); }

// The socket and the streamer's delegate stay as they are, and the flag marks the stream as one to
// join. The handler is taken out of its field before the call, so it is told once, and a new
// stream begun from inside it keeps its own handler.
void FujiCamera::detachLiveViewAdapter() {
    setLiveViewAdapter(nullptr);
    liveViewRunningWithoutAdapter_ = true;
    if (auto handler = std::exchange(liveViewTerminationHandler_, nullptr))
        handler(TWLCameraLiveViewTerminationReason::EndedNormally, std::nullopt);
}

void FujiCamera::endStream(bool closeStream, TWLErrorCompletion callback) {
    auto reply = [callback] {
        if (callback) callback(std::nullopt);
    };
    // With nothing running there is nothing to undo, and the callback is answered straight away,
    // before the method returns.
    if (!liveViewStreamActive() && !liveViewRunningWithoutAdapter_) return reply();
    std::weak_ptr<FujiCamera> weak = weak_from_this();
    if (!closeStream) {
        mainQueue()->async([weak] {
            // Tested again because the stream may have ended while this block waited. Detaching
            // then would set the running flag with no socket open, and the next begin would join a
            // dead stream.
            if (auto self = weak.lock(); self && self->liveViewStreamActive()) self->detachLiveViewAdapter();
        });
        return;
    }
    // The camera ends the stream when told to: that end is no failure.
    liveViewStreamer_->setDelegate({});
    QList<FujiCommandStep> steps;
    steps << [](const std::shared_ptr<FujiCamera>& camera, CommandStepCompletion done) {
        camera->sendCommand(FujiPTP::TerminateOpenCapture, {terminateOpenCaptureParameter}, done);
    };
    steps << [](const std::shared_ptr<FujiCamera>& camera, CommandStepCompletion done) {
        camera->device_->requestCapabilities(done);
    };
    // The steps' error is ignored on purpose: even if the camera refuses the command or is gone,
    // the local side has to be torn down.
    runCommandSteps(steps, [weak, reply](const std::optional<platform::Error>&) {
        mainQueue()->async([weak, reply] {
            // Teardown comes before the reply, so the callback finds the stream closed. The reply
            // is sent even when the camera object no longer exists.
            if (auto self = weak.lock()) self->handleLiveViewStreamEnded(TWLCameraLiveViewTerminationReason::EndedNormally, std::nullopt);
            reply();
        });
    });
}

// Shared by a requested end and a failure, both on the main queue. The delegate goes first, so
// that closing cannot be reported as a new failure, and the handler is called last, when all state
// is reset and it may begin a new stream. A second call finds no handler and tells nobody twice.
void FujiCamera::handleLiveViewStreamEnded(TWLCameraLiveViewTerminationReason reason, const std::optional<platform::Error>& error) {
    liveViewStreamer_->setDelegate({});
    liveViewStreamer_->closeStreams();
    setLiveViewAdapter(nullptr);
    liveViewRunningWithoutAdapter_ = false;
    if (auto handler = std::exchange(liveViewTerminationHandler_, nullptr)) handler(reason, error);
}

// The streamer calls this on its live-view queue, so the teardown is passed on to the main queue.
void FujiCamera::liveViewStreamerDidFail(const platform::Error& error) {
    std::weak_ptr<FujiCamera> weak = weak_from_this();
    mainQueue()->async([weak, error] {
        if (auto self = weak.lock()) self->handleLiveViewStreamEnded(TWLCameraLiveViewTerminationReason::Failed, error);
    });
}

void FujiCamera::applyLiveViewStreamOptions(const QVariantMap& options) {
    const QVariant skip = options.value(QLatin1String(TWLLiveViewOptionSkipImageDecoding));
    // Unlike at the start of a stream, a missing or non-bool option changes nothing here, where
    // decodeFrom would choose decoding.
    if (!liveViewStreamActive() || skip.typeId() != QMetaType::Bool) return;
    liveViewStreamer_->setDecodeImages(!skip.toBool());
}

void FujiCamera::setLiveViewZoomCenterPoint(const QPointF&, TWLErrorCompletion completion) {
    deliverError(nullptr, completion, failure(TWLErrorCode::NotAvailable));
}

// ---- Storages

QList<std::shared_ptr<TWLFileStorage>> FujiCamera::storageDevices() const {
    QList<std::shared_ptr<TWLFileStorage>> list;
    // The map is ordered by id, so the storage with id 1 is listed before the one with id 2.
    for (const auto& [id, storage] : storagesById_) list.append(storage);
    return list;
}

// Null for an unknown id, which is how updateStorages tells that it has to create the storage.
std::shared_ptr<FujiStorageDevice> FujiCamera::storageWithId(quint8 id) const {
    const auto it = storagesById_.find(id);
    return it == storagesById_.end() ? nullptr : it->second;
}

std::shared_ptr<TWLFileSystemFolderItem> FujiCamera::makeRootFolder(const std::shared_ptr<FujiStorageDevice>& storage) {
    return FujiRootFileSystemFolderItem::create(storage);
}

void FujiCamera::refreshLoadedFolders() {
    for (const auto& [id, storage] : storagesById_) {
        const auto root = std::dynamic_pointer_cast<FujiRootFileSystemFolderItem>(storage->rootDirectory());
        if (!root) continue;
        const auto children = root->children().value_or(QList<std::shared_ptr<TWLFileSystemItem>>{});
        QList<std::shared_ptr<FujiFileSystemFolderItem>> folders;
        for (const auto& child : children)
            if (auto folder = std::dynamic_pointer_cast<FujiFileSystemFolderItem>(child)) folders << folder;
        // A root is refreshed only if each of its children is a folder of this type. With three
        // children of which one is something else, two folders are found, 2 differs from 3, and
        // the whole root is left alone.
        if (folders.size() != children.size()) continue;
        for (const auto& folder : folders) folder->refreshLoadedChildren();
    }
}

void FujiCamera::updateStorages(const std::optional<QByteArray>& slotData, std::function<void()> callback) {
    // The first byte picks the ids: 0 gives the single id 0, 255 gives 255, and any other value,
    // such as 1, gives ids 1 and 2. Missing or empty data is treated like 255.
    QList<quint8> ids{255};
    if (slotData && !slotData->isEmpty()) {
        const quint8 byte = quint8(slotData->at(0));
        ids = byte == 0 ? QList<quint8>{0} : byte == 255 ? QList<quint8>{255} : QList<quint8>{1, 2};
    }
    std::map<quint8, std::shared_ptr<FujiStorageDevice>> updated;
    for (quint8 id : ids) {
        auto storage = storageWithId(id);
        // A known storage object is reused, which keeps its identity and lets the comparison below
        // find that nothing has changed.
        updated[id] = storage ? storage : FujiStorageDevice::create(shared_from_this(), id);
    }
    std::weak_ptr<FujiCamera> weak = weak_from_this();
    mainQueue()->async([weak, updated, callback] {
        auto self = weak.lock();
        // The maps compare by id and pointer. Two updates in a row that both give ids 1 and 2
        // yield the same pointers, so observers are notified only for the first.
        if (self && updated != self->storagesById_) {
            self->willChangeValue(QLatin1String(StorageDevicesKey));
            self->storagesById_ = updated;
            self->didChangeValue(QLatin1String(StorageDevicesKey));
        }
        // Called whether or not the storages changed, and also when the camera is gone.
        if (callback) callback();
    });
}

}  // namespace TarnwellCore
