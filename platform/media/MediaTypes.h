#pragma once
// Small value types of the movie layer: time ranges in seconds, codecs and
// the orientation of a video track.

#include <QSize>
#include <QString>
#include <QTransform>
#include <optional>

namespace platform {

struct TimeRange {
    double start = 0;
    double duration = 0;
    double end() const { return start + duration; }
    bool contains(double t) const { return t >= start && t < end(); }
};

enum class VideoCodec {
    h264,        // H.264 (libx264) in MPEG-4
    hevc,        // HEVC (libx265) in MPEG-4
    prores4444,  // ProRes 4444 with alpha in QuickTime
};

// True when the movie layer can write a codec that keeps transparency.
bool alphaCodecAvailable();
// Tests: a fixed answer for alphaCodecAvailable(); none restores the query.
void overrideAlphaCodecAvailable(std::optional<bool> available);

// A 2-D affine transform as media files keep it (a, b, c, d, tx, ty).
struct AffineTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
    bool isIdentity() const { return a == 1 && b == 0 && c == 0 && d == 1 && tx == 0 && ty == 0; }
    bool operator==(const AffineTransform&) const = default;
    QTransform toQTransform() const { return QTransform(a, b, c, d, tx, ty); }
    // The quarter turn of a display matrix (0, 90, 180, 270), as rotation
    // metadata gives it.
    static AffineTransform rotation(int degrees);
};

}  // namespace platform
