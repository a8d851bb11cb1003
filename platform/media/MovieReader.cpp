/*
 * Decodes the best video or audio stream of a file into frames timed in seconds from the stream's
 * start. open() probes the file, opens it a second time for reading and prepares the decoder.
 * nextFrame() pulls from decodeNext(), which feeds packets until a frame comes out. seek() jumps
 * back to an earlier point and leaves a mark, by which nextFrame() drops the frames before the
 * wanted time. Nothing is locked, so a reader serves one thread at a time.
 */
#include "platform/media/MovieReader.h"

#include "platform/media/MediaSupport.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace platform {

using namespace media;

struct MovieReader::Impl {
    FormatInput input;
    MovieInfo info;
    int stream = -1;
    CodecPtr codec;
    PacketPtr packet = makePacket();
    FramePtr frame = makeFrame();
    double time = 0;
    // Seek target in seconds; a negative value means that no frames are to be skipped.
    double skipBefore = -1;
    bool draining = false;
    bool ended = false;
    QString error;

    // Subtracts the stream's start, so a stream starting at tick 9000 of 1/90000 reports 0 for
    // that frame, not 0.1. A frame without any timestamp repeats the last returned time.
    double timeOf(const AVFrame* f) const {
        const AVStream* s = input.get()->streams[stream];
        int64_t pts = f->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE)
            pts = f->pts;
        if (pts == AV_NOPTS_VALUE)
            return time;
        const int64_t start = s->start_time == AV_NOPTS_VALUE ? 0 : s->start_time;
        return double(pts - start) * av_q2d(s->time_base);
    }

    // The first error is kept, since later ones tend to be its consequences. Setting ended makes
    // further decodeNext() calls return null.
    void fail(const QString& text) {
        if (error.isEmpty())
            error = text;
        ended = true;
    }

    // Asks the decoder for a frame before reading more, because one packet may yield several
    // frames or none. The frame is reused, so the previous result becomes invalid here.
    AVFrame* decodeNext() {
        while (!ended) {
            av_frame_unref(frame.get());
            int rc = avcodec_receive_frame(codec.get(), frame.get());
            if (rc == 0)
                return frame.get();
            if (rc == AVERROR_EOF) {
                ended = true;
                return nullptr;
            }
            if (rc != AVERROR(EAGAIN)) {
                fail(errorText("decode", rc));
                return nullptr;
            }
            // After the null packet there is no more input to give, so a decoder asking for some
            // has nothing left.
            if (draining) {
                ended = true;
                return nullptr;
            }
            av_packet_unref(packet.get());
            rc = av_read_frame(input.get(), packet.get());
            if (rc == AVERROR_EOF) {
                draining = true;
                // A null packet switches the decoder to draining, which releases the frames it
                // still holds back for reordering or threading. The loop then goes on receiving
                // them.
                rc = avcodec_send_packet(codec.get(), nullptr);
                if (rc < 0 && rc != AVERROR_EOF)
                    fail(errorText("drain", rc));
                continue;
            }
            if (rc < 0) {
                fail(errorText("read", rc));
                return nullptr;
            }
            if (packet->stream_index != stream)
                continue;
            rc = avcodec_send_packet(codec.get(), packet.get());
            if (rc < 0 && rc != AVERROR(EAGAIN)) {
                fail(errorText("decode packet", rc));
                return nullptr;
            }
        }
        return nullptr;
    }
};

MovieReader::MovieReader() : d(std::make_unique<Impl>()) {}
MovieReader::~MovieReader() = default;

std::unique_ptr<MovieReader> MovieReader::open(const QString& path, Track track, QString* error) {
    auto info = MovieInfo::probe(path, error);
    if (!info)
        return nullptr;
    std::unique_ptr<MovieReader> r(new MovieReader);
    if (!r->d->input.open(path, error))
        return nullptr;
    r->d->info = *info;
    const AVMediaType type = track == Track::video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
    r->d->stream = av_find_best_stream(r->d->input.get(), type, -1, -1, nullptr, 0);
    if (r->d->stream < 0) {
        setError(error, track == Track::video ? QStringLiteral("no video track") : QStringLiteral("no audio track"));
        return nullptr;
    }
    AVFormatContext* fmt = r->d->input.get();
    // Lets the demuxer drop packets of the other streams early; decodeNext() still checks the
    // index.
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
        fmt->streams[i]->discard = int(i) == r->d->stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    r->d->codec = openDecoder(fmt->streams[r->d->stream], error);
    if (!r->d->codec || !r->d->packet || !r->d->frame)
        return nullptr;
    // A damaged header may name any size; pictures beyond 8K are refused.
    if (track == Track::video && (r->d->codec->width <= 0 || r->d->codec->height <= 0 ||
                                  r->d->codec->width > 8192 || r->d->codec->height > 8192)) {
        setError(error, QStringLiteral("video track without a usable size"));
        return nullptr;
    }
    return r;
}

const MovieInfo& MovieReader::info() const { return d->info; }

bool MovieReader::seek(double seconds) {
    AVStream* s = d->input.get()->streams[d->stream];
    const int64_t start = s->start_time == AV_NOPTS_VALUE ? 0 : s->start_time;
    // Inverse of timeOf(): with a start of 0 and a time base of 1/90000, 2 seconds become tick
    // 180000. The backward flag then lands at or before it, usually on a key frame.
    const int64_t ts = start + int64_t(seconds / av_q2d(s->time_base));
    int rc = av_seek_frame(d->input.get(), d->stream, ts, AVSEEK_FLAG_BACKWARD);
    if (rc < 0) {
        d->fail(errorText("seek", rc));
        return false;
    }
    // Drops frames from the old position and also ends a drain, so seeking works again after the
    // end was reached.
    avcodec_flush_buffers(d->codec.get());
    d->draining = false;
    d->ended = false;
    d->skipBefore = seconds;
    return true;
}

const AVFrame* MovieReader::nextFrame() {
    while (AVFrame* f = d->decodeNext()) {
        // The stream may change its size mid-way; the cap holds for every frame.
        if (f->width > 8192 || f->height > 8192) {
            d->fail(QStringLiteral("frame too large"));
            return nullptr;
        }
        const double t = d->timeOf(f);
        // The microsecond of tolerance keeps a frame whose computed time falls just below the
        // target through rounding.
        if (d->skipBefore >= 0 && t < d->skipBefore - 1e-6)
            continue;
        d->skipBefore = -1;
        d->time = t;
        return f;
    }
    return nullptr;
}

double MovieReader::frameTime() const { return d->time; }
bool MovieReader::failed() const { return !d->error.isEmpty(); }
QString MovieReader::error() const { return d->error; }

QImage MovieReader::toImage(const AVFrame* frame, QSize size) {
    if (!frame || frame->width <= 0 || frame->height <= 0)
        return {};
    if (!size.isValid() || size.isEmpty())
        size = QSize(frame->width, frame->height);
    QImage out(size, QImage::Format_ARGB32);
    if (out.isNull())
        return {};
    // BGRA is the byte order of Format_ARGB32 on little-endian machines, so the scaler writes
    // straight into the image.
    SwsContext* sws = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), size.width(),
                                     size.height(), AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!sws)
        return {};
    uint8_t* dst[4] = {out.bits(), nullptr, nullptr, nullptr};
    int dstStride[4] = {int(out.bytesPerLine()), 0, 0, 0};
    const int rows = sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
    sws_freeContext(sws);
    return rows > 0 ? out : QImage();
}

}  // namespace platform
