#pragma once

#include "platform/foundation/Error.h"

#include <memory>

namespace TarnwellCore {

class TWLSonyLiveViewStreamer;
class TWLSonyLiveViewFrame;

// What a live-view stream reader tells its owner. Called on the reader's
// queue (the first) and on a global queue (the others).
class TWLSonyLiveViewStreamerDelegate {
public:
    virtual ~TWLSonyLiveViewStreamerDelegate() = default;
    virtual bool streamShouldProcessFrame(TWLSonyLiveViewStreamer& stream) = 0;
    virtual void streamDidReceiveFrame(TWLSonyLiveViewStreamer& stream, const std::shared_ptr<TWLSonyLiveViewFrame>& frame) = 0;
    virtual void streamDidFailWithError(TWLSonyLiveViewStreamer& stream, const platform::Error& error) = 0;
};

}  // namespace TarnwellCore
