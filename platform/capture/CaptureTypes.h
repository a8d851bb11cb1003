#pragma once
// The values of the capture device model: formats with their frame-rate
// ranges and limits, positions, modes, gains, orientations and frames.

#include "platform/foundation/Error.h"
#include "platform/foundation/MediaTime.h"

#include <QImage>
#include <QMetaType>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QVariantMap>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace platform::capture {

// Device kinds, as the settings store them.
namespace DeviceType {
inline const QString builtInWideAngleCamera = QStringLiteral("AVCaptureDeviceTypeBuiltInWideAngleCamera");
inline const QString builtInUltraWideCamera = QStringLiteral("AVCaptureDeviceTypeBuiltInUltraWideCamera");
inline const QString builtInTelephotoCamera = QStringLiteral("AVCaptureDeviceTypeBuiltInTelephotoCamera");
inline const QString builtInDualCamera = QStringLiteral("AVCaptureDeviceTypeBuiltInDualCamera");
inline const QString builtInTripleCamera = QStringLiteral("AVCaptureDeviceTypeBuiltInTripleCamera");
inline const QString builtInDualWideCamera = QStringLiteral("AVCaptureDeviceTypeBuiltInDualWideCamera");
inline const QString builtInTrueDepthCamera = QStringLiteral("AVCaptureDeviceTypeBuiltInTrueDepthCamera");
inline const QString external = QStringLiteral("AVCaptureDeviceTypeExternal");
inline const QString builtInMicrophone = QStringLiteral("AVCaptureDeviceTypeBuiltInMicrophone");
inline const QString externalMicrophone = QStringLiteral("AVCaptureDeviceTypeExternalMicrophone");
}  // namespace DeviceType

enum class MediaType { video, audio };
enum class DevicePosition : qint64 { unspecified = 0, back = 1, front = 2 };
enum class FlashMode : qint64 { off = 0, on = 1, automatic = 2 };
enum class ExposureMode { locked = 0, autoExpose = 1, continuousAutoExposure = 2, custom = 3 };
enum class WhiteBalanceMode { locked = 0, autoWhiteBalance = 1, continuousAutoWhiteBalance = 2 };
enum class StabilizationMode { off = 0, standard = 1, cinematic = 2, cinematicExtended = 3, automatic = -1 };
// Raw values as the connections take them.
enum class VideoOrientation { portrait = 1, portraitUpsideDown = 2, landscapeRight = 3, landscapeLeft = 4 };
enum class PixelFormat { bgra32, yuv420BiPlanarVideoRange };
enum class CaptureReadiness { sessionNotRunning, ready, notReadyMomentarily, notReadyWaitingForCapture, notReadyWaitingForProcessing };
enum class ThermalState { nominal = 0, fair = 1, serious = 2, critical = 3 };

struct FrameRateRange {
    MediaTime minFrameDuration;  // the fastest rate
    MediaTime maxFrameDuration;  // the slowest rate
    double maxFrameRate() const { return minFrameDuration.timescale ? 1.0 / minFrameDuration.seconds() : 0; }
    double minFrameRate() const { return maxFrameDuration.timescale ? 1.0 / maxFrameDuration.seconds() : 0; }
    // Whether a frame duration lies within the range (inclusive).
    bool contains(MediaTime duration) const;
};

struct CaptureFormat {
    int width = 0;
    int height = 0;
    QString mediaSubtype = QStringLiteral("420v");
    std::vector<FrameRateRange> frameRateRanges;
    double fieldOfView = 0;  // degrees; 0 when unknown
    bool binned = false;
    std::vector<StabilizationMode> stabilizationModes{StabilizationMode::off};
    bool portraitEffectSupported = false;
    MediaTime minExposureDuration = MediaTime::make(1, 8000);
    MediaTime maxExposureDuration = MediaTime::make(1, 2);
    float minISO = 25;
    float maxISO = 3200;
    // The zoom factor above which the picture is upscaled.
    double videoZoomFactorUpscaleThreshold = 1.0;
    // The size of a high-resolution still; invalid means the format's own size.
    QSize highResolutionStillImageDimensions;

    // The largest frame rate among the ranges, 0 without ranges.
    double frameRateTop() const;
    // The high-resolution still size, or the format's own size without one.
    QSize highResolutionStillSize() const;
    bool supportsStabilization(StabilizationMode mode) const;
    QString description() const;
};
// Formats are compared by identity, as the device lists them.
using CaptureFormatPtr = std::shared_ptr<const CaptureFormat>;

struct WhiteBalanceGains {
    float redGain = 1;
    float greenGain = 1;
    float blueGain = 1;
    bool operator==(const WhiteBalanceGains&) const = default;
};
struct TemperatureAndTint {
    float temperature = 5000;
    float tint = 0;
};

// A detected face: bounds in the frame's unit square (y down).
struct MetadataObject {
    QString type = faceType;
    QRectF bounds;
    qint64 faceID = 0;
    static inline const QString faceType = QStringLiteral("face");
};

// One video frame: its picture and presentation time.
struct SampleBuffer {
    QImage imageBuffer;  // null: a sample without a picture
    MediaTime presentationTimeStamp;
};

}  // namespace platform::capture

Q_DECLARE_METATYPE(platform::MediaTime)
Q_DECLARE_METATYPE(platform::Error)
Q_DECLARE_METATYPE(platform::capture::WhiteBalanceGains)
