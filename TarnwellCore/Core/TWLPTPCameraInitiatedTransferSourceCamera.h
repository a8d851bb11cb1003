#pragma once
// What a PTP camera-initiated transfer asks of the camera that created it.

#include "TarnwellCore/Core/TWLCamera.h"

namespace TarnwellCore {

class TWLPTPCameraInitiatedTransferSourceCamera : public virtual TWLCamera {
public:
    // Called on the main queue after each completed transfer of a request.
    virtual void handleCameraInitiatedTransferDidComplete(const std::shared_ptr<TWLCameraInitiatedTransferRequest>& request) = 0;
    // Whether the image can still be fetched.
    virtual bool cameraInitiatedTransferIsValid(const TWLCameraInitiatedTransferRequest& request) = 0;
};

}  // namespace TarnwellCore
