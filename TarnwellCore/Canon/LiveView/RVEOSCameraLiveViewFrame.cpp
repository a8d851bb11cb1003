/*
 * Walks a payload of length-prefixed little-endian records and gathers the picture and its
 * metadata in one frame. The walk cuts out each record's data, skips it if it is shorter than its
 * type needs, and passes the rest to readRecord, which stores the values or hands pictures to
 * readJPEG or readUncompressed. Just those two readers can fail, and one failure discards the
 * frame.
 */
#include "TarnwellCore/Canon/LiveView/RVEOSCameraLiveViewFrame.h"

#include "TarnwellCore/Canon/LiveView/RVEOSCameraLiveViewAFArea.h"

#include <QTimeZone>
#include <QtEndian>

namespace TarnwellCore {

namespace {
quint32 u32(const QByteArray& b, qsizetype at) { return qFromLittleEndian<quint32>(b.constData() + at); }

QRectF rectAt(const QByteArray& b) { return QRectF(u32(b, 0), u32(b, 4), u32(b, 8), u32(b, 12)); }

// Least data length of each record type (0: any); types not listed are skipped.
qsizetype leastLength(quint32 type) {
    // readRecord reads at fixed offsets without checking, so a new case there needs its minimum
    // here. Type 8 needs none because the area parser checks its own length.
    switch (type) {
    case 4: return 4;
    case 5: case 10: case 14: return 8;
    case 9: return 33;
    case 13: case 16: case 18: return 16;
    case 17: return 1024;
    default: return 0;
    }
}

uchar clamp(int v) { return uchar(std::clamp(v, 0, 255)); }

// Runs when the last QImage sharing the buffer lets go, and frees the heap copy made in
// readUncompressed.
void releaseBuffer(void* info) { delete static_cast<QByteArray*>(info); }
}  // namespace

std::shared_ptr<RVEOSCameraLiveViewFrame> RVEOSCameraLiveViewFrame::initWithPayload(const QByteArray& payload, bool decodeImage) {
    auto frame = std::make_shared<RVEOSCameraLiveViewFrame>();
    qsizetype offset = 0;
    // A record needs its 8-byte header; a length under 8 cannot move the walk on.
    while (payload.size() - offset >= 8) {
        const quint32 length = u32(payload, offset);
        // The length includes the header. A bad length ends the walk but keeps what was read so
        // far, so a cut-off tail loses just the remaining records.
        if (length < 8 || quint64(length) > quint64(payload.size() - offset)) break;
        const quint32 type = u32(payload, offset + 4);
        const QByteArray data = payload.mid(offset + 8, qsizetype(length) - 8);
        if (data.size() >= leastLength(type) && !frame->readRecord(type, data, decodeImage)) return nullptr;
        offset += qsizetype(length);
    }
    return frame;
}

bool RVEOSCameraLiveViewFrame::readRecord(quint32 type, const QByteArray& data, bool decodeImage) {
    switch (type) {
    case 1:
    case 11: return readJPEG(data, decodeImage);
    case 9: return readUncompressed(data, decodeImage);
    case 4:
        zoomLevel_ = u32(data, 0);
        isZoomedIn_ = zoomLevel_ >= 2;
        break;
    case 5: zoomRectOffset_ = QPointF(u32(data, 0), u32(data, 4)); break;
    case 8: {
        auto areas = RVEOSCameraLiveViewAFArea::liveViewAFAreasWithPayload(data);
        // An empty or undersized record leaves the areas of an earlier one in place.
        if (!areas.isEmpty()) afAreas_ = std::move(areas);
        break;
    }
    case 10:
        // Seconds, then extra milliseconds. The widening comes before the multiplication because
        // seconds times 1000 passes 32 bits from 4294968 on.
        dateProduced_ = QDateTime::fromMSecsSinceEpoch(qint64(u32(data, 0)) * 1000 + qint64(u32(data, 4)), QTimeZone::utc());
        break;
    case 13: zoomPreviewRect_ = rectAt(data); break;
    case 14: aspect_ = QSizeF(u32(data, 0), u32(data, 4)); break;
    case 16: {
        // A raw 255 is read as 0, and a value the enum does not know falls back to Landscape. The
        // roll is in hundredths, so 1250 gives 12.5.
        const quint32 raw = u32(data, 4);
        orientation_ = fromRawValue(platform::RawTag<TWLUniversalOrientation>{}, uint64_t(raw == 255 ? 0 : raw))
                           .value_or(TWLUniversalOrientation::Landscape);
        rollAngle_ = double(u32(data, 8)) / 100.0;
        break;
    }
    case 17: {
        QList<double>* planes[] = {&brightnessHistogramPlane_, &redHistogramPlane_, &greenHistogramPlane_, &blueHistogramPlane_};
        // A 2048-byte record fills brightness and red and leaves green and blue as they were; a
        // partial block at the end is ignored.
        const qsizetype blocks = std::min<qsizetype>(4, data.size() / 1024);
        for (qsizetype b = 0; b < blocks; ++b) {
            QList<double> plane;
            plane.reserve(256);
            for (qsizetype i = 0; i < 256; ++i) plane.append(u32(data, b * 1024 + 4 * i));
            *planes[b] = std::move(plane);
        }
        break;
    }
    case 18: imageFrameInAspect_ = rectAt(data); break;
    default: break;
    }
    return true;
}

bool RVEOSCameraLiveViewFrame::readJPEG(const QByteArray& data, bool decodeImage) {
    rawPixelData_ = data;
    QSizeF size;
    if (decodeImage) {
        image_ = nonLazyImageFromJPGData(data);
        size = image_.size();
    } else {
        size = imageSizeFromJPGData(data);
    }
    const auto description = createFormatDescriptionForJPEGImageOfSize(size);
    // Returning false drops the whole frame, so the fields already set are not seen by the caller.
    if (!description) return false;
    rawPixelSize_ = size;
    rawPixelCropRect_ = QRectF(QPointF(0, 0), size);
    naturalImageSize_ = size;
    requiresImageResizeToAvoidDistortion_ = false;
    rawPixelFormat_ = TWLLiveViewFramePixelFormat::JPEG;
    rawPixelFormatDescription_ = *description;
    return true;
}

bool RVEOSCameraLiveViewFrame::readUncompressed(const QByteArray& data, bool decodeImage) {
    if (qFromLittleEndian<quint16>(data.constData()) != uncompressedMagic) return false;
    const quint32 w = u32(data, 20), h = u32(data, 24);
    // The side limit keeps the pixel count to 8192 * 8192 = 67108864, so the RGB size and the row
    // stride below fit an int.
    if (w == 0 || h == 0 || w > maximumPictureSide || h > maximumPictureSide) return false;
    const quint64 pixels = quint64(w) * h;
    if (quint64(data.size()) < 32 + 2 * pixels) return false;
    const auto description = createFormatDescriptionForFormat(rgb24Format, QSizeF(w, h));
    if (!description) return false;
    naturalImageSize_ = QSizeF(u32(data, 4), u32(data, 8));
    requiresImageResizeToAvoidDistortion_ = true;
    rawPixelSize_ = QSizeF(w, h);
    rawPixelCropRect_ = QRectF(0, 0, w, h);
    rawPixelFormat_ = static_cast<TWLLiveViewFramePixelFormat>(1);
    rawPixelFormatDescription_ = *description;
    QByteArray rgb(qsizetype(3 * pixels), Qt::Uninitialized);
    const auto* in = reinterpret_cast<const uchar*>(data.constData()) + 32;
    const qsizetype available = data.size() - 32;
    auto* out = reinterpret_cast<uchar*>(rgb.data());
    for (quint64 j = 0; j < pixels; ++j) {
        // Two pixels share four bytes: Cb, Y, Cr, Y, with signed colour bytes. Pixel 5 uses the
        // group at 8 and takes its Y from 8 + 1 + 2 = 11.
        const qsizetype group = qsizetype(4 * (j / 2));
        const int y = in[group + 1 + 2 * qsizetype(j % 2)];
        const int cb = qint8(in[group]);
        // The last pixel of an odd count has no Cr byte: no red-difference then.
        const int cr = group + 2 < available ? qint8(in[group + 2]) : 0;
        // Fixed-point conversion with 256 as one and 128 added to round. For y = 100 and cr = 50,
        // (25600 + 17900 + 128) >> 8 gives 170.
        out[3 * j] = clamp((256 * y + 358 * cr + 128) >> 8);
        out[3 * j + 1] = clamp((256 * y - 88 * cb - 182 * cr + 128) >> 8);
        out[3 * j + 2] = clamp((256 * y + 454 * cb + 128) >> 8);
    }
    rawPixelData_ = rgb;
    if (decodeImage) {
        // The image reads the frame's buffer, kept alive by its own reference.
        auto* held = new QByteArray(rgb);
        // The stride is passed because the rows are packed; without it QImage expects rows padded
        // to 4 bytes, 16 instead of 15 for a width of 5.
        image_ = QImage(reinterpret_cast<const uchar*>(held->constData()), int(w), int(h), int(3 * w), QImage::Format_RGB888,
                        releaseBuffer, held);
        if (image_.isNull()) return false;
    }
    return true;
}

}  // namespace TarnwellCore
