#pragma once
// Generated test movies. Each frame carries its index as a strip of black and
// white blocks, so that order, reversal and timing can be read back.

#include "platform/media/MediaTypes.h"

#include <QImage>
#include <QString>
#include <optional>
#include <vector>

namespace testsupport {

struct ClipSpec {
    int frames = 30;
    double fps = 30;
    QSize size{160, 120};
    bool audio = false;
    double audioSeconds = -1;  // < 0: as long as the video
    platform::VideoCodec codec = platform::VideoCodec::h264;
    platform::AffineTransform transform;
};

// A picture of `size` showing `index` (0 .. 1023).
QImage indexedFrame(int index, QSize size);
// The index a picture shows; none when it cannot be read.
std::optional<int> frameIndex(const QImage& image);

// Writes a clip; false on failure.
bool makeClip(const QString& path, const ClipSpec& spec);
// Writes an audio-only file (AAC in MPEG-4 audio, sine tone).
bool makeTone(const QString& path, double seconds);

struct DecodedFrame {
    double time;
    int index;  // -1 when unreadable
};
// Every frame of the file's video track, in decoding order.
std::vector<DecodedFrame> readFrames(const QString& path);

}  // namespace testsupport
