/*
 * Chooses the camera for a capture and tracks whether the live picture comes from the DSLR. The
 * two are independent: selectedCamera works out its answer on each call from the DSLR facts and
 * the device settings, while the live-view flag follows connect and disconnect notifications. The
 * flag is read and written only on the serial queue; the source of the DSLR facts is global and
 * guarded by a mutex.
 */
#include "capture/CameraSelection.h"

#include "platform/foundation/AssertOn.h"
#include "session/Current.h"
#include "support/WLog.h"

#include <QMutex>

namespace tolva {

namespace {
// rawValue and fromRawValue share this table, so a new choice needs a row here to be stored and
// read back.
constexpr platform::CaseTextTable<HighFPSCameraChoice, 3> kChoices{{
    {HighFPSCameraChoice::device, "device"},
    {HighFPSCameraChoice::usbCameraQuality, "usbCameraQuality"},
    {HighFPSCameraChoice::usbCameraFramerate, "usbCameraFramerate"},
}};

QMutex gSourceLock;
CameraSelection::TarnwellCameraSource gSource;

QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }
}  // namespace

QString rawValue(HighFPSCameraChoice choice) { return platform::textForCase(kChoices, choice); }
std::optional<HighFPSCameraChoice> fromRawValue(platform::RawTag<HighFPSCameraChoice>, const QString& raw) {
    return platform::caseForText(kChoices, raw);
}

QString CameraSelection::TarnwellCameraOptions::debugDescription() const {
    return QStringLiteral("recordVideoFromLiveView=") + boolText(recordVideoFromLiveView) +
           QStringLiteral(", supportsFilesystemAccess=") + boolText(supportsFilesystemAccess);
}

QString CameraSelection::SelectedCamera::debugDescription() const {
    if (const auto* p = std::get_if<AppleCameraSettings::CameraPreset>(&value))
        return QStringLiteral(".device(") + rawValue(*p) + QLatin1Char(')');
    return QStringLiteral(".tarnwell(") + std::get<TarnwellCameraOptions>(value).debugDescription() + QLatin1Char(')');
}

CameraSelection::CameraSelection() {
    auto& center = platform::NotificationCenter::defaultCenter();
    // Both handlers capture a raw `this`; the destructor removes them so that no later
    // notification reaches a destroyed object.
    connectedToken_ = center.addObserver(tarnwellCameraConnectedNotification, nullptr, nullptr,
                                         [this](const platform::Notification&) { tarnwellCameraConnected(); });
    disconnectedToken_ = center.addObserver(tarnwellCameraDisconnectedNotification, nullptr, nullptr,
                                            [this](const platform::Notification&) { tarnwellCameraDisconnected(); });
}

CameraSelection::~CameraSelection() {
    auto& center = platform::NotificationCenter::defaultCenter();
    center.removeObserver(connectedToken_);
    center.removeObserver(disconnectedToken_);
}

// Must run on `queue_`, which is what keeps the flag free of races.
void CameraSelection::store(bool value) {
    WLog(QStringLiteral("CameraSelection: willSet _liveviewIsTarnwell=") + boolText(value));
    _liveviewIsTarnwell = value;
}

void CameraSelection::tarnwellCameraConnected() {
    WLog(QStringLiteral("CameraSelection tarnwellCameraConnected, setting useTarnwellCamera = true"));
    // A synchronous hop from the serial queue onto itself would deadlock, hence the assertion.
    Q_ASSERT(!queue_->isCurrent());
    // The hop waits, so the flag is already set when "cameraChanged" is posted and a listener that
    // asks for it sees the new value.
    queue_->sync([this] { store(true); });
    platform::DispatchQueue::main()->async(
        [] { platform::NotificationCenter::defaultCenter().post(cameraChangedNotification); });
}

void CameraSelection::tarnwellCameraDisconnected() {
    WLog(QStringLiteral("CameraSelection tarnwellCameraDisconnected, setting useTarnwellCamera = false"));
    Q_ASSERT(!queue_->isCurrent());
    queue_->sync([this] { store(false); });
    platform::DispatchQueue::main()->async(
        [] { platform::NotificationCenter::defaultCenter().post(cameraChangedNotification); });
}

bool CameraSelection::liveviewIsTarnwell() const {
    Q_ASSERT(!queue_->isCurrent());
    bool value = false;
    queue_->sync([&] { value = _liveviewIsTarnwell; });
    return value;
}

// The caller is already on the queue, so the value is stored directly; another sync here would
// deadlock.
void CameraSelection::setLiveviewIsTarnwell(bool value) {
    platform::assertOn(*queue_);
    store(value);
}

void CameraSelection::setTarnwellCameraSource(TarnwellCameraSource source) {
    QMutexLocker lock(&gSourceLock);
    gSource = std::move(source);
}

std::optional<TarnwellCameraFacts> CameraSelection::tarnwellCamera() {
    // The function is copied under the lock and called outside it. A source that is slow, or that
    // installs another source, then cannot block on this non-recursive mutex.
    TarnwellCameraSource source;
    {
        QMutexLocker lock(&gSourceLock);
        source = gSource;
    }
    return source ? source() : std::nullopt;
}

CameraSelection::SelectedCamera CameraSelection::selectedCamera(std::optional<EventSettings::CaptureType> captureType,
                                                                 bool forceDevice) const {
    using Preset = AppleCameraSettings::CameraPreset;
    using CT = EventSettings::CaptureType;
    if (!captureType) return SelectedCamera::device(Preset::none);
    const std::optional<TarnwellCameraFacts> t = tarnwellCamera();
    const std::optional<DeviceSettings> d = Current::deviceSettings();
    // Being connected is not enough: without a connection date the DSLR is not chosen for any
    // capture type.
    const bool ready = t && t->connected && t->connectionDate.has_value();
    // The operator's setting can only take access away: a DSLR that supports it gives false when
    // the setting says to ignore the filesystem.
    const bool fs = t && t->supportsFilesystemAccess && !(d && d->tarnwellIgnoreFilesystem);
    const bool video = t && t->supportsVideoRecording;
    const auto storedPreset = [&] {
        // Missing device settings and an unknown preset text both end at highestFrameRateFPS.
        return d ? platform::fromRawValue<Preset>(d->appleCameraPreset).value_or(Preset::highestFrameRateFPS)
                 : Preset::highestFrameRateFPS;
    };
    switch (*captureType) {
    case CT::photo:
    case CT::gif:
    case CT::aiPhoto:
        if (ready && !forceDevice) return SelectedCamera::tarnwell(false, fs);
        return SelectedCamera::device(Preset::none);
    case CT::boomerang:
    case CT::slowmo: {
        // Only a stored "device" rules the DSLR out. An unknown text reads as nullopt, which
        // differs from `device`, so it allows the DSLR just as the two USB choices do.
        const bool choiceAllows = !d || platform::fromRawValue<HighFPSCameraChoice>(d->highFPSCameraChoice) != HighFPSCameraChoice::device;
        if (!forceDevice && choiceAllows && ready) {
            // A DSLR that can record slow motion itself does so; otherwise its live view is
            // recorded. With video support but no slow-motion format the result is tarnwell(true,
            // fs).
            if (video && t->hasVideoFormatForSlowmo) return SelectedCamera::tarnwell(false, fs);
            return SelectedCamera::tarnwell(true, fs);
        }
        if (*captureType == CT::boomerang) return SelectedCamera::device(Preset::none);
        return SelectedCamera::device(storedPreset());
    }
    case CT::video:
        // Unlike slow motion there is no live-view fallback: a DSLR without a video format gives
        // way to the built-in camera. The high frame rate choice is not consulted.
        if (!forceDevice && ready && video && t->hasVideoFormatForVideo) return SelectedCamera::tarnwell(false, fs);
        // Only highestFrameRateWidest leads to the widest video preset; any other preset, or no
        // settings, gives the stabilized one.
        if (d && platform::fromRawValue<Preset>(d->appleCameraPreset) == Preset::highestFrameRateWidest)
            return SelectedCamera::device(Preset::videoWidest);
        return SelectedCamera::device(Preset::videoStabilized);
    }
    return SelectedCamera::device(Preset::none);
}

}  // namespace tolva
