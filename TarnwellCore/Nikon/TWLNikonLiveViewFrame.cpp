/*
 * Turns one binary live view payload into a frame object with its JPEG bytes, geometry, AF area,
 * orientation and movie state. The parser first decides which of two header layouts it has, then
 * reads both through one set of offsets shifted by a base. The big-endian readers do no bounds
 * checks, so the length checks at the start must come before any read.
 */
#include "TarnwellCore/Nikon/TWLNikonLiveViewFrame.h"

#include "platform/foundation/Clock.h"

namespace TarnwellCore {

namespace {
// The quint8 casts stop sign extension where char is signed. Bytes 0x02 0x80 give 640; without the
// cast the low byte would turn the result into 0xFF80.
quint16 be16(QByteArrayView d, qsizetype at) { return quint16((quint8(d[at]) << 8) | quint8(d[at + 1])); }
quint32 be32(QByteArrayView d, qsizetype at) { return (quint32(be16(d, at)) << 16) | be16(d, at + 2); }
QRectF centred(double cx, double cy, double w, double h) { return QRectF(cx - w * 0.5, cy - h * 0.5, w, h); }
}  // namespace

TWLUniversalOrientation TWLNikonLiveViewFrame::universalOrientationFromNikonOrientation(quint8 rotation) {
    switch (rotation) {
    case 1: return TWLUniversalOrientation::PortraitRotatedLeft;
    case 2: return TWLUniversalOrientation::PortraitRotatedRight;
    case 3: return TWLUniversalOrientation::LandscapeUpsideDown;
    default: return TWLUniversalOrientation::Landscape;
    }
}

std::shared_ptr<TWLNikonLiveViewFrame> TWLNikonLiveViewFrame::initWithPayload(const QByteArray& payload, bool decodeImage) {
    if (payload.size() < minimumPayloadLength) return nullptr;
    const quint32 h = be32(payload, 0);
    // The first word tells the layouts apart. In layout A it is a small header length; in layout B
    // it holds the JPEG width and height, so 640 by 480 reads as 41943520, far above 2048.
    const bool layoutB = h > longestPrefixedHeader;
    if (layoutB && payload.size() < fixedHeaderLength) return nullptr;
    const qsizetype base = layoutB ? 0 : 8;  // layout A's offsets are B's plus 8
    // In layout A a length of 376 puts the JPEG at byte 384. The length comes from the payload and
    // may point past its end, which is checked before the JPEG bytes are taken.
    const qsizetype jpegStart = layoutB ? fixedHeaderLength : qsizetype(h) + 8;
    // Every header field lies before byte 69 of layout A; the payload holds at least 80.
    auto frame = std::make_shared<TWLNikonLiveViewFrame>();
    frame->dateProduced_ = platform::Clock::shared().currentDate();
    const QSizeF jpegSize(be16(payload, base + 0), be16(payload, base + 2));
    const QSizeF whole(be16(payload, base + 4), be16(payload, base + 6));
    const double visibleW = be16(payload, base + 8), visibleH = be16(payload, base + 10);
    const double visibleX = be16(payload, base + 12), visibleY = be16(payload, base + 14);
    const double afW = be16(payload, base + 16), afH = be16(payload, base + 18);
    const double afX = be16(payload, base + 20), afY = be16(payload, base + 22);
    frame->rawPixelSize_ = jpegSize;
    frame->rawPixelCropRect_ = QRectF(QPointF(0, 0), jpegSize);
    frame->naturalImageSize_ = jpegSize;
    frame->requiresImageResizeToAvoidDistortion_ = false;
    const auto format = createFormatDescriptionForJPEGImageOfSize(jpegSize);
    if (!format) return nullptr;
    frame->rawPixelFormatDescription_ = *format;
    frame->rawPixelFormat_ = TWLLiveViewFramePixelFormat::JPEG;
    frame->aspect_ = whole;
    // A visible area of 3000 by 2000 within 6000 by 4000 counts as zoomed in. Centred on 3000,
    // 2000, its rectangle starts at 1500, 1000.
    frame->isZoomedIn_ = visibleW != whole.width() || visibleH != whole.height();
    frame->imageFrameInAspect_ = centred(visibleX, visibleY, visibleW, visibleH);
    frame->orientation_ = universalOrientationFromNikonOrientation(quint8(payload[base + 29]));
    frame->rollAngle_ = be16(payload, base + 44);
    frame->afAreas_ = {std::make_shared<TWLNikonLiveViewAFArea>(centred(afX, afY, afW, afH), true, quint8(payload[base + 40]) == 2)};
    // The division is done on integers, so 59999 gives 59.0 and the fraction is dropped.
    frame->movieRecordingTimeRemaining = double(be32(payload, base + 56) / 1000);
    frame->movieIsRecording = quint8(payload[base + 60]) == 1;
    if (jpegStart >= payload.size()) return nullptr;
    frame->rawPixelData_ = payload.mid(jpegStart);
    if (decodeImage) frame->image_ = nonLazyImageFromJPGData(frame->rawPixelData_);
    return frame;
}

}  // namespace TarnwellCore
