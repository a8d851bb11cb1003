/*
 * Builds a live-view frame from one JPEG and the focus areas known when it arrived. The size comes
 * from the decoded image or from the JPEG data alone, and the geometry all follows from it: the
 * whole picture, with no crop and no resize. A failure returns null, so a half-filled frame does
 * not get out.
 */
#include "TarnwellCore/Sony/TWLSonyLiveViewFrame.h"

#include "platform/foundation/Clock.h"

namespace TarnwellCore {

std::shared_ptr<TWLSonyLiveViewFrame> TWLSonyLiveViewFrame::create(const QByteArray& imageData, bool decodeImage,
                                                                   const QList<TWLSonyLiveViewAFArea>& uncorrectedAFAreas) {
    auto frame = std::make_shared<TWLSonyLiveViewFrame>();
    if (decodeImage) {
        frame->image_ = nonLazyImageFromJPGData(imageData);
        frame->aspect_ = QSizeF(frame->image_.size());
    } else {
        frame->aspect_ = imageSizeFromJPGData(imageData);
    }
    // A JPEG that gives no size makes no frame.
    if (frame->aspect_.isEmpty()) return nullptr;
    frame->rawPixelSize_ = frame->aspect_;
    frame->rawPixelCropRect_ = QRectF(QPointF(0, 0), frame->rawPixelSize_);
    frame->imageFrameInAspect_ = QRectF(QPointF(0, 0), frame->aspect_);
    frame->naturalImageSize_ = frame->rawPixelSize_;
    frame->requiresImageResizeToAvoidDistortion_ = false;
    const auto description = createFormatDescriptionForJPEGImageOfSize(frame->rawPixelSize_);
    if (!description) return nullptr;
    frame->rawPixelFormatDescription_ = *description;
    frame->rawPixelFormat_ = TWLLiveViewFramePixelFormat::JPEG;
    frame->rawPixelData_ = imageData;
    frame->dateProduced_ = platform::Clock::shared().currentDate();
    frame->isZoomedIn_ = false;
    for (const TWLSonyLiveViewAFArea& area : uncorrectedAFAreas) {
        // The streamer gives the same uncorrected list to later images, so the scaling works on a
        // copy; correcting the shared areas would tie them to this frame's size.
        auto own = std::make_shared<TWLSonyLiveViewAFArea>(area);
        own->correctRectWithImageAspect(frame->aspect_);
        frame->afAreas_.append(own);
    }
    return frame;
}

}  // namespace TarnwellCore
