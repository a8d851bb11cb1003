// TWLNikonCamera: live view, polled one image at a time.
#include "TarnwellCore/Nikon/TWLNikonCamera.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Nikon/TWLNikonLiveViewFrame.h"

namespace TarnwellCore {

namespace {
// Runs live view as a loop that asks the camera for one image at a time. Starting switches on
// remote mode, sets the image size, starts live view, waits for the device and requests the first
// image. Each image is parsed on a global queue and delivered on the client's queue, and the next
// request is scheduled on the main queue once the client signals that it is done with the frame.
// Temporary failures go back into the loop after a delay; others end the stream through one common
// reset, which also calls the termination handler.
constexpr quint16 responseOK = 0x2001;
constexpr quint16 deviceBusy = 0x2019;
constexpr quint16 notLiveView = 0xA00B;
constexpr quint16 startLiveViewOperation = 0x9201;
constexpr quint16 endLiveViewOperation = 0x9202;
constexpr quint16 getLiveViewImageOperation = 0x9203;
constexpr quint16 liveViewSizeProperty = 0xD1AC;
const char* skipDecodingOption = "TWLLiveViewOptionSkipImageDecoding";
const char* favorFrameRateOption = "TWLLiveViewOptionFavorHighFrameRate";
platform::Error cameraError(quint16 code) { return TWLError::errorWithCameraResponseCode(code, TWLErrorCameraDomain::Nikon); }
// Encodes a command parameter as four little-endian bytes, so 1 becomes 01 00 00 00.
QByteArray parameter(quint32 v) {
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i) b[i] = char(v >> (8 * i));
    return b;
}
}  // namespace

// Picks the largest size, or a smaller one if frame rate matters more. From {3, 1, 2} it returns
// 3, or 2 when favouring frame rate; from {1, 2} it returns 2 or 1. With three or more sizes the
// second largest is taken, not the smallest. Fewer than two entries are replaced by {1, 2}.
quint64 TWLNikonCamera::liveViewImageSize(QList<quint64> settable, bool favorHighFrameRate) {
    std::sort(settable.begin(), settable.end());
    if (settable.size() < 2) settable = {1, 2};
    if (!favorHighFrameRate) return settable.last();
    return settable.size() >= 3 ? settable[settable.size() - 2] : settable.first();
}

void TWLNikonCamera::beginLiveViewStreamWithDelivery(Delivery delivery, const platform::DispatchQueuePtr& queue,
                                                     TerminationHandler handler) {
    beginLiveViewStreamWithDelivery(std::move(delivery), queue, {}, std::move(handler));
}

// Starts the stream through a chain of commands, each sent from the reply to the one before.
// Errors from remote mode and from setting the size are ignored; only a failed start command ends
// the attempt. The termination handler may be null.
void TWLNikonCamera::beginLiveViewStreamWithDelivery(Delivery delivery, const platform::DispatchQueuePtr& queue,
                                                     const QVariantMap& options, TerminationHandler handler) {
    // The second caller's own handler is told, and the return comes before any state is stored, so
    // the running stream keeps its delivery and handler.
    if (liveViewStreamActive() || isSettingUpLiveView_) {
        if (handler) handler(TWLCameraLiveViewTerminationReason::AlreadyStreaming, std::nullopt);
        return;
    }
    isSettingUpLiveView_ = true;
    liveViewTerminationHandler_ = std::move(handler);
    {
        // The delivery and its queue are also read on the frame queue, so access to them goes
        // through this mutex.
        std::lock_guard lock(frameDeliveryMutex_);
        frameDelivery_ = std::move(delivery);
        frameDeliveryQueue_ = queue;
    }
    // A missing option converts to false, so images are decoded by default.
    decodeLiveViewImages_ = !options.value(QLatin1String(skipDecodingOption)).toBool();
    QList<quint64> sizes;
    // Without a description the list stays empty and the size falls back to 2, or to 1 when
    // favouring frame rate.
    if (const auto d = propertyDescription(liveViewSizeProperty))
        for (const QVariant& v : d->validSettableNikonValues.value_or(QVariantList())) sizes.append(v.toULongLong());
    const quint64 size = liveViewImageSize(sizes, options.value(QLatin1String(favorFrameRateOption)).toBool());
    std::weak_ptr<TWLNikonCamera> weak = weak_from_this();
    const auto main = platform::DispatchQueue::main();
    device_->sendPTPCommand(TWLNikonPTPDevice::remoteModeOperation, parameter(1), [weak, size, main](const auto&, const auto&) {
        auto self = weak.lock();
        if (!self) return;
        self->setNikonValue(QVariant::fromValue<qulonglong>(size), liveViewSizeProperty, [weak](const auto&) {
            auto self = weak.lock();
            if (!self) return;
            self->device_->sendPTPCommand(startLiveViewOperation, std::nullopt,
                                          [weak](const std::optional<platform::Error>& error, const std::optional<TWLPTPMessage>& response) {
                auto self = weak.lock();
                if (!self) return;
                if (error || !response || response->responseCode() != responseOK) {
                    // Without any response the error is built from code 0.
                    const auto failure = error ? *error : cameraError(response ? response->responseCode() : 0);
                    return self->resetLiveViewStateWithReason(TWLCameraLiveViewTerminationReason::Failed, failure);
                }
                // The stream has to be active before the first image request, because
                // updateLiveViewImage returns at once otherwise.
                self->setLiveViewStreamActive(true);
                self->pollForDeviceReadyThen([weak](auto, const auto&) {
                    auto self = weak.lock();
                    if (!self) return;
                    self->isSettingUpLiveView_ = false;
                    self->updateLiveViewImage();
                }, platform::DispatchQueue::main());
            });
        }, main);
    });
}

void TWLNikonCamera::applyLiveViewStreamOptions(const QVariantMap& options) {
    // A missing key leaves the setting alone. A change applies from the next image request on, and
    // the frame rate option has no effect on a running stream.
    if (options.contains(QLatin1String(skipDecodingOption)))
        decodeLiveViewImages_ = !options.value(QLatin1String(skipDecodingOption)).toBool();
}

void TWLNikonCamera::updateLiveViewImageAfterSetDelay() {
    std::weak_ptr<TWLNikonCamera> weak = weak_from_this();
    platform::DispatchQueue::main()->asyncAfter(liveViewFrameInterval, [weak] {
        if (auto self = weak.lock()) self->updateLiveViewImage();
    });
}

// One turn of the loop. Each path either schedules the next turn or stops the loop, so a new early
// return must do one of the two.
void TWLNikonCamera::updateLiveViewImage() {
    if (!liveViewStreamActive()) return;
    // While the device is busy no command is sent; the turn is just repeated later.
    if (isWaitingForBusyDevice()) return updateLiveViewImageAfterSetDelay();
    platform::DispatchQueuePtr queue;
    {
        std::lock_guard lock(frameDeliveryMutex_);
        queue = frameDeliveryQueue_ ? frameDeliveryQueue_ : platform::DispatchQueue::main();
    }
    // Copied here so that the setting stays fixed for this image while the work moves to other
    // queues.
    const bool decode = decodeLiveViewImages_;
    std::weak_ptr<TWLNikonCamera> weak = weak_from_this();
    const auto main = platform::DispatchQueue::main();
    device_->sendPTPCommand(getLiveViewImageOperation, std::nullopt, queue,
                            [weak, decode, queue, main](const std::optional<platform::Error>& error,
                                                        const std::optional<TWLPTPMessage>& response) {
        auto self = weak.lock();
        if (!self) return;
        const quint16 code = response ? response->responseCode() : 0;
        if (!error && code == responseOK) {
            // The stream may have ended while the request was under way; its image is then
            // dropped.
            if (!self->liveViewStreamActive()) return;
            const QByteArray payload = response->dataPhase().value_or(QByteArray());
            platform::DispatchQueue::global()->async([weak, payload, decode, queue, main] {
                const auto frame = TWLNikonLiveViewFrame::initWithPayload(payload, decode);
                // An image that cannot be parsed does not end the stream, it only costs one turn.
                if (!frame) {
                    main->async([weak] {
                        if (auto self = weak.lock()) self->updateLiveViewImageAfterSetDelay();
                    });
                    return;
                }
                queue->async([weak, frame, main] {
                    auto self = weak.lock();
                    if (!self) return;
                    Delivery delivery;
                    {
                        std::lock_guard lock(self->frameDeliveryMutex_);
                        delivery = self->frameDelivery_;
                    }
                    if (!delivery) return;
                    // The next request waits for the client to call this completion, so a slow
                    // client lowers the frame rate instead of piling up frames. It has to be
                    // called once per frame: without it the loop stops, and a second call would
                    // start a second loop.
                    delivery(frame, [weak, main] {
                        main->async([weak] {
                            if (auto self = weak.lock()) self->updateLiveViewImageAfterSetDelay();
                        });
                    });
                    // Camera state is updated on the main queue. A good frame also clears the
                    // start time of the not-live-view replies, so only an uninterrupted run of
                    // them counts towards the limit.
                    main->async([weak, frame] {
                        auto self = weak.lock();
                        if (!self) return;
                        self->notLiveViewResponseStart_.reset();
                        self->liveViewImageFrameInAspect_ = frame->imageFrameInAspect();
                        const auto areas = frame->afAreas();
                        // The last AF area of the frame is taken as the touch area; a frame
                        // without areas clears it.
                        self->touchAFArea_ = areas.isEmpty() ? nullptr : areas.last();
                        if (const auto nikon = std::dynamic_pointer_cast<TWLNikonLiveViewFrame>(frame))
                            self->updateVideoStateFromLiveViewFrame(nikon->movieIsRecording, nikon->movieRecordingTimeRemaining);
                    });
                });
            });
            return;
        }
        // A busy reply is retried without a limit and does not reset the not-live-view timer.
        if (!error && code == deviceBusy) {
            return main->async([weak] {
                if (auto self = weak.lock()) self->updateLiveViewImageAfterSetDelay();
            });
        }
        if (!error && code == notLiveView) {
            return main->async([weak] {
                auto self = weak.lock();
                if (!self) return;
                const auto now = platform::Clock::shared().now();
                // The first such reply records the time, so its elapsed time is zero and the loop
                // goes on. Later replies are measured from that moment, and the stream ends once
                // more than notLiveViewTolerance seconds have passed without a good frame.
                if (!self->notLiveViewResponseStart_) self->notLiveViewResponseStart_ = now;
                if (now - *self->notLiveViewResponseStart_ <= platform::seconds(notLiveViewTolerance))
                    return self->updateLiveViewImageAfterSetDelay();
                // The result is ignored because the local state is reset right after, whatever the
                // camera answers.
                self->device_->sendPTPCommand(endLiveViewOperation, std::nullopt, [](const auto&, const auto&) {});
                self->resetLiveViewStateWithReason(TWLCameraLiveViewTerminationReason::Failed,
                                                   TWLError::errorWithTWLErrorCode(TWLErrorCode::DeviceBusy));
            });
        }
        // A bad response code ends live view with that code's error, not with none.
        const auto failure = error ? *error : cameraError(code);
        main->async([weak, failure] {
            if (auto self = weak.lock()) self->resetLiveViewStateWithReason(TWLCameraLiveViewTerminationReason::Failed, failure);
        });
    });
}

void TWLNikonCamera::endLiveViewStream() { endLiveViewStream(nullptr, nullptr); }

// Sends the end command, then switches remote mode off, and resets the state after both replies.
// Without a queue the completion runs on the main queue.
void TWLNikonCamera::endLiveViewStream(TWLErrorCompletion completion, const platform::DispatchQueuePtr& callbackQueue) {
    const auto queue = callbackQueue ? callbackQueue : platform::DispatchQueue::main();
    if (!liveViewStreamActive()) {
        // If nothing is streaming this counts as success, but the completion is still posted, so
        // it does not run inside the caller's own call.
        if (completion) queue->async([completion] { completion(std::nullopt); });
        return;
    }
    std::weak_ptr<TWLNikonCamera> weak = weak_from_this();
    device_->sendPTPCommand(endLiveViewOperation, std::nullopt, queue, [weak, completion, queue](const auto&, const auto&) {
        auto self = weak.lock();
        if (!self) return;
        // Remote mode is switched off even if the end command failed. The completion sees only the
        // error of this second command.
        self->device_->sendPTPCommand(TWLNikonPTPDevice::remoteModeOperation, parameter(0), queue,
                                      [weak, completion](const std::optional<platform::Error>& error, const auto&) {
                                          if (auto self = weak.lock())
                                              self->resetLiveViewStateWithReason(TWLCameraLiveViewTerminationReason::EndedNormally,
                                                                                 std::nullopt);
                                          if (completion) completion(error);
                                      });
    });
}

// Common end of a stream, normal or failed. It clears the active and setup flags, the delivery and
// the values taken from frames, so that the next start begins from the defaults.
void TWLNikonCamera::resetLiveViewStateWithReason(TWLCameraLiveViewTerminationReason reason,
                                                  const std::optional<platform::Error>& error) {
    setLiveViewStreamActive(false);
    isSettingUpLiveView_ = false;
    decodeLiveViewImages_ = true;
    {
        std::lock_guard lock(frameDeliveryMutex_);
        // Frames already on their way find no delivery and are dropped, which also stops the loop.
        frameDelivery_ = nullptr;
        frameDeliveryQueue_.reset();
    }
    touchAFArea_.reset();
    notLiveViewResponseStart_.reset();
    setIsRecordingVideo(false);
    if (currentVideoTimerValue()) setCurrentVideoTimerValue(nullptr);
    liveViewImageFrameInAspect_ = QRectF();
    // The handler is taken out of the member before the call, so it runs at most once per stream.
    // It comes last, when the state is already reset, so it can start a new stream without having
    // its handler overwritten.
    if (auto handler = std::exchange(liveViewTerminationHandler_, nullptr)) handler(reason, error);
}

}  // namespace TarnwellCore
