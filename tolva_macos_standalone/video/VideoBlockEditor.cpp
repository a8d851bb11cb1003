/*
 * Runs a movie's frames through a caller's block and writes the results to a new file, with an
 * optional second portrait movie beside it. process() queues run(), which reads the first video
 * piece, turns each picture upright for the block, turns the result back and appends it. The first
 * processed frame comes before the writers, because its size and its portrait decide how they are
 * set up. Sound follows once the picture is done, and only then are the writers finished. cancel()
 * just raises a flag that the frame loops test, so a run stops at the next frame.
 */
#include "video/VideoBlockEditor.h"

#include "support/WLog.h"
#include "platform/media/MovieReader.h"
#include "platform/media/MovieWriter.h"
#include "platform/foundation/Clock.h"
#include "video/MP4BuilderVideoWriter.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <cmath>

extern "C" {
#include <libavutil/frame.h>
}

namespace tolva {

namespace {

// transformed() makes the result large enough for the whole turned picture and ignores the
// translation, so a quarter turn of 1920 x 1080 gives 1080 x 1920. The identity case skips a
// needless resampling.
QImage mapped(const QImage& image, const QTransform& t) {
    if (t.isIdentity())
        return image;
    return image.transformed(t, Qt::SmoothTransformation);
}

QString num(double v) { return QString::number(v, 'f', 1); }

}  // namespace

// writeUrlPortrait_ is worked out from writeUrlMain_, and members are initialized in the order of
// their declaration, so writeUrlMain_ has to be declared first in the class.
VideoBlockEditor::VideoBlockEditor(platform::Progress* parentProgress, MovieAssetPtr asset, QUrl writeUrl,
                                   platform::DispatchQueuePtr queue, WriteSize writeSize, bool compressAudio,
                                   bool dropAudio, std::optional<double> dropToFrameRate)
    : queue_(queue ? std::move(queue) : platform::DispatchQueue::serial(QStringLiteral("videoBlockEditor"))),
      writeUrlMain_(std::move(writeUrl)),
      writeUrlPortrait_(portraitUrl(writeUrlMain_)),
      asset_(std::move(asset)),
      writeSize_(writeSize),
      parentProgress_(parentProgress),
      compressAudio_(compressAudio),
      dropAudio_(dropAudio),
      dropToFrameRate_(dropToFrameRate) {
    WLog(QStringLiteral("VideoBlockEditor INIT - outputUrl=") + writeUrlMain_.fileName());
}

VideoBlockEditor::~VideoBlockEditor() { WLog(QStringLiteral("VideoBlockEditor DEINIT")); }

// Keeps folder and extension: "clip.v2.mov" becomes "clip.v2-portrait.mov", and a name without an
// extension gets no dot.
QUrl VideoBlockEditor::portraitUrl(const QUrl& main) {
    const QFileInfo fi(main.toLocalFile());
    const QString ext = fi.suffix();
    const QString name = fi.completeBaseName() + QStringLiteral("-portrait") + (ext.isEmpty() ? QString() : "." + ext);
    return QUrl::fromLocalFile(fi.dir().filePath(name));
}

// Fits the size into the longest side with its proportions kept. With a limit of 1280, 1920 x 1080
// becomes 1280 x 720 and 1080 x 1920 becomes 720 x 1280. Without a limit the size passes through
// unchanged.
QSize VideoBlockEditor::writerSize(QSize size, WriteSize rule) {
    const double ew = size.width(), eh = size.height();
    double w = ew, h = eh;
    if (rule.longestSide) {
        // The limit is capped at the picture's own longest side, so small pictures are not
        // enlarged: 640 x 480 stays as it is under a limit of 1280.
        const double m = std::min<double>(*rule.longestSide, std::max(ew, eh));
        if (m > 0 && ew > 0 && eh > 0) {
            if (ew / m > eh / m) {
                w = m;
                h = eh * (m / ew);
            } else {
                w = ew * (m / eh);
                h = m;
            }
        } else {
            w = h = m;
        }
    }
    // Rounded to the nearest pixel: 1000 x 333 with a limit of 500 gives a height of 166.5, which
    // becomes 167.
    return QSize(int(std::lround(w)), int(std::lround(h)));
}

void VideoBlockEditor::cancel() { isCanceled_ = true; }

void VideoBlockEditor::process(std::optional<platform::TimeRange> timeRange, FrameBlock block,
                               std::optional<platform::AffineTransform> transform,
                               std::function<void(std::optional<ProcessOutput>)> completion) {
    // The block's copy keeps the editor alive until the completion has returned. The editor must
    // already be owned by a shared_ptr, else shared_from_this() throws. The completion is called
    // on the editor's queue, not on the caller's thread.
    auto self = shared_from_this();
    queue_->async([self, timeRange, block = std::move(block), transform, completion = std::move(completion)] {
        auto out = self->run(timeRange, block, transform);
        if (completion)
            completion(out);
    });
}

std::optional<VideoBlockEditor::ProcessOutput> VideoBlockEditor::run(std::optional<platform::TimeRange> range,
                                                                     const FrameBlock& block,
                                                                     std::optional<platform::AffineTransform> caller) {
    const auto start = platform::Clock::shared().now();
    const platform::Composition source = asset_->asComposition();
    // Decides both whether the main writer gets an audio track and whether the audio pass further
    // down runs, so the two agree.
    const bool hasAudio = !dropAudio_ && source.hasAudio();
    WLog(QStringLiteral("VideoBlockEditor process() - ") + writeUrlMain_.fileName() + QStringLiteral(", audioTrack=") +
         (dropAudio_ ? QStringLiteral("DROPPED") : hasAudio ? QStringLiteral("YES") : QStringLiteral("no")));
    if (!source.hasVideo()) {
        WLog(QStringLiteral("VideoBlockEditor process(), ERROR no video track"));
        return std::nullopt;
    }
    // Frames are read from the first video piece: the editor works on files.
    const auto& seg = source.videoSegments().front();
    QString error;
    auto reader = platform::MovieReader::open(seg.path, platform::MovieReader::Track::video, &error);
    if (!reader)
        return std::nullopt;
    if (!compressAudio_ && hasAudio) {
        // The writer takes audio only as AAC it encodes itself.
        WLog(QStringLiteral("VideoBlockEditor: falling back to compressAudio=true"));
        compressAudio_ = true;
    }
    platform::Progress progress;
    // A file that reports no frame count still gets a total of 1.
    progress.setTotalUnitCount(std::max<std::int64_t>(1, reader->info().frameCount));
    // The start of the range rests on this seek alone; the test on each frame below looks only at
    // the end.
    if (range && range->start > 0 && !reader->seek(range->start))
        return std::nullopt;

    platform::AffineTransform t = seg.path.isEmpty() ? platform::AffineTransform{} : source.preferredTransform;
    if (caller) {
        // Qt applies the left factor first: the track's own turn, then the caller's.
        const QTransform c = t.toQTransform() * caller->toQTransform();
        t = {c.m11(), c.m12(), c.m21(), c.m22(), c.dx(), c.dy()};
    }
    const QTransform qt = t.toQTransform();
    // The block sees the picture as a viewer would, while the file keeps the stored orientation
    // and carries the transform as a setting. Turning the result back is what keeps players from
    // turning it twice. With a quarter turn, a stored 1920 x 1080 frame reaches the block as 1080
    // x 1920 and is written as 1920 x 1080 again. Without a block the frame passes through
    // unturned.
    auto makeFrame = [&](const AVFrame* f) -> std::pair<QImage, std::optional<QImage>> {
        QImage image = platform::MovieReader::toImage(f);
        if (image.isNull()) {
            WLog(QStringLiteral("VideoBlockEditor: WARNING, SampleBuffer had no ImageBuffer"));
            return {QImage(), std::nullopt};
        }
        if (!block)
            return {image, std::nullopt};
        const QImage upright = mapped(image, qt);
        auto [main, portrait] = block(upright);
        const QTransform back = qt.inverted();
        return {mapped(main, back), portrait ? std::optional(mapped(*portrait, back)) : std::nullopt};
    };

    const AVFrame* first = reader->nextFrame();
    double firstTime = reader->frameTime();
    // The end is exclusive, and the small margin keeps rounding from letting the end frame in:
    // with an end of 3 s, a frame at 2.9999999 is already outside.
    auto inRange = [&](double st) { return !range || st < range->end() - 1e-6; };
    if (!first || !inRange(firstTime)) {
        WLog(QStringLiteral("VideoBlockEditor: WARNING, EMPTY INPUT / NO BUFFERS - no-op"));
        return std::nullopt;
    }
    // Run before any writer exists, so a block that gives no picture here leaves no output file
    // begun by this run.
    auto [firstMain, firstPortrait] = makeFrame(first);
    if (firstMain.isNull()) {
        WLog(QStringLiteral("VideoBlockEditor: WARNING, EMPTY INPUT / NO BUFFERS - no-op"));
        return std::nullopt;
    }
    // Times are written relative to the first frame read: if that lies at 2.0 s, a frame at 2.04 s
    // is written at 0.04 s.
    const double origin = firstTime;
    auto makeWriter = [&](const QUrl& url, const QImage& image, bool audio,
                          bool alpha) -> std::unique_ptr<platform::MovieWriter> {
        const QSize size = writerSize(image.size(), writeSize_);
        // Used only for the log line; the writer gets the unturned size together with the
        // transform.
        const QRectF tr = qt.mapRect(QRectF(0, 0, size.width(), size.height()));
        WLog(QStringLiteral("VideoBlockEditor videoSize natural is w:") + num(size.width()) + QStringLiteral(" h:") +
             num(size.height()) + QStringLiteral(", with transform w:") + num(std::abs(std::round(tr.width()))) +
             QStringLiteral(" h:") + num(std::abs(std::round(tr.height()))));
        platform::MovieWriterSettings s;
        s.size = size;
        // Only the portrait movie asks for alpha. Where the check says no, it is written as H.264
        // like the main movie.
        s.codec = alpha && MP4BuilderVideoWriter::hevcWithAlphaAvailable() ? platform::VideoCodec::prores4444
                                                                             : platform::VideoCodec::h264;
        s.averageBitRate = MP4BuilderVideoWriter::compressionProperties(false).averageBitRate;
        // A rate of 30 stands in when the reader reports none.
        s.frameRateHint = reader->info().frameRate > 0 ? reader->info().frameRate : 30;
        s.transform = t;
        s.audio = audio;
        QString err;
        auto w = platform::MovieWriter::create(url.toLocalFile(), s, &err);
        if (!w)
            WLog(QStringLiteral("VideoBlockEditor: ERROR - !writer.canAdd video"));
        return w;
    };
    // The appended picture must match the writer's size: scale it first.
    auto appendFrameImage = [&](platform::MovieWriter& w, const QImage& image, double at) {
        QImage picture = image;
        if (picture.size() != w.size()) {
            WLog(QStringLiteral("VideoBlockEditor: resizing frame image from (") + num(picture.width()) + "," +
                 num(picture.height()) + QStringLiteral(") -> (") + num(w.size().width()) + "," +
                 num(w.size().height()) + ")");
            // The writer's size is fixed by the first frame and the size rule. A later picture of
            // another shape is stretched to it, not cropped or padded.
            picture = picture.scaled(w.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
        const bool ok = w.appendImage(picture, at);
        if (!ok)
            WLog(QStringLiteral("VideoBlockEditor: WARNING, could not append pixelBuffer"));
        return ok;
    };
    auto mainWriter = makeWriter(writeUrlMain_, firstMain, hasAudio, false);
    if (!mainWriter)
        return std::nullopt;
    // The first frame has already been taken from the reader, so it is written here at time 0 and
    // the loop starts with the second.
    if (!appendFrameImage(*mainWriter, firstMain, 0)) {
        WLog(QStringLiteral("VideoBlockEditor: ERROR, FAILED FIRST WRITE. writer.error=") + mainWriter->error());
        return std::nullopt;
    }
    std::unique_ptr<platform::MovieWriter> portraitWriter;
    // The first frame alone decides whether there is a portrait movie. If it brings none,
    // portraits from later frames are passed over; if it brings one, a later frame without a
    // portrait is simply left out of that movie.
    if (firstPortrait) {
        portraitWriter = makeWriter(writeUrlPortrait_, *firstPortrait, false, true);
        if (!portraitWriter)
            return std::nullopt;
        if (!appendFrameImage(*portraitWriter, *firstPortrait, 0)) {
            WLog(QStringLiteral("VideoBlockEditor: ERROR, FAILED FIRST WRITE FOR PORTRAIT IMAGE. writer.error=") +
                 portraitWriter->error());
            return std::nullopt;
        }
    }
    progress.setCompletedUnitCount(1);
    bool failed = false;
    std::optional<double> lastWritten;
    while (!isCanceled_) {
        const AVFrame* f = reader->nextFrame();
        if (!f)
            break;
        const double st = reader->frameTime();
        if (!inRange(st))
            break;
        bool write = true;
        if (dropToFrameRate_) {
            // The smallest step between kept frames, cut down to whole 1/600 s. At 30 fps it is
            // 20/600 s: after a frame kept at 1.0 s, a 60 fps source has its frame at 1.0167
            // skipped and the one at 1.0333 kept. The 1e-9 stops rounding from skipping a frame
            // that is exactly due.
            if (lastWritten && *lastWritten + std::floor(600.0 / *dropToFrameRate_) / 600.0 > st + 1e-9) {
                WLog(QStringLiteral("**** VideoBlockEditor: SKIP frame due to dropToFrameRate ****"));
                write = false;
            } else {
                // Moved on only for kept frames; otherwise each skipped frame would push the next
                // due time further away.
                lastWritten = st;
            }
        }
        if (write) {
            auto [main, portrait] = makeFrame(f);
            // An unreadable picture fails the run here instead of leaving a hole, and the portrait
            // is tried only after the main picture went in.
            bool ok = !main.isNull() && appendFrameImage(*mainWriter, main, st - origin);
            if (ok && portraitWriter && portrait)
                ok = appendFrameImage(*portraitWriter, *portrait, st - origin);
            if (!ok) {
                failed = true;
                break;
            }
        }
        // Skipped frames count too, since the total comes from the frames of the source.
        progress.setCompletedUnitCount(progress.completedUnitCount() + 1);
    }
    // nextFrame() gives null both at the end and on an error; this tells the two apart.
    if (reader->failed())
        failed = true;
    if (!failed && !isCanceled_ && hasAudio) {
        // The sound of the same range, from the pieces of the asset's audio.
        for (const auto& a : source.audioSegments()) {
            auto ar = platform::MovieReader::open(a.path, platform::MovieReader::Track::audio, &error);
            if (!ar) {
                failed = true;
                break;
            }
            // Where to begin in the audio file. For a piece placed at 5 s that takes its file from
            // 2 s on, and a first video frame at 8 s, reading begins at 2 + 3 = 5 s. A piece
            // placed after the first frame begins at its own start.
            const double from = a.source.start + std::max(0.0, origin - a.at);
            if (from > 0.001 && !ar->seek(from)) {
                failed = true;
                break;
            }
            while (const AVFrame* f = ar->nextFrame()) {
                if (isCanceled_)
                    break;
                // Turns file time into output time. In the same example, file time 5 s gives 5 + 5
                // - 2 - 8 = 0, level with the first picture.
                const double at = a.at + ar->frameTime() - a.source.start - origin;
                // Stops at the end of the piece or, with a range, once the output time reaches the
                // range's length, whichever comes first.
                if (ar->frameTime() >= a.source.end() - 1e-6 || (range && at >= range->duration))
                    break;
                if (!mainWriter->appendAudio(f, at)) {
                    // One failed append ends the audio side; the run answers none.
                    WLog(QStringLiteral("VideoBlockEditor process() ERROR appending audio sampleBuffer"));
                    failed = true;
                    break;
                }
            }
            if (ar->failed())
                failed = true;
        }
    }
    // Tested before the writers are finished, so a cancelled run abandons both movies and hands
    // out no file.
    if (isCanceled_) {
        mainWriter->cancel();
        if (portraitWriter)
            portraitWriter->cancel();
        return std::nullopt;
    }
    if (range)
        mainWriter->setEndTime(range->duration);
    QString mainError;
    // Called after a failed run as well, so a true result does not yet mean success; the check
    // further down also asks for the failed flag.
    const bool mainOk = mainWriter->finish(&mainError);
    // A portrait movie is handed out only when it was written completely.
    std::optional<QUrl> portraitOut;
    // Trouble in finishing the portrait movie costs only that movie: the main one is still
    // returned, with no portrait address.
    if (portraitWriter) {
        if (portraitWriter->finish())
            portraitOut = writeUrlPortrait_;
        else
            WLog(QStringLiteral("VideoBlockEditor: WARNING, portrait movie not completed, dropped"));
    }
    progress.setCompletedUnitCount(progress.totalUnitCount());
    // The parent moves on by one unit for a run that gets this far, failed or not. Early returns
    // and cancelled runs add nothing.
    if (parentProgress_)
        parentProgress_->setCompletedUnitCount(parentProgress_->completedUnitCount() + 1);
    const double elapsed = platform::toSeconds(platform::Clock::shared().now() - start);
    if (!failed && mainOk) {
        WLog(QStringLiteral("VideoBlockEditor process() FINISH in ") + QString::number(elapsed) + QStringLiteral("s - ") +
             writeUrlMain_.fileName());
        return ProcessOutput{writeUrlMain_, portraitOut};
    }
    // The error text comes from finish() alone, so after a failed read or append it can be empty
    // and the log then says "nil".
    WLog(QStringLiteral("VideoBlockEditor process() ERROR in ") + QString::number(elapsed) + QStringLiteral("s - ") +
         writeUrlMain_.fileName() + QStringLiteral(": ") + (mainError.isEmpty() ? QStringLiteral("nil") : mainError));
    return std::nullopt;
}

}  // namespace tolva
