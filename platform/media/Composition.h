#pragma once
// An edit of movie files: pieces of their video and audio tracks placed at
// times of one timeline, with ranges of that timeline sped up or slowed down.
// Nothing is decoded until an export renders it.

#include "platform/media/MediaTypes.h"

#include <QString>
#include <vector>

namespace platform {

class Composition {
public:
    struct Segment {
        QString path;
        TimeRange source;  // seconds of the file's track
        double at = 0;     // start on the timeline
        double scale = 1;  // timeline seconds per source second
        double end() const { return at + source.duration * scale; }
    };

    // A composition of the whole file: its first video track and, when asked
    // and present, its first audio track. None when the file has no video.
    static std::optional<Composition> ofFile(const QString& path, bool withAudio, QString* error = nullptr);

    // Inserts a range of the file's first video (audio) track at `at`; false
    // when the file has no such track or the range is empty.
    bool insertVideo(const QString& path, TimeRange source, double at, QString* error = nullptr);
    bool insertAudio(const QString& path, TimeRange source, double at, QString* error = nullptr);
    // Maps the timeline range onto `newDuration`; what follows moves along.
    void scaleTimeRange(TimeRange range, double newDuration);

    double duration() const;
    const std::vector<Segment>& videoSegments() const { return video_; }
    const std::vector<Segment>& audioSegments() const { return audio_; }
    bool hasVideo() const { return !video_.empty(); }
    bool hasAudio() const { return !audio_.empty(); }
    AffineTransform preferredTransform;
    // The natural size of the first video piece (0 × 0 without one).
    QSize naturalSize;

private:
    static void scale(std::vector<Segment>& list, TimeRange range, double newDuration);
    std::vector<Segment> video_;
    std::vector<Segment> audio_;
};

}  // namespace platform
