#pragma once
// What the camera-initiated transfers that fetch an image over PTP share:
// execute calls (refusals, a held result, joining a running transfer), the
// read steps that insist on every byte asked for, and handing the one
// outcome to every waiting caller. Subclasses build the steps and say what
// follows completion. Main queue.

#include "TarnwellCore/AdaptablePTP/PTPAdapter.h"
#include "TarnwellCore/AdaptablePTP/SequentialSteps.h"
#include "TarnwellCore/Core/TWLCameraInitiatedTransferRequest.h"
#include "TarnwellCore/Core/TWLCameraInitiatedTransferState.h"
#include "platform/foundation/Progress.h"

namespace TarnwellCore {

class TWLPTPDevice;

class PTPObjectReadingTransfer : public TWLCameraInitiatedTransferRequest,
                                 public std::enable_shared_from_this<PTPObjectReadingTransfer> {
public:
    using R = TWLCameraInitiatedTransferRepresentation;
    // Room reserved up front at most; a larger object grows the buffer as it arrives.
    static constexpr quint32 maximumReservation = 64u << 20;

    TWLCameraInitiatedTransferState transferState() const override { return transferState_; }
    std::shared_ptr<platform::Progress> transferProgress() const override { return transferProgress_; }
    void executeTransferForRepresentations(R representations, Completion completionHandler) override;
    void executeTransferForRepresentations(R representations, const platform::DispatchQueuePtr& completionQueue,
                                           Completion completionHandler) override;
    QVariant valueForKey(const QString& key) const override;

protected:
    PTPObjectReadingTransfer();
    std::shared_ptr<const void> retainDuringAnnouncement() const override { return weak_from_this().lock(); }

    // Starts the transfer; it ends with finishReading() or finishTransfer().
    virtual void startTransfer() = 0;
    // The result made of the bytes read.
    virtual std::shared_ptr<TWLCameraInitiatedTransferResult> makeResult(const QByteArray&) { return nullptr; }
    // After the outcome went out and the state became complete (main queue).
    virtual void transferDidComplete() = 0;

    // A step that sends `read` and appends its data, which must be exactly `length` bytes.
    SequentialStep readStep(std::weak_ptr<TWLPTPDevice> device, TWLErrorCameraDomain domain,
                            PTPMessageWithResponsePayloadAdapter<QByteArray> read, quint32 length);
    // A step that opens a command group on the device.
    static SequentialStep beginCommandGroupStep(std::weak_ptr<TWLPTPDevice> device);
    void beginReading(quint32 expectedSize);
    // The outcome of the reads: an error, or exactly the expected bytes.
    void finishReading(const std::optional<platform::Error>& error);
    // Any outcome: a result (kept for later calls) or an error, to every waiting caller.
    void finishTransfer(std::shared_ptr<TWLCameraInitiatedTransferResult> result, const std::optional<platform::Error>& error);
    std::weak_ptr<PTPObjectReadingTransfer> weakSelf() { return weak_from_this(); }

    std::shared_ptr<platform::Progress> transferProgress_;

private:
    struct Callback {
        Completion callback;
        platform::DispatchQueuePtr queue;
    };
    void setTransferState(TWLCameraInitiatedTransferState state);

    TWLCameraInitiatedTransferState transferState_ = TWLCameraInitiatedTransferState::NotStarted;
    QList<Callback> pendingCallbacks_;
    std::shared_ptr<TWLCameraInitiatedTransferResult> result_;
    std::optional<QByteArray> transferBuffer_;
    quint32 expectedSize_ = 0;
    // A running transfer keeps itself until its callers have their answer.
    std::shared_ptr<PTPObjectReadingTransfer> selfWhileRunning_;
};

}  // namespace TarnwellCore
