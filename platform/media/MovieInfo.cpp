/*
 * Gathers a file's container, video and audio facts through a FormatInput that closes the file
 * when probe() returns. FFmpeg picks the best stream of each kind, and a missing one leaves its
 * fields at their defaults instead of failing the probe.
 */
#include "platform/media/MovieInfo.h"

#include "platform/media/MediaSupport.h"

#include <cmath>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

namespace platform {

QSize MovieInfo::displaySize() const {
    const QTransform t = preferredTransform.toQTransform();
    // mapRect() gives the bounding box, so the turn's offset does not matter: 1920x1080 under {0,
    // 1, -1, 0} spans x from -1080 to 0 and yields 1080x1920.
    const QRectF r = t.mapRect(QRectF(0, 0, size.width(), size.height()));
    return QSize(std::abs(qRound(r.width())), std::abs(qRound(r.height())));
}

std::optional<MovieInfo> MovieInfo::probe(const QString& path, QString* error) {
    media::FormatInput in;
    if (!in.open(path, error))
        return std::nullopt;
    AVFormatContext* fmt = in.get();
    MovieInfo info;
    info.formatName = QString::fromUtf8(fmt->iformat->name);
    if (fmt->duration > 0)
        info.duration = double(fmt->duration) / AV_TIME_BASE;
    const int v = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (v >= 0) {
        AVStream* s = fmt->streams[v];
        info.hasVideo = true;
        info.size = QSize(s->codecpar->width, s->codecpar->height);
        // The average rate comes first; r_frame_rate is FFmpeg's estimate of a base rate.
        AVRational r = s->avg_frame_rate.num > 0 ? s->avg_frame_rate : s->r_frame_rate;
        info.frameRate = r.den > 0 ? av_q2d(r) : 0;
        info.videoDuration = s->duration > 0 ? double(s->duration) * av_q2d(s->time_base) : info.duration;
        info.frameCount = s->nb_frames;
        info.videoCodec = QString::fromUtf8(avcodec_get_name(s->codecpar->codec_id));
        info.profile = s->codecpar->profile;
        info.level = s->codecpar->level;
        info.videoBitRate = s->codecpar->bit_rate;
        if (const char* n = av_get_pix_fmt_name(AVPixelFormat(s->codecpar->format)))
            info.pixelFormat = QString::fromUtf8(n);
        info.preferredTransform = media::transformOfStream(s);
    }
    const int a = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (a >= 0) {
        AVStream* s = fmt->streams[a];
        info.hasAudio = true;
        info.audioCodec = QString::fromUtf8(avcodec_get_name(s->codecpar->codec_id));
        info.audioSampleRate = s->codecpar->sample_rate;
        info.audioChannels = s->codecpar->ch_layout.nb_channels;
    }
    // Other half of a mutual fallback: videoDuration took the file's duration when the stream had
    // none, and here the file takes the stream's. With neither, both stay 0.
    if (info.duration <= 0)
        info.duration = info.videoDuration;
    return info;
}

}  // namespace platform
