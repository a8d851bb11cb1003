/*
 * Encodes pictures and sound into an MP4 or QuickTime file. create() opens the encoders and writes
 * the header; appendFrame() scales pictures to the encoder's format, and appendAudio() resamples
 * sound into a FIFO that is cut into encoder-sized frames. Packets are drained after each frame
 * sent and go to the interleaving muxer, the newest video packet being held back until the next
 * one reveals its duration. finish() flushes the encoders and writes the trailer, while cancel(),
 * or destruction without finish(), deletes the file. The first error is kept and makes finish()
 * delete the file as well.
 */
#include "platform/media/MovieWriter.h"

#include "platform/media/MediaSupport.h"

#include <QFile>
#include <cmath>
#include <utility>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace platform {

using namespace media;

namespace {
// Ticks per second of video. Frames at 24, 25, 30 and 60 per second last whole numbers of ticks:
// 3750, 3600, 3000 and 1500.
constexpr int videoTimescale = 90000;
constexpr int audioRate = 44100;
}  // namespace

struct MovieWriter::Impl {
    QString path;
    MovieWriterSettings settings;
    AVFormatContext* fmt = nullptr;
    CodecPtr video;
    AVStream* videoStream = nullptr;
    CodecPtr audio;
    AVStream* audioStream = nullptr;
    SwsContext* sws = nullptr;
    SwrContext* swr = nullptr;
    AVAudioFifo* fifo = nullptr;
    FramePtr frame = makeFrame();
    FramePtr audioFrame = makeFrame();
    PacketPtr packet = makePacket();
    // Time of the last encoded frame in ticks; empty until one is accepted.
    std::optional<int64_t> lastPts;
    std::optional<double> endTime;
    PacketPtr pendingVideo;  // held back until its duration is known
    std::optional<int64_t> firstDts;
    // Output sample position just after the sound queued so far, silence included.
    std::optional<int64_t> nextAudioSample;
    // Samples already handed to the audio encoder, which is also the next audio timestamp.
    int64_t audioWritten = 0;
    bool reorders = true;  // the encoder may emit frames out of display order
    bool headerWritten = false;
    bool finished = false;
    QString error;

    // The encoders and their buffers (an H.264 encoder holds dozens of
    // frames and a thread per core) go once the movie is done.
    void releaseCoders() {
        video.reset();
        audio.reset();
        // The exchange leaves null behind, so the destructor can free the same members again
        // without harm.
        sws_freeContext(std::exchange(sws, nullptr));
        swr_free(&swr);
        if (fifo)
            av_audio_fifo_free(std::exchange(fifo, nullptr));
        frame.reset();
        audioFrame.reset();
        packet.reset();
        pendingVideo.reset();
    }

    // Also cleans up after a create() that gave up halfway, hence the null checks. After finish()
    // or cancel() pb is already null, because avio_closep() clears it.
    ~Impl() {
        sws_freeContext(sws);
        swr_free(&swr);
        if (fifo)
            av_audio_fifo_free(fifo);
        if (fmt) {
            if (fmt->pb)
                avio_closep(&fmt->pb);
            avformat_free_context(fmt);
        }
    }

    // Returns false so that callers can record an error and leave in one statement; an earlier
    // error is not replaced.
    bool fail(const QString& text) {
        if (error.isEmpty())
            error = text;
        return false;
    }

    bool write(AVPacket* p, AVCodecContext* codec, AVStream* stream) {
        // The muxer may choose another time base when the header is written, so the stream's value
        // is read at this point and not assumed to equal the encoder's.
        av_packet_rescale_ts(p, codec->time_base, stream->time_base);
        p->stream_index = stream->index;
        // Takes over the packet's data and leaves the packet blank. The muxer may buffer packets
        // to order both tracks by decoding time.
        const int rc = av_interleaved_write_frame(fmt, p);
        return rc < 0 ? fail(errorText("write", rc)) : true;
    }

    // Video packets carry durations, so that the last frame is shown for its
    // time and the movie ends where it should.
    bool writeVideo(AVPacket* p) {
        // Without reordering a frame is decoded when it is shown. libx265 hands
        // out decoding times off by an unset offset on very short movies,
        // depending on its threads' timing, which the muxer refuses.
        if (!reorders)
            p->dts = p->pts;
        // With reordering the first decoding time can lie before the first display time, so it is
        // remembered for the length of the track.
        if (!firstDts)
            firstDts = p->dts;
        if (pendingVideo) {
            // The gap between decoding times, 3000 ticks at 30 frames per second. It is kept at 1
            // or more so that no packet has an empty duration.
            pendingVideo->duration = std::max<int64_t>(1, p->dts - pendingVideo->dts);
            if (!write(pendingVideo.get(), video.get(), videoStream))
                return false;
        }
        // The clone holds its own reference to the data, as drainPackets() unreferences the packet
        // it passed in.
        pendingVideo.reset(av_packet_clone(p));
        if (!pendingVideo)
            return fail(QStringLiteral("out of memory"));
        return true;
    }

    // Writes the held packet, which has no successor to measure against. Call it after the encoder
    // was flushed, or a later packet would still follow.
    bool writeLastVideo() {
        if (!pendingVideo)
            return true;
        const int64_t frame = std::llround(videoTimescale / std::max(1.0, settings.frameRateHint));
        // Without a set end the movie stops one nominal frame after the last picture. Three frames
        // at 0, 3000 and 6000 end at 9000, so with a first decoding time of 0 the last one lasts
        // 9000 - 6000 = 3000.
        const int64_t end = endTime ? std::llround(*endTime * videoTimescale) : lastPts.value_or(0) + frame;
        // The track lasts from the first decoding time to the last one plus
        // this duration.
        pendingVideo->duration = std::max<int64_t>(1, end - (pendingVideo->dts - firstDts.value_or(0)));
        const bool ok = write(pendingVideo.get(), video.get(), videoStream);
        pendingVideo.reset();
        return ok;
    }

    // Empties the encoder after each frame, so that it has room for the next one. Needing more
    // input and having reached the end both count as success.
    bool drainPackets(AVCodecContext* codec, AVStream* stream) {
        for (;;) {
            int rc = avcodec_receive_packet(codec, packet.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return true;
            if (rc < 0)
                return fail(errorText("encode", rc));
            const bool ok = stream == videoStream ? writeVideo(packet.get()) : write(packet.get(), codec, stream);
            av_packet_unref(packet.get());
            if (!ok)
                return false;
        }
    }

    bool encode(AVCodecContext* codec, AVStream* stream, AVFrame* f) {
        int rc = avcodec_send_frame(codec, f);
        // A null frame starts the flush; the encoder's end-of-file answer to a repeated flush is
        // no error.
        if (rc < 0 && !(f == nullptr && rc == AVERROR_EOF))
            return fail(errorText("encode frame", rc));
        return drainPackets(codec, stream);
    }

    // Cuts the FIFO into frames of the size the encoder demands. Without flush a remainder stays
    // queued for the next call; with it the last, shorter frame goes out too, which must happen
    // once at the very end.
    bool encodeAudioFromFifo(bool flush) {
        const int frameSize = audio->frame_size > 0 ? audio->frame_size : 1024;
        while (av_audio_fifo_size(fifo) >= frameSize || (flush && av_audio_fifo_size(fifo) > 0)) {
            const int n = std::min(frameSize, av_audio_fifo_size(fifo));
            av_frame_unref(audioFrame.get());
            audioFrame->nb_samples = n;
            audioFrame->format = audio->sample_fmt;
            audioFrame->sample_rate = audioRate;
            if (av_channel_layout_copy(&audioFrame->ch_layout, &audio->ch_layout) < 0)
                return fail(QStringLiteral("audio layout"));
            // Each frame gets a new buffer, since the encoder may still hold a reference to the
            // previous one.
            int rc = av_frame_get_buffer(audioFrame.get(), 0);
            if (rc < 0)
                return fail(errorText("audio buffer", rc));
            if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(audioFrame->data), n) != n)
                return fail(QStringLiteral("audio fifo read"));
            // The audio time base is one sample, so with frames of 1024 the timestamps run 0,
            // 1024, 2048.
            audioFrame->pts = audioWritten;
            audioWritten += n;
            if (!encode(audio.get(), audioStream, audioFrame.get()))
                return false;
        }
        return true;
    }
};

MovieWriter::MovieWriter() : d(std::make_unique<Impl>()) {}

// A writer dropped before finish() leaves no partial file behind. This also covers the early
// returns in create().
MovieWriter::~MovieWriter() {
    if (!d->finished)
        cancel();
}

// The order matters: encoders are opened first, because the streams copy their parameters, and the
// header comes last, because it records streams and matrix. On failure the half-built writer is
// destroyed on return.
std::unique_ptr<MovieWriter> MovieWriter::create(const QString& path, const MovieWriterSettings& settings,
                                                 QString* error) {
    if (settings.size.width() <= 0 || settings.size.height() <= 0 || settings.size.width() > 16384 ||
        settings.size.height() > 16384) {
        setError(error, QStringLiteral("bad movie size"));
        return nullptr;
    }
    std::unique_ptr<MovieWriter> w(new MovieWriter);
    Impl& d = *w->d;
    d.path = path;
    d.settings = settings;
    // Even sides for 4:2:0.
    if (settings.codec != VideoCodec::prores4444)
        d.settings.size = QSize(settings.size.width() & ~1, settings.size.height() & ~1);
    // Rounding turned 1921x1081 into 1920x1080, but a side of 1 becomes 0 and makes the size
    // empty.
    if (d.settings.size.isEmpty())
        d.settings.size = QSize(2, 2);
    const bool mov = settings.codec == VideoCodec::prores4444;
    const QByteArray p = path.toUtf8();
    int rc = avformat_alloc_output_context2(&d.fmt, nullptr, mov ? "mov" : "mp4", p.constData());
    if (rc < 0 || !d.fmt) {
        setError(error, errorText("output", rc));
        return nullptr;
    }
    const char* encoderName = settings.codec == VideoCodec::h264   ? "libx264"
                              : settings.codec == VideoCodec::hevc ? "libx265"
                                                                   : "prores_ks";
    const AVCodec* vc = avcodec_find_encoder_by_name(encoderName);
    if (!vc) {
        setError(error, QStringLiteral("no encoder ") + encoderName);
        return nullptr;
    }
    d.video.reset(avcodec_alloc_context3(vc));
    if (!d.video || !d.frame || !d.audioFrame || !d.packet) {
        setError(error, QStringLiteral("out of memory"));
        return nullptr;
    }
    AVCodecContext* v = d.video.get();
    v->width = d.settings.size.width();
    v->height = d.settings.size.height();
    v->time_base = AVRational{1, videoTimescale};
    // Informs the encoder's rate control; the actual spacing of pictures follows the times given
    // to appendFrame().
    const double fps = settings.frameRateHint > 0 ? settings.frameRateHint : 30;
    v->framerate = av_d2q(fps, 1000);
    v->sample_aspect_ratio = AVRational{1, 1};
    v->thread_count = 0;
    // MP4 and QuickTime keep codec headers once in the file header and not in the stream, and the
    // encoder must know this before it is opened.
    if (d.fmt->oformat->flags & AVFMT_GLOBALHEADER)
        v->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* opts = nullptr;
    switch (settings.codec) {
    case VideoCodec::h264:
        v->pix_fmt = AV_PIX_FMT_YUV420P;
        v->profile = FF_PROFILE_H264_HIGH;
        v->level = 41;
        av_dict_set(&opts, "preset", settings.encoderPreset.toUtf8().constData(), 0);
        av_dict_set(&opts, "profile", "high", 0);
        break;
    case VideoCodec::hevc:
        v->pix_fmt = AV_PIX_FMT_YUV420P;
        av_dict_set(&opts, "preset", settings.encoderPreset.toUtf8().constData(), 0);
        // No B-frames: decoding order is display order, so decoding times are ours.
        av_dict_set(&opts, "x265-params", "log-level=error:bframes=0", 0);
        d.reorders = false;
        // Tags the track as hvc1, the form of HEVC in MP4 that Apple's players accept.
        v->codec_tag = MKTAG('h', 'v', 'c', '1');
        break;
    case VideoCodec::prores4444:
        v->pix_fmt = AV_PIX_FMT_YUVA444P10LE;
        v->profile = 4;  // 4444
        av_dict_set(&opts, "alpha_bits", "8", 0);
        break;
    }
    if (settings.averageBitRate && *settings.averageBitRate > 0) {
        v->bit_rate = *settings.averageBitRate;
        if (settings.codec == VideoCodec::h264) {
            // Keep the average near the target on short clips.
            v->rc_max_rate = v->bit_rate * 3 / 2;
            // The buffer holds two seconds at the average rate, capped because the field is an
            // int. A target of 4000000 gives a peak of 6000000 and a buffer of 8000000 bits.
            v->rc_buffer_size = int(std::min<int64_t>(v->bit_rate * 2, INT32_MAX));
        }
    }
    rc = avcodec_open2(v, vc, &opts);
    // avcodec_open2() leaves the options it did not use in the dictionary, so it is freed on
    // success and failure alike.
    av_dict_free(&opts);
    if (rc < 0) {
        setError(error, errorText("open encoder", rc));
        return nullptr;
    }
    d.videoStream = avformat_new_stream(d.fmt, nullptr);
    if (!d.videoStream) {
        setError(error, QStringLiteral("no stream"));
        return nullptr;
    }
    d.videoStream->time_base = v->time_base;
    rc = avcodec_parameters_from_context(d.videoStream->codecpar, v);
    if (rc < 0) {
        setError(error, errorText("stream parameters", rc));
        return nullptr;
    }
    // Must come before the header is written, since the matrix is stored in the track's header.
    if (!setStreamTransform(d.videoStream, settings.transform)) {
        setError(error, QStringLiteral("display matrix"));
        return nullptr;
    }
    if (settings.audio) {
        const AVCodec* ac = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!ac) {
            setError(error, QStringLiteral("no AAC encoder"));
            return nullptr;
        }
        d.audio.reset(avcodec_alloc_context3(ac));
        if (!d.audio) {
            setError(error, QStringLiteral("out of memory"));
            return nullptr;
        }
        AVCodecContext* a = d.audio.get();
        a->sample_fmt = AV_SAMPLE_FMT_FLTP;
        a->sample_rate = audioRate;
        a->bit_rate = settings.audioBitRate;
        a->time_base = AVRational{1, audioRate};
        av_channel_layout_default(&a->ch_layout, 2);
        if (d.fmt->oformat->flags & AVFMT_GLOBALHEADER)
            a->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        rc = avcodec_open2(a, ac, nullptr);
        if (rc < 0) {
            setError(error, errorText("open audio encoder", rc));
            return nullptr;
        }
        d.audioStream = avformat_new_stream(d.fmt, nullptr);
        if (!d.audioStream) {
            setError(error, QStringLiteral("no stream"));
            return nullptr;
        }
        d.audioStream->time_base = a->time_base;
        rc = avcodec_parameters_from_context(d.audioStream->codecpar, a);
        if (rc < 0) {
            setError(error, errorText("stream parameters", rc));
            return nullptr;
        }
        // Same sample format and channel count as the encoder and the resampler's output. The 4096
        // samples are a starting size; the FIFO grows when written to.
        d.fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 2, 4096);
        if (!d.fifo) {
            setError(error, QStringLiteral("out of memory"));
            return nullptr;
        }
    }
    // The file is created only now, after the encoders and streams have been set up.
    rc = avio_open(&d.fmt->pb, p.constData(), AVIO_FLAG_WRITE);
    if (rc < 0) {
        setError(error, errorText("create file", rc));
        return nullptr;
    }
    rc = avformat_write_header(d.fmt, nullptr);
    if (rc < 0) {
        setError(error, errorText("write header", rc));
        return nullptr;
    }
    d.headerWritten = true;
    return w;
}

QSize MovieWriter::size() const { return d->settings.size; }

bool MovieWriter::appendImage(const QImage& image, double seconds) {
    if (image.isNull())
        return d->fail(QStringLiteral("empty image"));
    const QImage argb = image.format() == QImage::Format_ARGB32 ? image : image.convertToFormat(QImage::Format_ARGB32);
    auto f = makeFrame();
    if (!f)
        return d->fail(QStringLiteral("out of memory"));
    f->format = AV_PIX_FMT_BGRA;
    f->width = argb.width();
    f->height = argb.height();
    // Borrows the image's pixels without a copy. The cast is harmless because the scaler only
    // reads them, and argb lives until appendFrame() has returned.
    f->data[0] = const_cast<uint8_t*>(argb.constBits());
    f->linesize[0] = int(argb.bytesPerLine());
    const bool ok = appendFrame(f.get(), seconds);
    f->data[0] = nullptr;
    return ok;
}

// A missing picture, or a time not after the last frame, returns false without recording an error,
// so the caller can skip it and go on. Scaler and encoder failures are recorded and spoil the
// movie.
bool MovieWriter::appendFrame(const AVFrame* src, double seconds) {
    if (d->finished || !d->headerWritten)
        return d->fail(QStringLiteral("writer finished"));
    if (!src || src->width <= 0 || src->height <= 0 || !std::isfinite(seconds))
        return false;
    if (!isLaterThanLastFrame(seconds))
        return false;  // times must strictly increase; the caller decides
    const int64_t pts = std::llround(seconds * videoTimescale);
    AVCodecContext* v = d->video.get();
    // Reuses the scaler while the source's size and format stay the same and rebuilds it when they
    // change.
    d->sws = sws_getCachedContext(d->sws, src->width, src->height, AVPixelFormat(src->format), v->width, v->height,
                                  v->pix_fmt, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!d->sws)
        return d->fail(QStringLiteral("no scaler"));
    AVFrame* f = d->frame.get();
    av_frame_unref(f);
    f->format = v->pix_fmt;
    f->width = v->width;
    f->height = v->height;
    // A new buffer for each frame, because the encoder may keep earlier ones for reordering or
    // look-ahead.
    int rc = av_frame_get_buffer(f, 0);
    if (rc < 0)
        return d->fail(errorText("frame buffer", rc));
    if (sws_scale(d->sws, src->data, src->linesize, 0, src->height, f->data, f->linesize) <= 0)
        return d->fail(QStringLiteral("scale failed"));
    f->pts = pts;
    if (!d->encode(v, d->videoStream, f))
        return false;
    // Advanced only after success, so a refused frame does not block its time.
    d->lastPts = pts;
    return true;
}

// Places sound by its time on the output's sample line: converts it to 44100 Hz stereo floats,
// fills gaps with silence and encodes the full frames. Without an audio track it returns false and
// records no error.
bool MovieWriter::appendAudio(const AVFrame* src, double seconds) {
    if (!d->audio || d->finished)
        return false;
    if (!src || src->nb_samples <= 0 || src->sample_rate <= 0)
        return false;
    // Built once from the first frame, so later frames must share its layout, format and rate.
    if (!d->swr) {
        AVChannelLayout inLayout{};
        if (av_channel_layout_copy(&inLayout, &src->ch_layout) < 0 || inLayout.nb_channels <= 0)
            return d->fail(QStringLiteral("audio layout"));
        int rc = swr_alloc_set_opts2(&d->swr, &d->audio->ch_layout, AV_SAMPLE_FMT_FLTP, audioRate, &inLayout,
                                     AVSampleFormat(src->format), src->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&inLayout);
        if (rc < 0 || swr_init(d->swr) < 0)
            return d->fail(errorText("resampler", rc));
    }
    const int64_t at = std::max<int64_t>(0, std::llround(seconds * audioRate));
    if (!d->nextAudioSample)
        d->nextAudioSample = 0;
    // Differences up to 441 samples, 10 ms, are taken as timestamp jitter. With 44100 samples
    // queued, a frame at 44500 follows directly, while one at 48510 is preceded by 4410 zeros.
    if (at > *d->nextAudioSample + audioRate / 100) {
        // Silence up to the frame's time.
        const int gap = int(std::min<int64_t>(at - *d->nextAudioSample, audioRate * 60));
        std::vector<float> zeros(size_t(gap), 0.f);
        // Both channels read the same zeros, as the FIFO copies from each plane.
        void* planes[2] = {zeros.data(), zeros.data()};
        if (av_audio_fifo_write(d->fifo, planes, gap) != gap)
            return d->fail(QStringLiteral("audio fifo"));
        *d->nextAudioSample += gap;
    }
    // An upper bound that includes samples still inside the resampler; the conversion may return
    // fewer, or none at first.
    const int outCount = swr_get_out_samples(d->swr, src->nb_samples);
    if (outCount < 0)
        return d->fail(QStringLiteral("resample count"));
    uint8_t* planes[2] = {nullptr, nullptr};
    if (av_samples_alloc(planes, nullptr, 2, std::max(outCount, 1), AV_SAMPLE_FMT_FLTP, 0) < 0)
        return d->fail(QStringLiteral("out of memory"));
    const int got = swr_convert(d->swr, planes, outCount, const_cast<const uint8_t**>(src->extended_data),
                                src->nb_samples);
    bool ok = got >= 0;
    if (ok && got > 0) {
        ok = av_audio_fifo_write(d->fifo, reinterpret_cast<void**>(planes), got) == got;
        *d->nextAudioSample += got;
    }
    // Both planes lie in one allocation, so freeing the first releases the second.
    av_freep(&planes[0]);
    if (!ok)
        return d->fail(QStringLiteral("resample"));
    return d->encodeAudioFromFifo(false);
}

// Takes effect when finish() writes the last video packet, so it must be called earlier. Values
// that are not finite and positive leave the end as it was.
void MovieWriter::setEndTime(double seconds) {
    if (std::isfinite(seconds) && seconds > 0)
        d->endTime = seconds;
}

std::optional<double> MovieWriter::lastVideoTime() const {
    if (!d->lastPts)
        return std::nullopt;
    return double(*d->lastPts) / videoTimescale;
}

// Compares in ticks and not in seconds, since that is what the file stores: 1.0 and 1.000001 both
// round to 90000, so the second is refused.
bool MovieWriter::isLaterThanLastFrame(double seconds) const {
    return std::isfinite(seconds) && (!d->lastPts || std::llround(seconds * videoTimescale) > *d->lastPts);
}

// The output position so far. Frames inside the encoders and the held video packet are not in it
// yet, and it is 0 once the file is closed, so ask before finish().
std::int64_t MovieWriter::bytesWritten() const {
    return d->fmt && d->fmt->pb ? avio_tell(d->fmt->pb) : 0;
}

// Ends the movie once; a second call, or one after cancel(), returns false. An error recorded
// earlier skips the remaining encoding but not the closing and clean-up.
bool MovieWriter::finish(QString* error) {
    if (d->finished)
        return false;
    bool ok = d->error.isEmpty();
    if (ok && !d->lastPts)
        ok = d->fail(QStringLiteral("no frame was written"));
    // The flush must precede writeLastVideo(), because it can still release packets, each of which
    // completes the one held before it.
    ok = ok && d->encode(d->video.get(), d->videoStream, nullptr) && d->writeLastVideo();
    if (ok && d->audio) {
        // The partial frame in the FIFO goes in first; after the null frame the encoder takes no
        // more sound.
        ok = d->encodeAudioFromFifo(true) && d->encode(d->audio.get(), d->audioStream, nullptr);
    }
    if (ok) {
        // Writes the index of the samples, without which players cannot read the file.
        int rc = av_write_trailer(d->fmt);
        if (rc < 0)
            ok = d->fail(errorText("write trailer", rc));
    }
    // Done on failure too, so that the file is closed before it is removed. Closing writes out
    // buffered data and can therefore fail itself.
    if (d->fmt->pb) {
        int rc = avio_closep(&d->fmt->pb);
        if (rc < 0 && ok)
            ok = d->fail(errorText("close", rc));
    }
    // Keeps the destructor from calling cancel(), which would delete the completed movie.
    d->finished = true;
    d->releaseCoders();
    if (!ok) {
        QFile::remove(d->path);
        setError(error, d->error);
    }
    return ok;
}

// Closes without a trailer and deletes the file. It does nothing after finish(), so a completed
// movie stays.
void MovieWriter::cancel() {
    if (d->finished)
        return;
    d->finished = true;
    if (d->fmt && d->fmt->pb)
        avio_closep(&d->fmt->pb);
    d->releaseCoders();
    QFile::remove(d->path);
}

QString MovieWriter::error() const { return d->error; }

}  // namespace platform
