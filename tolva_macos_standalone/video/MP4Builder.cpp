/*
 * Records camera samples or single images into a temporary MP4 and then turns it into the finished
 * clip at processedUrl_. captureOutput and addImage do their work on queue_ and hold addingGroup_
 * meanwhile; reaching the wanted duration, or a call to write(), leads to writeNow(), which waits
 * for that group before closing the file. process() then runs an optional frame-rate pass, the
 * boomerang or slow-down step, and the audio export. state_, guarded by stateLock_, decides
 * whether frames are still taken, and the completion blocks receive the outcome.
 */
#include "video/MP4Builder.h"

#include "support/WLog.h"
#include "platform/foundation/Clock.h"
#include "video/AudioTrackManager.h"
#include "video/MP4BuilderVideoWriter.h"
#include "video/VideoBlockEditor.h"
#include "video/VideoUtils.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <cmath>

namespace tolva {

namespace {

// Each table serves both directions, text from case and case from text, so a new case needs just
// one entry here and a matching table size.
constexpr platform::CaseTextTable<MP4Builder::Preset, 2> presetTexts{{
    {MP4Builder::Preset::mp4At960, "mp4At960"},
    {MP4Builder::Preset::mp4At1440, "mp4At1440"},
}};
constexpr platform::CaseTextTable<MP4Builder::State, 8> stateTexts{{
    {MP4Builder::State::none, "none"},
    {MP4Builder::State::started, "started"},
    {MP4Builder::State::recordingLastFrames, "recordingLastFrames"},
    {MP4Builder::State::writing, "writing"},
    {MP4Builder::State::written, "written"},
    {MP4Builder::State::processing, "processing"},
    {MP4Builder::State::processed, "processed"},
    {MP4Builder::State::failed, "failed"},
}};

QDateTime now() { return platform::Clock::shared().currentDate(); }

QString sizeText(QSizeF s) {
    return QStringLiteral("(") + QString::number(s.width(), 'f', 1) + QStringLiteral(", ") +
           QString::number(s.height(), 'f', 1) + QStringLiteral(")");
}

void removeFile(const QUrl& url) { QFile::remove(url.toLocalFile()); }

}  // namespace

QString rawValue(MP4Builder::Preset preset) { return platform::textForCase(presetTexts, preset); }
std::optional<MP4Builder::Preset> fromRawValue(platform::RawTag<MP4Builder::Preset>, const QString& raw) {
    return platform::caseForText(presetTexts, raw);
}
QString rawValue(MP4Builder::State state) { return platform::textForCase(stateTexts, state); }
std::optional<MP4Builder::State> fromRawValue(platform::RawTag<MP4Builder::State>, const QString& raw) {
    return platform::caseForText(stateTexts, raw);
}

std::shared_ptr<MP4Builder> MP4Builder::make(Preset preset, std::optional<double> dropToFrameRate, bool boomerang,
                                             std::optional<double> duration, bool addSlowdown,
                                             std::optional<int> loops, std::optional<double> loopSlowDown) {
    // Held by a shared_ptr from the start, because later steps call shared_from_this() and
    // weak_from_this().
    std::shared_ptr<MP4Builder> b(new MP4Builder);
    b->preset_ = preset;
    b->dropToFrameRate_ = dropToFrameRate;
    b->boomerang_ = boomerang;
    b->duration_ = duration;
    b->addSlowdown_ = addSlowdown;
    b->loops_ = loops;
    b->loopSlowDown_ = loopSlowDown;
    b->originalUrl_ = MP4BuilderVideoWriter::newTempMP4URL();
    b->processedUrl_ = MP4BuilderVideoWriter::newTempMP4URL();
    b->videoUtils_ = std::make_shared<VideoUtils>();
    QDir().mkpath(MP4BuilderVideoWriter::tempVideoFolder());
    WLog(QStringLiteral("MP4Builder init"));
    return b;
}

// Only the raw recording goes with the builder. The file at processedUrl_ stays, so the finished
// clip can outlive it.
MP4Builder::~MP4Builder() {
    WLog(QStringLiteral("MP4Builder DEINIT"));
    removeFile(originalUrl_);
}

int MP4Builder::longestSide(Preset preset) { return preset == Preset::mp4At960 ? 960 : 1440; }

MP4Builder::State MP4Builder::state() const {
    std::lock_guard lock(stateLock_);
    return state_;
}

// Sets the state without checking the old one. Where a change depends on the current state, as in
// setRecordingLastFrames, test and change must share one lock.
void MP4Builder::setState(State state) {
    std::lock_guard lock(stateLock_);
    state_ = state;
}

// The size measured from the processed clip wins over the writer's size; before the first frame
// there is neither.
std::optional<QSizeF> MP4Builder::pixelSize() const {
    if (pixelSize_)
        return pixelSize_;
    if (videoWriter_)
        return videoWriter_->pixelSize();
    return std::nullopt;
}

// Tells whether a frame arriving now comes too soon. At a rate of 10, one that comes 0.06 s after
// the last accepted frame is dropped and one after 0.1 s is kept. The first frame passes, as there
// is nothing to measure from.
bool MP4Builder::frameNowWouldDrop() {
    if (!dropToFrameRate_)
        return false;
    std::lock_guard lock(lastFrameAddedLock_);
    // A rate of zero or less lets only the first frame through, and testing it first avoids the
    // division by zero.
    if (lastFrameAdded_ &&
        (*dropToFrameRate_ <= 0 ||
         platform::toSeconds(platform::Clock::shared().now() - *lastFrameAdded_) < 1.0 / *dropToFrameRate_)) {
        WLog(QStringLiteral("MP4Builder: returning true for frameNowWouldDrop since over dropToFrameRate"));
        return true;
    }
    return false;
}

// Shrinks to the preset's longest side and never enlarges: at 960, 1920 x 1080 becomes 960 x 540
// and 1080 x 1920 becomes 540 x 960. The shorter side is rounded up, so it cannot fall to 0 for a
// very narrow frame.
QSize MP4Builder::targetSize(QSize frame, Preset preset) {
    const int w = frame.width(), h = frame.height(), m = longestSide(preset);
    if (w > h && w > m)
        return QSize(m, int(std::ceil(double(m) * h / w)));
    if (h >= w && h > m)
        return QSize(int(std::ceil(double(m) * w / h)), m);
    return frame;
}

void MP4Builder::captureOutput(LiveViewCamera* camera, const SampleBuffer& sampleBuffer) {
    // Frames are still welcome in recordingLastFrames, so those arriving before writeNow() changes
    // the state are recorded too. Without a set duration this input is not used.
    const State s = state();
    if ((s != State::started && s != State::recordingLastFrames) || !duration_)
        return;
    // Entered before the work is queued, so writeNow() cannot close the file ahead of this frame.
    // Each way out of the block must leave the group once, or the wait there never ends.
    addingGroup_.enter();
    queue_->sync([&] {
        // Tells process() that the frame rate was already limited while recording, so it skips the
        // separate frame-rate pass.
        didEnforceMaxFramerate_ = true;
        if (frameNowWouldDrop() || sampleBuffer.imageBuffer.isNull()) {
            addingGroup_.leave();
            return;
        }
        const QSize size = targetSize(sampleBuffer.imageBuffer.size(), preset_);
        const platform::MediaTime t = sampleBuffer.presentationTimeStamp;
        // Remembered before the writer is made, so the very first frame cannot end the recording,
        // even with a duration of 0.
        const bool hadWriter = videoWriter_ != nullptr;
        if (!videoWriter_) {
            // The first usable frame fixes both the size of the movie and the start of its
            // timeline.
            videoWriter_ = MP4BuilderVideoWriter::create(originalUrl_, size.width(), size.height(), t, true, queue_,
                                                         false, &sampleBuffer);
            if (!videoWriter_) {
                addingGroup_.leave();
                return;
            }
            firstPresentationTimeStamp_ = t;
        }
        // Scaling replaces the image in this copy and leaves the caller's sample as it was.
        SampleBuffer scaled = sampleBuffer;
        if (scaled.imageBuffer.size() != size)
            scaled.imageBuffer = scaled.imageBuffer.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (videoWriter_->appendSampleBuffer(scaled)) {
            WLog(QStringLiteral("MP4Builder: added pixelbuffer frame n=") + QString::number(addIndex_));
            ++addIndex_;
        } else {
            WLog(QStringLiteral("MP4Builder warning: add sampleBuffer failed"));
        }
        {
            std::lock_guard lock(lastFrameAddedLock_);
            lastFrameAdded_ = platform::Clock::shared().now();
        }
        // Measured in the camera's own timestamps: with a duration of 3, a first frame at 100.0
        // and one at 103.0 end the recording. Later frames get here too, but
        // setRecordingLastFrames() ignores them once the state has moved on.
        if (hadWriter && t.seconds() - firstPresentationTimeStamp_.seconds() >= *duration_)
            setRecordingLastFrames(camera);
        addingGroup_.leave();
    });
}

void MP4Builder::addImage(const QImage& image, std::optional<double> imageDuration) {
    if (state() != State::started)
        return;
    // Exactly one of the two durations must be set: either the builder records for a fixed time,
    // or each image brings its own. With both or neither the image is ignored.
    if (imageDuration.has_value() == duration_.has_value())
        return;
    const int number = addIndex_++;
    const QDateTime handedIn = now();
    addingGroup_.enter();
    // The block refers to the caller's variables, which is valid because sync returns only after
    // it has run.
    queue_->sync([&] { add(image, handedIn, imageDuration, number); });
}

// Reports failure and removes a possible output clip; the raw recording is left to the destructor.
void MP4Builder::markFailed() {
    setState(State::failed);
    removeFile(processedUrl_);
}

// Runs on queue_ with addingGroup_ already entered by addImage, so each return here has to leave
// the group.
void MP4Builder::add(const QImage& image, QDateTime d, std::optional<double> imageDuration, int number) {
    didEnforceMaxFramerate_ = true;
    if (frameNowWouldDrop()) {
        addingGroup_.leave();
        return;
    }
    // Taken before scaling and encoding, so the time they need does not widen the spacing that
    // frameNowWouldDrop() measures.
    const auto accepted = platform::Clock::shared().now();
    // The first image chooses the size by the preset; later ones are fitted to the size the writer
    // already has.
    const QImage prepared = prepImageForAdd(image, videoWriter_ ? std::optional(videoWriter_->pixelSize()) : std::nullopt, preset_);
    if (prepared.isNull()) {
        WLog(QStringLiteral("MP4Builder add(image): prepImageForAdd FAILED, bailing"));
        addingGroup_.leave();
        markFailed();
        return;
    }
    const bool hadWriter = videoWriter_ != nullptr;
    if (!videoWriter_) {
        // Images carry no timestamps of their own, so the timeline starts at 0 and counts in
        // milliseconds.
        videoWriter_ = MP4BuilderVideoWriter::create(originalUrl_, prepared.width(), prepared.height(),
                                                     platform::MediaTime::make(0, 1000), true, queue_, false);
        if (!videoWriter_) {
            WLog(QStringLiteral("MP4Builder add(image): createMainVideoWriter FAILED, bailing"));
            addingGroup_.leave();
            markFailed();
            return;
        }
        firstFrameDate_ = d;
    }
    if (!firstFrameDate_) {
        WLog(QStringLiteral("MP4Builder add(image): no videoWriter/firstFrameDate, bailing"));
        addingGroup_.leave();
        markFailed();
        return;
    }
    const double e = double(firstFrameDate_->msecsTo(d)) / 1000.0;
    // Images without a duration are stamped with the time since the first one, so 1.234 s gives
    // 1234. Images with durations follow one another instead: durations of 0.5, 0.5 and 0.25 s are
    // stamped 0, 500 and 1000.
    qint64 v = 0;
    if (d == *firstFrameDate_ && !hadWriter) {
        lastPresentationTimeValue_ = 0;
        lastDuration_ = imageDuration;
    } else {
        v = qint64(e * 1000);
        if (imageDuration && lastPresentationTimeValue_ && lastDuration_) {
            // The previous image's duration sets where this one starts; its own is stored for the
            // next.
            v = qint64(*lastDuration_ * 1000) + *lastPresentationTimeValue_;
            lastDuration_ = imageDuration;
        }
        // Stamps must rise strictly. Two images handed in within the same millisecond, both at 40,
        // become 40 and 41.
        if (lastPresentationTimeValue_ && *lastPresentationTimeValue_ >= v)
            v = *lastPresentationTimeValue_ + 1;
        lastPresentationTimeValue_ = v;
    }
    if (!videoWriter_->appendImage(prepared, platform::MediaTime::make(v, 1000))) {
        WLog(QStringLiteral("MP4Builder WARNING: add image failed, image.size=") + sizeText(prepared.size()));
        addingGroup_.leave();
        return;
    }
    {
        // Reached only after a successful append, so a failed image does not cause the next one to
        // be dropped.
        std::lock_guard lock(lastFrameAddedLock_);
        lastFrameAdded_ = accepted;
    }
    WLog(QStringLiteral("MP4Builder: added image n=") + QString::number(number) + QStringLiteral(", image.size=") +
         sizeText(prepared.size()) + QStringLiteral(" timevalue=") + QString::number(v));
    // Compares the time since the first image, not the stamp. With no camera to pause, the file is
    // then written straight away.
    if (hadWriter && duration_ && *duration_ <= e)
        setRecordingLastFrames(nullptr);
    addingGroup_.leave();
}

// Draws the image upright into a new picture of the writer's size, or of the preset's size when
// there is no writer yet. A null result means that the image or the computed size was empty.
QImage MP4Builder::prepImageForAdd(const QImage& image, std::optional<QSizeF> writerSize, Preset preset,
                                   int orientation) {
    if (image.isNull())
        return {};
    QSizeF target;
    // An existing writer's size is filled completely, so an image of another shape is stretched to
    // it.
    if (writerSize) {
        target = *writerSize;
    } else {
        // Images that fit are kept at their size; at 1440, 4000 x 3000 becomes 1440 x 1080.
        const double m = longestSide(preset);
        const double w = image.width(), h = image.height();
        if (w <= 0 || h <= 0)
            target = QSizeF(m, m);
        else if (w <= m && h <= m)
            target = QSizeF(w, h);
        else
            target = QSizeF(w, h).scaled(m, m, Qt::KeepAspectRatio);
    }
    const int W = int(target.width()), H = int(target.height());
    if (W <= 0 || H <= 0)
        return {};
    // EXIF-style orientation (1 up, 3 down, 6 right, 8 left; mirrored: 2, 4, 5, 7)
    // of the picture; upright pictures are drawn as they are.
    QImage out(W, H, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it is cleared before drawing.
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QTransform t;
    bool turned = false;
    // Each turn is paired with a shift that brings the picture back into view. For 6, the quarter
    // turn would put it left of the origin, and moving by W corrects that; the drawing box then
    // has its sides swapped, H by W.
    switch (orientation) {
    case 3: case 4: t.translate(W, H); t.rotate(180); break;
    case 6: case 7: t.translate(W, 0); t.rotate(90); turned = true; break;
    case 8: case 5: t.translate(0, H); t.rotate(-90); turned = true; break;
    default: break;
    }
    // QTransform applies the latest call first, so the mirroring acts on the picture before the
    // turn above. The shift is the width of the drawing box: W here, H for the quarter turns.
    if (orientation == 2 || orientation == 4) {
        t.translate(W, 0);
        t.scale(-1, 1);
    } else if (orientation == 5 || orientation == 7) {
        t.translate(H, 0);
        t.scale(-1, 1);
    }
    p.setTransform(t);
    p.drawImage(turned ? QRectF(0, 0, H, W) : QRectF(0, 0, W, H), image);
    p.end();
    return out;
}

void MP4Builder::setRecordingLastFrames(LiveViewCamera* camera) {
    {
        // Test and change happen under one lock, so of several frames past the duration only one
        // gets further and the steps below are started once.
        std::lock_guard lock(stateLock_);
        if (state_ != State::started)
            return;
        state_ = State::recordingLastFrames;
    }
    WLog(QStringLiteral("MP4Builder setRecordingLastFrames()"));
    std::function<void()> block;
    {
        std::lock_guard lock(blocksLock_);
        // Taken out under the lock and called outside it, so the block runs at most once and may
        // itself use the builder.
        block = std::exchange(recordingFinishedBlock, nullptr);
    }
    // The waiting blocks do not keep the builder alive. If it is gone by then, the finished block
    // is still called but nothing is written.
    std::weak_ptr<MP4Builder> weak = weak_from_this();
    platform::DispatchQueue::main()->async([weak, block, camera] {
        if (block)
            block();
        auto self = weak.lock();
        if (!self)
            return;
        using Mode = LiveViewCamera::StabilizationMode;
        const auto mode = camera ? camera->activeVideoStabilizationMode() : std::nullopt;
        // Without a camera there is no mode, so this branch is taken and the code below can rely
        // on camera being set. Only the two cinematic modes go on to the pause.
        if (!mode || *mode == Mode::automatic || *mode == Mode::off || *mode == Mode::standard ||
            *mode == Mode::previewOptimized) {
            self->writeNow();
            return;
        }
        camera->stopRunning();
        // During the pause the state stays recordingLastFrames, so samples that still arrive are
        // recorded before the file is closed.
        platform::DispatchQueue::main()->asyncAfter(stabilizationPauseSeconds, [weak, camera] {
            if (auto self = weak.lock())
                self->writeNow();
            // The camera was stopped above, so it is restarted even when the builder no longer
            // exists, and away from the main queue so that this does not hold it up.
            platform::DispatchQueue::global()->async([camera] { camera->startRunning(); });
        });
    });
}

void MP4Builder::write() {
    WLog(QStringLiteral("MP4Builder write()"));
    std::weak_ptr<MP4Builder> weak = weak_from_this();
    // Waits for frames already being added without blocking the caller, then goes on from the main
    // queue.
    addingGroup_.notify(platform::DispatchQueue::main(), [weak] {
        if (auto self = weak.lock())
            self->writeNow();
    });
}

void MP4Builder::writeNow() {
    WLog(QStringLiteral("MP4Builder _write()"));
    // Set first, so that newly arriving frames are refused while the accepted ones drain.
    setState(State::writing);
    auto self = shared_from_this();
    platform::DispatchQueue::global()->async([self] {
        // Waiting takes place on a global queue because the frames it waits for need queue_, and
        // the main queue should stay free.
        self->addingGroup_.wait();
        const QDateTime start = now();
        self->queue_->async([self, start] {
            // Shared by both outcomes, so the finished block hears about success and failure
            // alike. An asset without a file counts as failure.
            auto finish = [self, start](MovieAssetPtr asset) {
                WLog(QStringLiteral("MP4Builder PERF: initial write - ") +
                     QString::number(double(start.msecsTo(now())) / 1000.0));
                std::function<void(State)> block;
                {
                    std::lock_guard lock(self->blocksLock_);
                    block = std::exchange(self->writingFinishedBlock, nullptr);
                }
                if (asset && asset->fileUrl()) {
                    self->setState(State::written);
                    if (block)
                        block(State::written);
                } else {
                    self->markFailed();
                    if (block)
                        block(State::failed);
                }
            };
            // No frame ever came: the movie failed, and the caller hears so.
            if (!self->videoWriter_) {
                finish(nullptr);
                return;
            }
            self->videoWriter_->finishWriting(finish);
        });
    });
}

void MP4Builder::process(platform::Progress* progress, std::optional<QUrl> sourceUrl,
                         std::optional<platform::AffineTransform> transform, bool forceFrameByFrame,
                         std::function<void(State)> completion) {
    auto self = shared_from_this();
    queue_->async([self, progress, sourceUrl, transform, forceFrameByFrame, completion] {
        self->setState(State::processing);
        const QUrl s = sourceUrl.value_or(self->originalUrl_);
        auto asset = MovieAsset::url(s);
        // A source without video has no rate, and the frame-rate pass is then skipped.
        const std::optional<double> f = asset->hasVideo() ? std::optional(asset->nominalFrameRate()) : std::nullopt;
        WLog(QStringLiteral("MP4Builder process(): asset fps=") +
             (f ? QString::number(*f) : QStringLiteral("nil")));
        // Meant for recordings this builder did not thin out itself: with a limit of 24, a 60 fps
        // source is re-encoded first, while a 24 fps one goes straight on.
        if (f && !self->didEnforceMaxFramerate_ && self->dropToFrameRate_ && *f > *self->dropToFrameRate_) {
            const QUrl t = MP4BuilderVideoWriter::newTempMP4URL();
            auto editor = std::make_shared<VideoBlockEditor>(progress, asset, t, nullptr, VideoBlockEditor::WriteSize::original(),
                                                             false, false, self->dropToFrameRate_);
            // The callback holds the editor, which keeps it alive until its answer comes.
            editor->process(std::nullopt, nullptr, std::nullopt,
                            [self, editor, s, t, progress, transform, forceFrameByFrame,
                             completion](std::optional<VideoBlockEditor::ProcessOutput> out) {
                                if (!out) {
                                    self->setState(State::failed);
                                    if (completion)
                                        completion(State::failed);
                                    return;
                                }
                                // QFile::rename does not overwrite, so the source has to go first.
                                // The thinned movie takes its place, also when the caller passed
                                // its own sourceUrl.
                                QFile::remove(s.toLocalFile());
                                QFile::rename(t.toLocalFile(), s.toLocalFile());
                                self->processVideo(s, progress, transform, forceFrameByFrame, completion);
                            });
            return;
        }
        self->processVideo(s, progress, transform, forceFrameByFrame, completion);
    });
}

void MP4Builder::processVideo(const QUrl& m, platform::Progress* progress, std::optional<platform::AffineTransform> t,
                              bool forceFrameByFrame, std::function<void(State)> completion) {
    {
        // The random pick is made once per processing and stored, so the export below and
        // audioUrl() speak of the same track.
        std::lock_guard lock(stateLock_);
        audioUrl_ = addAudio ? AudioTrackManager::shared().defaultTrack() : std::nullopt;
    }
    auto self = shared_from_this();
    const QUrl a = MP4BuilderVideoWriter::newTempMP4URL();
    const QUrl b = MP4BuilderVideoWriter::newTempMP4URL();
    // The steps consume their input, so they work on a copy and the source m stays available for
    // another run.
    QFile::copy(m.toLocalFile(), a.toLocalFile());
    // The answer of either road's video step: a is consumed, b goes on to the audio step.
    auto afterStep = [self, a, b, progress, t, forceFrameByFrame, completion](bool boomerangRoad) {
        return [self, a, b, progress, t, forceFrameByFrame, completion, boomerangRoad](bool ok) {
            QFile::remove(a.toLocalFile());
            if (!ok) {
                self->setState(State::failed);
                QFile::remove(b.toLocalFile());
                if (completion)
                    completion(State::failed);
                return;
            }
            self->audioStep(b, boomerangRoad, progress, t, forceFrameByFrame, completion);
        };
    };
    if (boomerang_) {
        // The total grows before the work is started, so the added step is counted from the
        // beginning.
        if (progress)
            progress->setTotalUnitCount(progress->totalUnitCount() + 1);
        videoUtils_->boomerangVideo(progress, MovieAsset::url(a), b, queue_, addSlowdown_, loops_, loopSlowDown_,
                                    QStringLiteral("processWithBoomerang"), forceFrameByFrame, afterStep(true));
        return;
    }
    if (progress)
        progress->setTotalUnitCount(progress->totalUnitCount() + (addSlowdown_ ? 2 : 1));
    // With nothing to slow down, the copy simply becomes the audio step's input. After the rename
    // no file is left at a, so the cleanup in afterStep is not needed.
    if (!addSlowdown_) {
        QFile::remove(b.toLocalFile());
        QFile::rename(a.toLocalFile(), b.toLocalFile());
        audioStep(b, false, progress, t, forceFrameByFrame, completion);
        return;
    }
    // Read now, because afterStep deletes a once the delays have been added.
    const double d = MovieAsset::url(a)->duration();
    videoUtils_->addEasedOutDelays(progress, a, b, queue_, afterStep(false), d, 0.5);
}

// Last step of both roads: exports b, with the chosen track if there is one, to processedUrl_ and
// deletes b whatever the result.
void MP4Builder::audioStep(const QUrl& b, bool boomerangRoad, platform::Progress* progress,
                           std::optional<platform::AffineTransform> t, bool forceFrameByFrame,
                           std::function<void(State)> completion) {
    ExportOptions options;
    // The preset's limit is applied again here, because the source may be a movie this builder did
    // not record.
    options.longsideMaxLength = longestSide(preset_);
    options.transform = t;
    options.reduceToFPS = 24;
    options.compressAudio = true;
    options.forceFrameByFrame = forceFrameByFrame;
    options.allowPassthrough = false;
    auto self = shared_from_this();
    videoUtils_->addAudio(progress, b, audioUrl(), processedUrl_, queue_, options,
                          [self, b, boomerangRoad, completion](bool ok) {
                              QFile::remove(b.toLocalFile());
                              if (ok) {
                                  // Measured from the finished file, as the export may turn or
                                  // shrink the picture; from here on pixelSize() gives this size
                                  // instead of the writer's.
                                  const QSizeF z = MovieAsset::url(self->processedUrl_)->sizeWithAccountingForTransform(true);
                                  const auto current = self->pixelSize();
                                  WLog(QStringLiteral("MP4Builder: existing pixelSize = ") +
                                       (current ? sizeText(*current) : QStringLiteral("nil")) +
                                       QStringLiteral(", now setting to ") + sizeText(z));
                                  self->pixelSize_ = z;
                                  self->setState(State::processed);
                                  if (completion)
                                      completion(State::processed);
                                  return;
                              }
                              self->setState(State::failed);
                              // A failed export leaves no half-written clip behind on either road.
                              QFile::remove(self->processedUrl_.toLocalFile());
                              if (completion)
                                  completion(State::failed);
                          });
}

}  // namespace tolva

namespace tolva {

// Returns a copy made under the lock that processVideo() holds while storing the pick. It is empty
// before processing, without audio, or when no track could be picked.
std::optional<QUrl> MP4Builder::audioUrl() const {
    std::lock_guard lock(stateLock_);
    return audioUrl_;
}

}  // namespace tolva
