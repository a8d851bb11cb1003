/*
 * Exports a composition to a movie file on a thread of its own. The thread either copies packets
 * unchanged (remux) or decodes, re-times and writes frames again (transcode), then sets the final
 * status and calls the completion. Progress, cancellation and status pass between threads through
 * atomics, and the error text through a mutex. A job runs once: start has an effect only while the
 * job is waiting.
 */
#include "platform/media/ExportJob.h"

#include "platform/foundation/DispatchQueue.h"

#include "platform/media/MediaSupport.h"
#include "platform/media/MovieInfo.h"
#include "platform/media/MovieReader.h"
#include "platform/media/MovieWriter.h"

#include <QFile>
#include <QPainter>
#include <cmath>
#include <mutex>
#include <thread>

namespace platform {

using namespace media;

// The composition and options are filled in before the thread starts and only read afterwards, so
// they need no lock.
struct ExportJob::Impl {
    Composition composition;
    Options options;
    std::thread thread;
    std::atomic<Status> status{Status::waiting};
    std::atomic<double> progress{0};
    // Polled once per packet or decoded frame, so a cancel takes effect at the next one.
    std::atomic<bool> cancelled{false};
    std::atomic<bool> truncated{false};
    mutable std::mutex mutex;
    QString error;

    // The first error is kept; later ones do not replace it.
    void setError(const QString& text) {
        std::lock_guard lock(mutex);
        if (error.isEmpty())
            error = text;
    }

    bool remux(const QString& in, const QString& out);
    // A reader of the piece's track placed at the first source time that
    // lands at or after `rangeStart` on the timeline.
    std::unique_ptr<MovieReader> openAt(const Composition::Segment& seg, MovieReader::Track track, double rangeStart) {
        QString err;
        auto reader = MovieReader::open(seg.path, track, &err);
        if (!reader) {
            setError(err);
            return nullptr;
        }
        // Turns timeline seconds into source seconds. A piece at 10 with scale 2 and source start
        // 2, for a range starting at 14, opens at 2 + 4 / 2 = 4. A piece that begins after the
        // range start opens at its own source start.
        const double from = seg.source.start + std::max(0.0, (rangeStart - seg.at) / seg.scale);
        if (from > 0.001 && !reader->seek(from)) {
            setError(reader->error());
            return nullptr;
        }
        return reader;
    }
    bool transcode(const QString& out);
};

namespace {

// Clears the lowest bit after rounding, so 1081 becomes 1080, and never goes below 2.
QSize evenSize(QSizeF s) {
    int w = std::max(2, int(std::lround(s.width())) & ~1);
    int h = std::max(2, int(std::lround(s.height())) & ~1);
    return QSize(w, h);
}

}  // namespace

// Copies the video packets, and the audio packets if wanted, into an MP4 without decoding. Returns
// false on cancel too, without setting an error.
bool ExportJob::Impl::remux(const QString& in, const QString& out) {
    FormatInput input;
    QString err;
    if (!input.open(in, &err)) {
        setError(err);
        return false;
    }
    AVFormatContext* ofmt = nullptr;
    const QByteArray p = out.toUtf8();
    int rc = avformat_alloc_output_context2(&ofmt, nullptr, "mp4", p.constData());
    if (rc < 0 || !ofmt) {
        setError(errorText("output", rc));
        return false;
    }
    // Cleans up on each return. After the explicit close at the end pb is null, so the file is not
    // closed twice.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> guard(ofmt, [](AVFormatContext* f) {
        if (f->pb)
            avio_closep(&f->pb);
        avformat_free_context(f);
    });
    AVFormatContext* ifmt = input.get();
    // Maps input stream index to output index, with -1 for streams left out. Video, subtitles and
    // audio in that order give 0, -1, 1.
    std::vector<int> map(ifmt->nb_streams, -1);
    for (unsigned i = 0, n = 0; i < ifmt->nb_streams; ++i) {
        AVStream* is = ifmt->streams[i];
        const auto type = is->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && !(type == AVMEDIA_TYPE_AUDIO && options.includeAudio))
            continue;
        AVStream* os = avformat_new_stream(ofmt, nullptr);
        if (!os || avcodec_parameters_copy(os->codecpar, is->codecpar) < 0) {
            setError(QStringLiteral("copy stream"));
            return false;
        }
        // The tag belongs to the source container; zero lets the muxer choose one that is valid
        // for MP4.
        os->codecpar->codec_tag = 0;
        // Only a hint: writing the header may change the output time base, so the packet loop
        // reads it again from the stream.
        os->time_base = is->time_base;
        if (type == AVMEDIA_TYPE_VIDEO)
            setStreamTransform(os, transformOfStream(is));
        map[i] = int(n++);
    }
    rc = avio_open(&ofmt->pb, p.constData(), AVIO_FLAG_WRITE);
    if (rc < 0) {
        setError(errorText("create file", rc));
        return false;
    }
    rc = avformat_write_header(ofmt, nullptr);
    if (rc < 0) {
        setError(errorText("write header", rc));
        return false;
    }
    const double total = ifmt->duration > 0 ? double(ifmt->duration) / AV_TIME_BASE : 0;
    PacketPtr pkt = makePacket();
    if (!pkt)
        return false;
    for (;;) {
        if (cancelled)
            return false;
        rc = av_read_frame(ifmt, pkt.get());
        if (rc == AVERROR_EOF)
            break;
        if (rc < 0) {
            setError(errorText("read", rc));
            return false;
        }
        const int idx = pkt->stream_index;
        if (idx < 0 || idx >= int(map.size()) || map[idx] < 0) {
            av_packet_unref(pkt.get());
            continue;
        }
        AVStream* is = ifmt->streams[idx];
        AVStream* os = ofmt->streams[map[idx]];
        // Must come before the rescale, while pts is still in the input's time base.
        if (total > 0 && pkt->pts != AV_NOPTS_VALUE)
            progress = std::clamp(double(pkt->pts) * av_q2d(is->time_base) / total, 0.0, 1.0);
        // With an input base of 1/1000 and an output base of 1/16000, a pts of 500 becomes 8000.
        av_packet_rescale_ts(pkt.get(), is->time_base, os->time_base);
        pkt->stream_index = os->index;
        pkt->pos = -1;
        // This call takes over the packet's data and leaves the packet blank, so it needs no unref
        // before the next read.
        rc = av_interleaved_write_frame(ofmt, pkt.get());
        if (rc < 0) {
            setError(errorText("write", rc));
            return false;
        }
        // Leaves the loop rather than the method, because an MP4 needs its trailer to be readable.
        if (options.fileLengthLimit && avio_tell(ofmt->pb) > *options.fileLengthLimit) {
            truncated = true;
            break;
        }
    }
    rc = av_write_trailer(ofmt);
    if (rc < 0) {
        setError(errorText("write trailer", rc));
        return false;
    }
    // Closed here and not by the guard, so that an error in flushing the last bytes fails the
    // export.
    rc = avio_closep(&ofmt->pb);
    if (rc < 0) {
        setError(errorText("close", rc));
        return false;
    }
    return true;
}

// Decodes the video pieces in list order, then the audio pieces, and writes them with times
// counted from the start of the range. On cancel it returns false without an error.
bool ExportJob::Impl::transcode(const QString& out) {
    const Composition& c = composition;
    const double fullDuration = c.duration();
    const TimeRange range = options.timeRange.value_or(TimeRange{0, fullDuration});
    if (!(range.duration > 0)) {
        setError(QStringLiteral("empty time range"));
        return false;
    }
    // Frame geometry.
    QSizeF natural = c.naturalSize;
    AffineTransform frameT = options.frameTransform.value_or(AffineTransform{});
    QSize displayed;
    if (options.frameTransform) {
        // The bounding box of the transformed frame gives the displayed size: 1920 by 1080 turned
        // a quarter becomes 1080 by 1920.
        const QRectF r = frameT.toQTransform().mapRect(QRectF(QPointF(0, 0), natural));
        displayed = QSize(std::abs(qRound(r.width())), std::abs(qRound(r.height())));
    } else {
        displayed = natural.toSize();
    }
    QSize size = options.renderSize.value_or(displayed);
    if (size.isEmpty())
        size = displayed;
    size = evenSize(size);

    MovieWriterSettings ws;
    ws.size = size;
    ws.codec = options.codec;
    ws.encoderPreset = options.encoderPreset;
    ws.frameRateHint = options.frameRate.value_or(30);
    ws.audio = options.includeAudio && c.hasAudio();
    ws.averageBitRate = options.averageBitRate;
    // Without a frame transform the pixels keep their stored orientation and the movie carries the
    // transform. With one, the turn is drawn into the pixels, so carrying it as well would apply
    // it twice.
    if (!options.frameTransform)
        ws.transform = c.preferredTransform;
    if (options.fileLengthLimit) {
        // Fit the bit rate to the budget, with room for the container.
        const double audioBits = ws.audio ? ws.audioBitRate : 0;
        // Bytes to bits, less a tenth, spread over the duration: 10,000,000 bytes over 60 seconds
        // give 1,200,000 bits a second before audio is taken off. The result is held to at least
        // 100,000 and only ever lowers a requested rate.
        const double budget = double(*options.fileLengthLimit) * 8 * 0.9 / range.duration - audioBits;
        const auto fitted = std::int64_t(std::max(100000.0, budget));
        if (!ws.averageBitRate || *ws.averageBitRate > fitted)
            ws.averageBitRate = fitted;
    }
    QString err;
    auto writer = MovieWriter::create(out, ws, &err);
    if (!writer) {
        setError(err);
        return false;
    }
    const bool rotate = options.frameTransform && !options.frameTransform->isIdentity();
    // Lives across segments, so two pieces that meet cannot both fill the same output slot.
    std::optional<std::int64_t> lastSlot;
    bool stop = false;
    for (const auto& seg : c.videoSegments()) {
        if (stop || seg.end() <= range.start || seg.at >= range.end())
            continue;
        auto reader = openAt(seg, MovieReader::Track::video, range.start);
        if (!reader)
            return false;
        while (const AVFrame* f = reader->nextFrame()) {
            if (cancelled)
                return false;
            const double st = reader->frameTime();
            if (st >= seg.source.end() - 1e-6)
                break;
            // Frames from before the wanted time can still arrive after opening; this check and
            // the range check below drop them.
            if (st < seg.source.start - 1e-6)
                continue;
            // Source time to timeline time: a piece at 10 with source start 2 and scale 0.5 puts
            // source second 6 at 12.
            const double t = seg.at + (st - seg.source.start) * seg.scale;
            if (t < range.start - 1e-6)
                continue;
            if (t >= range.end() - 1e-6)
                break;
            double outT = t - range.start;
            if (options.frameRate && *options.frameRate > 0) {
                // Keeps the first frame of each slot. At 30 frames a second, a 60-frame source
                // gives slots 0, 0, 1, 1, so every second frame is dropped. The small addition
                // stops a time just under a slot's boundary from falling into the slot before.
                const auto slot = std::int64_t(std::floor(outT * *options.frameRate + 1e-4));
                if (lastSlot && slot <= *lastSlot)
                    continue;
                lastSlot = slot;
                outT = double(slot) / *options.frameRate;
            } else if (!writer->isLaterThanLastFrame(outT)) {
                // Source frames closer than one tick of the movie (a scaled
                // range, a piece's edge): the earlier one stays.
                continue;
            }
            bool ok;
            if (rotate) {
                const QImage src = MovieReader::toImage(f);
                QImage dst(size, QImage::Format_ARGB32);
                dst.fill(Qt::black);
                QPainter painter(&dst);
                painter.setRenderHint(QPainter::SmoothPixmapTransform);
                // Set before the frame transform and combined with it, so a point is first turned
                // and then scaled from the displayed size to the output size.
                painter.scale(double(size.width()) / std::max(1, displayed.width()),
                              double(size.height()) / std::max(1, displayed.height()));
                painter.setTransform(frameT.toQTransform(), true);
                painter.drawImage(0, 0, src);
                painter.end();
                ok = writer->appendImage(dst, outT);
            } else {
                ok = writer->appendFrame(f, outT);
            }
            if (!ok) {
                setError(writer->error().isEmpty() ? QStringLiteral("append failed") : writer->error());
                return false;
            }
            // The last tenth is held back for the audio pass and finishing.
            progress = std::clamp(outT / range.duration, 0.0, 1.0) * (ws.audio ? 0.9 : 1.0);
            if (options.fileLengthLimit && writer->bytesWritten() > *options.fileLengthLimit) {
                truncated = true;
                stop = true;
                break;
            }
        }
        // A null frame means either the end or an error, and only this check tells them apart.
        if (reader->failed()) {
            setError(reader->error());
            return false;
        }
    }
    // Reached without a frame when, for example, the range falls in a gap between pieces.
    if (!writer->lastVideoTime()) {
        setError(QStringLiteral("no frame in the composition"));
        return false;
    }
    if (ws.audio && !stop) {
        const double videoEnd = range.duration;
        for (const auto& seg : c.audioSegments()) {
            if (seg.scale != 1 || seg.end() <= range.start || seg.at >= range.end())
                continue;  // sped-up sound is left out
            auto reader = openAt(seg, MovieReader::Track::audio, range.start);
            if (!reader)
                return false;
            while (const AVFrame* f = reader->nextFrame()) {
                if (cancelled)
                    return false;
                const double st = reader->frameTime();
                if (st >= seg.source.end() - 1e-6)
                    break;
                // Only pieces at scale 1 get here, so source seconds equal timeline seconds.
                const double outT = seg.at + (st - seg.source.start) - range.start;
                // Sound stops at the end of the video or of its own piece, whichever comes first.
                if (outT >= std::min(videoEnd, seg.end() - range.start))
                    break;
                if (outT < -1e-3)
                    continue;
                if (!writer->appendAudio(f, outT)) {
                    setError(writer->error().isEmpty() ? QStringLiteral("audio append failed") : writer->error());
                    return false;
                }
            }
            if (reader->failed()) {
                setError(reader->error());
                return false;
            }
        }
    }
    // After a cut at the length limit the full range would claim more than was written, so the end
    // is left unset.
    if (!stop)
        writer->setEndTime(range.duration);
    if (!writer->finish(&err)) {
        setError(err);
        return false;
    }
    progress = 1.0;
    return true;
}

ExportJob::ExportJob(Composition composition, QString outputPath, Options options)
    : d(std::make_unique<Impl>()), output_(std::move(outputPath)) {
    d->composition = std::move(composition);
    d->options = std::move(options);
}

// Cancels a running export and waits for its thread, which uses this object through a raw pointer.
// A thread cannot join itself, so a job destroyed inside its completion detaches instead.
ExportJob::~ExportJob() {
    cancel();
    if (!d->thread.joinable())
        return;
    // Released by its own completion: the thread only returns from here on.
    if (d->thread.get_id() == std::this_thread::get_id())
        d->thread.detach();
    else
        d->thread.join();
}

// A second call does nothing, and its completion is not called.
void ExportJob::start(std::function<void()> completion) {
    if (d->thread.joinable() || d->status != Status::waiting)
        return;
    d->status = Status::exporting;
    // The token is made here, so the export counts from its start; it goes
    // once the completion returned.
    auto work = std::make_unique<DispatchQueue::BackgroundWork>();
    d->thread = std::thread([this, completion = std::move(completion), work = std::move(work)] {
        const Composition& c = d->composition;
        bool ok = false;
        if (!c.hasVideo()) {
            d->setError(QStringLiteral("composition has no video"));
        } else {
            const auto& segs = c.videoSegments();
            // Copying packets suits only an edit with nothing to re-time or redraw: one unscaled
            // piece placed at 0, no option that alters time or geometry, and any sound coming from
            // the same file.
            const bool wholeFile = segs.size() == 1 && segs[0].scale == 1 && segs[0].at == 0 &&
                                   segs[0].source.start == 0 && !d->options.timeRange &&
                                   !d->options.frameTransform && !d->options.frameRate && !d->options.renderSize &&
                                   (c.audioSegments().empty() ||
                                    (c.audioSegments().size() == 1 && c.audioSegments()[0].path == segs[0].path));
            ok = d->options.passthrough && wholeFile ? d->remux(segs[0].path, output_) : d->transcode(output_);
        }
        // Tested before ok, so a cancel that arrives after the last poll still counts and the
        // finished file is removed. The status changes after the removal, so whoever sees it finds
        // the removal already tried.
        if (d->cancelled) {
            QFile::remove(output_);
            d->status = Status::cancelled;
        } else if (!ok) {
            QFile::remove(output_);
            d->status = Status::failed;
        } else {
            d->status = Status::completed;
        }
        // Runs on the export thread with the status already final. It may destroy the job, so
        // nothing after it may touch d.
        if (completion)
            completion();
    });
}

void ExportJob::cancel() { d->cancelled = true; }
ExportJob::Status ExportJob::status() const { return d->status; }
double ExportJob::progress() const { return d->progress; }
QString ExportJob::error() const {
    std::lock_guard lock(d->mutex);
    return d->error;
}
bool ExportJob::truncated() const { return d->truncated; }

}  // namespace platform
