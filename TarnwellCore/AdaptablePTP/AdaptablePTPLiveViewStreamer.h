/*
 * Puts both ways of fetching behind one controller interface, so the owner can start, stop and
 * configure either without knowing which it has. In both classes these calls return at once and
 * take effect on a work queue, except setDelegate, which swaps the pointer under a mutex. The list
 * of relevant properties is fixed at construction and can be read without the queue. Objects come
 * from create(), since queued work relies on weak references to a shared owner.
 */
#pragma once
// The two ways the adaptable camera fetches live view: an HTTP stream of
// records (only the newest complete record of each received chunk becomes a
// frame) and a poller that asks for one frame at a time with a PTP message,
// retrying while the camera is busy. Both report failures to their delegate
// on the main queue.

#include "TarnwellCore/AdaptablePTP/PTPAdapter.h"
#include "TarnwellCore/Core/TWLCameraLiveView.h"
#include "platform/foundation/DispatchQueue.h"

#include <QByteArray>
#include <atomic>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace TarnwellCore {

class AdaptablePTPLiveViewController;
class LiveViewStreamAdapter;
class TWLPTPDevice;

// Implemented by the owner of a controller. Controllers hold it weakly, so it has to be kept alive
// elsewhere to receive anything.
class AdaptablePTPLiveViewControllerDelegate {
public:
    virtual ~AdaptablePTPLiveViewControllerDelegate() = default;
    // The controller has already stopped itself when this arrives, so no stop() is needed before
    // starting again. The reference is backed by a shared owner for the length of the call; keep
    // no plain pointer to it.
    virtual void liveViewControllerDidFail(AdaptablePTPLiveViewController& controller, const platform::Error& error) = 0;
    // The stream adapter frames go to (streamer only).
    virtual std::shared_ptr<LiveViewStreamAdapter> streamingLiveViewAPIAdapter() const { return nullptr; }
};

class AdaptablePTPLiveViewController {
public:
    virtual ~AdaptablePTPLiveViewController() = default;
    virtual void start() = 0;
    // Returns before the work has stopped. A frame or a failure that is already on its way can
    // still arrive afterwards.
    virtual void stop() = 0;
    virtual void setDecodeImages(bool decode) = 0;
    virtual void setDelegate(std::weak_ptr<AdaptablePTPLiveViewControllerDelegate> delegate) = 0;
    // Names the properties whose changes the owner should pass to liveViewPropertiesDidChange.
    virtual QList<PTP::PropertyCode> propertiesAffectingLiveViewStreaming() const = 0;
    virtual void liveViewPropertiesDidChange(const PTPPropertyDescriptors& descriptors) = 0;
};

class AdaptablePTPHTTPLiveViewStreamer final : public AdaptablePTPLiveViewController,
                                               public std::enable_shared_from_this<AdaptablePTPHTTPLiveViewStreamer> {
public:
    // 0x100000 is 1,048,576 bytes, the size the constructor reserves.
    static constexpr qsizetype initialBufferCapacity = 0x100000;
    static constexpr int requestTimeoutMilliseconds = 5000;

    static std::shared_ptr<AdaptablePTPHTTPLiveViewStreamer> create(
        std::shared_ptr<PTPStreamingLiveViewAdapter> adapter, std::weak_ptr<AdaptablePTPLiveViewControllerDelegate> delegate,
        bool decodeImages);
    ~AdaptablePTPHTTPLiveViewStreamer() override;

    void start() override;
    void stop() override;
    void setDecodeImages(bool decode) override;
    void setDelegate(std::weak_ptr<AdaptablePTPLiveViewControllerDelegate> delegate) override;
    QList<PTP::PropertyCode> propertiesAffectingLiveViewStreaming() const override { return properties_; }
    void liveViewPropertiesDidChange(const PTPPropertyDescriptors& descriptors) override;

private:
    AdaptablePTPHTTPLiveViewStreamer(std::shared_ptr<PTPStreamingLiveViewAdapter> adapter,
                                     std::weak_ptr<AdaptablePTPLiveViewControllerDelegate> delegate, bool decodeImages);
    // Stream queue only.
    void onStreamQueueStart();
    void onStreamQueueStop();
    void onStreamQueueReceived(QNetworkReply* reply);
    void onStreamQueueFinished(QNetworkReply* reply);
    void fail(const platform::Error& error);

    // Serial, so its blocks run one after another and the members marked for this queue need no
    // lock.
    const platform::DispatchQueuePtr streamQueue_;
    const std::shared_ptr<PTPStreamingLiveViewAdapter> adapter_;
    const QList<PTP::PropertyCode> properties_;
    std::mutex delegateMutex_;
    // Guarded by delegateMutex_, because the caller's thread writes it while the stream queue
    // reads it.
    std::weak_ptr<AdaptablePTPLiveViewControllerDelegate> delegate_;
    // Stream queue only.
    bool decodeImages_;
    QByteArray buffer_;
    // Created on the stream queue without a parent and released there with deleteLater(), also
    // from the destructor.
    QNetworkAccessManager* session_ = nullptr;
    // Doubles as the running flag: null means no stream is open. It also identifies the current
    // reply, so signals from any other are ignored.
    QNetworkReply* task_ = nullptr;
};

class AdaptablePTPLiveViewPoller final : public AdaptablePTPLiveViewController,
                                         public std::enable_shared_from_this<AdaptablePTPLiveViewPoller> {
public:
    // Applies to one frame and starts afresh for the next. The waits add up to at most 300 × 0.033
    // = 9.9, in the unit of busyRetryInterval, and the round trips come on top.
    static constexpr int maximumBusyRetryCount = 300;
    static constexpr double busyRetryInterval = 0.033;

    static std::shared_ptr<AdaptablePTPLiveViewPoller> create(std::shared_ptr<PTPMessageLiveViewAdapter> adapter,
                                                              const std::shared_ptr<TWLPTPDevice>& device,
                                                              TWLCameraLiveView::Delivery deliveryBlock,
                                                              platform::DispatchQueuePtr deliveryQueue,
                                                              std::weak_ptr<AdaptablePTPLiveViewControllerDelegate> delegate,
                                                              bool decodeImages);
    ~AdaptablePTPLiveViewPoller() override;

    void start() override;
    void stop() override;
    void setDecodeImages(bool decode) override;
    void setDelegate(std::weak_ptr<AdaptablePTPLiveViewControllerDelegate> delegate) override;
    QList<PTP::PropertyCode> propertiesAffectingLiveViewStreaming() const override { return properties_; }
    void liveViewPropertiesDidChange(const PTPPropertyDescriptors& descriptors) override;

private:
    AdaptablePTPLiveViewPoller(std::shared_ptr<PTPMessageLiveViewAdapter> adapter,
                               const std::shared_ptr<TWLPTPDevice>& device, TWLCameraLiveView::Delivery deliveryBlock,
                               platform::DispatchQueuePtr deliveryQueue,
                               std::weak_ptr<AdaptablePTPLiveViewControllerDelegate> delegate, bool decodeImages);
    // Message queue only.
    void fetchFrame(int retryCount);
    void fail(const platform::Error& error);

    const std::shared_ptr<PTPMessageLiveViewAdapter> adapter_;
    const QList<PTP::PropertyCode> properties_;
    // The device's own camera queue, not a private one, so long work here would hold up whatever
    // else runs on it.
    const platform::DispatchQueuePtr messageQueue_;
    // Receives the frame and a function to call when done with it, which is what triggers the next
    // request.
    const TWLCameraLiveView::Delivery deliveryBlock_;
    const platform::DispatchQueuePtr deliveryQueue_;
    // Weak, so polling does not keep a disconnected device alive; once it is gone, the next fetch
    // fails with NotConnected.
    const std::weak_ptr<TWLPTPDevice> device_;
    std::mutex delegateMutex_;
    std::weak_ptr<AdaptablePTPLiveViewControllerDelegate> delegate_;
    // Message queue only.
    bool isRunning_ = false;
    bool decodeImages_;
};

}  // namespace TarnwellCore
