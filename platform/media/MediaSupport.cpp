/*
 * Wraps the FFmpeg steps that probing, reading and writing movies have in common: allocation,
 * opening an input or decoder, and moving an orientation matrix to and from a stream. Failures
 * come back as false or null, with a text stored through setError() when the caller passed a
 * string. FormatInput owns its context until destruction, so streams taken from it must not
 * outlive it.
 */
#include "platform/media/MediaSupport.h"

#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace platform::media {

FramePtr makeFrame() { return FramePtr(av_frame_alloc()); }
PacketPtr makePacket() { return PacketPtr(av_packet_alloc()); }

QString errorText(const char* what, int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return QString::fromUtf8(what) + ": " + QString::fromUtf8(buf);
}

void setError(QString* out, const QString& text) {
    if (out)
        *out = text;
}

FormatInput::~FormatInput() {
    if (ctx_)
        avformat_close_input(&ctx_);
}

bool FormatInput::open(const QString& path, QString* error) {
    AVFormatContext* ctx = avformat_alloc_context();
    if (!ctx) {
        setError(error, QStringLiteral("out of memory"));
        return false;
    }
    // Bounded probing: a damaged file cannot make us read for ever.
    ctx->probesize = 16 * 1024 * 1024;
    // Ten seconds of media, as the field counts in AV_TIME_BASE units. Both limits are set before
    // the open call, which already reads data to detect the format.
    ctx->max_analyze_duration = 10 * AV_TIME_BASE;
    const QByteArray p = path.toUtf8();
    int rc = avformat_open_input(&ctx, p.constData(), nullptr, nullptr);
    if (rc < 0) {
        setError(error, errorText("open", rc));
        return false;  // avformat_open_input frees ctx on failure
    }
    // From here the destructor owns the context, so a failed stream probe below still closes the
    // file.
    ctx_ = ctx;
    rc = avformat_find_stream_info(ctx_, nullptr);
    if (rc < 0) {
        setError(error, errorText("stream info", rc));
        return false;
    }
    return true;
}

CodecPtr openDecoder(AVStream* stream, QString* error) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) {
        setError(error, QStringLiteral("no decoder for ") + avcodec_get_name(stream->codecpar->codec_id));
        return nullptr;
    }
    CodecPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx) {
        setError(error, QStringLiteral("out of memory"));
        return nullptr;
    }
    int rc = avcodec_parameters_to_context(ctx.get(), stream->codecpar);
    if (rc < 0) {
        setError(error, errorText("decoder parameters", rc));
        return nullptr;
    }
    // Packets keep the stream's time base, and the decoder needs to know it to interpret their
    // timestamps.
    ctx->pkt_timebase = stream->time_base;
    // Zero lets FFmpeg choose the number of threads. Threaded decoding can delay frames by several
    // packets, so callers must drain the decoder at the end.
    ctx->thread_count = 0;
    rc = avcodec_open2(ctx.get(), codec, nullptr);
    if (rc < 0) {
        setError(error, errorText("open decoder", rc));
        return nullptr;
    }
    return ctx;
}

AffineTransform transformOfStream(const AVStream* stream) {
    size_t size = 0;
    const uint8_t* data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!data || size < 9 * sizeof(int32_t))
        return {};
    int32_t m[9];
    std::memcpy(m, data, sizeof m);
    // The matrix is [a b u; c d v; x y w] in 16.16 (a..d, x, y).
    auto fx = [](int32_t v) { return double(v) / 65536.0; };
    // The third column (m[2], m[5], m[8]) is left out, as an affine transform has no place for it.
    // With m[1] = 65536 and m[3] = -65536 this gives b = 1 and c = -1, a quarter turn.
    return {fx(m[0]), fx(m[1]), fx(m[3]), fx(m[4]), fx(m[6]), fx(m[7])};
}

bool setStreamTransform(AVStream* stream, const AffineTransform& t) {
    if (t.isIdentity())
        return true;
    // The stream owns this buffer and frees it.
    uint8_t* data = av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t));
    if (!data)
        return false;
    int32_t m[9] = {};
    auto fx = [](double v) { return int32_t(std::lround(v * 65536.0)); };
    m[0] = fx(t.a);
    m[1] = fx(t.b);
    m[3] = fx(t.c);
    m[4] = fx(t.d);
    m[6] = fx(t.tx);
    m[7] = fx(t.ty);
    // The third column is 2.30 fixed point, unlike the others, so this is 1.0.
    m[8] = 1 << 30;
    std::memcpy(data, m, sizeof m);
    return true;
}

}  // namespace platform::media
