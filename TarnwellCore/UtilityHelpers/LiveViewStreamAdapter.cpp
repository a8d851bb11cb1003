/*
 * Passes frames through a one-slot mailbox: deliverFrame hops to the delivery queue and fills
 * pendingFrame_, and deliverIfReady empties it into the host's callback. The host's ready call
 * hops back to that queue and tries the slot again.
 */
#include "TarnwellCore/UtilityHelpers/LiveViewStreamAdapter.h"

#include "TarnwellCore/Core/TWLLog.h"
#include "platform/foundation/AssertOn.h"

#include <atomic>

namespace TarnwellCore {

std::shared_ptr<LiveViewStreamAdapter> LiveViewStreamAdapter::create(Delivery delivery, platform::DispatchQueuePtr queue) {
    return std::shared_ptr<LiveViewStreamAdapter>(new LiveViewStreamAdapter(std::move(delivery), std::move(queue)));
}

LiveViewStreamAdapter::LiveViewStreamAdapter(Delivery delivery, platform::DispatchQueuePtr queue)
    : deliveryQueue_(queue ? std::move(queue) : platform::DispatchQueue::main()), delivery_(std::move(delivery)) {}

void LiveViewStreamAdapter::deliverFrame(std::shared_ptr<TWLCameraLiveViewFrame> frame) {
    // Counted before the hop, so holdsUndeliveredFrame already answers true while the block is
    // still queued.
    ++undeliveredFrames_;
    std::weak_ptr<LiveViewStreamAdapter> weak = weak_from_this();
    deliveryQueue_->async([weak, frame = std::move(frame)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        platform::assertOn(self->deliveryQueue_);
        if (self->pendingFrame_) {
            TWL_LOG_VERBOSE(QStringLiteral("Dropping live view frame"));
            // The frame about to be overwritten leaves the count: with frame 1 at the host, frames
            // 2 and 3 take it from 0 to 1, 2 and back to 1.
            --self->undeliveredFrames_;
        }
        self->pendingFrame_ = std::move(frame);
        self->deliverIfReady();
    });
}

void LiveViewStreamAdapter::deliverIfReady() {
    if (isDeliveringFrame_ || !pendingFrame_) return;
    auto frame = std::move(pendingFrame_);
    pendingFrame_.reset();
    --undeliveredFrames_;
    isDeliveringFrame_ = true;
    std::weak_ptr<LiveViewStreamAdapter> weak = weak_from_this();
    const auto queue = deliveryQueue_;
    auto once = std::make_shared<std::atomic<bool>>(false);
    delivery_(frame, [weak, queue, once] {
        // A repeated ready call would clear the flag while a later frame is still with the host.
        if (once->exchange(true)) return;
        queue->async([weak] {
            auto self = weak.lock();
            if (!self) return;
            self->isDeliveringFrame_ = false;
            self->deliverIfReady();
        });
    });
}

}  // namespace TarnwellCore
