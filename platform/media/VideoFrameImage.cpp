/*
 * Turns a video frame into a QImage by one of two routes, picked from the frame's pixel format. A
 * format with an FFmpeg counterpart is mapped into memory, converted by swscale with the frame's
 * own matrix and range, and then mirrored and turned. Any other format is left to Qt and returned
 * as it comes, without a further turn here. The swscale context is kept per thread, so threads do
 * not share one.
 */
#include "platform/media/VideoFrameImage.h"

#include <QTransform>
#include <QVideoFrameFormat>
#include <memory>
#include <optional>

extern "C" {
#include <libswscale/swscale.h>
}

namespace platform {
namespace {

// An empty result is no error: it sends videoFrameImage to QVideoFrame::toImage.
std::optional<AVPixelFormat> ffmpegFormat(QVideoFrameFormat::PixelFormat format) {
    switch (format) {
    case QVideoFrameFormat::Format_YUV420P: return AV_PIX_FMT_YUV420P;
    case QVideoFrameFormat::Format_YUV422P: return AV_PIX_FMT_YUV422P;
    case QVideoFrameFormat::Format_YV12: return AV_PIX_FMT_YUV420P;  // planes swapped below
    case QVideoFrameFormat::Format_NV12: return AV_PIX_FMT_NV12;
    case QVideoFrameFormat::Format_NV21: return AV_PIX_FMT_NV21;
    case QVideoFrameFormat::Format_UYVY: return AV_PIX_FMT_UYVY422;
    case QVideoFrameFormat::Format_YUYV: return AV_PIX_FMT_YUYV422;
    case QVideoFrameFormat::Format_P010: return AV_PIX_FMT_P010LE;
    case QVideoFrameFormat::Format_P016: return AV_PIX_FMT_P016LE;
    case QVideoFrameFormat::Format_YUV420P10: return AV_PIX_FMT_YUV420P10LE;
    default: return std::nullopt;
    }
}

int colorspaceOf(QVideoFrameFormat::ColorSpace space) {
    switch (space) {
    case QVideoFrameFormat::ColorSpace_BT709: return SWS_CS_ITU709;
    case QVideoFrameFormat::ColorSpace_BT2020: return SWS_CS_BT2020;
    default: return SWS_CS_ITU601;
    }
}

// The frame is taken by value because mapping needs a non-const QVideoFrame. An empty size, a side
// over 8192, a frame that cannot be mapped or a failed conversion gives a null image.
QImage convertedYuv(QVideoFrame frame, AVPixelFormat source) {
    const QSize size = frame.size();
    if (size.isEmpty() || size.width() > 8192 || size.height() > 8192) return {};
    if (!frame.map(QVideoFrame::ReadOnly)) return {};
    // RGB32 is the number 0xffRRGGBB, which a little-endian machine stores as the bytes B, G, R,
    // A: the order swscale is asked for below.
    QImage out(size, QImage::Format_RGB32);
    const uint8_t* planes[4] = {nullptr, nullptr, nullptr, nullptr};
    int strides[4] = {0, 0, 0, 0};
    const int count = std::min(frame.planeCount(), 3);
    for (int i = 0; i < count; ++i) {
        planes[i] = frame.bits(i);
        strides[i] = frame.bytesPerLine(i);
    }
    // YV12 stores V before U, while YUV420P expects Y, U, V.
    if (frame.pixelFormat() == QVideoFrameFormat::Format_YV12) {
        std::swap(planes[1], planes[2]);
        std::swap(strides[1], strides[2]);
    }
    // One context per thread, made again only when the frames' size or format
    // changes: a player converts every frame of the same stream.
    struct FreeContext {
        void operator()(SwsContext* c) const { sws_freeContext(c); }
    };
    // sws_getCachedContext either returns the context it is given or frees it and makes another,
    // so ownership is released to it first; otherwise the old one would be freed twice.
    thread_local std::unique_ptr<SwsContext, FreeContext> cached;
    if (!out.isNull())
        cached.reset(sws_getCachedContext(cached.release(), size.width(), size.height(), source, size.width(), size.height(),
                                          AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
    SwsContext* sws = out.isNull() ? nullptr : cached.get();
    bool ok = false;
    if (sws && planes[0]) {
        const QVideoFrameFormat format = frame.surfaceFormat();
        // Set for each frame, since matrix and range can change while size and format, which
        // decide the reuse of the context, stay the same.
        const int* coefficients = sws_getCoefficients(colorspaceOf(format.colorSpace()));
        const int full = format.colorRange() == QVideoFrameFormat::ColorRange_Full ? 1 : 0;
        // Source matrix and range as the frame says; the output is full-range RGB.
        sws_setColorspaceDetails(sws, coefficients, full, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        uint8_t* dst[4] = {out.bits(), nullptr, nullptr, nullptr};
        int dstStride[4] = {int(out.bytesPerLine()), 0, 0, 0};
        ok = sws_scale(sws, planes, strides, 0, size.height(), dst, dstStride) > 0;
    }
    frame.unmap();
    return ok ? out : QImage();
}

}  // namespace

QImage videoFrameImage(const QVideoFrame& frame) {
    if (!frame.isValid()) return {};
    const std::optional<AVPixelFormat> yuv = ffmpegFormat(frame.pixelFormat());
    if (!yuv) return frame.toImage();
    QImage image = convertedYuv(frame, *yuv);
    if (image.isNull()) return image;
    const int angle = int(frame.rotationAngle());
    if (angle == 0 && !frame.mirrored()) return image;
    QTransform turn;
    turn.rotate(angle);
    // Mirroring comes before the turn: with a quarter turn the other order gives a picture upside
    // down to this one.
    if (frame.mirrored()) image = image.mirrored(true, false);
    return angle ? image.transformed(turn) : image;
}

}  // namespace platform
