#pragma once
// Writes a movie file: H.264 or HEVC in MPEG-4, or ProRes 4444 with alpha in
// QuickTime, with an optional AAC audio track (44.1 kHz stereo). Frames are
// encoded synchronously, so the writer is always ready for the next one.
// Presentation times are seconds and must strictly increase.

#include "platform/media/MediaTypes.h"

#include <QImage>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

struct AVFrame;

namespace platform {

struct MovieWriterSettings {
    QSize size;
    VideoCodec codec = VideoCodec::h264;
    std::optional<std::int64_t> averageBitRate;  // bits per second; none: the encoder's default quality
    double frameRateHint = 30;                   // for rate control only; timing comes from the frames
    AffineTransform transform;                   // stored as the track's display matrix
    bool audio = false;
    int audioBitRate = 64000;
    QString encoderPreset = QStringLiteral("veryfast");
};

class MovieWriter {
public:
    static std::unique_ptr<MovieWriter> create(const QString& path, const MovieWriterSettings& settings,
                                               QString* error = nullptr);
    ~MovieWriter();  // an unfinished writer removes its file

    QSize size() const;
    // Converts and scales the picture to the movie's size.
    bool appendImage(const QImage& image, double seconds);
    bool appendFrame(const AVFrame* frame, double seconds);
    // Any decoded audio frame; resampled. Its samples follow the previous ones
    // unless `seconds` lies later, which leaves silence in between.
    bool appendAudio(const AVFrame* frame, double seconds);
    std::optional<double> lastVideoTime() const;
    // True when a frame at `seconds` would come after the last one at the
    // movie's time resolution (times closer than one tick cannot both be kept).
    bool isLaterThanLastFrame(double seconds) const;
    // Where the movie ends (the last frame lasts until then); default: one
    // frame interval of the rate hint after the last frame.
    void setEndTime(double seconds);
    // Bytes written so far (for size budgets).
    std::int64_t bytesWritten() const;
    bool finish(QString* error = nullptr);
    // Stops and removes the file.
    void cancel();
    QString error() const;

    MovieWriter(const MovieWriter&) = delete;
    MovieWriter& operator=(const MovieWriter&) = delete;

private:
    MovieWriter();
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace platform
