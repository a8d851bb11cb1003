#pragma once
// The frames of a guest's animation made from n photos: four passes, forward
// only or forward and back, each frame with its time on screen by the event's
// playback speed, and the last photo once more for 0.1 seconds.

#include "model/EventSettings.h"

#include <vector>

namespace tolva {

struct GifFrameDurations {
    double normal = 0;
    double turning = 0;
    double closing = 0;
};

struct GifFrame {
    int photo = 0;  // position in the photo list
    double duration = 0;
    bool operator==(const GifFrame&) const = default;
};

class GifFrames {
public:
    static constexpr int passes = 4;
    static constexpr double lastFrameSeconds = 0.1;

    static GifFrameDurations durations(EventSettings::GifPlaybackSpeed speed);
    // Empty for fewer than 1 photo.
    static std::vector<GifFrame> sequence(int photoCount, EventSettings::GifPlaybackSpeed speed, bool boomerang);
};

}  // namespace tolva
