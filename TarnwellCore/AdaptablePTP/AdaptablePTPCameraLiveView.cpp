// Beginning and ending live view, its controllers, and the zoomed area.
#include "TarnwellCore/AdaptablePTP/AdaptablePTPCamera.h"

#include "TarnwellCore/AdaptablePTP/AdaptablePTPLiveViewStreamer.h"
#include "TarnwellCore/UtilityHelpers/LiveViewStreamAdapter.h"
#include "platform/foundation/AssertOn.h"

namespace TarnwellCore {

namespace {

using CC = TWLCameraAvailableCommandCategory;
const QString SkipImageDecodingKey = QStringLiteral("TWLLiveViewOptionSkipImageDecoding");

platform::Error errorWithCode(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }

// Accepts only a value stored as a real bool. An integer 1 gives nullopt, although QVariant could
// convert it, so a missing and a mistyped option are treated alike.
std::optional<bool> boolOption(const QVariantMap& options, const QString& key) {
    const auto it = options.constFind(key);
    if (it == options.constEnd() || it->metaType() != QMetaType::fromType<bool>()) return std::nullopt;
    return it->toBool();
}

}  // namespace

void AdaptablePTPCamera::beginLiveViewStreamWithDelivery(Delivery delivery, const platform::DispatchQueuePtr& deliveryQueue,
                                                         TerminationHandler terminationHandler) {
    beginLiveViewStreamWithDelivery(std::move(delivery), deliveryQueue, {}, std::move(terminationHandler));
}

// Checks that no stream is running and that the adapter has a way to stream, then sends the start
// messages and creates the controller once they succeed. Early refusals are queued on main, so the
// termination handler does not run before this call returns.
void AdaptablePTPCamera::beginLiveViewStreamWithDelivery(Delivery delivery, const platform::DispatchQueuePtr& deliveryQueue,
                                                         const QVariantMap& options, TerminationHandler terminationHandler) {
    platform::assertOnMain();
    const auto main = platform::DispatchQueue::main();
    const auto queue = deliveryQueue ? deliveryQueue : main;
    // The controller is set only after the start messages finish, so two quick calls can both pass
    // this test. startLiveViewController checks again for that reason.
    if (liveViewController_) {
        if (terminationHandler)
            main->async([terminationHandler] {
                terminationHandler(TWLCameraLiveViewTerminationReason::AlreadyStreaming, std::nullopt);
            });
        return;
    }
    const auto choice = ptpAdapter_->liveViewAdapter(*this);
    // The choice is a variant of adapter pointers, and whichever one it holds may be null. Null
    // means that there is no way to stream.
    const bool hasWay = std::visit([](const auto& adapter) { return adapter != nullptr; }, choice);
    if (!hasWay) {
        if (terminationHandler)
            main->async([terminationHandler] {
                terminationHandler(TWLCameraLiveViewTerminationReason::Failed, errorWithCode(TWLErrorCode::NotAvailable));
            });
        return;
    }
    // The adapter may need no start messages; the list is then empty and the controller step
    // follows from the same completion.
    QList<SequentialStep> steps;
    for (const auto& message : ptpAdapter_->liveViewStartMessages(options)) steps << messageStep(message);
    // Held weakly so that the pending start does not keep the camera alive.
    std::weak_ptr<AdaptablePTPCamera> weak = weak_from_this();
    runSequentially(steps, main,
                    [weak, options, choice, delivery, queue, terminationHandler](const std::optional<platform::Error>& error) {
                        if (error) {
                            if (terminationHandler) terminationHandler(TWLCameraLiveViewTerminationReason::Failed, error);
                            return;
                        }
                        if (auto self = weak.lock())
                            self->startLiveViewController(options, choice, delivery, queue, terminationHandler);
                    });
}

// Builds the controller that fits the adapter, installs it, gives it the current properties and
// starts it, in that order.
void AdaptablePTPCamera::startLiveViewController(const QVariantMap& options, const PTPLiveViewAdapterChoice& choice,
                                                 Delivery delivery, const platform::DispatchQueuePtr& deliveryQueue,
                                                 TerminationHandler terminationHandler) {
    // A start that raced another keeps the first.
    if (liveViewController_) {
        if (terminationHandler) terminationHandler(TWLCameraLiveViewTerminationReason::AlreadyStreaming, std::nullopt);
        return;
    }
    // Images are decoded unless the option is present as a bool and true.
    const bool decodeImages = !boolOption(options, SkipImageDecodingKey).value_or(false);
    std::shared_ptr<AdaptablePTPLiveViewController> controller;
    if (const auto* streaming = std::get_if<std::shared_ptr<PTPStreamingLiveViewAdapter>>(&choice)) {
        // The HTTP streamer is not given delivery itself. The stream adapter made from delivery is
        // kept on the camera, whereas the poller below takes delivery directly.
        streamingLiveViewAPIAdapter_ = LiveViewStreamAdapter::create(delivery, deliveryQueue);
        controller = AdaptablePTPHTTPLiveViewStreamer::create(*streaming, weak_from_this(), decodeImages);
    } else {
        controller = AdaptablePTPLiveViewPoller::create(std::get<std::shared_ptr<PTPMessageLiveViewAdapter>>(choice),
                                                        ptpDevice_, delivery, deliveryQueue, weak_from_this(),
                                                        decodeImages);
    }
    // Must come before liveViewPropertiesDidChange, which does nothing while no controller is set.
    setLiveViewController(controller);
    liveViewTerminationHandler_ = std::move(terminationHandler);
    // Passes on the descriptors already known, so the controller has them before start is called.
    liveViewPropertiesDidChange();
    controller->start();
}

// Keeps the active flag in step with the pointer: a controller turns it on and null turns it off.
// Assigning liveViewController_ directly would leave the flag stale.
void AdaptablePTPCamera::setLiveViewController(std::shared_ptr<AdaptablePTPLiveViewController> controller) {
    liveViewController_ = std::move(controller);
    setLiveViewStreamActive(liveViewController_ != nullptr);
}

// False when no stream is running, whatever the code.
bool AdaptablePTPCamera::liveViewControllerAffectedBy(PTP::PropertyCode code) const {
    return liveViewController_ && liveViewController_->propertiesAffectingLiveViewStreaming().contains(code);
}

// Sends the controller just the descriptors it depends on. If it names three codes and the camera
// knows two, the map holds two; a controller that names none is not called.
void AdaptablePTPCamera::liveViewPropertiesDidChange() {
    if (!liveViewController_) return;
    const auto codes = liveViewController_->propertiesAffectingLiveViewStreaming();
    if (codes.isEmpty()) return;
    PTPPropertyDescriptors descriptors;
    for (auto code : codes)
        if (auto it = propertyDescriptors_.constFind(code); it != propertyDescriptors_.constEnd())
            descriptors.insert(code, *it);
    liveViewController_->liveViewPropertiesDidChange(descriptors);
}

// Unlike at the start, a missing option here leaves the current decoding setting alone. A skip
// value of true turns decoding off, and false turns it on again.
void AdaptablePTPCamera::applyLiveViewStreamOptions(const QVariantMap& options) {
    if (const auto skip = boolOption(options, SkipImageDecodingKey); skip && liveViewController_)
        liveViewController_->setDecodeImages(!*skip);
}

void AdaptablePTPCamera::stopLiveViewController() {
    if (liveViewController_) liveViewController_->stop();
}

// Stops the controller first, then sends the end messages. The controller stays set until they
// finish, so a new stream requested meanwhile is refused as already streaming.
void AdaptablePTPCamera::endLiveViewStream() {
    platform::assertOnMain();
    if (!liveViewController_) return;
    stopLiveViewController();
    QList<SequentialStep> endMessages;
    for (const auto& message : ptpAdapter_->liveViewEndMessages()) endMessages << messageStep(message);
    std::weak_ptr<AdaptablePTPCamera> weak = weak_from_this();
    // The error is ignored on purpose of ending: the stream is torn down as EndedNormally even if
    // an end message fails.
    runSequentially(endMessages, platform::DispatchQueue::main(), [weak](const auto&) {
        if (auto self = weak.lock()) self->terminateLiveView(TWLCameraLiveViewTerminationReason::EndedNormally, std::nullopt);
    });
}

// The common way out for a normal end and a failure. With no controller and no stored handler it
// does nothing visible, so calling it again is harmless.
void AdaptablePTPCamera::terminateLiveView(TWLCameraLiveViewTerminationReason reason,
                                           const std::optional<platform::Error>& error) {
    // The local copy keeps the controller alive until its teardown is done, even after the member
    // is cleared.
    if (auto controller = liveViewController_) {
        // The delegate is cleared before stop, so stopping cannot report back to the camera and
        // start a second teardown.
        controller->setDelegate({});
        controller->stop();
        setLiveViewController(nullptr);
    }
    streamingLiveViewAPIAdapter_.reset();
    // The handler is taken out before it is called, so it runs at most once per stream. As it runs
    // last, with the controller already cleared, it can begin a new stream.
    if (auto handler = std::exchange(liveViewTerminationHandler_, nullptr)) handler(reason, error);
}

void AdaptablePTPCamera::liveViewControllerDidFail(AdaptablePTPLiveViewController& controller,
                                                   const platform::Error& error) {
    // A late failure from a controller that has been replaced or removed must not end the current
    // stream.
    if (&controller != liveViewController_.get()) return;
    terminateLiveView(TWLCameraLiveViewTerminationReason::Failed, error);
}

// The rectangle is not read and the answer is an error either way: NotAvailable when the camera
// can shoot or record, IncorrectCommandCategory otherwise.
void AdaptablePTPCamera::setLiveViewCrop(const QRectF&, TWLErrorCompletion completion) {
    deliverError(platform::DispatchQueue::main(), completion,
                 errorWithCode(canShootOrRecord() ? TWLErrorCode::NotAvailable : TWLErrorCode::IncorrectCommandCategory));
}

void AdaptablePTPCamera::resetLiveViewCrop(TWLErrorCompletion completion) { setLiveViewCrop({}, std::move(completion)); }

// Checks run from the general to the specific: command category, then support for the function,
// then whether the adapter can build a message from the current properties. The first that fails
// decides the error.
void AdaptablePTPCamera::setLiveViewZoomCenterPoint(const QPointF& center, TWLErrorCompletion completion) {
    platform::assertOnMain();
    const auto main = platform::DispatchQueue::main();
    if (!canShootOrRecord()) return deliverError(main, completion, errorWithCode(TWLErrorCode::IncorrectCommandCategory));
    if (!supportsFunctionality(TWLCameraSupportedFunctionality::LiveViewZoomCenterPoint))
        return deliverError(main, completion, errorWithCode(TWLErrorCode::NotAvailable));
    const auto message = ptpAdapter_->liveViewZoomCenterMessage(propertyDescriptors_, center.x(), center.y());
    if (!message) return deliverError(main, completion, errorWithCode(TWLErrorCode::NotAvailable));
    // The response carries no payload of interest, so only the error, or its absence, is passed
    // on.
    send<std::monostate>(*message, [completion](const std::optional<platform::Error>& error, auto) {
        if (completion) completion(error);
    });
}

}  // namespace TarnwellCore
