#pragma once
// Decodes one kind of track (video or audio) of a movie file, frame by frame,
// with presentation times in seconds. A damaged file ends with an error,
// never a crash.

#include "platform/media/MovieInfo.h"

#include <QImage>
#include <QString>
#include <memory>

struct AVFrame;

namespace platform {

class MovieReader {
public:
    enum class Track { video, audio };

    // None (with a reason) when the file cannot be read or has no such track.
    static std::unique_ptr<MovieReader> open(const QString& path, Track track, QString* error = nullptr);
    ~MovieReader();

    const MovieInfo& info() const;
    // Positions the reader so that the next frame is the first one at or
    // after `seconds` (frames before it are decoded and skipped).
    bool seek(double seconds);
    // The next decoded frame, owned by the reader until the next call; null at
    // the end or on an error (see failed()).
    const AVFrame* nextFrame();
    // Presentation time of the frame last returned, in seconds.
    double frameTime() const;
    bool failed() const;
    QString error() const;

    // The picture of a video frame as an ARGB32 image, optionally scaled.
    static QImage toImage(const AVFrame* frame, QSize size = {});

    MovieReader(const MovieReader&) = delete;
    MovieReader& operator=(const MovieReader&) = delete;

private:
    MovieReader();
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace platform
