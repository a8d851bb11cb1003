#pragma once
// The built-in or USB camera: one capture session with a video device input,
// a photo output (attached for preset `none` only), a video-data output whose
// frames go to the data delegate on the camera's output queue, and a face
// metadata output. Made stopped from stored settings, with the device format
// of its preset; all device work after creation runs on the camera-control
// queue. Also the class helpers that list devices and formats.

#include "capture/AppleCameraSettings.h"
#include "capture/VideoFrameworkDeviceListener.h"
#include "platform/capture/CaptureSession.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "video/LiveViewCamera.h"
#include "video/SampleBuffer.h"

#include <QUuid>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tolva {

class AppleCamera;
class AppleCameraDataDelegate;
class CameraObserver;
class PhotoCaptureDelegate;
class VideoPreviewView;

// Receiver of every camera frame besides the live-view display.
class AppleCameraLiveViewDelegate {
public:
    virtual ~AppleCameraLiveViewDelegate() = default;
    virtual void captureOutput(AppleCamera* camera, platform::capture::VideoDataOutput* output,
                               const SampleBuffer& sampleBuffer) = 0;
};

struct AVCaptureDeviceAnnotated {
    platform::capture::CaptureDevicePtr device;
    bool hasDepth = false;
};

class AppleCamera : public LiveViewCamera, public std::enable_shared_from_this<AppleCamera> {
public:
    using Preset = AppleCameraSettings::CameraPreset;
    using MediaTime = platform::MediaTime;

    // None on a Mac, without a device, or when the session cannot be set up.
    static std::shared_ptr<AppleCamera> make(std::shared_ptr<VideoFrameworkDeviceListener> deviceListener,
                                             const AppleCameraSettings& settings,
                                             std::weak_ptr<AppleCameraLiveViewDelegate> liveViewDelegate);
    ~AppleCamera() override;

    // Whether the process runs as a tablet application on a Mac or as a Mac
    // application: never on Linux; tests switch it.
    static bool runsOnMac();
    static void setRunsOnMac(bool onMac);
    static int classCount();

    // Format choice and class helpers.
    static platform::capture::CaptureFormatPtr highestFrameRateFormat(const platform::capture::CaptureDevice& device,
                                                                      Preset preset, qint64 minShortSide);
    static double maxFramerate(const QString& deviceType, platform::capture::DevicePosition position, Preset preset,
                               qint64 minShortSide);
    static platform::capture::CaptureDevicePtr depthCapableDevice(platform::capture::DevicePosition position,
                                                                  bool skipDualCamera);
    static std::vector<AVCaptureDeviceAnnotated> annotatedDevices();
    static std::vector<platform::capture::CaptureFormatPtr> formats(const std::vector<AVCaptureDeviceAnnotated>& devices);
    static bool anyFormatSupportsPortraitEffect();
    // The standard shutter list continued down to the device minimum.
    static std::vector<MediaTime> shutterDurations(MediaTime minimumExposure);
    // The frame duration the power-save push takes for a target, if any.
    static std::optional<MediaTime> powerSaveDuration(const std::vector<platform::capture::FrameRateRange>& ranges,
                                                      MediaTime target);

    // Creation and remaking.
    std::shared_ptr<AppleCamera> changeCamera(const std::function<AppleCameraSettings(AppleCameraSettings)>& transform);
    void setVideoStabilization(bool cinematic);
    void setFrameRateForPreset(MediaTime duration);

    // Lifecycle and power saving (queued on the camera-control queue).
    void runOnCameraControlQueue(std::function<void()> work);
    void powerSaveFPSPush();
    void powerSaveFPSPop();
    // A rate above the display's (slow motion's 120 to 240 frames a second)
    // is kept for the next recording and the camera runs at 30 meanwhile;
    // the restore brings it back (through the power-save pop while a push is
    // in force). Queued on the camera-control queue.
    void capFrameRateForDisplay();
    void restoreFullFrameRate();
    void start(const QString& loggingIdentifier);
    void stopOnCameraControlQueue();
    void stop();
    void destroy(std::function<void()> completion);
    // The completion always runs, on the camera-control queue, with whether
    // the microphone was added.
    void addAudioInput(std::function<void(bool added)> completion);
    void removeAudioInput();
    QString debugFPSDescription() const;

    // Photos and exposure.
    void takePhoto(const std::shared_ptr<PhotoCaptureDelegate>& delegate, bool allowHEVC,
                   std::function<void(bool)> completion, double delay);
    void setExposureBias(float bias, std::function<void(float)> completion);
    void adjustExposureDuration(MediaTime duration, std::function<void()> completion);
    void exposureTargetOffsetChanged(const platform::Notification& notification);
    void setZoom(double factor);
    std::optional<platform::capture::TemperatureAndTint> currentWhiteBalanceTemperatureAndTint() const;
    // The caller holds the device's configuration lock.
    void setWhiteBalanceValue(float temperature, float tint);
    void setOrientation(UIDeviceOrientationWithoutFaceUpDown orientation, VideoPreviewView* previewView);
    void thermalStateChanged(const platform::Notification& notification);
    void sessionRuntimeError(const platform::Notification& notification);

    // LiveViewCamera (the frame-to-movie builder).
    std::optional<StabilizationMode> activeVideoStabilizationMode() const override;
    void stopRunning() override;
    void startRunning() override;

    // Fields.
    const platform::capture::CaptureDevicePtr& device() const { return device_; }
    const platform::capture::CaptureSessionPtr& session() const { return session_; }
    const std::shared_ptr<platform::capture::PhotoOutput>& photoOutput() const { return photoOutput_; }
    const std::shared_ptr<platform::capture::VideoDataOutput>& videoDataOutput() const { return videoDataOutput_; }
    const std::shared_ptr<platform::capture::MetadataOutput>& metadataOutput() const { return metadataOutput_; }
    const std::shared_ptr<AppleCameraDataDelegate>& dataDelegate() const { return dataDelegate_; }
    const std::shared_ptr<VideoFrameworkDeviceListener>& deviceListener() const { return deviceListener_; }
    const platform::DispatchQueuePtr& outputQueue() const { return outputQueue_; }
    std::weak_ptr<AppleCameraLiveViewDelegate> videoDataOutputDelegate;
    Preset cameraPreset() const { return cameraPreset_; }
    qint64 cameraPresetLongside() const { return cameraPresetLongside_; }
    bool mirrorVideoPreview() const { return mirrorVideoPreview_; }
    platform::capture::FlashMode flashMode() const;
    void setFlashMode(platform::capture::FlashMode mode);
    std::vector<MediaTime> targetShutterDurations() const;
    std::optional<MediaTime> exposureDurationFixed() const;
    bool deviceCameraIsStarted() const { return deviceCameraIsStarted_; }
    std::optional<QUuid> takingPhotoDelegateUuid() const;
    std::optional<MediaTime> powerSaveFPSStored() const;
    std::optional<MediaTime> fullFrameRateStored() const;
    bool isConfiguring() const;
    void setIsConfiguring(bool configuring);
    platform::capture::ThermalState thermalState() const { return thermalState_; }
    bool hasObserver() const;
    // How many settings applications have finished (each start that starts the session runs one).
    int settingsApplicationsFinished() const { return settingsApplied_; }
    static constexpr float blurRadius = 5.0f;
    static constexpr float gamma = 0.5f;

private:
    AppleCamera(std::shared_ptr<VideoFrameworkDeviceListener> listener, const AppleCameraSettings& settings,
                std::weak_ptr<AppleCameraLiveViewDelegate> liveViewDelegate, platform::capture::CaptureDevicePtr device);
    bool configure(const AppleCameraSettings& settings);
    void applySettings(const AppleCameraSettings& settings, std::function<void()> completion);
    void captureWork(const std::shared_ptr<PhotoCaptureDelegate>& delegate, bool allowHEVC,
                     const std::function<void(bool)>& completion);
    void clearShotToken(const QUuid& identifier);
    void restoreBias(float bias, std::function<void()> completion);

    platform::capture::CaptureDevicePtr device_;
    platform::capture::CaptureSessionPtr session_ = platform::capture::CaptureSession::make();
    std::shared_ptr<platform::capture::PhotoOutput> photoOutput_ = std::make_shared<platform::capture::PhotoOutput>();
    std::shared_ptr<platform::capture::VideoDataOutput> videoDataOutput_ =
        std::make_shared<platform::capture::VideoDataOutput>();
    std::shared_ptr<platform::capture::MetadataOutput> metadataOutput_ =
        std::make_shared<platform::capture::MetadataOutput>();
    std::shared_ptr<AppleCameraDataDelegate> dataDelegate_;
    std::shared_ptr<VideoFrameworkDeviceListener> deviceListener_;
    platform::DispatchQueuePtr outputQueue_ = platform::DispatchQueue::serial(QStringLiteral("apple-camera-output.tolva-events"));
    const bool mirrorVideoPreview_;
    const Preset cameraPreset_;
    const qint64 cameraPresetLongside_;
    const bool deviceCameraIsStarted_ = true;
    std::atomic<platform::capture::ThermalState> thermalState_{platform::capture::ThermalState::nominal};
    std::function<void(std::function<void()>)> settingsWaitedToBeAppliedOnStart;
    std::vector<platform::NotificationCenter::Token> notificationTokens_;
    std::shared_ptr<platform::capture::CaptureDeviceInput> audioInput_;

    // Guards the state that the camera-control queue, the output queue and
    // the main queue share.
    mutable std::mutex m_;
    platform::capture::FlashMode flashMode_ = platform::capture::FlashMode::off;
    std::vector<MediaTime> targetShutterDurations_;
    std::optional<MediaTime> exposureDurationFixed_;
    std::optional<QUuid> takingPhotoDelegateUuid_;
    std::vector<float> exposureOffsets_;
    bool settingISO_ = false;
    bool isConfiguring_ = false;
    std::optional<MediaTime> powerSaveFPSStored_;
    std::optional<MediaTime> fullFrameRateStored_;
    std::shared_ptr<CameraObserver> observer_;
    bool counted_ = false;
    std::atomic<int> settingsApplied_{0};
};

using AppleCameraPtr = std::shared_ptr<AppleCamera>;

}  // namespace tolva
