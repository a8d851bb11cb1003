#pragma once
// A preview JPEG that an HTTP camera offers at a URL, downloaded once with
// the serial HTTP file streamer; calls made while it downloads join it and
// get the same result, each on its own queue. Main thread.

#include "TarnwellCore/Core/TWLCameraInitiatedTransferRequest.h"
#include "TarnwellCore/Core/TWLHTTPCameraInitiatedTransferSourceCamera.h"

#include <QUrl>
#include <memory>

namespace TarnwellCore {

class TWLSerialHTTPFileStreamer;

class TWLHTTPCameraInitiatedTransfer : public TWLCameraInitiatedTransferRequest,
                                       public std::enable_shared_from_this<TWLHTTPCameraInitiatedTransfer> {
public:
    // The override is an EXIF orientation written into the JPEG; 0 for none.
    static std::shared_ptr<TWLHTTPCameraInitiatedTransfer> create(
        QUrl imageURL, QString fileNameHint, std::weak_ptr<TWLHTTPCameraInitiatedTransferSourceCamera> camera,
        uint64_t orientationOverride);
    ~TWLHTTPCameraInitiatedTransfer() override;

    // A body larger than this fails with ObjectTooLarge.
    static constexpr qsizetype maxImageSize = 256 * 1024 * 1024;

    bool isValid() const override;
    bool isOnlyDestinationForImage() const override { return false; }
    bool executionRequiredToClearBuffer() const override { return false; }
    QString fileNameHint() const override { return fileNameHint_; }
    QDateTime dateProduced() const override { return dateProduced_; }
    TWLCameraInitiatedTransferRepresentation availableRepresentations() const override;
    bool canProvideRepresentation(TWLCameraInitiatedTransferRepresentation r) const override;
    int64_t predictedFileSizeForRepresentation(TWLCameraInitiatedTransferRepresentation) const override { return 0; }
    std::optional<QString> predictedUTIForRepresentation(TWLCameraInitiatedTransferRepresentation r) const override;
    TWLCameraInitiatedTransferState transferState() const override { return transferState_; }
    std::shared_ptr<platform::Progress> transferProgress() const override { return progress_; }
    void executeTransferForRepresentations(TWLCameraInitiatedTransferRepresentation r, Completion handler) override;
    // An empty body fails with GenericProtocolFailure.
    void executeTransferForRepresentations(TWLCameraInitiatedTransferRepresentation r,
                                           const platform::DispatchQueuePtr& completionQueue, Completion handler) override;

private:
    TWLHTTPCameraInitiatedTransfer() = default;
    void start();
    void finish(const QByteArray& body, std::optional<platform::Error> error);
    void setTransferState(TWLCameraInitiatedTransferState state);

    QUrl imageURL_;
    QString fileNameHint_;
    std::weak_ptr<TWLHTTPCameraInitiatedTransferSourceCamera> camera_;
    int64_t imageOrientationOverride_ = 0;
    QDateTime dateProduced_;
    TWLCameraInitiatedTransferState transferState_ = TWLCameraInitiatedTransferState::NotStarted;
    std::shared_ptr<platform::Progress> progress_;
    std::shared_ptr<TWLCameraInitiatedTransferResult> result_;
    std::unique_ptr<TWLSerialHTTPFileStreamer> httpStreamer_;
    QList<std::pair<Completion, platform::DispatchQueuePtr>> pendingCallbacks_;
};

}  // namespace TarnwellCore
