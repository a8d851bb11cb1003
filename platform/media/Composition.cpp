/*
 * Builds a timeline as two separate lists of segments, one for video and one for audio. Inserting
 * probes the file and appends a segment without moving those already there. Scaling a range
 * rewrites both lists in the same way, so picture and sound stay aligned.
 */
#include "platform/media/Composition.h"

#include "platform/media/MediaSupport.h"
#include "platform/media/MovieInfo.h"

#include <algorithm>
#include <cmath>

namespace platform {

std::optional<Composition> Composition::ofFile(const QString& path, bool withAudio, QString* error) {
    auto info = MovieInfo::probe(path, error);
    if (!info)
        return std::nullopt;
    if (!info->hasVideo) {
        media::setError(error, QStringLiteral("no video track"));
        return std::nullopt;
    }
    Composition c;
    if (!c.insertVideo(path, {0, info->videoDuration}, 0, error))
        return std::nullopt;
    c.preferredTransform = info->preferredTransform;
    // Audio takes the video's duration so that both tracks cover the same range. A failed audio
    // insert is ignored and leaves a silent composition.
    if (withAudio && info->hasAudio)
        c.insertAudio(path, {0, info->videoDuration}, 0, nullptr);
    return c;
}

bool Composition::insertVideo(const QString& path, TimeRange source, double at, QString* error) {
    auto info = MovieInfo::probe(path, error);
    if (!info)
        return false;
    // The negated comparison also turns away a NaN duration.
    if (!info->hasVideo || !(source.duration > 0) || !std::isfinite(at)) {
        media::setError(error, QStringLiteral("no video to insert"));
        return false;
    }
    if (video_.empty())
        naturalSize = info->size;
    video_.push_back({path, source, at, 1});
    return true;
}

bool Composition::insertAudio(const QString& path, TimeRange source, double at, QString* error) {
    auto info = MovieInfo::probe(path, error);
    if (!info)
        return false;
    if (!info->hasAudio || !(source.duration > 0) || !std::isfinite(at)) {
        media::setError(error, QStringLiteral("no audio to insert"));
        return false;
    }
    audio_.push_back({path, source, at, 1});
    return true;
}

// Cuts segments at the range's ends, stretches the pieces inside and shifts those after. With one
// segment over 0 to 10 and the range 2 to 4 made 4 long, k is 2: the pieces become 0 to 2, 2 to 6
// at scale 2, and 6 to 12.
void Composition::scale(std::vector<Segment>& list, TimeRange range, double newDuration) {
    if (!(range.duration > 0) || !(newDuration > 0))
        return;
    const double k = newDuration / range.duration;
    auto map = [&](double t) {
        if (t <= range.start)
            return t;
        if (t >= range.end())
            return t + newDuration - range.duration;
        return range.start + (t - range.start) * k;
    };
    std::vector<Segment> out;
    for (Segment s : list) {
        // Split at the range's ends so that each piece is inside or outside.
        for (double cut : {range.start, range.end()}) {
            // The tolerance avoids slivers when a cut falls on a segment's edge.
            if (cut > s.at + 1e-9 && cut < s.end() - 1e-9) {
                Segment head = s;
                const double srcLen = (cut - s.at) / s.scale;
                head.source.duration = srcLen;
                // Must be worked out before at and scale change, because end() depends on both and
                // the range is in old timeline times.
                const bool inside = head.at >= range.start - 1e-9 && head.end() <= range.end() + 1e-9;
                const double newAt = map(head.at);
                head.scale = inside ? head.scale * k : head.scale;
                head.at = newAt;
                out.push_back(head);
                s.source.start += srcLen;
                s.source.duration -= srcLen;
                // The rest keeps its old timeline position until both cuts are done; only then is
                // it mapped.
                s.at = cut;
            }
        }
        const bool inside = s.at >= range.start - 1e-9 && s.end() <= range.end() + 1e-9;
        const double newAt = map(s.at);
        if (inside)
            s.scale *= k;
        s.at = newAt;
        out.push_back(s);
    }
    list = std::move(out);
}

void Composition::scaleTimeRange(TimeRange range, double newDuration) {
    scale(video_, range, newDuration);
    scale(audio_, range, newDuration);
}

double Composition::duration() const {
    double d = 0;
    for (const auto& s : video_)
        d = std::max(d, s.end());
    for (const auto& s : audio_)
        d = std::max(d, s.end());
    return d;
}

}  // namespace platform
