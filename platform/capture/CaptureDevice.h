#pragma once
// A capture device: its formats, the active format and frame rate, exposure
// (mode, duration, ISO, target bias and offset), white balance, zoom, and
// the configuration lock that every change needs. Changes of the exposure
// duration, ISO, white-balance gains, zoom and exposure offset are announced
// through Observable (keys below), on the thread that made them. Completions
// of exposure changes run later on the device's own queue. Frames come from
// renderFrame(); a device without pictures (a microphone) renders none.

#include "platform/capture/CaptureTypes.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Observable.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::capture {

class CaptureDevice : public Observable, public std::enable_shared_from_this<CaptureDevice> {
public:
    static inline const QString exposureDurationKey = QStringLiteral("exposureDuration");
    static inline const QString isoKey = QStringLiteral("ISO");
    static inline const QString whiteBalanceGainsKey = QStringLiteral("deviceWhiteBalanceGains");
    static inline const QString zoomKey = QStringLiteral("videoZoomFactor");
    static inline const QString exposureTargetOffsetKey = QStringLiteral("exposureTargetOffset");

    CaptureDevice(QString uniqueID, QString deviceType, DevicePosition position, MediaType mediaType,
                  std::vector<CaptureFormat> formats);
    ~CaptureDevice() override;

    QString uniqueID() const { return uniqueID_; }
    QString localizedName() const { return localizedName_; }
    void setLocalizedName(QString name) { localizedName_ = std::move(name); }
    QString deviceType() const { return deviceType_; }
    DevicePosition position() const { return position_; }
    bool hasMediaType(MediaType type) const { return mediaType_ == type; }

    // Configuration lock. While refusals are set (tests), every lock fails.
    bool lockForConfiguration();
    void unlockForConfiguration();
    bool isLockedForConfiguration() const;
    void setRefusesLock(bool refuses);

    // Format and frame rate. Setters need the lock; without it they change
    // nothing and answer false.
    const std::vector<CaptureFormatPtr>& formats() const { return formats_; }
    CaptureFormatPtr activeFormat() const;
    bool setActiveFormat(const CaptureFormatPtr& format);
    MediaTime activeVideoMinFrameDuration() const;
    // The invalid time restores the format's default (its first range's
    // fastest rate). A duration outside every range is refused.
    bool setActiveVideoMinFrameDuration(MediaTime duration);

    // Exposure.
    ExposureMode exposureMode() const;
    bool isExposureModeSupported(ExposureMode mode) const;
    bool setExposureMode(ExposureMode mode);
    MediaTime exposureDuration() const;
    float iso() const;
    // Custom exposure: none keeps the current duration or ISO. Out-of-range
    // values are clamped to the active format's limits.
    bool setExposureModeCustom(std::optional<MediaTime> duration, std::optional<float> iso,
                               std::function<void()> completion);
    float exposureTargetBias() const;
    float minExposureTargetBias() const { return -8.0f; }
    float maxExposureTargetBias() const { return 8.0f; }
    bool setExposureTargetBias(float bias, std::function<void()> completion);
    float exposureTargetOffset() const;
    // The metering result, as the picture's brightness gives it.
    void setExposureTargetOffset(float offset);

    // White balance.
    WhiteBalanceMode whiteBalanceMode() const;
    bool isWhiteBalanceModeSupported(WhiteBalanceMode mode) const;
    bool setWhiteBalanceMode(WhiteBalanceMode mode);
    bool isLockingWhiteBalanceWithCustomDeviceGainsSupported() const { return customGainsSupported_; }
    void setLockingWhiteBalanceWithCustomDeviceGainsSupported(bool supported) { customGainsSupported_ = supported; }
    WhiteBalanceGains deviceWhiteBalanceGains() const;
    float maxWhiteBalanceGain() const { return 4.0f; }
    bool setWhiteBalanceModeLocked(WhiteBalanceGains gains);
    // The same conversions for every device: gains normalised so the smallest is 1.
    static TemperatureAndTint temperatureAndTintValues(WhiteBalanceGains gains);
    static WhiteBalanceGains deviceWhiteBalanceGains(TemperatureAndTint values);

    // Flash: a device with one offers off, on and auto to its photo output.
    bool hasFlash() const { return hasFlash_; }
    void setHasFlash(bool has) { hasFlash_ = has; }

    // Zoom.
    double videoZoomFactor() const;
    double minAvailableVideoZoomFactor() const { return 1.0; }
    double maxAvailableVideoZoomFactor() const { return maxZoom_; }
    void setMaxAvailableVideoZoomFactor(double factor) { maxZoom_ = factor; }
    bool setVideoZoomFactor(double factor);

    // A running session switches the device's stream on and off.
    virtual void setStreaming(bool) {}
    // A picture of the given frame number; null for devices without pictures.
    virtual QImage renderFrame(qint64 index, QSize size);
    // The faces in that frame.
    virtual std::vector<MetadataObject> facesInFrame(qint64 index);

    QVariant valueForKey(const QString& key) const override;

protected:
    std::shared_ptr<const void> retainDuringAnnouncement() const override { return weak_from_this().lock(); }

private:
    void announce(const QString& key);
    bool requireLock(const char* what) const;
    void complete(std::function<void()> completion);

    const QString uniqueID_;
    QString localizedName_;
    const QString deviceType_;
    const DevicePosition position_;
    const MediaType mediaType_;
    std::vector<CaptureFormatPtr> formats_;
    DispatchQueuePtr callbacks_;

    mutable std::mutex m_;
    int lockCount_ = 0;
    bool refusesLock_ = false;
    CaptureFormatPtr activeFormat_;
    MediaTime activeMinFrameDuration_;
    ExposureMode exposureMode_ = ExposureMode::continuousAutoExposure;
    MediaTime exposureDuration_ = MediaTime::make(1, 60);
    float iso_ = 100;
    float exposureTargetBias_ = 0;
    float exposureTargetOffset_ = 0;
    WhiteBalanceMode whiteBalanceMode_ = WhiteBalanceMode::continuousAutoWhiteBalance;
    WhiteBalanceGains gains_{1.6f, 1.0f, 1.4f};
    bool customGainsSupported_ = true;
    double zoom_ = 1.0;
    double maxZoom_ = 5.0;
    std::atomic<bool> hasFlash_{false};
};

using CaptureDevicePtr = std::shared_ptr<CaptureDevice>;

// Class-wide state of capture devices: the system portrait effect (never
// available on Linux; tests switch it), announced under its key.
class CaptureDeviceClass : public Observable {
public:
    static inline const QString portraitEffectEnabledKey = QStringLiteral("portraitEffectEnabled");
    static CaptureDeviceClass& shared();
    bool isPortraitEffectEnabled() const;
    void setPortraitEffectEnabled(bool enabled);
    QVariant valueForKey(const QString& key) const override;

private:
    CaptureDeviceClass() = default;
    std::atomic<bool> portraitEffectEnabled_{false};
};

}  // namespace platform::capture
