#pragma once
// The shared manager of the dedicated camera as the guest screens use it:
// the connected camera's wrapper, photos, recordings, autofocus and the wait
// for live-view frames. The camera itself is reached through a driver that
// the camera bridge installs; without a camera every call answers at once
// with nothing. One manager per context.

#include "capture/CameraSelection.h"
#include "imaging/ImageOrientation.h"
#include "model/EventSettings.h"
#include "platform/foundation/DispatchSemaphore.h"

#include <QDateTime>
#include <QImage>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tolva {

// The result of one capture of the dedicated camera.
struct TarnwellSessionOutput {
    std::optional<QUrl> url;
    std::optional<QSizeF> size;
    QString mimeType;
    std::optional<QImage> image;
    ImageOrientation imageOrientation = ImageOrientation::up;
};

// The connected camera's wrapper.
struct TarnwellCamera {
    TarnwellCameraFacts facts;
    QString model;
    std::optional<QString> videoFormatPropertyValueForSlowmo;
};

class TarnwellManager {
public:
    static inline const QString liveviewFrameReadyNotification = QStringLiteral("VTN_liveviewFrameReady");
    static inline const QString captureStartingNotification = QStringLiteral("VTN_tarnwellCameraDrivenCaptureStarting");
    static inline const QString mediaProducedCompleteNotification =
        QStringLiteral("VTN_tarnwellCameraDrivenCaptureMediaProducedComplete");
    static constexpr double liveViewFrameWaitSeconds = 6.0;

    using OutputCompletion = std::function<void(std::optional<TarnwellSessionOutput>)>;

    // What the camera bridge does with the camera. Each answer may come on
    // any thread.
    struct Driver {
        // Fires the shutter: `shutterDone` with whether it fired, later
        // `delivered` with the downloaded picture (or none).
        std::function<void(std::function<void(bool fired)> shutterDone, OutputCompletion delivered)> shoot;
        std::function<void(EventSettings::CaptureType type, std::function<void(bool recording)> started)> startRecording;
        std::function<void(OutputCompletion downloaded)> stopRecording;
        std::function<void()> autoFocus;
    };

    static TarnwellManager& shared();
    TarnwellManager() = default;
    ~TarnwellManager();

    // The wrapper; setting one also answers the camera selection's questions.
    std::optional<TarnwellCamera> tarnwellCamera() const;
    void setTarnwellCamera(std::optional<TarnwellCamera> camera);
    // Connected, with a connection date.
    bool cameraIsConnected() const;
    void setDriver(Driver driver);

    // With a camera: engages its autofocus and ends the step on the main
    // queue 0.7 s later (1.7 s with the stored slow autofocus).
    void autoFocus(std::function<void()> completion = {});
    void takePhoto(std::function<void()> afterShutterBlock, OutputCompletion completion);
    void startVideoRecording(EventSettings::CaptureType type, std::function<void(bool)> completion);
    void stopVideoRecording(OutputCompletion completion);
    // Blocks the calling thread (never the main one) until `count` new
    // frames came, at most 6 s each; then tells the main queue whether the
    // last one came.
    void waitForLiveViewFrame(int count, std::function<void(bool)> completion);
    // A live-view frame of the camera: posts VTN_liveviewFrameReady with
    // "image" and wakes the waiters.
    void liveViewFrameArrived(const QImage& frame);

    // The stored settings of a camera model say it focuses slowly.
    static bool slowAutofocus(const QString& model);

private:
    Driver driver() const;
    mutable std::mutex m_;
    std::optional<TarnwellCamera> camera_;
    Driver driver_;
    bool installedSource_ = false;
    std::vector<std::shared_ptr<platform::DispatchSemaphore>> frameWaiters_;
};

}  // namespace tolva
