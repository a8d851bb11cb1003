#pragma once
// Renders a composition into a movie file on a thread of its own: stream copy
// (passthrough) of a whole file, or a transcode with a frame-rate cap, a
// render size, a time range, a frame transform and a file-size budget.
// Progress is a fraction; cancel stops it; the completion is called once, on
// the job's thread.

#include "platform/media/Composition.h"

#include <QImage>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace platform {

class ExportJob {
public:
    enum class Status { unknown = 0, waiting = 1, exporting = 2, completed = 3, failed = 4, cancelled = 5 };

    struct Options {
        bool passthrough = false;  // copy the streams when the composition is one whole file
        VideoCodec codec = VideoCodec::h264;
        std::optional<std::int64_t> averageBitRate;
        std::optional<double> frameRate;  // output frame rate (frames on a fixed grid)
        std::optional<QSize> renderSize;  // none: the composition's displayed size
        std::optional<TimeRange> timeRange;
        std::optional<std::int64_t> fileLengthLimit;  // bytes
        bool includeAudio = true;
        // Applied to every frame (rotations and mirrors) instead of being stored.
        std::optional<AffineTransform> frameTransform;
        QString encoderPreset = QStringLiteral("veryfast");
    };

    ExportJob(Composition composition, QString outputPath, Options options);
    ~ExportJob();  // cancels and waits

    void start(std::function<void()> completion);
    void cancel();
    Status status() const;
    double progress() const;
    QString error() const;
    // True when the size budget stopped the export before its end.
    bool truncated() const;
    const QString& outputPath() const { return output_; }

    ExportJob(const ExportJob&) = delete;
    ExportJob& operator=(const ExportJob&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    QString output_;
};

}  // namespace platform
