#pragma once
// One export of an asset to an MPEG-4 file with a preset, frame-rate
// reduction, long-side cap and (finished products) a size budget; progress
// every half second, time-outs, and exactly one yes-or-no answer.

#include "platform/foundation/DispatchSourceTimer.h"
#include "platform/foundation/Progress.h"
#include "platform/media/ExportJob.h"
#include "video/MovieAsset.h"

#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tolva {

// The export job of one VideoExporter: what it renders and how. The job is
// made when the export starts, so a caller may still narrow the time range.
class ExportSession {
public:
    virtual ~ExportSession() = default;
    platform::Composition composition;
    platform::ExportJob::Options options;
    QString presetName;
    bool hasVideoComposition = false;
    std::optional<QSize> renderSize;
    std::optional<double> frameDuration;
    void setTimeRange(platform::TimeRange range) { options.timeRange = range; }

    // Starts the job; `done` runs once, on the job's thread.
    virtual void start(const QString& outputPath, std::function<void()> done);
    virtual double progress() const;
    virtual platform::ExportJob::Status status() const;
    virtual QString error() const;
    virtual bool truncated() const;
    virtual void cancel();

private:
    // Made on the exporting thread, read from the main thread's progress
    // timer and the time-out: every access under the lock.
    std::shared_ptr<platform::ExportJob> job() const;
    mutable std::mutex jobLock_;
    std::shared_ptr<platform::ExportJob> job_;
};

class VideoExporter : public std::enable_shared_from_this<VideoExporter> {
public:
    static std::shared_ptr<VideoExporter> make(platform::Progress* parentProgress, MovieAssetPtr asset, QUrl outputURL,
                                               QString loggingIdentifier, bool isFinishedProduct,
                                               std::optional<int> reduceToFPS,
                                               std::optional<double> longsideMaxLength, bool allowPassthrough);
    ~VideoExporter();

    void exportAsset(std::function<void(bool)> completion);

    double MAX_EXPORT_TIME = 90;
    std::shared_ptr<ExportSession> exporter;
    platform::Progress& progress() { return progress_; }
    static int classCount();

private:
    VideoExporter();
    void startProgressTimer();
    void stopProgressTimer(bool lastUpdate);
    void updateProgress();

    std::atomic<bool> exportCompletionHandlerCalled_{false};
    QString loggingIdentifier_;
    MovieAssetPtr asset_;
    QUrl outputURL_;
    platform::Progress* parentProgress_ = nullptr;
    platform::Progress progress_;
    std::shared_ptr<platform::DispatchSourceTimer> progressTimer_;
    std::mutex mutex_;
};

}  // namespace tolva
