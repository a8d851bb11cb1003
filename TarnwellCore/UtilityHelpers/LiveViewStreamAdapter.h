#pragma once
// Hands live-view frames to the host one at a time on its delivery queue,
// keeping only the newest frame that arrives while the host is busy. All
// state lives on the delivery queue; deliverFrame may be called from any thread.

#include "TarnwellCore/Core/TWLCameraLiveViewFrame.h"
#include "platform/foundation/DispatchQueue.h"

#include <atomic>
#include <functional>
#include <memory>

namespace TarnwellCore {

class LiveViewStreamAdapter : public std::enable_shared_from_this<LiveViewStreamAdapter> {
public:
    using Ready = std::function<void()>;
    using Delivery = std::function<void(const std::shared_ptr<TWLCameraLiveViewFrame>& frame, Ready ready)>;

    // The main queue when none is given.
    static std::shared_ptr<LiveViewStreamAdapter> create(Delivery delivery, platform::DispatchQueuePtr queue = {});

    void deliverFrame(std::shared_ptr<TWLCameraLiveViewFrame> frame);
    // On the delivery queue.
    bool hasPendingFrames() const { return pendingFrame_ != nullptr; }
    // From any thread: a frame was handed in and not yet given to the host
    // (on its way to the delivery queue, or waiting there).
    bool holdsUndeliveredFrame() const { return undeliveredFrames_.load() > 0; }
    const platform::DispatchQueuePtr& deliveryQueue() const { return deliveryQueue_; }

private:
    LiveViewStreamAdapter(Delivery delivery, platform::DispatchQueuePtr queue);
    void deliverIfReady();

    const platform::DispatchQueuePtr deliveryQueue_;
    const Delivery delivery_;
    bool isDeliveringFrame_ = false;
    std::shared_ptr<TWLCameraLiveViewFrame> pendingFrame_;
    std::atomic<int> undeliveredFrames_{0};
};

}  // namespace TarnwellCore
