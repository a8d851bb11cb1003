/*
 * Lays out an animation as a flat list of photo positions and times, with the playback speed
 * choosing the times.
 */
#include "guestsession/GifFrames.h"

namespace tolva {

GifFrameDurations GifFrames::durations(EventSettings::GifPlaybackSpeed speed) {
    switch (speed) {
    case EventSettings::GifPlaybackSpeed::slow: return {0.5, 1.0, 0.25};
    case EventSettings::GifPlaybackSpeed::medium: return {0.25, 0.5, 0.125};
    case EventSettings::GifPlaybackSpeed::fast: return {0.15, 0.3, 0.075};
    }
    return {0.25, 0.5, 0.125};
}

std::vector<GifFrame> GifFrames::sequence(int n, EventSettings::GifPlaybackSpeed speed, bool boomerang) {
    std::vector<GifFrame> frames;
    if (n < 1) return frames;
    const auto d = durations(speed);
    const int last = n - 1;
    for (int pass = 1; pass <= passes; ++pass) {
        // Later boomerang passes skip photo 0, which the previous pass ended on. Three photos give
        // 0 1 2 1 0, then 1 2 1 0.
        const int first = (boomerang && pass > 1) ? 1 : 0;
        for (int i = first; i <= last; ++i)
            frames.push_back({i, boomerang && i == last ? d.turning : d.normal});
        if (!boomerang) continue;
        for (int i = last - 1; i >= 0; --i) {
            double seconds = d.normal;
            if (i == 0) seconds = pass < passes ? d.turning : d.closing;
            frames.push_back({i, seconds});
        }
    }
    // Repeats the photo shown last, which is photo 0 after a boomerang.
    frames.push_back({frames.back().photo, lastFrameSeconds});
    return frames;
}

}  // namespace tolva
