/*
 * Turns a Sony live view dataset into a frame: a JPEG plus, where present, roll angle and focus
 * areas, with the zoom placed in a 640 x 480 aspect space. SonyLiveViewFrame::make checks the
 * offsets in the header, applies the zoom, then the focus block, and fills in the image fields
 * last. Zoom does not come from the dataset: updateZoom stores it from property descriptors behind
 * a lock, and both adapters read the latest stored position when they build a frame. A bad image
 * yields no frame, while a bad focus block costs only the focus data.
 */
#include "TarnwellCore/Sony/PTP/SonyPTPLiveView.h"

#include "TarnwellCore/Sony/PTP/SonyPropertyDescription.h"
#include "TarnwellCore/TransportHelpers/DataReader.h"

#include <QDateTime>
#include <cmath>

namespace TarnwellCore {

namespace {

constexpr double aspectWidth = 640, aspectHeight = 480;

// Rounded outwards, then moved inside the aspect.
QRectF placedInside(QRectF r) {
    const double left = std::floor(r.left()), top = std::floor(r.top());
    // Size is taken from the floored origin, so a span from 10.4 to 138.4 becomes 10 to 139, 129
    // wide.
    QRectF out(left, top, std::ceil(r.right()) - left, std::ceil(r.bottom()) - top);
    if (out.right() > aspectWidth) out.moveRight(aspectWidth);
    if (out.bottom() > aspectHeight) out.moveBottom(aspectHeight);
    // Left and top are corrected last, so a rectangle larger than the aspect ends up at 0 and
    // overhangs on the far side. Nothing is shrunk.
    if (out.x() < 0) out.moveLeft(0);
    if (out.y() < 0) out.moveTop(0);
    return out;
}

QString shortest(double v) {
    QString s = QString::number(v, 'g', 17);
    // Whole numbers get a decimal part, so 64 reads as 64.0.
    if (!s.contains(QLatin1Char('.')) && !s.contains(QLatin1Char('e'))) s += QStringLiteral(".0");
    return s;
}

}  // namespace

QString SonyFocusRect::description() const {
    return QStringLiteral("(%1, %2, %3, %4): Active: %5, Focused: %6")
        .arg(shortest(rect_.x()), shortest(rect_.y()), shortest(rect_.width()), shortest(rect_.height()),
             active_ ? QStringLiteral("true") : QStringLiteral("false"),
             focused_ ? QStringLiteral("true") : QStringLiteral("false"));
}

TWLUniversalOrientation SonyLiveViewFrame::orientationForRollAngle(double d) {
    if (d >= 0 && d < 45) return TWLUniversalOrientation::Landscape;
    if (d >= 45 && d < 135) return TWLUniversalOrientation::PortraitRotatedRight;
    if (d >= 135 && d < 225) return TWLUniversalOrientation::LandscapeUpsideDown;
    if (d >= 225 && d < 315) return TWLUniversalOrientation::PortraitRotatedLeft;
    // Takes 315 up to 360, and also anything outside the circle, such as a negative angle.
    return TWLUniversalOrientation::Landscape;
}

std::shared_ptr<SonyLiveViewFrame> SonyLiveViewFrame::make(const QByteArray& dataset, bool decodeImage,
                                                           SonyConnectionVersion version,
                                                           std::optional<SonyLiveViewZoomPosition> zoom) {
    if (dataset.size() < 8 || dataset.size() > maximumDatasetLength) return nullptr;
    // The 32-bit fields are widened to 64 bits so that the offset and size sums below cannot wrap
    // around and slip past the length checks.
    const qint64 imageOffset = readUInt32(dataset, 0);
    const qint64 imageSize = readUInt32(dataset, 4);
    std::optional<QByteArray> focusBlock;
    if (version == SonyConnectionVersion::rcp3 && dataset.size() >= 16) {
        const qint64 focusOffset = readUInt32(dataset, 8);
        const qint64 focusSize = readUInt32(dataset, 12);
        // The block must start before the image and be smaller than the image's offset. One that
        // fails is ignored and the frame is still made.
        if (focusOffset < imageOffset && focusSize < imageOffset && focusOffset + focusSize <= dataset.size())
            focusBlock = dataset.mid(focusOffset, focusSize);
    }
    if (imageOffset + imageSize > dataset.size()) return nullptr;
    const QByteArray jpeg = dataset.mid(imageOffset, imageSize);

    std::shared_ptr<SonyLiveViewFrame> frame(new SonyLiveViewFrame());
    frame->dateProduced_ = QDateTime::currentDateTimeUtc();
    // Stands when there is no focus block; applyFocusBlock replaces it otherwise.
    frame->orientation_ = TWLUniversalOrientation::Landscape;
    frame->aspect_ = QSizeF(aspectWidth, aspectHeight);
    frame->applyZoom(zoom);
    if (focusBlock) frame->applyFocusBlock(*focusBlock);
    frame->rawPixelData_ = jpeg;
    frame->rawPixelSize_ = imageSizeFromJPGData(jpeg);
    frame->rawPixelFormat_ = TWLLiveViewFramePixelFormat::JPEG;
    frame->rawPixelCropRect_ = QRectF(QPointF(0, 0), frame->rawPixelSize_);
    frame->naturalImageSize_ = frame->rawPixelSize_;
    frame->requiresImageResizeToAvoidDistortion_ = false;
    const auto format = createFormatDescriptionForJPEGImageOfSize(frame->rawPixelSize_);
    if (!format) return nullptr;
    frame->rawPixelFormatDescription_ = *format;
    if (decodeImage) {
        frame->image_ = nonLazyImageFromJPGData(jpeg);
        if (frame->image_.isNull()) return nullptr;
    }
    return frame;
}

void SonyLiveViewFrame::applyZoom(const std::optional<SonyLiveViewZoomPosition>& zoom) {
    const QRectF whole(0, 0, aspectWidth, aspectHeight);
    isZoomedIn_ = false;
    imageFrameInAspect_ = whole;
    zoomPreviewRect_ = QRectF();
    if (!zoom) return;
    const quint32 level = zoom->zoomLevel;
    isZoomedIn_ = level >= 11;
    // Coordinates of 0xFFFE and above count as no position. The zoomed-in flag is already set by
    // then, but the frame stays the whole aspect.
    const bool valid = zoom->xPosition < 0xFFFE && zoom->yPosition < 0xFFFE;
    if (!valid) return;
    const QPointF centre(zoom->xPosition, zoom->yPosition);
    const QSizeF box(0.2 * aspectWidth, 0.2 * aspectHeight);
    // Level is in tenths, so 10 is unmagnified: the whole picture stays shown and only the preview
    // box is placed, 128 x 96 around the centre. A centre of (320, 240) puts it at (256, 192).
    if (level == 10) {
        zoomPreviewRect_ = placedInside(QRectF(centre - QPointF(box.width() / 2, box.height() / 2), box));
        return;
    }
    if (level < 11) return;
    const QSizeF m(aspectWidth - box.width(), aspectHeight - box.height());
    // Position as a fraction of the box's travel: a centre x of 64 gives 0 and 576 gives 1, since
    // the 128-wide box then touches the left or right edge.
    const QPointF r((centre.x() - box.width() / 2) / m.width(), (centre.y() - box.height() / 2) / m.height());
    const double f = level / 10.0;
    const QSizeF shown(aspectWidth / f, aspectHeight / f);
    // The same fraction is applied to the travel of the visible part. Level 20 at (320, 240) shows
    // 320 x 240, the fractions are 0.5, and the origin is (160, 120).
    const QPointF origin((aspectWidth - shown.width()) * r.x(), (aspectHeight - shown.height()) * r.y());
    imageFrameInAspect_ = placedInside(QRectF(origin, shown));
}

void SonyLiveViewFrame::applyFocusBlock(const QByteArray& block) {
    auto reader = DataReader::over(block);
    std::optional<double> roll;
    try {
        reader.setOffset(24);
        const quint32 angle = reader.readFourByteLittleEndianInt<quint32>();
        // Larger values leave the roll unset, and the orientation then falls back to landscape.
        if (angle <= 359) {
            roll = angle;
            rollAngle_ = angle;
        }
        reader.setOffset(64);
        const quint32 count = reader.readFourByteLittleEndianInt<quint32>();
        reader.readData(3);
        // Each box is twelve 16-bit words, 24 bytes; the 10 are two skipped bytes and two 32-bit
        // sizes. Widening count first keeps a huge value from overflowing the product.
        reader.checkAvailable(qint64(count) * 24 + 10);  // the boxes and the space's size, before any is kept
        QList<Box> boxes;
        for (quint32 i = 0; i < count; ++i) {
            quint16 w[12];
            for (auto& word : w) word = reader.readTwoByteLittleEndianInt<quint16>();
            boxes << Box{w[5], w[7], w[11], w[9], w[1] == 0x0200};
        }
        reader.readData(2);
        const double spaceWidth = reader.readFourByteLittleEndianInt<quint32>();
        const double spaceHeight = reader.readFourByteLittleEndianInt<quint32>();
        // A zero size would divide by zero below, so the boxes are dropped and the areas stay
        // empty.
        if (spaceWidth > 0 && spaceHeight > 0) {
            // Scales from the camera's space to the aspect and turns centres into corners. With a
            // space 6400 wide, sx is 0.1, so a box centred at 3200 and 640 wide starts at 288 and
            // is 64 wide.
            const double sx = aspectWidth / spaceWidth, sy = aspectHeight / spaceHeight;
            for (const Box& b : boxes)
                afAreas_ << std::make_shared<SonyFocusRect>(
                    true, b.focused,
                    QRectF((b.centerX - b.width / 2.0) * sx, (b.centerY - b.height / 2.0) * sy, b.width * sx, b.height * sy));
        }
    } catch (const DataReaderError&) {
    }
    // Runs after a read error too, so a roll angle read before the block ran short still sets the
    // orientation.
    orientation_ = orientationForRollAngle(roll.value_or(0));
}

std::optional<SonyLiveViewZoomPosition> SonyLiveViewZoomTracking::zoomPosition() const {
    std::lock_guard guard(lock_);
    return zoomPosition_;
}

void SonyLiveViewZoomTracking::setZoomPosition(std::optional<SonyLiveViewZoomPosition> position) {
    std::lock_guard guard(lock_);
    zoomPosition_ = position;
}

void SonyLiveViewZoomTracking::updateZoom(const PTPPropertyDescriptors& descriptors) {
    const auto it = descriptors.constFind(PTP::PropertyCode{0xD254});
    // A missing, empty or differently typed property leaves the last known position in place.
    if (it == descriptors.constEnd() || !it->currentValue || it->currentValue->dataType() != PTP::DataType::uInt64 ||
        it->currentValue->value().metaType() != QMetaType::fromType<quint64>())
        return;
    setZoomPosition(SonyLiveViewZoomPosition::fromRaw(it->currentValue->value().value<quint64>()));
}

std::shared_ptr<TWLCameraLiveViewFrame> SonyHTTPLiveViewAdapter::liveViewFrame(const QByteArray& record, bool decodeImage) {
    return SonyLiveViewFrame::make(record, decodeImage, protocolVersion_, zoomPosition());
}

PTPMessageWithResponsePayloadAndSettingAdapter<bool, std::shared_ptr<TWLCameraLiveViewFrame>>
SonyPTPMessageLiveViewAdapter::liveViewFrameMessage() const {
    // A weak reference keeps the message from extending the adapter's life. The version is copied,
    // so a reply arriving after the adapter is gone can still be parsed, just without zoom.
    std::weak_ptr<const SonyPTPMessageLiveViewAdapter> weak = weak_from_this();
    const auto version = protocolVersion_;
    return {{PTP::MessageType::command, PTP::OperationCode(0x1009), {liveViewObjectHandle}, std::nullopt},
            [weak, version](const bool& decode,
                            const QByteArray& data) -> std::variant<std::shared_ptr<TWLCameraLiveViewFrame>, PayloadAdaptingError> {
                const auto self = weak.lock();
                // Zoom is read when the reply is adapted, not when the message is built, so the
                // frame gets the position stored at that moment.
                auto frame = SonyLiveViewFrame::make(data, decode, version, self ? self->zoomPosition() : std::nullopt);
                if (!frame) return PayloadAdaptingError::invalidPayload;
                return std::shared_ptr<TWLCameraLiveViewFrame>(std::move(frame));
            }};
}

}  // namespace TarnwellCore
