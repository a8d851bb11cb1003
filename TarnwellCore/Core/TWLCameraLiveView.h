/*
 * Streams frames at the pace the receiver sets and adjusts the crop and zoom of the view. A begin
 * call starts the stream, frames arrive on the delivery queue, and the termination handler reports
 * the end with its reason.
 */
#pragma once

#include "TarnwellCore/Core/TWLCameraLiveViewFrame.h"
#include "TarnwellCore/Core/TWLCameraLiveViewTerminationReason.h"
#include "TarnwellCore/Core/TWLErrorCompletion.h"
#include "platform/foundation/DispatchQueue.h"

#include <QVariantMap>

namespace TarnwellCore {

class TWLCameraLiveView {
public:
    // The receiver calls `ready` when it wants the next frame.
    using Delivery = std::function<void(const std::shared_ptr<TWLCameraLiveViewFrame>& frame, std::function<void()> ready)>;
    // Called exactly once per stream request.
    using TerminationHandler = std::function<void(TWLCameraLiveViewTerminationReason reason,
                                                  const std::optional<platform::Error>& error)>;

    virtual ~TWLCameraLiveView() = default;

    virtual void beginLiveViewStreamWithDelivery(Delivery delivery, const platform::DispatchQueuePtr& deliveryQueue,
                                                 TerminationHandler terminationHandler) = 0;
    // The options use the TWLLiveViewOption keys with boolean values. With
    // TWLLiveViewOptionSkipImageDecoding set, a receiver must expect frames whose image is null.
    virtual void beginLiveViewStreamWithDelivery(Delivery delivery, const platform::DispatchQueuePtr& deliveryQueue,
                                                 const QVariantMap& options, TerminationHandler terminationHandler) = 0;
    virtual void applyLiveViewStreamOptions(const QVariantMap& options) = 0;
    // Takes no completion: the end is reported to the termination handler that was given when the
    // stream began.
    virtual void endLiveViewStream() = 0;
    virtual bool liveViewStreamActive() const = 0;
    virtual void setLiveViewCrop(const QRectF& crop, TWLErrorCompletion completionCallback) = 0;
    virtual void resetLiveViewCrop(TWLErrorCompletion completionCallback) = 0;
    virtual void setLiveViewZoomCenterPoint(const QPointF& center, TWLErrorCompletion completionCallback) = 0;
};

}  // namespace TarnwellCore
