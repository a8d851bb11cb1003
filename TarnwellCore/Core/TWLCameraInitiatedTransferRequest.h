#pragma once
// An image a camera offers after a shot. Executing fetches it: the handler
// gets exactly one of a result and an error, on its queue, never before the
// call returns; calls during a running transfer join it, and a result once
// made is handed to later calls without fetching again.

#include "TarnwellCore/Core/TWLCameraInitiatedTransferRepresentation.h"
#include "TarnwellCore/Core/TWLCameraInitiatedTransferResult.h"
#include "TarnwellCore/Core/TWLCameraInitiatedTransferState.h"
#include "platform/foundation/Progress.h"

namespace TarnwellCore {

class TWLCameraInitiatedTransferRequest : public platform::Observable {
public:
    static constexpr const char* TransferStateKey = "transferState";

    using Completion = std::function<void(const std::shared_ptr<TWLCameraInitiatedTransferResult>& result,
                                          const std::optional<platform::Error>& error)>;

    virtual bool isValid() const = 0;
    virtual bool isOnlyDestinationForImage() const = 0;
    virtual bool executionRequiredToClearBuffer() const = 0;
    virtual QString fileNameHint() const = 0;
    virtual QDateTime dateProduced() const = 0;
    virtual TWLCameraInitiatedTransferRepresentation availableRepresentations() const = 0;
    // Every bit among the available ones.
    virtual bool canProvideRepresentation(TWLCameraInitiatedTransferRepresentation representations) const = 0;
    virtual int64_t predictedFileSizeForRepresentation(TWLCameraInitiatedTransferRepresentation r) const = 0;
    virtual std::optional<QString> predictedUTIForRepresentation(TWLCameraInitiatedTransferRepresentation r) const = 0;
    virtual TWLCameraInitiatedTransferState transferState() const = 0;
    virtual std::shared_ptr<platform::Progress> transferProgress() const = 0;
    virtual void executeTransferForRepresentations(TWLCameraInitiatedTransferRepresentation representations,
                                                   Completion completionHandler) = 0;
    // InvalidInput for representations that cannot be provided, NotAvailable for an invalid request.
    virtual void executeTransferForRepresentations(TWLCameraInitiatedTransferRepresentation representations,
                                                   const platform::DispatchQueuePtr& completionQueue,
                                                   Completion completionHandler) = 0;
};

}  // namespace TarnwellCore
