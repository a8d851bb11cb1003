// The EOS camera's live view: the EVF output switch (0xD1B0), the fetch loop
// of viewfinder payloads paced by the client, the zoom level and zoom
// centre, and what each frame tells of zoom and aspect.

#include "TarnwellCore/Canon/RVEOSCamera.h"

#include "TarnwellCore/Canon/LiveView/RVEOSCameraLiveViewFrame.h"
#include "TarnwellCore/Canon/LiveView/RVEOSFocusInfo.h"
#include "TarnwellCore/Canon/LiveView/TWLCanonLiveViewZoomLevel.h"
#include "TarnwellCore/Canon/RVEOSCameraDeviceIdentification.h"
#include "TarnwellCore/Canon/RVEOSPropertyProxy.h"
#include "TarnwellCore/Core/TWLCameraOptionKeys.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/TransportHelpers/DataWriter.h"

namespace TarnwellCore {

namespace {
using Category = TWLCameraAvailableCommandCategory;
using Reason = TWLCameraLiveViewTerminationReason;
using ID = RVEOSCameraDeviceIdentification;
platform::Error libraryError(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }
// Tags the code with the Canon domain, so a response code from the camera stays distinct from the
// library's own codes made by libraryError.
platform::Error canonError(quint32 code) { return TWLError::errorWithCameraResponseCode(code, TWLErrorCameraDomain::Canon); }
// Bits of the EVF output value, combined with OR. For example, 8 | 1 = 9 sends the picture to the
// smartphone destination and keeps the built-in screen on.
constexpr quint32 ptpDestination = 2, smartPhoneDestination = 8, builtInScreen = 1;
constexpr quint64 liveViewZoomFunctionality = 0x40000;
// Key of the zoom level in both propertyStore_ and settableValuesStore_, and the one its observers
// are notified under.
constexpr uint64_t zoomKey = 28;

Category stillsOrVideo() {
    return static_cast<Category>(rawValue(Category::StillsShooting) | rawValue(Category::VideoRecording));
}

// Lets the code below report results without checking each time whether the caller passed a
// completion.
void call(const TWLErrorCompletion& c, const std::optional<platform::Error>& e) {
    if (c) c(e);
}
}  // namespace

std::shared_ptr<TWLFocusInfo> RVEOSCamera::focusInfo() const { return focusInfo_; }

// Returns a copy taken under the lock, so the fetch loop can call the delivery without holding the
// mutex while resetLiveViewStateWithReason clears it on another thread.
TWLCameraLiveView::Delivery RVEOSCamera::frameDelivery() const {
    std::lock_guard lock(frameDeliveryMutex_);
    return frameDelivery_;
}

void RVEOSCamera::setFrameDelivery(Delivery delivery) {
    std::lock_guard lock(frameDeliveryMutex_);
    frameDelivery_ = std::move(delivery);
}

void RVEOSCamera::beginLiveViewStreamWithDelivery(Delivery delivery, const platform::DispatchQueuePtr& deliveryQueue,
                                                  TerminationHandler terminationHandler) {
    beginLiveViewStreamWithDelivery(std::move(delivery), deliveryQueue, {}, std::move(terminationHandler));
}

void RVEOSCamera::beginLiveViewStreamWithDelivery(Delivery delivery, const platform::DispatchQueuePtr& deliveryQueue,
                                                  const QVariantMap& options, TerminationHandler terminationHandler) {
    // A second start is refused through the new handler only; the running stream keeps its own
    // handler, delivery and queue.
    if (liveViewStreamActive()) {
        if (terminationHandler) terminationHandler(Reason::AlreadyStreaming, std::nullopt);
        return;
    }
    // Handler, delivery and queue must be in place before the switch is written, because the
    // completion of that write starts the first fetch, which reads them.
    liveViewTerminationHandler_ = std::move(terminationHandler);
    setFrameDelivery(std::move(delivery));
    frameDeliveryQueue_ = deliveryQueue;
    // A missing option converts to false, so images are decoded unless the client explicitly asks
    // to skip it.
    decodeLiveViewImages_ = !options.value(QLatin1String(TWLLiveViewOptionSkipImageDecoding)).toBool();
    std::weak_ptr<RVEOSCamera> weak = weak_from_this();
    // A refused command category would otherwise leave the stream neither started nor ended.
    setLiveViewEnabled(
        true, options.value(QLatin1String(TWLLiveViewOptionFavorHighFrameRate)).toBool(),
        [weak](const std::optional<platform::Error>& e) {
            auto self = weak.lock();
            // Other errors are reset inside setLiveViewEnabled itself; only the category refusal
            // returns from there without touching the stream state.
            if (self && e && e->code == int(TWLErrorCode::IncorrectCommandCategory))
                self->resetLiveViewStateWithReason(Reason::Failed, e);
        },
        platform::DispatchQueue::main());
}

// Changes a running stream. Unlike at the start, a missing key leaves the current setting alone
// instead of turning decoding back on.
void RVEOSCamera::applyLiveViewStreamOptions(const QVariantMap& options) {
    const QString key = QLatin1String(TWLLiveViewOptionSkipImageDecoding);
    if (options.contains(key)) decodeLiveViewImages_ = !options.value(key).toBool();
}

void RVEOSCamera::endLiveViewStream() { endLiveViewStream(nullptr, platform::DispatchQueue::main()); }

// The completion reports the switch-off itself, while the client's termination handler is called
// separately by the state reset that follows a successful write.
void RVEOSCamera::endLiveViewStream(TWLErrorCompletion callback, const platform::DispatchQueuePtr& queue) {
    setLiveViewEnabled(false, false, std::move(callback), queue);
}

// Computes the value for the EVF output property. Switching off gives 0, except on the 1300D
// series in video recording, where it gives 1. Switching on picks one destination, 2 or 8, and
// adds 1 if the camera requires its own screen to stay on.
quint32 RVEOSCamera::evfOutputValue(bool enabled, bool favourHighFrameRate) const {
    const QString model = modelString();
    if (!enabled)
        return ID::modelStringIs1300DSeries(model) && currentCommandCategoriesContainsCategory(Category::VideoRecording) ? 1 : 0;
    const bool smartPhoneModel = ID::modelStringIs1300DSeries(model) || ID::modelStringIs2000DSeries(model) ||
                                 ID::modelStringIs4000DSeries(model) || ID::modelIsEOSM5MarkOneSeries(model) ||
                                 ID::modelStringIsPowerShotOrIXUSSeries(model);
    // The smartphone destination is used either because the camera requires it, which counts only
    // over the network or for the listed models, or because the client favours a high frame rate
    // and the camera supports it. Otherwise the value is 2, or 3 with the built-in screen.
    const bool smartPhone = (requiresSmartPhoneEVF_ && (cameraTransport() == TWLCameraTransport::Network || smartPhoneModel)) ||
                            (favourHighFrameRate && supportsSmartPhoneEVF_);
    return (smartPhone ? smartPhoneDestination : ptpDestination) | (requiresOnDeviceEVF_ ? builtInScreen : 0);
}

// Writes the EVF output property and moves the stream state only once the result is known. Success
// starts the fetch loop or ends the stream; errors are sorted by whether the stream can still be
// considered running.
void RVEOSCamera::setLiveViewEnabled(bool enabled, bool favourHighFrameRate, TWLErrorCompletion callback,
                                     const platform::DispatchQueuePtr& callbackQueue) {
    const auto queue = callbackQueue ? callbackQueue : platform::DispatchQueue::main();
    if (!currentCommandCategoriesContainsCategory(stillsOrVideo())) {
        if (callback) queue->async([callback] { callback(libraryError(TWLErrorCode::IncorrectCommandCategory)); });
        return;
    }
    const quint32 value = evfOutputValue(enabled, favourHighFrameRate);
    if (enabled && liveViewStreamActive()) {
        resetLiveViewStateWithReason(Reason::AlreadyStreaming, std::nullopt);
        return call(callback, std::nullopt);
    }
    // Worked out before the write, so the completion judges a busy answer by the mode in which the
    // switch-off was requested.
    const bool offIn1300DVideo = !enabled && ID::modelStringIs1300DSeries(modelString()) &&
                                 currentCommandCategoriesContainsCategory(Category::VideoRecording);
    std::weak_ptr<RVEOSCamera> weak = weak_from_this();
    auto proxy = proxyForProperty(TWLPropertyIdentifier(evfOutputDeviceCode));
    proxy->setValue(
        QVariant::fromValue<qulonglong>(value),
        [weak, enabled, favourHighFrameRate, offIn1300DVideo, callback, queue](const std::optional<platform::Error>& e) {
            auto self = weak.lock();
            // With the camera object gone there is no state left to reset, but the caller still
            // gets the result of the write.
            if (!self) return call(callback, e);
            // Posts the reset to the main queue instead of running it here, since this completion
            // may run on a queue chosen by the caller.
            auto resetLater = [weak](Reason reason, std::optional<platform::Error> error) {
                platform::DispatchQueue::main()->async([weak, reason, error] {
                    if (auto s = weak.lock()) s->resetLiveViewStateWithReason(reason, error);
                });
            };
            if (e && e->code == int(TWLErrorCode::DeviceBusy)) {
                if (enabled) {
                    resetLater(Reason::Failed, e);
                    return call(callback, e);
                }
                // Here a busy answer to the switch-off counts as a normal end: the state is reset
                // and the caller sees success.
                if (offIn1300DVideo) {
                    resetLater(Reason::EndedNormally, std::nullopt);
                    return call(callback, std::nullopt);
                }
                // For other switch-offs, busy leaves the stream state untouched, so the fetch loop
                // carries on and the caller learns that the stream has not ended.
                return call(callback, e);
            }
            if (e) {
                resetLater(Reason::Failed, e);
                return call(callback, e);
            }
            // The flag has to be set before the first fetch, because the reply handler drops a
            // payload that arrives while the stream is inactive.
            self->setLiveViewStreamActive(enabled);
            if (enabled)
                self->updateLiveViewImageFavouringHighFramerate(favourHighFrameRate);
            else
                self->resetLiveViewStateWithReason(Reason::EndedNormally, std::nullopt);
            auto device = self->ptpDevice_;
            if (!device) return call(callback, std::nullopt);
            // Follows the output switch with 0 for on and 1 for off. The caller's completion waits
            // for this reply but reports success whatever it contains, as the switch itself has
            // already succeeded.
            device->sendPTPCommand(0x913E, DataWriter().writeU32(enabled ? 0 : 1).take(), queue,
                                   [callback](const auto&, const auto&) { call(callback, std::nullopt); });
        },
        queue);
}

// Returns the stream to its idle state and tells the client why it ended. Clearing the delivery
// also stops the loop, since a frame still being decoded then finds nobody to receive it.
void RVEOSCamera::resetLiveViewStateWithReason(TWLCameraLiveViewTerminationReason reason,
                                               const std::optional<platform::Error>& error) {
    setLiveViewStreamActive(false);
    decodeLiveViewImages_ = true;
    setFrameDelivery(nullptr);
    frameDeliveryQueue_.reset();
    liveViewAspect_ = QSizeF();
    liveViewZoomPreviewRect_ = QRectF();
    // The handler is taken out before it is called, so it runs at most once per stream. A later
    // reset, such as the one after failLiveView's switch-off, finds none and reports nothing.
    if (auto handler = std::exchange(liveViewTerminationHandler_, nullptr)) handler(reason, error);
}

void RVEOSCamera::failLiveView(const platform::Error& error) {
    std::weak_ptr<RVEOSCamera> weak = weak_from_this();
    platform::DispatchQueue::main()->async([weak, error] {
        auto self = weak.lock();
        if (!self) return;
        // Resetting first makes the client see the failure with its error; the switch-off
        // afterwards would otherwise report the end as a normal one.
        self->resetLiveViewStateWithReason(Reason::Failed, error);
        self->endLiveViewStream();
    });
}

void RVEOSCamera::updateLiveViewImageAfterSetDelay(bool favourHighFrameRate) {
    std::weak_ptr<RVEOSCamera> weak = weak_from_this();
    platform::DispatchQueue::main()->asyncAfter(notReadyRetryDelay, [weak, favourHighFrameRate] {
        // The stream may have ended during the delay, so the flag is checked again before another
        // request goes out.
        if (auto self = weak.lock(); self && self->liveViewStreamActive())
            self->updateLiveViewImageFavouringHighFramerate(favourHighFrameRate);
    });
}

// One turn of the fetch loop: request a payload, decode it, hand it to the client. The next turn
// starts only when the client calls the continuation it receives with the frame, so a slow client
// slows the requests instead of piling up frames.
void RVEOSCamera::updateLiveViewImageFavouringHighFramerate(bool favourHighFrameRate) {
    auto device = ptpDevice_;
    if (!device) return failLiveView(libraryError(TWLErrorCode::NotConnected));
    bool small = requiresSmallImageLiveViewFlag_ || (favourHighFrameRate && supportsSmallImageLiveViewFlag_);
    // This must come after the choice above, because the need for large images while recording
    // overrides both reasons for small ones.
    if (isRecordingVideo() && requiresLargeImageLiveViewFlagDuringVideoRecording_) small = false;
    const auto queue = frameDeliveryQueue_ ? frameDeliveryQueue_ : platform::DispatchQueue::main();
    std::weak_ptr<RVEOSCamera> weak = weak_from_this();
    // Going through the main queue keeps turns from nesting when the client calls this from within
    // its delivery, and the check there ends the loop once the stream is inactive.
    auto nextTurn = [weak, favourHighFrameRate] {
        platform::DispatchQueue::main()->async([weak, favourHighFrameRate] {
            if (auto self = weak.lock(); self && self->liveViewStreamActive())
                self->updateLiveViewImageFavouringHighFramerate(favourHighFrameRate);
        });
    };
    device->sendPTPCommand(
        0x9153, DataWriter().writeU32(0x200000).writeU32(small ? 1 : 0).writeU32(0).take(), queue,
        [weak, queue, favourHighFrameRate, nextTurn](const std::optional<platform::Error>& e,
                                                     const std::optional<TWLPTPMessage>& response) {
            auto self = weak.lock();
            if (!self) return;
            if (e) return self->failLiveView(*e);
            // A reply without a response is treated as 0x2002, the general error of PTP, and so
            // ends the stream below.
            const quint16 code = response ? response->responseCode() : 0x2002;
            if (code == 0xA102) {
                auto proxy = self->proxyForProperty(TWLPropertyIdentifier(evfOutputDeviceCode));
                // A value still waiting to be written takes precedence over the stored one, which
                // may not yet reflect the latest switch.
                const QVariant pending = proxy->pendingValue();
                const quint32 output = (pending.isValid() ? pending : proxy->value()).toUInt();
                // The camera has no picture yet, which is worth waiting for only while the output
                // goes to a host. Output 9 gives 9 & 10 = 8, so the fetch is retried after a
                // delay; output 1 gives 0, so the stream fails with NotAvailable.
                if (output & (ptpDestination | smartPhoneDestination)) {
                    if (self->liveViewStreamActive()) self->updateLiveViewImageAfterSetDelay(favourHighFrameRate);
                    return;
                }
                return self->failLiveView(libraryError(TWLErrorCode::NotAvailable));
            }
            if (code != 0x2001) return self->failLiveView(canonError(code));
            if (!self->liveViewStreamActive()) return;
            // The response is present here, since without one the code would be 0x2002. A missing
            // data phase becomes an empty payload.
            const QByteArray payload = response->dataPhase().value_or(QByteArray());
            // Read anew for each payload, so a change made through applyLiveViewStreamOptions
            // takes effect while the stream runs.
            const bool decode = self->decodeLiveViewImages();
            // Parsing and decoding run on the global queue to keep the client's delivery queue
            // free; the finished frame then returns to that queue.
            platform::DispatchQueue::global()->async([weak, queue, payload, decode, nextTurn] {
                auto frame = RVEOSCameraLiveViewFrame::initWithPayload(payload, decode);
                auto camera = weak.lock();
                if (!camera) return;
                auto delivery = camera->frameDelivery();
                queue->async([weak, frame, delivery, nextTurn] {
                    if (!delivery) return;
                    // A payload that yields no frame is skipped without telling the client, so the
                    // loop must continue itself here; no one else would call the continuation.
                    if (!frame) return nextTurn();
                    delivery(frame, nextTurn);
                    platform::DispatchQueue::main()->async([weak, frame] {
                        if (auto s = weak.lock()) s->updatePropertiesDerivedFromLiveViewFrame(frame);
                    });
                });
            });
        });
}

// Takes over zoom rectangle, aspect and zoom level from a frame. The first call also makes the
// zoom level a known property, so it becomes visible only after live view has delivered something.
void RVEOSCamera::updatePropertiesDerivedFromLiveViewFrame(const std::shared_ptr<RVEOSCameraLiveViewFrame>& frame) {
    liveViewZoomPreviewRect_ = frame ? frame->zoomPreviewRect() : QRectF();
    liveViewAspect_ = frame ? frame->aspect() : QSizeF();
    const bool known = propertyStore_.contains(zoomKey);
    if (!known) willChangeValue(QStringLiteral("knownProperties"));
    auto level = TWLCanonLiveViewZoomLevel::create(frame ? frame->zoomLevel() : 0);
    auto stored = propertyStore_.value(zoomKey).value<std::shared_ptr<TWLLiveViewZoomLevelPropertyValue>>();
    // Frames arrive constantly, so observers are notified only when the level differs from the
    // stored one or none was stored.
    if (!known || !stored || !stored->isEqual(*level)) {
        propertyStore_.insert(zoomKey, QVariant::fromValue(std::shared_ptr<TWLLiveViewZoomLevelPropertyValue>(level)));
        notifyValueObservers(zoomKey);
    }
    if (known) return;
    // The choices offered, 1 and 5, are fixed and need to be stored just once, before
    // didChangeValue announces the property.
    settableValuesStore_.insert(
        zoomKey, QVariantList{QVariant::fromValue(std::shared_ptr<TWLLiveViewZoomLevelPropertyValue>(TWLCanonLiveViewZoomLevel::create(1))),
                              QVariant::fromValue(std::shared_ptr<TWLLiveViewZoomLevelPropertyValue>(TWLCanonLiveViewZoomLevel::create(5)))});
    notifySettableObservers(zoomKey);
    didChangeValue(QStringLiteral("knownProperties"));
    if (propertyAPIWrapper_) propertyAPIWrapper_->knownPropertiesDidChange();
}

void RVEOSCamera::setLiveViewZoomLevel(const QVariant& value, const platform::DispatchQueuePtr& completionQueue,
                                       TWLErrorCompletion callback) {
    const auto queue = completionQueue ? completionQueue : platform::DispatchQueue::main();
    if (!currentCommandCategoriesContainsCategory(stillsOrVideo()))
        return deliverError(queue, callback, libraryError(TWLErrorCode::IncorrectCommandCategory));
    if (!liveViewStreamActive()) return deliverError(queue, callback, libraryError(TWLErrorCode::RequiresLiveView));
    bool ok = false;
    // If property 6 has no numeric value, ok stays false and the property does not block zooming;
    // only a value of 3 does.
    const qlonglong afSystem = valueForProperty(TWLPropertyIdentifier(6)).toLongLong(&ok);
    if (!supportsFunctionality(static_cast<TWLCameraSupportedFunctionality>(liveViewZoomFunctionality)) || (ok && afSystem == 3))
        return deliverError(queue, callback, libraryError(TWLErrorCode::NotAvailable));
    auto zoom = value.value<std::shared_ptr<TWLLiveViewZoomLevelPropertyValue>>();
    // A general zoom value knows only in or out and maps to 5 or 1. A Canon value replaces this
    // with its own raw level, and anything that is not a zoom value ends up as 1.
    quint32 raw = zoom && zoom->isZoomedIn() ? 5 : 1;
    if (auto canon = std::dynamic_pointer_cast<TWLCanonLiveViewZoomLevel>(zoom)) raw = canon->rawCanonValue();
    if (!ptpDevice_) return deliverError(queue, callback, libraryError(TWLErrorCode::NotConnected));
    ptpDevice_->sendPTPCommand(0x9158, DataWriter().writeU32(raw).take(), queue,
                               [callback](const std::optional<platform::Error>& e, const std::optional<TWLPTPMessage>& r) {
        if (e) return call(callback, e);
        if (!r) return call(callback, libraryError(TWLErrorCode::GenericProtocolFailure));
        call(callback, r->responseCode() == 0x2001 ? std::nullopt : std::optional(canonError(r->responseCode())));
    });
}

// Moves the zoomed area so that it is centred on the given point as far as the picture's edges
// allow. Refusals call the completion before this method returns; the camera's answer arrives
// later on the main queue.
void RVEOSCamera::setLiveViewZoomCenterPoint(const QPointF& center, TWLErrorCompletion callback) {
    if (!currentCommandCategoriesContainsCategory(stillsOrVideo()))
        return call(callback, libraryError(TWLErrorCode::IncorrectCommandCategory));
    if (!supportsFunctionality(static_cast<TWLCameraSupportedFunctionality>(liveViewZoomFunctionality)))
        return call(callback, libraryError(TWLErrorCode::NotAvailable));
    if (!liveViewStreamActive()) return call(callback, libraryError(TWLErrorCode::RequiresLiveView));
    // The rectangle is empty until a frame has supplied one and again after a reset. Without its
    // size no corner can be computed.
    if (liveViewZoomPreviewRect_ == QRectF(0, 0, 0, 0)) return call(callback, canonError(0xA102));
    const double w = liveViewZoomPreviewRect_.width(), h = liveViewZoomPreviewRect_.height();
    // The command takes the top left corner, not the centre. With a 6000 x 4000 aspect, a 1200 x
    // 800 rectangle and centre (5800, 100), x starts as 5200 and y is raised from -300 to 0. As
    // 1200 + 5200 exceeds 6000, x becomes 4800, and (4800, 0) is sent.
    double x = std::max(0.0, center.x() - w / 2), y = std::max(0.0, center.y() - h / 2);
    if (liveViewAspect_.width() < w + x) x = liveViewAspect_.width() - w;
    if (liveViewAspect_.height() < h + y) y = liveViewAspect_.height() - h;
    if (!ptpDevice_) return call(callback, libraryError(TWLErrorCode::NotConnected));
    ptpDevice_->sendPTPCommand(0x9159, DataWriter().writeU32(quint32(qint32(x))).writeU32(quint32(qint32(y))).take(),
                               platform::DispatchQueue::main(),
                               [callback](const std::optional<platform::Error>& e, const std::optional<TWLPTPMessage>& r) {
        if (e) return call(callback, e);
        call(callback, r && r->responseCode() == 0x2001 ? std::nullopt
                                                       : std::optional(canonError(r ? r->responseCode() : 0x2002)));
    });
}

}  // namespace TarnwellCore
