#pragma once

#include "TarnwellCore/Core/TWLCamera.h"

namespace TarnwellCore {

class TWLCameraInitiatedTransferRequest;

class TWLHTTPCameraInitiatedTransferSourceCamera : public virtual TWLCamera {
public:
    // The camera's most recent HTTP camera-initiated transfer.
    virtual std::shared_ptr<TWLCameraInitiatedTransferRequest> lastInitiatedTransfer() const = 0;
};

}  // namespace TarnwellCore
