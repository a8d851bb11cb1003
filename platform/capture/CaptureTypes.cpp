/*
 * Answers questions about a format: whether a frame duration fits a range, its fastest rate, its
 * still size and a line of text for it. Durations are compared as exact fractions; rates are
 * worked out as doubles.
 */
#include "platform/capture/CaptureTypes.h"

#include <algorithm>

namespace platform::capture {

namespace {
// a <= b for two durations given as value/timescale (exact, no floating point).
bool notLonger(MediaTime a, MediaTime b) {
    // Cross-multiplying keeps the order only while both timescales are positive: 1/60 <= 1/30
    // becomes 30 <= 60. The 128-bit operands leave room for products beyond 64 bits.
    return static_cast<__int128>(a.value) * b.timescale <= static_cast<__int128>(b.value) * a.timescale;
}
}  // namespace

bool FrameRateRange::contains(MediaTime duration) const {
    // A negative timescale would turn the comparison round and a zero one would make it
    // meaningless, so both are refused first.
    if (!duration.isValid() || duration.timescale <= 0) return false;
    return notLonger(minFrameDuration, duration) && notLonger(duration, maxFrameDuration);
}

double CaptureFormat::frameRateTop() const {
    double top = 0;
    for (const FrameRateRange& r : frameRateRanges) top = std::max(top, r.maxFrameRate());
    return top;
}

QSize CaptureFormat::highResolutionStillSize() const {
    return highResolutionStillImageDimensions.isValid() ? highResolutionStillImageDimensions : QSize(width, height);
}

bool CaptureFormat::supportsStabilization(StabilizationMode mode) const {
    return std::find(stabilizationModes.begin(), stabilizationModes.end(), mode) != stabilizationModes.end();
}

QString CaptureFormat::description() const {
    QString ranges;
    for (const FrameRateRange& r : frameRateRanges) {
        if (!ranges.isEmpty()) ranges += QLatin1Char(',');
        ranges += QString::number(r.minFrameRate(), 'g', 4) + QLatin1Char('-') + QString::number(r.maxFrameRate(), 'g', 4);
    }
    return QStringLiteral("<'vide'/'%1' %2x%3, { %4 fps }, fov:%5%6>")
        .arg(mediaSubtype)
        .arg(width)
        .arg(height)
        .arg(ranges)
        .arg(fieldOfView, 0, 'f', 3)
        .arg(binned ? QStringLiteral(", binned") : QString());
}

}  // namespace platform::capture
