/*
 * Brings live view frames from the camera by two routes. The streamer collects HTTP bytes in a
 * buffer, has records cut from it, and passes the frames made from them to the delegate's stream
 * adapter. The poller sends one PTP message, hands the frame to a delivery block and asks for the
 * next once that block calls back. Public calls post their work to the object's queue, so the
 * state there needs no lock; only the delegate has a mutex, as it is replaced on the caller's
 * thread. A failure first stops the controller and is then reported on the main queue.
 */
#include "TarnwellCore/AdaptablePTP/AdaptablePTPLiveViewStreamer.h"

#include "TarnwellCore/AdaptablePTP/LiveViewRecordCutter.h"
#include "TarnwellCore/AdaptablePTP/PTPAdapterMessageSending.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/TransportHelpers/TWLPTPDevice.h"
#include "TarnwellCore/UtilityHelpers/LiveViewStreamAdapter.h"
#include "platform/foundation/AssertOn.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace TarnwellCore {

namespace {

platform::Error errorWithCode(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }

// Copies the delegate under the lock and posts the report to the main queue. Both ends travel as
// weak references, so a report still waiting there keeps neither alive and is dropped if either is
// gone by then. A delegate set after the copy does not receive this failure.
template <class Controller>
void reportFailure(Controller& controller, std::mutex& m, const std::weak_ptr<AdaptablePTPLiveViewControllerDelegate>& d,
                   const platform::Error& error) {
    std::weak_ptr<AdaptablePTPLiveViewControllerDelegate> delegate;
    {
        std::lock_guard lock(m);
        delegate = d;
    }
    std::weak_ptr<Controller> weakController = controller.weak_from_this();
    platform::DispatchQueue::main()->async([delegate, weakController, error] {
        auto target = delegate.lock();
        auto self = weakController.lock();
        if (target && self) target->liveViewControllerDidFail(*self, error);
    });
}

}  // namespace

// ---- Streamer

std::shared_ptr<AdaptablePTPHTTPLiveViewStreamer> AdaptablePTPHTTPLiveViewStreamer::create(
    std::shared_ptr<PTPStreamingLiveViewAdapter> adapter, std::weak_ptr<AdaptablePTPLiveViewControllerDelegate> delegate,
    bool decodeImages) {
    return std::shared_ptr<AdaptablePTPHTTPLiveViewStreamer>(
        new AdaptablePTPHTTPLiveViewStreamer(std::move(adapter), std::move(delegate), decodeImages));
}

// Members are initialised in the order of their declaration, so adapter_ is already set when
// properties_ is read from it. The adapter must not be null.
AdaptablePTPHTTPLiveViewStreamer::AdaptablePTPHTTPLiveViewStreamer(
    std::shared_ptr<PTPStreamingLiveViewAdapter> adapter, std::weak_ptr<AdaptablePTPLiveViewControllerDelegate> delegate,
    bool decodeImages)
    : streamQueue_(platform::DispatchQueue::serial(QStringLiteral("com.tarnwell.core.adaptable-ptp-liveview"))),
      adapter_(std::move(adapter)),
      properties_(adapter_->propertiesAffectingLiveViewStreaming()),
      delegate_(std::move(delegate)),
      decodeImages_(decodeImages) {
    buffer_.reserve(initialBufferCapacity);
}

AdaptablePTPHTTPLiveViewStreamer::~AdaptablePTPHTTPLiveViewStreamer() {
    // The network objects belong to the stream queue's thread, and the last
    // reference may go there, inside one of the reply's own signals: they
    // go once that thread is back in its loop.
    QNetworkAccessManager* session = session_;
    QNetworkReply* task = task_;
    if (session || task)
        streamQueue_->async([session, task] {
            if (task) {
                QObject::disconnect(task, nullptr, nullptr, nullptr);
                task->abort();
                task->deleteLater();
            }
            if (session) session->deleteLater();
        });
}

// Takes effect at once, unlike the other setters, which wait for their turn on the stream queue.
void AdaptablePTPHTTPLiveViewStreamer::setDelegate(std::weak_ptr<AdaptablePTPLiveViewControllerDelegate> delegate) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = std::move(delegate);
}

void AdaptablePTPHTTPLiveViewStreamer::start() {
    // The queued block holds a weak reference, so waiting work does not prolong the streamer's
    // life; if it is gone by then, the block does nothing. The other posted calls work the same
    // way.
    std::weak_ptr<AdaptablePTPHTTPLiveViewStreamer> weak = weak_from_this();
    streamQueue_->async([weak] {
        if (auto self = weak.lock()) self->onStreamQueueStart();
    });
}

void AdaptablePTPHTTPLiveViewStreamer::stop() {
    std::weak_ptr<AdaptablePTPHTTPLiveViewStreamer> weak = weak_from_this();
    streamQueue_->async([weak] {
        if (auto self = weak.lock()) self->onStreamQueueStop();
    });
}

void AdaptablePTPHTTPLiveViewStreamer::setDecodeImages(bool decode) {
    std::weak_ptr<AdaptablePTPHTTPLiveViewStreamer> weak = weak_from_this();
    streamQueue_->async([weak, decode] {
        if (auto self = weak.lock()) self->decodeImages_ = decode;
    });
}

void AdaptablePTPHTTPLiveViewStreamer::liveViewPropertiesDidChange(const PTPPropertyDescriptors& descriptors) {
    std::weak_ptr<AdaptablePTPHTTPLiveViewStreamer> weak = weak_from_this();
    // The descriptors are copied into the block, since the caller's reference may be gone when it
    // runs. The adapter is told on the queue that also makes the frames, so the two calls do not
    // overlap.
    streamQueue_->async([weak, descriptors] {
        if (auto self = weak.lock()) self->adapter_->liveViewPropertiesDidChange(descriptors);
    });
}

void AdaptablePTPHTTPLiveViewStreamer::onStreamQueueStart() {
    // A set task_ means a stream is open, and a repeated start leaves it alone.
    if (task_) return;
    onStreamQueueStop();
    // Created here and not in the constructor, because Qt ties network objects to the thread that
    // creates them, and the reply's signals are to be handled on the stream queue.
    session_ = new QNetworkAccessManager();
    QNetworkRequest request(adapter_->url());
    // A live image must come from the camera itself, so the cache is neither read nor, by the next
    // attribute, written.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(requestTimeoutMilliseconds);
    task_ = session_->get(request);
    QNetworkReply* reply = task_;
    std::weak_ptr<AdaptablePTPHTTPLiveViewStreamer> weak = weak_from_this();
    // The reply is its own context object, so the connection ends with it. The weak reference
    // keeps the lambda from holding the streamer alive for as long as the reply exists.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [weak, reply] {
        if (auto self = weak.lock()) self->onStreamQueueReceived(reply);
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [weak, reply] {
        if (auto self = weak.lock()) self->onStreamQueueFinished(reply);
    });
}

// Can be called with nothing open, as onStreamQueueStart does to begin from a clean state. The
// buffer is emptied so that half a record from an old stream is not joined to the first bytes of a
// new one.
void AdaptablePTPHTTPLiveViewStreamer::onStreamQueueStop() {
    if (task_) {
        // Must come before abort(), which emits finished: still connected, that would re-enter
        // onStreamQueueFinished during the teardown.
        QObject::disconnect(task_, nullptr, nullptr, nullptr);
        task_->abort();
        // Deferred, because fail() can bring us here from inside one of the reply's own signals,
        // where deleting it directly would pull the object from under its caller.
        task_->deleteLater();
        task_ = nullptr;
    }
    if (session_) {
        session_->deleteLater();
        session_ = nullptr;
    }
    buffer_.clear();
}

void AdaptablePTPHTTPLiveViewStreamer::onStreamQueueReceived(QNetworkReply* reply) {
    // Ignores a reply that is no longer the current one, so its bytes do not mix with those of the
    // running stream.
    if (reply != task_) return;
    buffer_.append(reply->readAll());
    // Three outcomes: an error ends the stream, an empty optional means waiting for more bytes,
    // and a record goes on to become a frame. A record may be spread over several readyRead
    // signals, hence the buffer kept between calls.
    auto cut = cutLiveViewRecords(buffer_);
    if (auto* error = std::get_if<platform::Error>(&cut)) return fail(*error);
    const auto& record = std::get<std::optional<QByteArray>>(cut);
    if (!record) return;
    std::shared_ptr<AdaptablePTPLiveViewControllerDelegate> delegate;
    {
        // The lock covers only the copy of the pointer. The delegate is called after its release,
        // so it may call setDelegate without a deadlock.
        std::lock_guard lock(delegateMutex_);
        delegate = delegate_.lock();
    }
    const auto streamAdapter = delegate ? delegate->streamingLiveViewAPIAdapter() : nullptr;
    // While the host still holds a frame, the record is dropped without being decoded.
    if (!streamAdapter || streamAdapter->holdsUndeliveredFrame()) return;
    // Frames the adapter cannot make are dropped.
    if (auto frame = adapter_->liveViewFrame(*record, decodeImages_)) streamAdapter->deliverFrame(std::move(frame));
}

void AdaptablePTPHTTPLiveViewStreamer::onStreamQueueFinished(QNetworkReply* reply) {
    if (reply != task_) return;
    // Read before fail(), which gives up the reply and sets task_ to null.
    const auto networkError = reply->error();
    if (networkError == QNetworkReply::OperationCanceledError) {
        TWL_LOG_VERBOSE(QStringLiteral("Session completed."));
        return;
    }
    // A stream that ends by itself leaves no frames to come: live view ends.
    platform::Error error = errorWithCode(TWLErrorCode::NotConnected);
    if (networkError != QNetworkReply::NoError) {
        TWL_LOG_ERROR(QStringLiteral("Session completed with error: %1").arg(reply->errorString()));
        error = TWLError::errorWithTWLErrorCode(TWLErrorCode::NotConnected, reply->errorString());
    } else {
        TWL_LOG_VERBOSE(QStringLiteral("Session completed."));
    }
    fail(error);
}

void AdaptablePTPHTTPLiveViewStreamer::fail(const platform::Error& error) {
    // Stopping first means that task_ is already null when the delegate hears of the failure, so a
    // start() from there opens a new stream.
    onStreamQueueStop();
    reportFailure(*this, delegateMutex_, delegate_, error);
}

// ---- Poller

std::shared_ptr<AdaptablePTPLiveViewPoller> AdaptablePTPLiveViewPoller::create(
    std::shared_ptr<PTPMessageLiveViewAdapter> adapter, const std::shared_ptr<TWLPTPDevice>& device,
    TWLCameraLiveView::Delivery deliveryBlock, platform::DispatchQueuePtr deliveryQueue,
    std::weak_ptr<AdaptablePTPLiveViewControllerDelegate> delegate, bool decodeImages) {
    return std::shared_ptr<AdaptablePTPLiveViewPoller>(new AdaptablePTPLiveViewPoller(
        std::move(adapter), device, std::move(deliveryBlock), std::move(deliveryQueue), std::move(delegate), decodeImages));
}

// The device must not be null here, as its queue is taken at once; later it is held weakly.
// Without a delivery queue, frames go to the main queue.
AdaptablePTPLiveViewPoller::AdaptablePTPLiveViewPoller(std::shared_ptr<PTPMessageLiveViewAdapter> adapter,
                                                       const std::shared_ptr<TWLPTPDevice>& device,
                                                       TWLCameraLiveView::Delivery deliveryBlock,
                                                       platform::DispatchQueuePtr deliveryQueue,
                                                       std::weak_ptr<AdaptablePTPLiveViewControllerDelegate> delegate,
                                                       bool decodeImages)
    : adapter_(std::move(adapter)),
      properties_(adapter_->propertiesAffectingLiveViewStreaming()),
      messageQueue_(device->cameraDispatchQueue()),
      deliveryBlock_(std::move(deliveryBlock)),
      deliveryQueue_(deliveryQueue ? std::move(deliveryQueue) : platform::DispatchQueue::main()),
      device_(device),
      delegate_(std::move(delegate)),
      decodeImages_(decodeImages) {}

AdaptablePTPLiveViewPoller::~AdaptablePTPLiveViewPoller() = default;

void AdaptablePTPLiveViewPoller::setDelegate(std::weak_ptr<AdaptablePTPLiveViewControllerDelegate> delegate) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = std::move(delegate);
}

void AdaptablePTPLiveViewPoller::start() {
    std::weak_ptr<AdaptablePTPLiveViewPoller> weak = weak_from_this();
    messageQueue_->async([weak] {
        auto self = weak.lock();
        // A start while running is ignored, because it would begin a second chain of requests
        // beside the first.
        if (!self || self->isRunning_) return;
        self->isRunning_ = true;
        self->fetchFrame(0);
    });
}

void AdaptablePTPLiveViewPoller::stop() {
    std::weak_ptr<AdaptablePTPLiveViewPoller> weak = weak_from_this();
    messageQueue_->async([weak] {
        // Only lowers the flag. A request already sent is not cancelled and its frame may still be
        // delivered; the chain ends when fetchFrame next checks the flag.
        if (auto self = weak.lock()) self->isRunning_ = false;
    });
}

void AdaptablePTPLiveViewPoller::setDecodeImages(bool decode) {
    std::weak_ptr<AdaptablePTPLiveViewPoller> weak = weak_from_this();
    messageQueue_->async([weak, decode] {
        if (auto self = weak.lock()) self->decodeImages_ = decode;
    });
}

void AdaptablePTPLiveViewPoller::liveViewPropertiesDidChange(const PTPPropertyDescriptors& descriptors) {
    std::weak_ptr<AdaptablePTPLiveViewPoller> weak = weak_from_this();
    messageQueue_->async([weak, descriptors] {
        if (auto self = weak.lock()) self->adapter_->liveViewPropertiesDidChange(descriptors);
    });
}

void AdaptablePTPLiveViewPoller::fail(const platform::Error& error) {
    isRunning_ = false;
    reportFailure(*this, delegateMutex_, delegate_, error);
}

// One link in a chain of requests: a busy reply calls it again with a higher count, a delivered
// frame calls it again with 0, and any other outcome ends the chain through fail(). The flag is
// checked on each entry, which is how stop() takes effect between requests.
void AdaptablePTPLiveViewPoller::fetchFrame(int retryCount) {
    if (!isRunning_) return;
    const auto device = device_.lock();
    if (!device) return fail(errorWithCode(TWLErrorCode::NotConnected));
    const auto message = adapter_->liveViewFrameMessage();
    // Fixed when the request is made, so a change of the setting during the exchange applies from
    // the next request on.
    const bool decode = decodeImages_;
    std::weak_ptr<AdaptablePTPLiveViewPoller> weak = weak_from_this();
    // The handler is given messageQueue_ to run on, because it reads and changes state that
    // belongs to that queue.
    device->sendPTPCommand(
        message.message.identifier.rawValue, message.message.parameterData(), message.message.dataPhasePayload, nullptr,
        messageQueue_,
        [weak, retryCount, decode, adapt = message.adaptResponsePayload](const std::optional<platform::Error>& error,
                                                                          const std::optional<TWLPTPMessage>& reply) {
            auto self = weak.lock();
            if (!self) return;
            const auto result = PTP::responseResult(reply, error);
            if (result.error) return self->fail(*result.error);
            const quint16 code = result.response->identifier.rawValue;
            // In PTP, 0x2019 is Device Busy and 0x200F is Access Denied. Both are treated as
            // passing conditions and retried; any other code than OK ends polling with the
            // camera's own code in the error.
            if (code == 0x2019 || code == 0x200F) {
                // Counting starts at 0, so with a limit of 300 the first request and 300 retries
                // are sent; the busy reply to the last one ends polling with Timeout.
                if (retryCount >= maximumBusyRetryCount) {
                    TWL_LOG_WARNING(QStringLiteral("Failed to get a live frame after retrying %1 times, bailing.")
                                        .arg(maximumBusyRetryCount));
                    return self->fail(errorWithCode(TWLErrorCode::Timeout));
                }
                // The first 31 busy replies, counts 0 to 30, pass without a log line, so that
                // short waits do not fill the log.
                if (retryCount >= 31)
                    TWL_LOG_VERBOSE(
                        QStringLiteral("Got busy/denied message after %1 retries, retrying…").arg(retryCount));
                // Waits on the queue's timer instead of blocking, so other work on the message
                // queue can run between retries.
                self->messageQueue_->asyncAfter(busyRetryInterval, [weak, retryCount] {
                    if (auto self = weak.lock()) self->fetchFrame(retryCount + 1);
                });
                return;
            }
            if (code != PTPResponseOK)
                return self->fail(TWLError::errorWithCameraResponseCode(code, TWLErrorCameraDomain::PTP));
            const auto& data = result.response->dataPhasePayload;
            std::shared_ptr<TWLCameraLiveViewFrame> frame;
            // A missing or empty payload, no adapt function and a failed conversion all leave the
            // frame null. That ends polling below, whereas the streamer just skips a record it
            // cannot turn into a frame.
            if (data && !data->isEmpty() && adapt) {
                auto payload = adapt(decode, *data);
                if (auto* f = std::get_if<std::shared_ptr<TWLCameraLiveViewFrame>>(&payload)) frame = *f;
            }
            if (!frame) return self->fail(errorWithCode(TWLErrorCode::GenericProtocolFailure));
            // The delivery block is copied into the task, so it can run even if the poller is gone
            // by then.
            self->deliveryQueue_->async([weak, frame, delivery = self->deliveryBlock_] {
                if (!delivery) return;
                // The receiver sets the pace: the next request waits until it calls this function,
                // so a slow receiver does not pile up frames. If it does not call, no further
                // frame is requested.
                delivery(frame, [weak] {
                    auto self = weak.lock();
                    if (!self) return;
                    // The receiver may call back on another thread, so the next fetch returns to
                    // the message queue first. It starts at 0 again, as the busy limit applies to
                    // each frame separately.
                    self->messageQueue_->async([weak] {
                        if (auto self = weak.lock()) self->fetchFrame(0);
                    });
                });
            });
        });
}

}  // namespace TarnwellCore
