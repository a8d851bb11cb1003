#pragma once
// What a movie file holds, as libavformat reads it: the first video track
// (size, frame rate, orientation, codec) and whether an audio track exists.

#include "platform/media/MediaTypes.h"

#include <QSize>
#include <QString>
#include <cstdint>
#include <optional>

namespace platform {

struct MovieInfo {
    QString formatName;      // "mov,mp4,m4a,3gp,3g2,mj2"
    bool hasVideo = false;
    QSize size;              // natural (stored) size of the first video track
    double frameRate = 0;    // nominal frames per second
    double videoDuration = 0;  // seconds of the video track
    std::int64_t frameCount = 0;  // as the container states it; 0 when unknown
    QString videoCodec;      // "h264", "prores", ...
    int profile = -1;
    int level = -1;
    std::int64_t videoBitRate = 0;
    QString pixelFormat;
    AffineTransform preferredTransform;  // from the display matrix
    bool hasAudio = false;
    QString audioCodec;
    int audioSampleRate = 0;
    int audioChannels = 0;
    double duration = 0;     // seconds of the whole file

    // The displayed size: the natural size turned by the transform.
    QSize displaySize() const;

    // Opens and probes the file; none (with a reason) when it is unreadable.
    static std::optional<MovieInfo> probe(const QString& path, QString* error = nullptr);
};

}  // namespace platform
