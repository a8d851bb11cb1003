// The Sony HTTP camera's live view: starting the camera's stream (sized or
// not), the stream reader's frames and failures, ending and resetting.

#include "TarnwellCore/Sony/TWLSonyCamera.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/Sony/TWLSonyAPI.h"
#include "TarnwellCore/Sony/TWLSonyDiscoveredDeviceInfo.h"
#include "TarnwellCore/Sony/TWLSonyJSONRequestBuilder.h"
#include "TarnwellCore/Sony/TWLSonyLiveViewFrame.h"
#include "TarnwellCore/Sony/TWLSonyLiveViewStreamer.h"
#include "TarnwellCore/UtilityHelpers/LiveViewStreamAdapter.h"
#include "platform/foundation/AssertOn.h"

namespace TarnwellCore {

namespace {

platform::Error error(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }

// A missing key yields an invalid QVariant, whose toBool() is false, so an option that was not
// given counts as switched off.
bool option(const QVariantMap& options, const char* key) { return options.value(QLatin1String(key)).toBool(); }

}  // namespace

// The two shorter overloads pass forceRecreation as false, so they never replace a running stream;
// only the overload that takes the flag can.
void TWLSonyCamera::beginLiveViewStreamWithDelivery(Delivery delivery, const platform::DispatchQueuePtr& deliveryQueue,
                                                    TerminationHandler terminationHandler) {
    beginLiveViewStreamWithDelivery(std::move(delivery), deliveryQueue, false, {}, std::move(terminationHandler));
}

void TWLSonyCamera::beginLiveViewStreamWithDelivery(Delivery delivery, const platform::DispatchQueuePtr& deliveryQueue,
                                                    const QVariantMap& options, TerminationHandler terminationHandler) {
    beginLiveViewStreamWithDelivery(std::move(delivery), deliveryQueue, false, options, std::move(terminationHandler));
}

void TWLSonyCamera::beginLiveViewStreamWithDelivery(Delivery delivery, const platform::DispatchQueuePtr& deliveryQueue,
                                                    bool forceRecreation, const QVariantMap& options,
                                                    TerminationHandler terminationHandler) {
    // Whether the start call takes a size depends on the API list the camera currently offers, so
    // it is looked up on each start rather than remembered.
    const bool sized = deviceInfo_->httpHandler().hasAvailableAPI(QString::fromLatin1(TWLSonyAPIStartLiveViewWithSize));
    startLiveView(sized, std::move(delivery), deliveryQueue, forceRecreation, options, std::move(terminationHandler));
}

// Starts the stream in steps that continue in request replies: optionally ask for sizes, request
// frame info, start, then build the reader and adapter in `started`. Nothing is marked active
// until that last step succeeds. Must be called on the main thread.
void TWLSonyCamera::startLiveView(bool sized, Delivery delivery, const platform::DispatchQueuePtr& deliveryQueue,
                                  bool forceRecreation, const QVariantMap& options, TerminationHandler terminationHandler) {
    platform::assertOnMain();
    // A second start without forceRecreation leaves the running stream and its stored handler
    // alone; only the new caller's handler hears AlreadyStreaming.
    if (!forceRecreation && liveViewStreamActive()) {
        if (terminationHandler)
            deliver(nullptr, [terminationHandler] { terminationHandler(TWLCameraLiveViewTerminationReason::AlreadyStreaming, std::nullopt); });
        return;
    }
    // Reports a start that broke off before a reader existed. It holds the caller's own handler
    // rather than reading the member, so it answers the start it belongs to.
    const auto fail = [terminationHandler](const platform::Error& e) {
        if (terminationHandler)
            deliver(nullptr, [terminationHandler, e] { terminationHandler(TWLCameraLiveViewTerminationReason::Failed, e); });
    };
    // Kept for the end of the stream: resetLiveViewStateWithReason takes it from here when the
    // stream stops or fails.
    liveViewTerminationHandler_ = terminationHandler;
    const bool decode = !option(options, "TWLLiveViewOptionSkipImageDecoding");
    // The replies hold the camera weakly, so a pending request does not keep it alive. If the
    // camera is gone when a reply arrives, the start is dropped without calling the handler.
    auto weak = weakSelf();
    const auto started = [weak, fail, delivery, deliveryQueue, decode](const std::optional<platform::Error>& e,
                                                                        const std::optional<QJsonObject>& response) {
        auto self = weak.lock();
        if (!self) return;
        if (e) return fail(*e);
        // A missing response or missing "result" gives a value that is not an array, and at(0) on
        // an empty array gives an undefined value and so an empty, invalid URL. Each of these
        // cases ends in the 1011 failure below.
        const QJsonValue result = response ? response->value(QStringLiteral("result")) : QJsonValue();
        const QUrl url(result.toArray().at(0).toString());
        if (!result.isArray() || !url.isValid())
            return fail(TWLError::errorWithCameraResponseCode(1011, TWLErrorCameraDomain::Sony));
        // The stream is read only from the camera itself.
        if (!self->deviceInfo_->isCameraURL(url)) return fail(error(TWLErrorCode::InvalidInput));
        auto streamer = TWLSonyLiveViewStreamer::create(url, decode);
        streamer->setDelegate(std::static_pointer_cast<TWLSonyLiveViewStreamerDelegate>(self));
        // With forceRecreation an older reader may still be held. Its delegate is removed before
        // it is replaced, so that the camera is no longer its target for frames and failures.
        if (self->liveViewStream_) self->liveViewStream_->setDelegate({});
        self->liveViewStream_ = streamer;
        self->liveViewDelivery_ = delivery;
        // The reader asks whether a frame still waits; the adapter's own
        // state belongs to its delivery queue, so a flag tells it.
        auto waiting = std::make_shared<std::atomic<bool>>(false);
        // The flag is cleared when the frame reaches the consumer, before the consumer runs, so
        // the reader may take up the next frame while this one is still being handled. `ready` is
        // passed on, and the consumer has to call it itself.
        self->liveViewStreamAdapter_ = LiveViewStreamAdapter::create(
            [delivery, waiting](const std::shared_ptr<TWLCameraLiveViewFrame>& frame, std::function<void()> ready) {
                waiting->store(false);
                delivery(frame, std::move(ready));
            },
            deliveryQueue);
        // The reader side gets the same flag object that the delivery lambda clears; a separate
        // one would never go back to false.
        self->setStreamSideAdapter(self->liveViewStreamAdapter_, waiting);
        // Set last, once reader, delivery and adapter are all in place, because other methods take
        // the active flag as their sign that there is a stream to change or end.
        self->setLiveViewStreamActive(true);
    };
    // Plain `this` is enough because the lambda is only called a few lines down, before
    // startLiveView returns. The sized path sends the same request from a reply and therefore goes
    // through the locked `self`.
    const auto frameInfo = [this] {
        sendCameraRequest(TWLSonyJSONRequestBuilder::buildSetSendLiveViewFrameInfoRequestWithValue(true), nullptr);
    };
    if (!sized) {
        frameInfo();
        return sendCameraRequest(TWLSonyJSONRequestBuilder::buildStartLiveViewRequest(), started);
    }
    const bool preferLarge = !option(options, "TWLLiveViewOptionFavorHighFrameRate");
    sendCameraRequest(TWLSonyJSONRequestBuilder::buildGetAvailableLiveViewSizesRequest(),
                      [weak, fail, started, preferLarge](const auto& e, const auto& response) {
                          auto self = weak.lock();
                          if (!self) return;
                          if (e) return fail(*e);
                          const QJsonValue result = response ? response->value(QStringLiteral("result")) : QJsonValue();
                          if (!result.isArray()) return fail(TWLError::errorWithCameraResponseCode(1011, TWLErrorCameraDomain::Sony));
                          QStringList sizes;
                          // The list of sizes is the last element of the result. If that element
                          // is missing or is not an array, the loop adds nothing and `sizes` stays
                          // empty.
                          for (const QJsonValue& v : result.toArray().last().toArray()) sizes.append(v.toString());
                          QString size;
                          // Takes "L" by default and "M" when a high frame rate is favoured,
                          // falling back to the last size offered. For example, {"L", "M"} gives
                          // "L" by default and "M" with the option, while {"M"} alone gives "M"
                          // either way. An empty list still asks for "L".
                          if (preferLarge && sizes.contains(QStringLiteral("L")))
                              size = QStringLiteral("L");
                          else if (!preferLarge && sizes.contains(QStringLiteral("M")))
                              size = QStringLiteral("M");
                          else
                              size = sizes.isEmpty() ? QStringLiteral("L") : sizes.last();
                          self->sendCameraRequest(TWLSonyJSONRequestBuilder::buildSetSendLiveViewFrameInfoRequestWithValue(true), nullptr);
                          self->sendCameraRequest(TWLSonyJSONRequestBuilder::buildStartLiveViewRequestWithSize(size), started);
                      });
}

// Only the decoding option can change while streaming. If the key is absent, the current choice
// stays; it is not reset to the default. The value is inverted on the way: skip = true becomes
// wants decoding = false.
void TWLSonyCamera::applyLiveViewStreamOptions(const QVariantMap& options) {
    const QString key = QStringLiteral("TWLLiveViewOptionSkipImageDecoding");
    if (liveViewStreamActive() && liveViewStream_ && options.contains(key))
        liveViewStream_->noteUpdatedWantsImageDecoding(!options.value(key).toBool());
}

void TWLSonyCamera::endLiveViewStream() { endLiveViewStream(nullptr); }

void TWLSonyCamera::endLiveViewStream(TWLErrorCompletion callback) {
    platform::assertOnMain();
    // Ending when nothing is active counts as success and sends no request to the camera.
    if (!liveViewStreamActive()) return deliverError(nullptr, callback, std::nullopt);
    auto weak = weakSelf();
    // The reply's error and content are both ignored: the local state is reset once the camera has
    // answered, whatever it said. The termination handler runs inside the reset and so before
    // `callback`, which is called even if the camera object has gone.
    sendCameraRequest(TWLSonyJSONRequestBuilder::buildStopLiveViewRequest(), [weak, callback](const auto&, const auto&) {
        if (auto self = weak.lock()) self->resetLiveViewStateWithReason(TWLCameraLiveViewTerminationReason::EndedNormally, std::nullopt);
        if (callback) callback(std::nullopt);
    });
}

// Zooming to a point is not offered by this camera class; each call completes with NotAvailable.
void TWLSonyCamera::setLiveViewZoomCenterPoint(const QPointF&, TWLErrorCompletion completionCallback) {
    deliverError(nullptr, completionCallback, error(TWLErrorCode::NotAvailable));
}

// The single way back to the idle state, used for both a normal end and a failure. Calling it when
// already idle is harmless to the state, and with no handler stored nobody is told.
void TWLSonyCamera::resetLiveViewStateWithReason(TWLCameraLiveViewTerminationReason reason, const std::optional<platform::Error>& e) {
    platform::assertOnMain();
    if (liveViewStream_) {
        liveViewStream_->stop();
        liveViewStream_->setDelegate({});
    }
    liveViewStream_.reset();
    liveViewStreamAdapter_.reset();
    setStreamSideAdapter(nullptr, nullptr);
    liveViewDelivery_ = nullptr;
    setLiveViewStreamActive(false);
    // The handler is taken out of the member before it is called, so it runs once, and a handler
    // that starts a new live view can store its successor without having it wiped. The active flag
    // is already false by then, so such a restart is not turned away as AlreadyStreaming.
    if (auto handler = std::exchange(liveViewTerminationHandler_, nullptr)) handler(reason, e);
}

// Adapter and flag are swapped under one lock and are either both set or both null. The reader
// callbacks rely on this: they test only the adapter and then dereference the flag.
void TWLSonyCamera::setStreamSideAdapter(std::shared_ptr<LiveViewStreamAdapter> adapter, std::shared_ptr<std::atomic<bool>> waiting) {
    std::lock_guard lock(streamSideLock_);
    streamSideAdapter_ = std::move(adapter);
    streamSideFrameWaiting_ = std::move(waiting);
}

// Lets the reader skip a frame when no stream is set up or when the previous frame has not yet
// reached the consumer, so frames do not pile up behind a slow delivery queue.
bool TWLSonyCamera::streamShouldProcessFrame(TWLSonyLiveViewStreamer&) {
    std::lock_guard lock(streamSideLock_);
    return streamSideAdapter_ && !streamSideFrameWaiting_->load();
}

void TWLSonyCamera::streamDidReceiveFrame(TWLSonyLiveViewStreamer&, const std::shared_ptr<TWLSonyLiveViewFrame>& frame) {
    std::shared_ptr<LiveViewStreamAdapter> adapter;
    {
        std::lock_guard lock(streamSideLock_);
        adapter = streamSideAdapter_;
        // The flag must be raised before deliverFrame. If it were raised afterwards, a fast
        // delivery could clear it first, and the late true would make streamShouldProcessFrame
        // refuse every later frame.
        if (adapter) streamSideFrameWaiting_->store(true);
    }
    // Called on a local copy outside the lock, so setStreamSideAdapter on the main thread never
    // waits for a delivery, and the adapter lives through the call even if a reset drops it
    // meanwhile.
    if (adapter) adapter->deliverFrame(frame);
    auto weak = weakSelf();
    const QSizeF aspect = frame->aspect();
    // lastLiveViewFrameSize_ is touched on the main thread only here, so the size is copied first
    // and sent over. It is written only when it differs from the last one.
    platform::DispatchQueue::main()->async([weak, aspect] {
        auto self = weak.lock();
        if (self && self->lastLiveViewFrameSize_ != aspect) self->lastLiveViewFrameSize_ = aspect;
    });
}

void TWLSonyCamera::streamDidFailWithError(TWLSonyLiveViewStreamer& stream, const platform::Error& e) {
    auto weak = weakSelf();
    // The pointer serves only as an identity to compare on the main thread and is never
    // dereferenced there, as the reader may be gone by then. A late failure from a replaced or
    // already reset reader does not match liveViewStream_ and is ignored.
    const TWLSonyLiveViewStreamer* failed = &stream;
    platform::DispatchQueue::main()->async([weak, failed, e] {
        auto self = weak.lock();
        if (!self || self->liveViewStream_.get() != failed) return;
        self->resetLiveViewStateWithReason(TWLCameraLiveViewTerminationReason::Failed, e);
    });
}

}  // namespace TarnwellCore
