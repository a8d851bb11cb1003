/*
 * Holds the adjustable state of a capture device behind one mutex and checks changes against the
 * configuration lock, the active format or fixed limits. A configuration change first needs a
 * successful lockForConfiguration(); without it the setter logs a warning and answers false.
 * Observed values are stored under the mutex and announced after it is released, so an observer
 * can read them back through valueForKey(), whose getters take the same mutex. Completions go to a
 * serial queue of the device. A separate process-wide object keeps the portrait effect switch in
 * an atomic.
 */
#include "platform/capture/CaptureDevice.h"

#include <QDebug>
#include <algorithm>
#include <cmath>

namespace platform::capture {

// The name and the queue label are built from the member uniqueID_, not from the parameter, which
// has been moved from by then. This relies on uniqueID_ being declared first. The name equals the
// ID until setLocalizedName() is called.
CaptureDevice::CaptureDevice(QString uniqueID, QString deviceType, DevicePosition position, MediaType mediaType,
                             std::vector<CaptureFormat> formats)
    : uniqueID_(std::move(uniqueID)),
      localizedName_(uniqueID_),
      deviceType_(std::move(deviceType)),
      position_(position),
      mediaType_(mediaType),
      callbacks_(DispatchQueue::serial(QStringLiteral("capture-device.") + uniqueID_)) {
    // Each format becomes one shared constant object, and its pointer is its identity in
    // setActiveFormat().
    for (CaptureFormat& f : formats) formats_.push_back(std::make_shared<const CaptureFormat>(std::move(f)));
    // Without formats the active format stays null, and the setters for frame duration and custom
    // exposure then refuse.
    if (!formats_.empty()) {
        activeFormat_ = formats_.front();
        if (!activeFormat_->frameRateRanges.empty())
            activeMinFrameDuration_ = activeFormat_->frameRateRanges.front().minFrameDuration;
    }
}

CaptureDevice::~CaptureDevice() = default;

// The lock is a count, not tied to a thread or an owner: two successful calls need two unlocks.
// Refusal stops new locks only and leaves a count already held as it is.
bool CaptureDevice::lockForConfiguration() {
    std::lock_guard lock(m_);
    if (refusesLock_) return false;
    ++lockCount_;
    return true;
}

void CaptureDevice::unlockForConfiguration() {
    std::lock_guard lock(m_);
    // A surplus unlock is ignored, so the count cannot go below zero and spoil the next lock.
    if (lockCount_ > 0) --lockCount_;
}

bool CaptureDevice::isLockedForConfiguration() const {
    std::lock_guard lock(m_);
    return lockCount_ > 0;
}

void CaptureDevice::setRefusesLock(bool refuses) {
    std::lock_guard lock(m_);
    refusesLock_ = refuses;
}

// Reads the count without taking m_, so the caller must already hold it; taking it here would
// deadlock, as the mutex is not recursive.
bool CaptureDevice::requireLock(const char* what) const {
    if (lockCount_ > 0) return true;
    qWarning().noquote() << "CaptureDevice" << uniqueID_ << what << "without the configuration lock: ignored";
    return false;
}

// Must be called with m_ released, since observers may read the value back. Both notices come
// after the value was stored, so a read during the first one already gives the new value.
void CaptureDevice::announce(const QString& key) {
    willChangeValue(key);
    didChangeValue(key);
}

// An empty completion is dropped. Others are queued, so they do not run inside the setter's own
// call.
void CaptureDevice::complete(std::function<void()> completion) {
    if (completion) callbacks_->async(std::move(completion));
}

CaptureFormatPtr CaptureDevice::activeFormat() const {
    std::lock_guard lock(m_);
    return activeFormat_;
}

bool CaptureDevice::setActiveFormat(const CaptureFormatPtr& format) {
    {
        std::lock_guard lock(m_);
        if (!requireLock("setActiveFormat")) return false;
        // Compares pointers, so the format must be one taken from formats(); a copy with equal
        // contents is refused, and so is null.
        if (!format || std::find(formats_.begin(), formats_.end(), format) == formats_.end()) return false;
        // A new format drops any frame duration set before and takes the default of its first
        // range. Exposure duration and ISO are not touched here.
        activeFormat_ = format;
        activeMinFrameDuration_ =
            format->frameRateRanges.empty() ? MediaTime{} : format->frameRateRanges.front().minFrameDuration;
    }
    return true;
}

MediaTime CaptureDevice::activeVideoMinFrameDuration() const {
    std::lock_guard lock(m_);
    return activeMinFrameDuration_;
}

bool CaptureDevice::setActiveVideoMinFrameDuration(MediaTime duration) {
    std::lock_guard lock(m_);
    if (!requireLock("setActiveVideoMinFrameDuration") || !activeFormat_) return false;
    const auto& ranges = activeFormat_->frameRateRanges;
    if (!duration.isValid()) {
        activeMinFrameDuration_ = ranges.empty() ? MediaTime{} : ranges.front().minFrameDuration;
        return true;
    }
    // With no ranges none_of is true, so a format without them refuses every valid duration.
    if (std::none_of(ranges.begin(), ranges.end(), [&](const FrameRateRange& r) { return r.contains(duration); }))
        return false;
    activeMinFrameDuration_ = duration;
    return true;
}

ExposureMode CaptureDevice::exposureMode() const {
    std::lock_guard lock(m_);
    return exposureMode_;
}

bool CaptureDevice::isExposureModeSupported(ExposureMode mode) const {
    // Reads only a constant member, so setExposureMode() can call it while holding m_.
    return mediaType_ == MediaType::video && mode != ExposureMode::autoExpose;
}

bool CaptureDevice::setExposureMode(ExposureMode mode) {
    std::lock_guard lock(m_);
    if (!requireLock("setExposureMode") || !isExposureModeSupported(mode)) return false;
    exposureMode_ = mode;
    return true;
}

MediaTime CaptureDevice::exposureDuration() const {
    std::lock_guard lock(m_);
    return exposureDuration_;
}

float CaptureDevice::iso() const {
    std::lock_guard lock(m_);
    return iso_;
}

bool CaptureDevice::setExposureModeCustom(std::optional<MediaTime> duration, std::optional<float> iso,
                                          std::function<void()> completion) {
    bool durationChanged = false;
    bool isoChanged = false;
    {
        std::lock_guard lock(m_);
        if (!requireLock("setExposureModeCustom") || !activeFormat_) return false;
        // The mode becomes custom even when neither a duration nor an ISO is given.
        exposureMode_ = ExposureMode::custom;
        // An invalid duration, or one with a timescale of zero or less, is treated like none: the
        // current duration stays and the call still succeeds.
        if (duration && duration->isValid() && duration->timescale > 0) {
            MediaTime d = *duration;
            // Limits are compared in seconds because the two times may have different timescales.
            // With a longest exposure of 1/4 s, a request for 1 s stores the limit itself.
            if (d.seconds() < activeFormat_->minExposureDuration.seconds()) d = activeFormat_->minExposureDuration;
            if (d.seconds() > activeFormat_->maxExposureDuration.seconds()) d = activeFormat_->maxExposureDuration;
            durationChanged = !(d == exposureDuration_);
            exposureDuration_ = d;
        }
        if (iso) {
            const float i = std::clamp(*iso, activeFormat_->minISO, activeFormat_->maxISO);
            // Compared after clamping: with a maximum of 1600 already set, a request for 3200
            // changes nothing and is not announced.
            isoChanged = i != iso_;
            iso_ = i;
        }
    }
    // The flags carry the result out of the locked block, so that observers are called without the
    // mutex held.
    if (durationChanged) announce(exposureDurationKey);
    if (isoChanged) announce(isoKey);
    complete(std::move(completion));
    return true;
}

float CaptureDevice::exposureTargetBias() const {
    std::lock_guard lock(m_);
    return exposureTargetBias_;
}

bool CaptureDevice::setExposureTargetBias(float bias, std::function<void()> completion) {
    {
        std::lock_guard lock(m_);
        if (!requireLock("setExposureTargetBias")) return false;
        // Clamped rather than refused: 12 becomes 8 and the call answers true. The bias has no
        // key, so its change is not announced.
        exposureTargetBias_ = std::clamp(bias, minExposureTargetBias(), maxExposureTargetBias());
    }
    complete(std::move(completion));
    return true;
}

float CaptureDevice::exposureTargetOffset() const {
    std::lock_guard lock(m_);
    return exposureTargetOffset_;
}

// Needs no configuration lock, as this is a measured value and not a setting. It is announced on
// every call, even when the offset is the same.
void CaptureDevice::setExposureTargetOffset(float offset) {
    {
        std::lock_guard lock(m_);
        exposureTargetOffset_ = offset;
    }
    announce(exposureTargetOffsetKey);
}

WhiteBalanceMode CaptureDevice::whiteBalanceMode() const {
    std::lock_guard lock(m_);
    return whiteBalanceMode_;
}

bool CaptureDevice::isWhiteBalanceModeSupported(WhiteBalanceMode mode) const {
    return mediaType_ == MediaType::video && mode != WhiteBalanceMode::autoWhiteBalance;
}

bool CaptureDevice::setWhiteBalanceMode(WhiteBalanceMode mode) {
    std::lock_guard lock(m_);
    if (!requireLock("setWhiteBalanceMode") || !isWhiteBalanceModeSupported(mode)) return false;
    whiteBalanceMode_ = mode;
    return true;
}

WhiteBalanceGains CaptureDevice::deviceWhiteBalanceGains() const {
    std::lock_guard lock(m_);
    return gains_;
}

bool CaptureDevice::setWhiteBalanceModeLocked(WhiteBalanceGains gains) {
    {
        std::lock_guard lock(m_);
        if (!requireLock("setWhiteBalanceModeLocked") || !customGainsSupported_) return false;
        // All three gains are checked before anything is stored, so a refusal leaves mode and
        // gains as they were. The negated test also refuses NaN. The starting gains 1.6, 1.0 and
        // 1.4 pass, while 0.9 is refused, not clamped.
        for (float g : {gains.redGain, gains.greenGain, gains.blueGain})
            if (!(g >= 1.0f && g <= maxWhiteBalanceGain())) return false;
        whiteBalanceMode_ = WhiteBalanceMode::locked;
        gains_ = gains;
    }
    announce(whiteBalanceGainsKey);
    return true;
}

// Red grows and blue shrinks with the temperature (their ratio is
// (T/5000)^2); green carries the tint. Gains are scaled so the smallest is 1.
TemperatureAndTint CaptureDevice::temperatureAndTintValues(WhiteBalanceGains g) {
    // The geometric mean of red and blue cancels any common scale of the gains. For 1.6, 1.0 and
    // 1.4 it is about 1.497, which gives a temperature near 5345 and a tint near -33.2.
    const double rb = std::sqrt(double(g.redGain) * double(g.blueGain));
    return {float(5000.0 * std::sqrt(double(g.redGain) / double(g.blueGain))), float(100.0 * (g.greenGain / rb - 1.0))};
}

WhiteBalanceGains CaptureDevice::deviceWhiteBalanceGains(TemperatureAndTint v) {
    // The floor of 1 keeps the division below away from zero and negative temperatures.
    const double t = std::max(1.0, double(v.temperature));
    const double r = t / 5000.0;
    const double b = 5000.0 / t;
    const double g = 1.0 + double(v.tint) / 100.0;
    const double smallest = std::min({r, g, b});
    // A tint of -100 or lower brings green to zero or below, where scaling has no meaning. The
    // zero gains returned then are refused by setWhiteBalanceModeLocked().
    if (!(smallest > 0)) return {0, 0, 0};
    // At 6250 with no tint the raw gains 1.25, 1 and 0.8 become 1.5625, 1.25 and 1. At 12500 red
    // reaches 6.25, which is above the largest gain the locked setter accepts.
    return {float(r / smallest), float(g / smallest), float(b / smallest)};
}

double CaptureDevice::videoZoomFactor() const {
    std::lock_guard lock(m_);
    return zoom_;
}

bool CaptureDevice::setVideoZoomFactor(double factor) {
    {
        std::lock_guard lock(m_);
        if (!requireLock("setVideoZoomFactor")) return false;
        // Out-of-range factors are refused, not clamped, and NaN fails the test too. With the
        // starting maximum, 5.0 is accepted and 0.5 is not.
        if (!(factor >= minAvailableVideoZoomFactor() && factor <= maxZoom_)) return false;
        zoom_ = factor;
    }
    announce(zoomKey);
    return true;
}

QImage CaptureDevice::renderFrame(qint64, QSize) { return {}; }

std::vector<MetadataObject> CaptureDevice::facesInFrame(qint64) { return {}; }

// The getters used here take m_ themselves, so this must not be called while it is held. Keys not
// listed go to the base class.
QVariant CaptureDevice::valueForKey(const QString& key) const {
    if (key == exposureDurationKey) return QVariant::fromValue(exposureDuration());
    if (key == isoKey) return double(iso());
    if (key == whiteBalanceGainsKey) return QVariant::fromValue(deviceWhiteBalanceGains());
    if (key == zoomKey) return videoZoomFactor();
    if (key == exposureTargetOffsetKey) return double(exposureTargetOffset());
    return Observable::valueForKey(key);
}

CaptureDeviceClass& CaptureDeviceClass::shared() {
    static CaptureDeviceClass instance;
    return instance;
}

bool CaptureDeviceClass::isPortraitEffectEnabled() const { return portraitEffectEnabled_; }

void CaptureDeviceClass::setPortraitEffectEnabled(bool enabled) {
    // The exchange stores the new value and returns the old one in a single step, so when two
    // threads switch it on together only the one that changed it announces.
    if (portraitEffectEnabled_.exchange(enabled) == enabled) return;
    willChangeValue(portraitEffectEnabledKey);
    didChangeValue(portraitEffectEnabledKey);
}

QVariant CaptureDeviceClass::valueForKey(const QString& key) const {
    if (key == portraitEffectEnabledKey) return isPortraitEffectEnabled();
    return Observable::valueForKey(key);
}

}  // namespace platform::capture
