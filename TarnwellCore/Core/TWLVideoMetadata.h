#pragma once

#include <QSize>
#include <cstdint>

namespace TarnwellCore {

// The frame size, rate, duration and codec of a video.
class TWLVideoMetadata {
public:
    virtual ~TWLVideoMetadata() = default;
    virtual QSize frameSize() const = 0;
    virtual double frameRate() const = 0;  // frames per second
    virtual double duration() const = 0;   // seconds
    virtual uint32_t codec() const = 0;    // four-character code
};

}  // namespace TarnwellCore
