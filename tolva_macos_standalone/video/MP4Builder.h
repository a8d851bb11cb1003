#pragma once
// Turns live-view frames or still images into a short movie, then
// post-processes it into the guest's clip (boomerang or eased slow motion
// with music, 24 fps, at most 960 or 1440 px).

#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchGroup.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/DispatchSemaphore.h"
#include "platform/foundation/MediaTime.h"
#include "platform/foundation/Progress.h"
#include "platform/foundation/RawValue.h"
#include "platform/media/MediaTypes.h"
#include "video/LiveViewCamera.h"
#include "video/SampleBuffer.h"

#include <QDateTime>
#include <QImage>
#include <QSizeF>
#include <QUrl>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tolva {

class MP4BuilderVideoWriter;
class VideoUtils;

class MP4Builder : public std::enable_shared_from_this<MP4Builder> {
public:
    enum class Preset { mp4At960, mp4At1440 };
    enum class State { none, started, recordingLastFrames, writing, written, processing, processed, failed };

    static std::shared_ptr<MP4Builder> make(Preset preset, std::optional<double> dropToFrameRate, bool boomerang,
                                            std::optional<double> duration, bool addSlowdown,
                                            std::optional<int> loops, std::optional<double> loopSlowDown);
    ~MP4Builder();

    static int longestSide(Preset preset);
    Preset preset() const { return preset_; }
    std::optional<double> dropToFrameRate() const { return dropToFrameRate_; }

    State state() const;
    void setState(State state);
    std::optional<QSizeF> pixelSize() const;
    QUrl originalUrl() const { return originalUrl_; }
    QUrl processedUrl() const { return processedUrl_; }
    // The audio track laid under the movie by processing (none: no audio).
    std::optional<QUrl> audioUrl() const;

    bool addAudio = true;
    std::function<void()> recordingFinishedBlock;
    std::function<void(State)> writingFinishedBlock;

    // The live-view delegate: appends the frame or refuses it before returning.
    void captureOutput(LiveViewCamera* camera, const SampleBuffer& sampleBuffer);
    // A still; `imageDuration` is its own display time (montages).
    void addImage(const QImage& image, std::optional<double> imageDuration = std::nullopt);
    bool frameNowWouldDrop();
    void setRecordingLastFrames(LiveViewCamera* camera);
    void write();

    // Post-processing; the completion is told once, on a background thread.
    void process(platform::Progress* progress, std::optional<QUrl> sourceUrl,
                 std::optional<platform::AffineTransform> transform, bool forceFrameByFrame,
                 std::function<void(State)> completion);

    // Target size of a live-view frame (w × h) under the preset.
    static QSize targetSize(QSize frame, Preset preset);
    // An upright copy of the still at the movie's size; null when it cannot be drawn.
    static QImage prepImageForAdd(const QImage& image, std::optional<QSizeF> writerSize, Preset preset,
                                  int orientation = 0);

    // For tests: how long the cinematic-stabilisation pause lasts.
    static constexpr double stabilizationPauseSeconds = 1.3;

private:
    MP4Builder() = default;
    void add(const QImage& image, QDateTime handedIn, std::optional<double> imageDuration, int number);
    void markFailed();
    void writeNow();
    void processVideo(const QUrl& movie, platform::Progress* progress, std::optional<platform::AffineTransform> t,
                      bool forceFrameByFrame, std::function<void(State)> completion);
    void audioStep(const QUrl& movie, bool boomerangRoad, platform::Progress* progress,
                   std::optional<platform::AffineTransform> t, bool forceFrameByFrame,
                   std::function<void(State)> completion);

    platform::DispatchQueuePtr queue_ = platform::DispatchQueue::serial(QStringLiteral("MP4Builder"));
    QUrl originalUrl_;
    QUrl processedUrl_;
    std::unique_ptr<MP4BuilderVideoWriter> videoWriter_;
    std::optional<QSizeF> pixelSize_;
    platform::DispatchGroup addingGroup_;
    std::shared_ptr<VideoUtils> videoUtils_;
    bool boomerang_ = false;
    bool addSlowdown_ = false;
    std::optional<int> loops_;
    std::optional<double> loopSlowDown_;
    std::optional<double> duration_;
    platform::MediaTime firstPresentationTimeStamp_;
    std::optional<double> dropToFrameRate_;
    bool didEnforceMaxFramerate_ = false;
    int addIndex_ = 0;
    std::optional<QDateTime> firstFrameDate_;
    std::optional<qint64> lastPresentationTimeValue_;
    std::optional<double> lastDuration_;
    State state_ = State::none;
    Preset preset_ = Preset::mp4At1440;
    std::optional<QUrl> audioUrl_;
    std::optional<platform::Clock::TimePoint> lastFrameAdded_;
    mutable std::mutex lastFrameAddedLock_;
    mutable std::mutex stateLock_;
    std::mutex blocksLock_;
};

QString rawValue(MP4Builder::Preset preset);
std::optional<MP4Builder::Preset> fromRawValue(platform::RawTag<MP4Builder::Preset>, const QString& raw);
QString rawValue(MP4Builder::State state);
std::optional<MP4Builder::State> fromRawValue(platform::RawTag<MP4Builder::State>, const QString& raw);

}  // namespace tolva
