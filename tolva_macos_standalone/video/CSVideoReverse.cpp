/*
 * Reverses a movie's video in two stages, since decoding runs forwards only. run() first reads the
 * whole track to record the time of each frame, then goes through blocks of passSize frames from
 * the last block to the first, decoding each block forwards and appending it backwards. This
 * limits the decoded frames held at once to one block. reverseVideoAtPath checks the input on the
 * caller's thread, does the work on the given queue and passes the result to the completion.
 */
#include "video/CSVideoReverse.h"

#include "platform/foundation/Clock.h"
#include "platform/media/MediaSupport.h"
#include "platform/media/MovieReader.h"
#include "platform/media/MovieWriter.h"

#include <QDebug>
#include <QFile>
#include <vector>

namespace tolva {

CSVideoReverse::CSVideoReverse(std::optional<CompressionProperties> settings)
    : videoCompressionSettings_(std::move(settings)) {}

CSVideoReverse::~CSVideoReverse() { debug(QStringLiteral("dealloc")); }

void CSVideoReverse::log(const QString& line) const { qInfo().noquote() << "CSVideoReverse" << line; }
void CSVideoReverse::debug(const QString& line) const {
    if (showDebug)
        log(line);
}

// Half-open ranges in forward order: 250 frames give (0, 100), (100, 200) and (200, 250), and 0
// frames give an empty list. run() walks them from the back.
std::vector<std::pair<int, int>> CSVideoReverse::passes(int count) {
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < count; i += passSize)
        out.emplace_back(i, std::min(i + passSize, count));
    return out;
}

void CSVideoReverse::reverseVideoAtPath(const QString& inputPath, const QString& outputPath,
                                        platform::Progress* progress, platform::VideoCodec codecType,
                                        platform::DispatchQueuePtr queue, std::function<void(bool)> completion) {
    // This answer and the one for a movie without video come on the calling thread, before the
    // function returns.
    if (!QFile::exists(inputPath)) {
        log(QStringLiteral("reverseVideoAtPath input file does not exist: ") + inputPath);
        if (completion)
            completion(false);
        return;
    }
    // Clears an earlier result, so that a file at outputPath afterwards comes from this run.
    QFile::remove(outputPath);
    auto info = platform::MovieInfo::probe(inputPath);
    if (!info || !info->hasVideo) {
        debug(QStringLiteral("reverseVideoAtPath no video tracks found in: ") + inputPath);
        if (completion)
            completion(false);
        return;
    }
    debug(QStringLiteral("reverseVideoAtPath analyzing input"));
    // The queued block holds the object, so the caller may drop its own reference while the
    // reversal runs.
    auto self = shared_from_this();
    queue->async([self, inputPath, outputPath, progress, codecType, completion] {
        bool noFrames = false;
        const bool ok = self->run(inputPath, outputPath, progress, codecType, noFrames);
        if (!ok) {
            // A reversal that could not be written completely says so.
            QFile::remove(outputPath);
            if (completion)
                completion(false);
            return;
        }
        // Success is announced on the main queue, whereas the failure above is announced on the
        // working queue; a completion that touches the interface must allow for both.
        platform::DispatchQueue::main()->async([completion] {
            if (completion)
                completion(true);
        });
    });
}

bool CSVideoReverse::run(const QString& inputPath, const QString& outputPath, platform::Progress* progress,
                         platform::VideoCodec codecType, bool& noFrames) {
    using platform::MovieReader;
    QString error;
    auto reader = MovieReader::open(inputPath, MovieReader::Track::video, &error);
    if (!reader) {
        log(QStringLiteral("ERROR in asset reader: ") + error);
        return false;
    }
    const auto& info = reader->info();
    debug(QStringLiteral("reverseVideoAtPath size: %1 x %2").arg(info.size.width()).arg(info.size.height()));
    const auto start = platform::Clock::shared().now();
    // The first read keeps only the times. Their number fixes the passes, and their values serve
    // both as seek targets and as output stamps.
    std::vector<double> times;
    while (reader->nextFrame())
        times.push_back(reader->frameTime());
    debug(QStringLiteral("reverseVideoAtPath full read time: %1").arg(platform::toSeconds(platform::Clock::shared().now() - start)));
    debug(QStringLiteral("reverseVideoAtPath frames: %1").arg(times.size()));
    // nextFrame() gives null both at the end and on an error, so the loop's end alone does not
    // prove that the track was read completely.
    if (reader->failed()) {
        log(QStringLiteral("ERROR in asset reader: ") + reader->error());
        return false;
    }
    if (times.empty()) {
        noFrames = true;
        debug(QStringLiteral("reverseVideoAtPath no video frames found in: ") + inputPath);
        return false;
    }
    const int count = int(times.size());
    platform::MovieWriterSettings s;
    s.size = info.size;
    s.codec = codecType;
    s.transform = info.preferredTransform;
    // The fallback of 30 also sets the length of a single-frame movie to 1/30 s.
    s.frameRateHint = info.frameRate > 0 ? info.frameRate : 30;
    if (videoCompressionSettings_)
        s.averageBitRate = videoCompressionSettings_->averageBitRate;
    auto writer = platform::MovieWriter::create(outputPath, s, &error);
    if (!writer) {
        log(QStringLiteral("reverseVideoAtPath could not create the writer: ") + error);
        return false;
    }
    // The output lasts as long as the source.
    const double frameLength = count > 1 ? (times.back() - times.front()) / (count - 1) : 1.0 / s.frameRateHint;
    writer->setEndTime(times.back() - times.front() + frameLength);
    debug(QStringLiteral("reverseVideoAtPath --- writing ---"));
    platform::Progress passProgress;
    const auto records = passes(count);
    passProgress.setTotalUnitCount(std::int64_t(records.size()));
    int frameCounter = 0;
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        const auto [first, end] = *it;
        debug(QStringLiteral("reverseVideoAtPath pass %1: frame: %2 to %3").arg(it - records.rbegin()).arg(first).arg(end));
        // Reading must resume exactly at the pass's first frame; a different landing point would
        // put wrong frames into this block.
        if (!reader->seek(times[size_t(first)])) {
            log(QStringLiteral("ERROR in asset reader: ") + reader->error());
            return false;
        }
        // The pass's frames, decoded once and kept (at most 100) in their own format.
        std::vector<platform::media::FramePtr> frames;
        for (int i = first; i < end; ++i) {
            const AVFrame* f = reader->nextFrame();
            if (!f)
                break;
            // av_frame_clone takes a new reference to the frame's data, so the frame outlives the
            // reader's next step.
            platform::media::FramePtr copy(av_frame_clone(f));
            if (!copy)
                return false;
            frames.push_back(std::move(copy));
        }
        // A short pass would shift the stamps of all frames after it, so the run is given up
        // instead.
        if (reader->failed() || int(frames.size()) != end - first) {
            log(QStringLiteral("ERROR in asset reader: ") +
                (reader->error().isEmpty() ? QStringLiteral("pass ended early") : reader->error()));
            return false;
        }
        // Stamps run forwards while pictures run backwards. With source times 5.0, 5.1 and 5.3,
        // the last picture is stamped 0, the middle one 0.1 and the first one 0.3.
        for (auto f = frames.rbegin(); f != frames.rend(); ++f) {
            if (frameCounter >= count) {
                log(QStringLiteral("reverseVideoAtPath more samples than recorded frames! %1 >= %2").arg(frameCounter).arg(count));
                break;
            }
            // The writer encodes synchronously: it is always ready, one try suffices.
            const double at = times[size_t(frameCounter)] - times.front();
            if (!writer->appendFrame(f->get(), at)) {
                log(QStringLiteral("reverseVideoAtPath error appending frame %1: %2").arg(frameCounter).arg(writer->error()));
                return false;
            }
            ++frameCounter;
        }
        passProgress.setCompletedUnitCount(passProgress.completedUnitCount() + 1);
    }
    if (!writer->finish(&error)) {
        log(QStringLiteral("reverseVideoAtPath finish failed: ") + error);
        return false;
    }
    // The caller's progress gains a single unit for the whole reversal, and only after the file
    // has been finished.
    if (progress)
        progress->setCompletedUnitCount(progress->completedUnitCount() + 1);
    debug(QStringLiteral("reverseVideoAtPath reversed %1 frames in %2 sec")
              .arg(frameCounter)
              .arg(platform::toSeconds(platform::Clock::shared().now() - start)));
    return frameCounter == count;
}

}  // namespace tolva
