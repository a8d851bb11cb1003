/*
 * Interface for starting, ending and observing video recording on a camera; both commands return
 * nothing and report their outcome through the completion, which gets no error on success.
 */
#pragma once

#include "TarnwellCore/Core/TWLErrorCompletion.h"
#include "TarnwellCore/Core/TWLVideoTimerValue.h"

namespace TarnwellCore {

class TWLCameraVideoRecording {
public:
    virtual ~TWLCameraVideoRecording() = default;
    virtual bool isRecordingVideo() const = 0;
    virtual std::shared_ptr<TWLVideoTimerValue> currentVideoTimerValue() const = 0;
    virtual void startVideoRecording(TWLErrorCompletion completionCallback) = 0;
    virtual void endVideoRecording(TWLErrorCompletion completionCallback) = 0;
};

}  // namespace TarnwellCore
