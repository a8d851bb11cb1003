/*
 * Fetches one JPEG by object handle in two chained PTP commands and reports it as a preview
 * result. startTransfer() asks for the object's placement, feeds two numbers from the answer into
 * the second command and wraps the data that comes back. Each reply goes through judge(), and a
 * failure at either step ends the chain in finishTransfer(). The reply blocks hold the transfer
 * weakly, so a reply that comes after its release is dropped.
 */
#include "TarnwellCore/UtilityHelpers/TWLLegacyPowerShotCameraInitiatedTransfer.h"

#include "TarnwellCore/AdaptablePTP/PTPAdapterMessageSending.h"
#include "TarnwellCore/Core/TWLPTPCameraInitiatedTransferSourceCamera.h"
#include "TarnwellCore/UtilityHelpers/ImageHelpers.h"
#include "TarnwellCore/UtilityHelpers/TWLCameraInitiatedTransferPreviewResult.h"
#include "TarnwellCore/UtilityHelpers/TWLExifHelpers.h"

namespace TarnwellCore {

namespace {

platform::Error errorWithCode(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }

// The response of an OK answer, or the error: the device's, or the code's in the Canon domain.
std::variant<PTP::Message<PTP::ResponseCode>, platform::Error> judge(const std::optional<platform::Error>& error,
                                                                    const std::optional<TWLPTPMessage>& reply) {
    // This relies on responseResult() giving a response whenever it gives no error, since the
    // response is dereferenced without a check.
    const auto result = PTP::responseResult(reply, error);
    if (result.error) return *result.error;
    const quint16 code = result.response->identifier.rawValue;
    // The device answered but did not accept the command; its code, such as 0x2019 for a busy
    // device, is used to build the error.
    if (code != PTPResponseOK) return TWLError::errorWithCameraResponseCode(code, TWLErrorCameraDomain::Canon);
    return *result.response;
}


}  // namespace

std::shared_ptr<TWLLegacyPowerShotCameraInitiatedTransfer> TWLLegacyPowerShotCameraInitiatedTransfer::create(
    quint32 handle, const std::shared_ptr<TWLPTPDevice>& device,
    const std::shared_ptr<TWLPTPCameraInitiatedTransferSourceCamera>& camera) {
    std::shared_ptr<TWLLegacyPowerShotCameraInitiatedTransfer> t(new TWLLegacyPowerShotCameraInitiatedTransfer());
    t->handle_ = handle;
    t->device_ = device;
    t->camera_ = camera;
    // The shot's own date is not asked for, so the time this object is made stands in for it.
    t->dateProduced_ = TWLExifHelpers::nowTransposedToGMTZero();
    return t;
}

bool TWLLegacyPowerShotCameraInitiatedTransfer::isValid() const {
    const auto camera = camera_.lock();
    // The camera decides whether this transfer still counts; once the camera is gone it is
    // invalid.
    return camera && camera->cameraInitiatedTransferIsValid(*this);
}

bool TWLLegacyPowerShotCameraInitiatedTransfer::canProvideRepresentation(R representations) const {
    return containsAll(availableRepresentations(), representations);
}

std::optional<QString> TWLLegacyPowerShotCameraInitiatedTransfer::predictedUTIForRepresentation(R r) const {
    if (canProvideRepresentation(r)) return QString::fromLatin1(UTI::jpeg);
    return std::nullopt;
}

void TWLLegacyPowerShotCameraInitiatedTransfer::startTransfer() {
    auto weak = weakSelf();
    const auto device = device_.lock();
    // A camera without its device cannot be asked: the callers hear so.
    if (!device) return finishTransfer(nullptr, errorWithCode(TWLErrorCode::NotConnected));
    const auto main = platform::DispatchQueue::main();
    const quint32 handle = handle_;
    // Weak, so that the waiting reply block does not keep the device alive; it is locked again
    // before the second command.
    std::weak_ptr<TWLPTPDevice> weakDevice = device;
    device->sendPTPCommand(
        getObjectPlacementOperation, PTP::parameterData({handle, 6}), main,
        [weak, weakDevice, handle, main](const std::optional<platform::Error>& error, const std::optional<TWLPTPMessage>& reply) {
            auto self = std::static_pointer_cast<TWLLegacyPowerShotCameraInitiatedTransfer>(weak.lock());
            if (!self) return;
            const auto judged = judge(error, reply);
            if (const auto* e = std::get_if<platform::Error>(&judged)) return self->finishTransfer(nullptr, *e);
            const auto& p = std::get<PTP::Message<PTP::ResponseCode>>(judged).parameters;
            // The second command needs both numbers, so a shorter answer counts as a protocol
            // failure.
            if (p.size() < 2) return self->finishTransfer(nullptr, errorWithCode(TWLErrorCode::GenericProtocolFailure));
            const auto device = weakDevice.lock();
            if (!device) return self->finishTransfer(nullptr, errorWithCode(TWLErrorCode::NotConnected));
            // The two numbers go back in swapped order: an answer of (100, 200) leads to the
            // parameters handle, 200, 100, 0.
            device->sendPTPCommand(
                getObjectBytesOperation, PTP::parameterData({handle, p[1], p[0], 0}), main,
                [weak](const std::optional<platform::Error>& error, const std::optional<TWLPTPMessage>& reply) {
                    auto self = std::static_pointer_cast<TWLLegacyPowerShotCameraInitiatedTransfer>(weak.lock());
                    if (!self) return;
                    const auto judged = judge(error, reply);
                    if (const auto* e = std::get_if<platform::Error>(&judged)) return self->finishTransfer(nullptr, *e);
                    const auto& data = std::get<PTP::Message<PTP::ResponseCode>>(judged).dataPhasePayload;
                    // An OK response can still come without data; that is reported as a failure,
                    // so a result always has bytes.
                    if (!data || data->isEmpty())
                        return self->finishTransfer(nullptr, errorWithCode(TWLErrorCode::GenericProtocolFailure));
                    // These two commands give no file name or creation date, so both are left out
                    // and dateProduced_ goes along.
                    self->finishTransfer(std::make_shared<TWLCameraInitiatedTransferPreviewResult>(
                                             *data, QString(), std::nullopt, self->dateProduced_),
                                         std::nullopt);
                });
        });
}

}  // namespace TarnwellCore
