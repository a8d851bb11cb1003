// The Olympus camera's live view, focus, shutter and transfers.

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Olympus/TWLOlympusCamera.h"

namespace TarnwellCore {

namespace {
platform::Error failure(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }
void notAvailable(const TWLErrorCompletion& completion) {
    TWLCameraBase::deliverError(nullptr, completion, failure(TWLErrorCode::NotAvailable));
}
}  // namespace

void TWLOlympusCamera::beginLiveViewStreamWithDelivery(Delivery delivery, const platform::DispatchQueuePtr& deliveryQueue,
                                                       TerminationHandler terminationHandler) {
    beginLiveViewStreamWithDelivery(std::move(delivery), deliveryQueue, {}, std::move(terminationHandler));
}

void TWLOlympusCamera::beginLiveViewStreamWithDelivery(Delivery, const platform::DispatchQueuePtr&, const QVariantMap&,
                                                       TerminationHandler terminationHandler) {
    if (terminationHandler)
        deliver(nullptr, [terminationHandler] {
            terminationHandler(TWLCameraLiveViewTerminationReason::Failed, failure(TWLErrorCode::NotAvailable));
        });
}

void TWLOlympusCamera::applyLiveViewStreamOptions(const QVariantMap&) {}
void TWLOlympusCamera::endLiveViewStream() {}
void TWLOlympusCamera::setLiveViewZoomCenterPoint(const QPointF&, TWLErrorCompletion completion) { notAvailable(completion); }
void TWLOlympusCamera::setActiveAutoFocusPoint(const std::shared_ptr<TWLFocusPoint>&, TWLErrorCompletion completion) {
    notAvailable(completion);
}
void TWLOlympusCamera::touchAFAtPoint(const QPointF&, TWLErrorCompletion completion) { notAvailable(completion); }
void TWLOlympusCamera::engageAutoFocus(TWLErrorCompletion completion) { notAvailable(completion); }
void TWLOlympusCamera::disengageAutoFocus(TWLErrorCompletion completion) { notAvailable(completion); }
void TWLOlympusCamera::engageShutter(TWLErrorCompletion completion) { notAvailable(completion); }
void TWLOlympusCamera::disengageShutter(TWLErrorCompletion completion) { notAvailable(completion); }
void TWLOlympusCamera::invokeOneShotShutterExplicitlyEngagingAutoFocus(bool, TWLErrorCompletion completion) {
    notAvailable(completion);
}
QString TWLOlympusCamera::addCameraInitiatedTransferHandler(TransferHandler) { return QString(); }
void TWLOlympusCamera::removeCameraInitiatedTransferHandlerWithToken(const QString&) {}
void TWLOlympusCamera::driveFocusByAmount(TWLFocusDriveAmount, TWLFocusDriveDirection, TWLErrorCompletion completion) {
    notAvailable(completion);
}
void TWLOlympusCamera::startVideoRecording(TWLErrorCompletion completion) { notAvailable(completion); }
void TWLOlympusCamera::endVideoRecording(TWLErrorCompletion completion) { notAvailable(completion); }

}  // namespace TarnwellCore
