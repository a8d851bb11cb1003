/*
 * Turns one live-view packet into a frame. The packet's length is checked first, then the JPEG
 * behind the header is measured, a crop rectangle is worked out from the aspect ratio, and only on
 * request is the image decoded and cut. The AF area is kept in grid units, apart from the pixel
 * geometry. A step that fails gives up the whole frame, so a caller gets either a complete frame
 * or null.
 */
#include "TarnwellCore/Fuji/LiveView/FujiLiveViewFrame.h"

#include "TarnwellCore/Fuji/LiveView/FujiLiveViewAFRect.h"
#include "TarnwellCore/Fuji/LiveView/FujiLiveViewPackets.h"
#include "TarnwellCore/Fuji/Transport/FujiPTPCodes.h"
#include "platform/foundation/Clock.h"

#include <cmath>

namespace TarnwellCore {

QRectF FujiLiveViewFrame::cropRect(int64_t aspectWidth, int64_t aspectHeight, const QRectF& rect) {
    double width = rect.width();
    double height = rect.height();
    // A square keeps the height and narrows the width; other ratios keep the width and change the
    // height. A ratio whose width is not positive leaves the rectangle as it is.
    if (aspectWidth == 1 && aspectHeight == 1) {
        width = std::floor(rect.height());
        height = rect.height();
    } else if (aspectWidth > 0) {
        height = std::floor(rect.width() / double(aspectWidth) * double(aspectHeight));
    }
    // For 640 by 480 at 3:2 the height is 426.67, floored to 426 and cut to 424, which puts the
    // top edge at (480 - 424) / 2 = 28.
    if (aspectWidth == 3 && aspectHeight == 2) height -= 2;
    return QRectF(rect.x() + (rect.width() - width) * 0.5, rect.y() + (rect.height() - height) * 0.5, width, height);
}

void FujiLiveViewFrame::applyAFArea(const std::optional<FujiAFArea>& afArea, const std::optional<FujiAFMaxAreas>& maxAFAreas,
                                    const std::optional<quint32>& focusStatus) {
    if (!afArea || !maxAFAreas) return;
    // With maxX 11 and maxY 7 the grid is 13 by 9, and an area at 3, 4 covers the single cell from
    // there to 4, 5.
    const double w = double(maxAFAreas->maxX + 2), h = double(maxAFAreas->maxY + 2);
    aspect_ = QSizeF(w, h);
    imageFrameInAspect_ = QRectF(0, 0, w, h);
    const bool focused = focusStatus && *focusStatus == rawValue(FujiPTPFocusStatus::Focused);
    afAreas_ = {std::make_shared<FujiLiveViewAFRect>(QRectF(double(afArea->x), double(afArea->y), 1, 1), focused, true)};
}

std::shared_ptr<FujiLiveViewFrame> FujiLiveViewFrame::create(const QByteArray& packet, bool decodeImage,
                                                             const std::optional<FujiAFArea>& afArea,
                                                             const std::optional<FujiAFAspect>& afAspectRatio,
                                                             const std::optional<FujiAFMaxAreas>& maxAFAreas,
                                                             const std::optional<quint32>& focusStatus) {
    if (packet.size() <= FujiLiveViewPackets::headerLength) return nullptr;
    // The bytes go through quint8 because a plain char of 0x80 or more may be negative and would
    // spoil the sum. Bytes 0x34 0x12 give 0x1234, or 4660.
    const qsizetype length = quint8(packet[0]) | (qsizetype(quint8(packet[1])) << 8);
    if (length != packet.size()) return nullptr;
    const QByteArray jpeg = packet.mid(FujiLiveViewPackets::headerLength);

    auto frame = std::make_shared<FujiLiveViewFrame>();
    frame->dateProduced_ = platform::Clock::shared().currentDate();
    frame->orientation_ = TWLUniversalOrientation::Landscape;
    frame->applyAFArea(afArea, maxAFAreas, focusStatus);
    frame->rawPixelData_ = jpeg;
    frame->rawPixelSize_ = imageSizeFromJPGData(jpeg);
    if (frame->rawPixelSize_.width() == 0 && frame->rawPixelSize_.height() == 0) return nullptr;

    const QRectF whole(QPointF(0, 0), frame->rawPixelSize_);
    const FujiAFAspect ratio = afAspectRatio.value_or(FujiAFAspect{3, 2});
    // A square is cut out of the 3:2 picture, not the whole JPEG: 640 by 480 first becomes 640 by
    // 424, then 424 by 424 at 108, 28.
    const QRectF crop = ratio.width == 1 && ratio.height == 1 ? cropRect(1, 1, cropRect(3, 2, whole))
                                                              : cropRect(ratio.width, ratio.height, whole);
    frame->rawPixelCropRect_ = crop;
    frame->naturalImageSize_ = crop.size();
    frame->requiresImageResizeToAvoidDistortion_ = false;

    const auto format = createFormatDescriptionForJPEGImageOfSize(frame->rawPixelSize_);
    if (!format) return nullptr;
    frame->rawPixelFormatDescription_ = *format;
    frame->rawPixelFormat_ = TWLLiveViewFramePixelFormat::JPEG;
    // Without decoding the frame still carries the JPEG, its size and the crop rectangle; only the
    // image is left unset.
    if (!decodeImage) return frame;

    const QImage decoded = nonLazyImageFromJPGData(jpeg);
    if (decoded.isNull()) return nullptr;
    // A crop edge can fall on half a pixel, and the aligned rectangle grows outwards to whole
    // ones.
    const QImage cut = croppedWithoutCopy(decoded, crop.toAlignedRect());
    if (cut.isNull()) return nullptr;
    frame->image_ = cut;
    return frame;
}

}  // namespace TarnwellCore
