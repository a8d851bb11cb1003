/*
 * Runs operations on whole movies: export, join, split, add sound, reverse, play forward and back,
 * and ease out. exportAsset() chooses between the frame-by-frame editor and the exporter;
 * combineVideos() and addAudio() build a composition and end in it. boomerangVideo() encodes its
 * own frames and uses combineVideos() only to repeat the result. Editors, exporters and reversers
 * started by exportAsset() and reverseVideo() are kept alive in maps under jobsLock_ until they
 * answer, and their callbacks reach this object through weak pointers, so a shared_ptr must own
 * it. splitVideo() differs in that it blocks its caller until the parts are written.
 */
#include "video/VideoUtils.h"

#include "support/WLog.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchSemaphore.h"
#include "platform/media/MediaSupport.h"
#include "platform/media/MovieReader.h"
#include "platform/media/MovieWriter.h"
#include "video/CSVideoReverse.h"
#include "video/MP4BuilderVideoWriter.h"
#include "video/PixelBufferAdaptor.h"
#include "video/VideoBlockEditor.h"
#include "video/VideoExporter.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <cstdio>
#include <atomic>
#include <cmath>

namespace tolva {

namespace {

// The absolute value keeps the logged figure positive even if the clock reads earlier than
// `start`.
QString secondsSince(platform::Clock::TimePoint start) {
    return QString::number(std::abs(platform::toSeconds(platform::Clock::shared().now() - start)));
}

}  // namespace

// Counts what the three maps hold. The exporters of splitVideo() and the encoding done directly in
// boomerangVideo() and addEasedOutDelays() are not entered there, so they do not show up in this
// number.
int VideoUtils::runningJobs() const {
    std::lock_guard lock(jobsLock_);
    return int(editors_.size() + exporters_.size() + reversers_.size());
}

void VideoUtils::exportAsset(platform::Progress* progress, MovieAssetPtr asset, const QUrl& outputURL,
                             const QString& loggingIdentifier, platform::DispatchQueuePtr queue,
                             const ExportOptions& options, Completion completion) {
    const QUuid key = QUuid::createUuid();
    std::weak_ptr<VideoUtils> weak = weak_from_this();
    // A transform or an explicit request takes the route through VideoBlockEditor. That route uses
    // compressAudio and the longest side; reduceToFPS and allowPassthrough apply to the exporter
    // route only.
    if (options.transform || options.forceFrameByFrame) {
        // An infinite or NaN limit means the original size, because converting it to int would be
        // undefined. A finite one loses its fraction: 1280.7 becomes 1280.
        const auto size = options.longsideMaxLength && std::isfinite(*options.longsideMaxLength)
                              ? VideoBlockEditor::WriteSize::longest(int(*options.longsideMaxLength))
                              : VideoBlockEditor::WriteSize::original();
        auto editor = std::make_shared<VideoBlockEditor>(progress, asset, outputURL, queue, size,
                                                         options.compressAudio, false, std::nullopt);
        {
            // Entered before process() starts, because the callback may come on another thread and
            // must find the entry it removes. The map is also what keeps the editor alive after
            // this function returns.
            std::lock_guard lock(jobsLock_);
            editors_.insert(key, editor);
        }
        editor->process(std::nullopt, nullptr, options.transform,
                        [weak, key, completion](std::optional<VideoBlockEditor::ProcessOutput> out) {
                            if (auto self = weak.lock()) {
                                std::lock_guard lock(self->jobsLock_);
                                self->editors_.remove(key);
                            }
                            if (completion)
                                completion(out.has_value());
                        });
        return;
    }
    auto exporter = VideoExporter::make(progress, asset, outputURL, loggingIdentifier, false, options.reduceToFPS,
                                        options.longsideMaxLength, options.allowPassthrough);
    // make() gives null for an asset without video. The answer then comes on the calling thread,
    // before anything is entered in the map.
    if (!exporter) {
        if (completion)
            completion(false);
        return;
    }
    {
        std::lock_guard lock(jobsLock_);
        exporters_.insert(key, exporter);
    }
    exporter->exportAsset([weak, key, completion](bool ok) {
        if (auto self = weak.lock()) {
            std::shared_ptr<VideoExporter> finished;
            {
                // take() removes the entry and hands over its reference in one step, so the
                // exporter is not destroyed while the lock is held.
                std::lock_guard lock(self->jobsLock_);
                finished = self->exporters_.take(key);
            }
            // Released off this thread: the exporter owns the job that calls us.
            platform::DispatchQueue::global()->async([finished] {});
        }
        // Called outside the lock, so that a completion may start the next job without waiting on
        // jobsLock_.
        if (completion)
            completion(ok);
    });
}

// Lays the files end to end in one composition and exports that once. A file without a video track
// fails the whole join at once. A file that cannot be probed or inserted is logged and left out,
// and the next one takes its place, because `at` does not move.
void VideoUtils::combineVideos(const QList<QUrl>& urls, platform::Progress* progress, const QUrl& outputURL,
                               std::optional<double> slowDown, platform::DispatchQueuePtr queue,
                               const QString& loggingIdentifier, bool forceFrameByFrame, Completion completion) {
    platform::Composition composition;
    double at = 0;
    for (const QUrl& url : urls) {
        auto asset = MovieAsset::url(url);
        if (!asset->hasVideo()) {
            WLog(QStringLiteral("VideoUtils combineVideos ") + loggingIdentifier + QStringLiteral(": ERROR, no video track"));
            if (completion)
                completion(false);
            return;
        }
        // The composition has a single orientation and the last file sets it, so the joined files
        // need to share one.
        composition.preferredTransform = asset->preferredTransform();
        auto info = platform::MovieInfo::probe(url.toLocalFile());
        const double d = info ? info->videoDuration : 0;
        QString error;
        if (d > 0 && composition.insertVideo(url.toLocalFile(), {0, d}, at, &error)) {
            at += d;
        } else {
            WLog(QStringLiteral("VideoUtils combineVideos ") + loggingIdentifier +
                 QStringLiteral(": WARNING, could not insert at time ") + QString::number(at));
        }
    }
    // The factor multiplies the length, so 2 means half speed. A value of 1, zero, below zero or
    // not finite leaves the timing alone.
    if (slowDown && *slowDown != 1.0 && std::isfinite(*slowDown) && *slowDown > 0) {
        // The joined total in units of 1/10000 s, as the time scale of joins.
        const double total = std::round(at * 10000) / 10000;
        // The new length is cut to whole units: 3 s slowed by 1.5 gives 45000 units, which is 4.5
        // s.
        const double scaled = double(std::int64_t(total * 10000 * *slowDown)) / 10000;
        composition.scaleTimeRange({0, total}, scaled);
    }
    ExportOptions options;
    options.reduceToFPS = 24;
    options.forceFrameByFrame = forceFrameByFrame;
    options.allowPassthrough = true;
    exportAsset(progress, MovieAsset::composition(std::move(composition)), outputURL,
                loggingIdentifier + QStringLiteral("-combine"), queue, options, std::move(completion));
}

// Writes one temporary file for each range and hands back their URLs in the order of the ranges.
// The exports run one after another while the calling thread waits, and completion is called on
// that same thread. The first failure ends the work and gives no list, not a shorter one.
void VideoUtils::splitVideo(platform::Progress* progress, MovieAssetPtr asset,
                            const std::vector<platform::TimeRange>& ranges, const QString& loggingIdentifier,
                            bool withAudio, const std::optional<QString>& prefix, bool allowPassthrough,
                            std::function<void(std::optional<QList<QUrl>>)> completion) {
    MovieAssetPtr source = asset;
    if (withAudio) {
        // If no composition can be made, the asset is used as it is.
        if (auto c = asset->createCompositionWithAudio(std::nullopt))
            source = c;
    }
    QList<QUrl> parts;
    std::vector<std::shared_ptr<VideoExporter>> waiting;
    // All exporters are made before the first one runs, so an asset that cannot be exported is
    // found before any encoding is done.
    for (size_t i = 0; i < ranges.size(); ++i) {
        // The index goes into the name only when no prefix is given; with a prefix, newTempMP4URL
        // has to keep the names of the parts apart.
        const QUrl url =
            MP4BuilderVideoWriter::newTempMP4URL(prefix ? *prefix : QStringLiteral("split") + QString::number(i) + "-");
        parts.append(url);
        auto exporter = VideoExporter::make(progress, source, url, loggingIdentifier + QStringLiteral("-split"), false,
                                            std::nullopt, std::nullopt, allowPassthrough);
        if (!exporter) {
            if (completion)
                completion(std::nullopt);
            return;
        }
        // This still takes effect because the session builds its job from the options only in
        // start().
        exporter->exporter->setTimeRange(ranges[i]);
        // A part of a range is never a plain copy of the whole file.
        exporter->exporter->options.passthrough = false;
        waiting.push_back(exporter);
    }
    for (auto& exporter : waiting) {
        // The exporter answers within two of its own time-outs; a job that
        // never answers (cancelled, or its owner gone) ends the wait too.
        auto semaphore = std::make_shared<platform::DispatchSemaphore>(0);
        // Shared with the callback, as the semaphore is, so that an answer arriving after this
        // loop has given up still writes to live memory.
        auto success = std::make_shared<std::atomic<bool>>(false);
        platform::DispatchQueue::global()->async([exporter, semaphore, success] {
            exporter->exportAsset([semaphore, success](bool ok) {
                *success = ok;
                semaphore->signal();
            });
        });
        // With the default of 90 this makes 181 s. The extra second lets the exporter's own
        // failure arrive first, and the max() turns a negative setting into 0.
        const double limit = 2 * std::max(0.0, exporter->MAX_EXPORT_TIME) + 1;
        if (!semaphore->wait(platform::seconds(limit))) {
            WLog(QStringLiteral("VideoUtils splitVideo ") + loggingIdentifier +
                 QStringLiteral(": ERROR, exporter did not answer in time"));
            if (completion)
                completion(std::nullopt);
            return;
        }
        if (!*success) {
            WLog(QStringLiteral("VideoUtils splitVideo ") + loggingIdentifier + QStringLiteral(": ERROR, exporter FAILED"));
            if (completion)
                completion(std::nullopt);
            return;
        }
    }
    if (completion)
        completion(parts);
}

// createCompositionWithAudio() puts picture and sound together, and `options` then picks the
// export route as for any other asset. Without a composition the answer is false, on the calling
// thread.
void VideoUtils::addAudio(platform::Progress* progress, const QUrl& movieURL, const std::optional<QUrl>& audioURL,
                          const QUrl& outputURL, platform::DispatchQueuePtr queue, const ExportOptions& options,
                          Completion completion) {
    const auto start = platform::Clock::shared().now();
    WLog(QStringLiteral("VideoUtils addAudio()"));
    auto composition = MovieAsset::url(movieURL)->createCompositionWithAudio(audioURL);
    if (!composition) {
        if (completion)
            completion(false);
        return;
    }
    exportAsset(progress, composition, outputURL, QStringLiteral("addAudio"), queue, options,
                [start, completion](bool ok) {
                    WLog(QStringLiteral("VideoUtils PERF: addAudio - ") + secondsSince(start));
                    if (completion)
                        completion(ok);
                });
}

void VideoUtils::reverseVideo(platform::Progress* progress, const QUrl& inputURL, const QUrl& outputURL,
                              platform::DispatchQueuePtr queue, Completion completion) {
    WLog(QStringLiteral("VideoUtils reverseVideo()"));
    auto reverser = std::make_shared<CSVideoReverse>(MP4BuilderVideoWriter::compressionProperties(false));
    const QUuid key = QUuid::createUuid();
    {
        // The local pointer ends with this call, so the map keeps the reverser alive until its
        // callback removes the entry by key.
        std::lock_guard lock(jobsLock_);
        reversers_.insert(key, reverser);
    }
    std::weak_ptr<VideoUtils> weak = weak_from_this();
    reverser->reverseVideoAtPath(inputURL.toLocalFile(), outputURL.toLocalFile(), progress,
                                 platform::VideoCodec::h264, queue, [weak, key, completion](bool ok) {
                                     if (auto self = weak.lock()) {
                                         std::lock_guard lock(self->jobsLock_);
                                         self->reversers_.remove(key);
                                     }
                                     if (completion)
                                         completion(ok);
                                 });
}

namespace {

// One run of frames of the boomerang: source frame indices with their times
// in the run, and where the run ends.
struct BoomerangRun {
    std::vector<size_t> frames;
    std::vector<double> times;
    // Also the length of the run: the next run on the timeline begins here, and frames at or after
    // this time are not written.
    double end = 0;
};

// A run played backwards, as long as the run, at its own frame spacing.
BoomerangRun playedBackwards(const BoomerangRun& run, double frameRateHint) {
    BoomerangRun out;
    const size_t n = run.frames.size();
    // front() and back() below need at least one frame.
    if (n == 0)
        return out;
    out.frames.assign(run.frames.rbegin(), run.frames.rend());
    // Only the frames are turned round; the times stay ascending and are shifted to start at 0.
    // Frames a, b, c at 1.0, 1.1 and 1.5 become c, b, a at 0, 0.1 and 0.5.
    for (double t : run.times)
        out.times.push_back(t - run.times.front());
    const double span = run.times.back() - run.times.front();
    // The last frame stays for the average gap: times 0, 0.1 and 0.5 end at 0.5 + 0.25 = 0.75. A
    // single frame has no gap, so it gets one frame of the hinted rate.
    out.end = span + (n > 1 ? span / double(n - 1) : 1.0 / frameRateHint);
    return out;
}

}  // namespace

// The boomerang in one pass: the source decoded once and kept, the forward
// first part, the (eased) rest, the rest backwards and the first part
// backwards laid out on one timeline, sampled at 24 fps and encoded once
// (HEVC, as the joined movie always was).
void VideoUtils::boomerangVideo(platform::Progress* progress, MovieAssetPtr asset, const QUrl& outputURL,
                                platform::DispatchQueuePtr queue, bool addSlowdown, std::optional<int> loops,
                                std::optional<double> loopSlowDown, const QString& id, bool forceFrameByFrame,
                                Completion completion) {
    const auto start = platform::Clock::shared().now();
    WLog(QStringLiteral("VideoUtils ") + id + QStringLiteral(" boomerangVideo()"));
    // Five units, or six with the slowdown, are ticked off together once the encode is finished; a
    // loop pass adds one more to the total.
    const std::int64_t units = 2 + 3 + (addSlowdown ? 1 : 0);
    if (progress)
        progress->setTotalUnitCount(progress->totalUnitCount() + units + (loops && loopSlowDown ? 1 : 0));
    // Keeps this object alive until the queued work has run, as that work may call combineVideos()
    // on it.
    auto self = shared_from_this();
    // Takes whether the work failed, while completion expects success, hence the negation. Each
    // way out of this method goes through here once.
    auto finish = [start, id, completion](bool failed) {
        WLog(QStringLiteral("VideoUtils PERF: boomerang - ") + secondsSince(start));
        WLog(QStringLiteral("VideoUtils boomerang ") + id + QStringLiteral(": done."));
        if (completion)
            completion(!failed);
    };
    // The frames are decoded directly from a file, so an asset that exists only as a composition
    // is refused, on the calling thread.
    const std::optional<QUrl> source = asset ? asset->fileUrl() : std::nullopt;
    if (!source) {
        WLog(QStringLiteral("VideoUtils boomerang ") + id + QStringLiteral(": ERROR, the movie is not a file"));
        finish(true);
        return;
    }
    const double d = asset->duration();
    queue->async([=] {
        using platform::MovieReader;
        QString error;
        auto reader = MovieReader::open(source->toLocalFile(), MovieReader::Track::video, &error);
        std::vector<platform::media::FramePtr> frames;
        std::vector<double> times;
        // The decoded frames stay in memory until the encode is done, because the backward runs
        // need them in reverse order; memory use therefore grows with the movie's length.
        // av_frame_clone() takes another reference to a counted buffer, so the pixels are not
        // copied.
        while (reader) {
            const AVFrame* f = reader->nextFrame();
            if (!f)
                break;
            frames.emplace_back(av_frame_clone(f));
            times.push_back(reader->frameTime());
            // A null clone means that no memory was left; the error text then sends the job into
            // the failure branch below.
            if (!frames.back()) {
                error = QStringLiteral("out of memory");
                break;
            }
        }
        // nextFrame() gives null at the end of the movie as well as on a read error, and failed()
        // tells the two apart.
        if (reader && reader->failed())
            error = reader->error();
        if (!reader || !error.isEmpty() || frames.empty()) {
            WLog(QStringLiteral("VideoUtils boomerang ") + id + QStringLiteral(": ERROR reading, ") + error);
            finish(true);
            return;
        }
        const platform::MovieInfo info = reader->info();
        reader.reset();

        // The first part up to L, the rest to the end.
        const double L = std::round(std::min(d / 3.0, 2.0) * 10000) / 10000;
        // Both cuts lie on whole 1/10000 s. A 3 s movie is cut at L = 1 and ends at 3; from 6 s
        // upwards the first part stays at 2 s.
        const double restEnd = L + std::round((d - L) * 10000) / 10000;
        BoomerangRun first, rest;
        for (size_t i = 0; i < frames.size(); ++i) {
            const double t = times[i];
            // Drops frames before the start or at the end. The millionth of a second absorbs
            // rounding in the frame times.
            if (t < -1e-6 || t >= restEnd - 1e-6)
                continue;
            // A frame right at L belongs to the rest, whose times are counted from L so that each
            // run has its own zero.
            BoomerangRun& run = t < L - 1e-6 ? first : rest;
            run.frames.push_back(i);
            run.times.push_back(t < L - 1e-6 ? t : t - L);
        }
        // The steps below rely on this: rest.end is divided by the number of frames, and the last
        // time is read with back().
        if (first.frames.empty() || rest.frames.empty()) {
            WLog(QStringLiteral("VideoUtils boomerang ") + id + QStringLiteral(": ERROR, a part has no frame"));
            finish(true);
            return;
        }
        first.end = L;
        rest.end = restEnd - L;
        const double fps = info.frameRate > 0 ? info.frameRate : 30;
        if (addSlowdown) {
            // The rest eased out over the whole movie's duration.
            const int n = int(rest.frames.size());
            const std::vector<double> delay = easedDelayTable(n, extraSeconds(n, d));
            const double a = rest.end / n;
            // Each frame gets its even place i * a plus its delay, cut to 1/600 s. For a 3 s movie
            // at 24 fps the rest has 48 frames over 2 s and the extra time is 1 s, so frame 24
            // moves from 1 s to 1.40625 s, which is cut to 1.405 s.
            for (int i = 0; i < n; ++i)
                rest.times[size_t(i)] = i == 0 ? 0 : double(std::int64_t((i * a + delay[size_t(i)]) * 600)) / 600;
            // The delays push frames past the old end, and the writing loop stops at `end`. It
            // therefore moves to one frame after the last time.
            rest.end = rest.times.back() + 1.0 / fps;
        }
        // Built after the easing, so the backward rest takes over the stretched gaps too. The runs
        // follow each other in this order.
        const BoomerangRun runs[] = {first, rest, playedBackwards(rest, fps), playedBackwards(first, fps)};

        // Sampled at 24 fps when the source is faster, as the joined movie was.
        const bool reduce = fps - 1 > 24;
        platform::MovieWriterSettings s;
        // Clearing the lowest bit makes the sides even, as 4:2:0 video needs: 1081 becomes 1080.
        // The size never drops below 2.
        s.size = QSize(std::max(2, info.size.width() & ~1), std::max(2, info.size.height() & ~1));
        s.codec = platform::VideoCodec::hevc;
        s.frameRateHint = reduce ? 24 : 30;
        s.transform = info.preferredTransform;
        auto writer = platform::MovieWriter::create(outputURL.toLocalFile(), s, &error);
        // With a null writer, failed is already true, and the inner loop below never touches the
        // pointer.
        bool failed = !writer;
        double at = 0;
        std::optional<std::int64_t> lastSlot;
        for (const BoomerangRun& run : runs) {
            for (size_t k = 0; !failed && k < run.frames.size(); ++k) {
                // Times in a run ascend, so once a frame reaches the end of the run the remaining
                // ones do too.
                if (run.times[k] >= run.end - 1e-6)
                    break;
                double t = at + run.times[k];
                if (reduce) {
                    // Time is divided into slots of 1/24 s, and the first frame in a slot wins. At
                    // 60 fps the frames at 0, 0.017 and 0.033 s fall into slot 0 and only the
                    // first is written; the one at 0.05 s opens slot 1. The 1e-4 lifts times that
                    // rounding left just below a slot.
                    const auto slot = std::int64_t(std::floor(t * 24 + 1e-4));
                    if (lastSlot && slot <= *lastSlot)
                        continue;
                    lastSlot = slot;
                    t = double(slot) / 24;
                } else if (!writer->isLaterThanLastFrame(t)) {
                    // Without sampling, a frame that is not later than the last one written is
                    // left out, which can happen where two runs meet.
                    continue;
                }
                if (!writer->appendFrame(frames[run.frames[k]].get(), t)) {
                    error = writer->error();
                    failed = true;
                }
            }
            // Advances by the length of the run and not to its last frame, so that frame keeps its
            // time on screen before the next run.
            at += run.end;
        }
        // The last frame has only a start time, so the writer is told where the timeline ends.
        if (writer)
            writer->setEndTime(at);
        if (!failed && !writer->finish(&error))
            failed = true;
        if (failed) {
            if (writer)
                writer->cancel();
            WLog(QStringLiteral("VideoUtils boomerang ") + id + QStringLiteral(": ERROR writing, ") + error);
            finish(true);
            return;
        }
        if (progress)
            progress->setCompletedUnitCount(progress->completedUnitCount() + units);
        // Looping needs both the count and the slowdown; with either missing, the file just
        // written is the result.
        if (!loops || !loopSlowDown) {
            finish(false);
            return;
        }
        // The join writes to outputURL again, so the finished boomerang is moved aside to serve as
        // its source.
        const QUrl composite = MP4BuilderVideoWriter::newTempMP4URL(QStringLiteral("composite-"));
        QFile::rename(outputURL.toLocalFile(), composite.toLocalFile());
        QList<QUrl> repeated;
        // The same file is listed once per loop, so a count of 3 plays the boomerang three times
        // in a row.
        for (int i = 0; i < std::max(0, *loops); ++i)
            repeated.append(composite);
        self->combineVideos(repeated, progress, outputURL, loopSlowDown, queue, id, forceFrameByFrame,
                            [=](bool ok) {
                                // The join reads this file until its callback comes, so it can be
                                // deleted only here.
                                QFile::remove(composite.toLocalFile());
                                if (!ok)
                                    WLog(QStringLiteral("VideoUtils ") + id +
                                         QStringLiteral(" boomerang: ERROR in combine (loop) part."));
                                finish(!ok);
                            });
    });
}

// Copies `from` to a staging file next to `to` and renames that over it. A rename within one
// directory replaces the target in a single step, so a failed copy leaves the old `to` intact. The
// copy is there because rename() cannot cross volumes, and `from` may lie on another one.
bool VideoUtils::replaceFile(const QString& from, const QString& to) {
    if (from.isEmpty() || to.isEmpty() || !QFileInfo(from).isFile()) return false;
    // Two paths can name one file, and removing `from` at the end would then delete the only copy.
    // A missing `to` has an empty canonical path, which cannot match, because `from` is known to
    // exist.
    if (QFileInfo(from).canonicalFilePath() == QFileInfo(to).canonicalFilePath()) return true;
    const QString staging =
        to + QStringLiteral(".replacing-") + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    if (!QFile::copy(from, staging)) {
        QFile::remove(staging);
        return false;
    }
    // The size check stops a short copy before it can replace a good file.
    if (QFileInfo(staging).size() != QFileInfo(from).size() ||
        std::rename(QFile::encodeName(staging).constData(), QFile::encodeName(to).constData()) != 0) {
        QFile::remove(staging);
        return false;
    }
    // Reached only after the rename has succeeded. If the removal fails, the answer is still true,
    // because `to` has its new content.
    QFile::remove(from);
    return true;
}

// Rises from 0 at t = 0 to 1 at t = 1, slowly at first, and never falls in between, so delayed
// frames keep their order. Halfway it gives 0.28125 + 0.125 = 0.40625.
double VideoUtils::easeCurve(double t) { return 2.25 * (1 - t) * t * t + t * t * t; }

// At least one second, and more when n frames at 24 fps last over a second longer than
// fullDuration: 240 frames against 8 s give 10 - 8 = 2.
double VideoUtils::extraSeconds(int n, double fullDuration) { return std::max(1.0, n / 24.0 - fullDuration); }

// Gives n + 1 delays, for t = 0, 1/n and so on up to 1. The first is 0 and the last is the full
// extraSeconds, apart from rounding. With n of zero or less the table is empty.
std::vector<double> VideoUtils::easedDelayTable(int n, double extraSeconds) {
    std::vector<double> table;
    if (n <= 0)
        return table;
    const double step = 1.0 / n;
    for (int k = 0;; ++k) {
        // Computed from k and not by adding up steps, so rounding errors do not accumulate and the
        // entry for k = n is not lost by overshooting 1.
        const double t = std::fma(double(k), step, 0.0);
        if (t > 1.0)
            break;
        table.push_back(easeCurve(t) * (extraSeconds * n) / n);
    }
    return table;
}

// Works in two passes over the input, because the delay of a frame depends on how many frames
// there are. The first pass only counts, on the calling thread; the second runs on `queue`, writes
// the frames at their new times and can hold the last picture. Failures in the first pass are
// therefore answered on the calling thread.
void VideoUtils::addEasedOutDelays(platform::Progress* progress, const QUrl& inputURL, const QUrl& outputURL,
                                   platform::DispatchQueuePtr queue, Completion completion, double fullDuration,
                                   double holdLastFrameDuration) {
    using platform::MovieReader;
    const auto start = platform::Clock::shared().now();
    auto answer = [completion](bool ok) {
        if (completion)
            completion(ok);
    };
    auto counter = MovieReader::open(inputURL.toLocalFile(), MovieReader::Track::video);
    if (!counter) {
        answer(false);
        return;
    }
    const platform::MovieInfo info = counter->info();
    const double sourceSeconds = info.duration;
    int n = 0;
    double firstTime = 0;
    while (counter->nextFrame()) {
        if (n == 0)
            firstTime = counter->frameTime();
        ++n;
    }
    if (n == 0 || counter->failed()) {
        answer(false);
        return;
    }
    counter.reset();
    const double resultingFPS = n / (2 * fullDuration);
    const double extra = extraSeconds(n, fullDuration);
    WLog(QStringLiteral("VideoUtils addEasedOutDelays: resultingFPS at 2 * duration = ") + QString::number(resultingFPS) +
         QStringLiteral(", calculated extraSeconds=") + QString::number(extra));
    const std::vector<double> delay = easedDelayTable(n, extra);
    // The loop below indexes this table by frame, so a table of the wrong length ends the work
    // here.
    if (int(delay.size()) != n + 1) {
        answer(false);
        return;
    }
    // Frame times in ms; every time carries the first frame's time, so they
    // always increase.
    const double a = sourceSeconds / n;
    std::vector<double> times(static_cast<size_t>(n), 0.0);
    times[0] = firstTime;
    // Even spacing plus the delay, cut to 1/600 s; frame 0 keeps its own time. With 240 frames
    // over 10 s and a fullDuration of 8, the extra time is 2 s, and frame 120 moves from 5 s to
    // 5.8125 s, cut to about 5.812 s.
    for (int i = 1; i < n; ++i)
        times[size_t(i)] = firstTime + double(std::int64_t((i * a + delay[size_t(i)]) * 600)) / 600;
    platform::MovieWriterSettings s;
    s.size = info.size;
    s.transform = info.preferredTransform;
    s.averageBitRate = MP4BuilderVideoWriter::compressionProperties(false).averageBitRate;
    s.frameRateHint = info.frameRate > 0 ? info.frameRate : 30;
    auto writer = std::shared_ptr<platform::MovieWriter>(platform::MovieWriter::create(outputURL.toLocalFile(), s));
    // The counting reader has run to the end, so the second pass opens the file afresh.
    std::shared_ptr<MovieReader> reader = MovieReader::open(inputURL.toLocalFile(), MovieReader::Track::video);
    if (!writer || !reader) {
        answer(false);
        return;
    }
    queue->async([=] {
        bool failed = false;
        int index = 0;
        std::optional<double> lastTime;
        const AVFrame* last = nullptr;
        platform::media::FramePtr lastCopy;
        // Stops at the counted frames: the table has one time per frame.
        while (index < n) {
            const AVFrame* f = reader->nextFrame();
            if (!f)
                break;
            // Taking firstTime off again makes the new movie start at 0, even if the source does
            // not.
            if (!writer->appendFrame(f, times[size_t(index)] - firstTime)) {
                WLog(QStringLiteral("VideoUtils: WARNING, could not append imageBuffer..."));
            } else {
                lastTime = times[size_t(index)];
                // The held frame is needed after the loop, when the reader may no longer keep `f`,
                // so it gets its own reference.
                lastCopy.reset(av_frame_clone(f));
                last = lastCopy.get();
            }
            // Counts frames that could not be written as well, so the later ones still get the
            // times meant for them.
            ++index;
        }
        if (reader->failed())
            failed = true;
        // Holding needs a positive length, a read without errors and at least one frame that was
        // written.
        const double hold = holdLastFrameDuration > 0 && !failed && last && lastTime ? holdLastFrameDuration : 0;
        if (hold > 0) {
            // The last picture is written a second time, `hold` seconds after the first, which
            // keeps it on screen until then. lastTime still contains firstTime, so that is taken
            // off again below. If this append fails, the movie is finished without the hold.
            const double at = *lastTime + double(std::int64_t(hold * 600)) / 600;
            if (writer->appendFrame(last, at - firstTime))
                WLog(QStringLiteral("VideoUtils: added extra last frame with holdLastFrameDuration=") +
                     QString::number(holdLastFrameDuration));
            else
                WLog(QStringLiteral("VideoUtils: warning, could not do holdLastFrameDuration work..."));
        }
        if (progress)
            progress->setCompletedUnitCount(progress->completedUnitCount() + 1);
        QString error;
        // After a read error finish() is not called and `error` stays empty, so the log shows the
        // reader's text instead.
        if (failed || !writer->finish(&error)) {
            WLog(QStringLiteral("VideoUtils: ERROR - ") + (error.isEmpty() ? reader->error() : error));
            writer->cancel();
            answer(false);
            return;
        }
        WLog(QStringLiteral("VideoUtils addEasedOutDelays() done in ") + secondsSince(start) +
             QStringLiteral("s, input fps=") + QString::number(info.frameRate) + QStringLiteral(", fullDuration=") +
             QString::number(fullDuration) + QStringLiteral(", extraSeconds=") + QString::number(extra));
        answer(true);
    });
}

// `success` is written only once the pool has given a buffer, so the caller must set it
// beforehand. After that it tells whether the picture was both drawn into the buffer and appended
// at `seconds`.
void VideoUtils::appendPixelBufferForImage(PixelBufferAdaptor& adaptor, const QImage& picture, bool& success,
                                           double seconds) {
    QImage* buffer = adaptor.pixelBufferFromPool();
    if (!buffer) {
        WLog(QStringLiteral("VideoUtils appendPixelBufferForImage: ERROR - Failed to allocate pixel buffer from pool, status=-1"));
        return;
    }
    // A picture that does not fit is a failure, never a stale frame.
    if (!fillPixelBufferFromImage(*buffer, picture)) {
        success = false;
        return;
    }
    success = adaptor.append(*buffer, seconds);
    if (!success)
        WLog(QStringLiteral("VideoUtils appendPixelBufferForImage: ERROR appending"));
}

}  // namespace tolva
