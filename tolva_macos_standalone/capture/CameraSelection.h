#pragma once
// Which camera a guest capture uses: the built-in camera with a preset, or
// the connected DSLR with its options; and whether the live picture comes
// from the DSLR now (follows the DSLR's connect and disconnect notifications,
// which also post "cameraChanged" on the main queue).

#include "capture/AppleCameraSettings.h"
#include "model/EventSettings.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"

#include <QDateTime>
#include <functional>
#include <optional>
#include <variant>

namespace tolva {

enum class HighFPSCameraChoice { device, usbCameraQuality, usbCameraFramerate };
QString rawValue(HighFPSCameraChoice choice);
std::optional<HighFPSCameraChoice> fromRawValue(platform::RawTag<HighFPSCameraChoice>, const QString& raw);

// What the selection reads of the DSLR bridge's camera wrapper.
struct TarnwellCameraFacts {
    bool connected = false;
    std::optional<QDateTime> connectionDate;
    bool supportsFilesystemAccess = false;  // command category 2
    bool supportsVideoRecording = false;    // command category 4
    bool hasVideoFormatForVideo = false;
    bool hasVideoFormatForSlowmo = false;
    std::optional<QString> friendlyDisplayName;
    std::optional<double> shutterSeconds;  // the current shutter speed, when known
};

class CameraSelection {
public:
    static inline const QString cameraChangedNotification = QStringLiteral("cameraChanged");
    static inline const QString tarnwellCameraConnectedNotification = QStringLiteral("VTN_cameraConnected");
    static inline const QString tarnwellCameraDisconnectedNotification = QStringLiteral("VTN_cameraDisconnected");

    struct TarnwellCameraOptions {
        bool recordVideoFromLiveView = false;
        bool supportsFilesystemAccess = false;
        bool operator==(const TarnwellCameraOptions&) const = default;
        QString debugDescription() const;
    };
    struct SelectedCamera {
        std::variant<AppleCameraSettings::CameraPreset, TarnwellCameraOptions> value;
        bool isDevice() const { return value.index() == 0; }
        bool operator==(const SelectedCamera&) const = default;
        QString debugDescription() const;
        static SelectedCamera device(AppleCameraSettings::CameraPreset p) { return {p}; }
        static SelectedCamera tarnwell(bool fromLiveView, bool fs) { return {TarnwellCameraOptions{fromLiveView, fs}}; }
    };

    CameraSelection();
    ~CameraSelection();

    void tarnwellCameraConnected();
    void tarnwellCameraDisconnected();
    bool liveviewIsTarnwell() const;
    // Runs on `queue()` itself; callers hop there synchronously.
    void setLiveviewIsTarnwell(bool value);
    const platform::DispatchQueuePtr& queue() const { return queue_; }

    SelectedCamera selectedCamera(std::optional<EventSettings::CaptureType> captureType, bool forceDevice = false) const;

    // The DSLR bridge's camera wrapper as the selection reads it; none when
    // there is no wrapper. The bridge installs it.
    using TarnwellCameraSource = std::function<std::optional<TarnwellCameraFacts>()>;
    static void setTarnwellCameraSource(TarnwellCameraSource source);
    static std::optional<TarnwellCameraFacts> tarnwellCamera();

private:
    void store(bool value);
    platform::DispatchQueuePtr queue_ = platform::DispatchQueue::serial(QStringLiteral("camera-selection"));
    bool _liveviewIsTarnwell = false;
    platform::NotificationCenter::Token connectedToken_;
    platform::NotificationCenter::Token disconnectedToken_;
};

}  // namespace tolva
