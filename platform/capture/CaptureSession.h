#pragma once
// A capture session: device inputs and outputs, configuration brackets, and
// running. While running it takes frames from its video device at the
// device's active frame duration (on the platform Clock) and hands each to
// its outputs; deliverFrame() hands one at once (tests, benchmarks).
// Outputs: video data (frames to a delegate on its queue), metadata (faces),
// photo (one picture per request) and movie file (frames into a movie).

#include "platform/capture/CaptureDevice.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Observable.h"
#include "platform/media/MovieWriter.h"

#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::capture {

class CaptureSession;

// Posted with the session as object and the error under `errorKey`.
inline const QString sessionRuntimeErrorNotification = QStringLiteral("AVCaptureSessionRuntimeErrorNotification");
inline const QString sessionErrorKey = QStringLiteral("AVCaptureSessionErrorKey");
// Posted with thermalStateSender() as object when the thermal state changes.
inline const QString thermalStateDidChangeNotification = QStringLiteral("NSProcessInfoThermalStateDidChangeNotification");
const void* thermalStateSender();
ThermalState thermalState();
// Linux reports nominal; tests change it.
void setThermalState(ThermalState state);

// The link between an output and the session's video input.
class CaptureConnection {
public:
    bool isActive() const;
    bool isVideoOrientationSupported() const { return true; }
    VideoOrientation videoOrientation() const;
    void setVideoOrientation(VideoOrientation orientation);
    bool automaticallyAdjustsVideoMirroring() const;
    void setAutomaticallyAdjustsVideoMirroring(bool adjusts);
    bool isVideoMirrored() const;
    void setVideoMirrored(bool mirrored);
    bool isVideoStabilizationSupported() const { return true; }
    StabilizationMode preferredVideoStabilizationMode() const;
    void setPreferredVideoStabilizationMode(StabilizationMode mode);
    // The preferred mode when the active format offers it, else off.
    StabilizationMode activeVideoStabilizationMode() const;

private:
    friend class CaptureOutput;
    friend class CaptureSession;
    std::weak_ptr<CaptureSession> session_;
    mutable std::mutex m_;
    VideoOrientation orientation_ = VideoOrientation::landscapeRight;
    bool autoMirroring_ = true;
    bool mirrored_ = false;
    StabilizationMode preferredStabilization_ = StabilizationMode::off;
};

class CaptureInput {
public:
    virtual ~CaptureInput() = default;
};

class CaptureDeviceInput : public CaptureInput {
public:
    // None for a device that cannot be opened.
    static std::shared_ptr<CaptureDeviceInput> make(const CaptureDevicePtr& device);
    const CaptureDevicePtr& device() const { return device_; }

private:
    explicit CaptureDeviceInput(CaptureDevicePtr device) : device_(std::move(device)) {}
    CaptureDevicePtr device_;
};

class CaptureOutput : public std::enable_shared_from_this<CaptureOutput> {
public:
    CaptureOutput();
    virtual ~CaptureOutput();
    // The video connection while the output and a video input share a session.
    std::shared_ptr<CaptureConnection> connection(MediaType type) const;
    std::shared_ptr<CaptureSession> session() const;

protected:
    friend class CaptureSession;
    virtual void deliver(const SampleBuffer&, const std::vector<MetadataObject>&) {}
    virtual void sessionStopped() {}
    std::shared_ptr<CaptureConnection> connection_;
    std::weak_ptr<CaptureSession> session_;
};

class VideoDataOutput : public CaptureOutput {
public:
    class Delegate {
    public:
        virtual ~Delegate() = default;
        virtual void captureOutputDidOutputSampleBuffer(VideoDataOutput* output, const SampleBuffer& buffer) = 0;
    };
    PixelFormat pixelFormat() const { return pixelFormat_; }
    void setPixelFormat(PixelFormat format) { pixelFormat_ = format; }
    // A frame that arrives while the previous one is still with the delegate is dropped.
    void setSampleBufferDelegate(std::weak_ptr<Delegate> delegate, DispatchQueuePtr queue);

private:
    void deliver(const SampleBuffer& buffer, const std::vector<MetadataObject>&) override;
    PixelFormat pixelFormat_ = PixelFormat::bgra32;
    std::mutex m_;
    std::weak_ptr<Delegate> delegate_;
    DispatchQueuePtr queue_;
    std::shared_ptr<std::atomic<bool>> busy_ = std::make_shared<std::atomic<bool>>(false);
};

class MetadataOutput : public CaptureOutput {
public:
    class Delegate {
    public:
        virtual ~Delegate() = default;
        virtual void captureOutputDidOutputMetadataObjects(MetadataOutput* output,
                                                           const std::vector<MetadataObject>& objects) = 0;
    };
    QStringList metadataObjectTypes() const;
    void setMetadataObjectTypes(QStringList types);
    // Told for every frame with faces, and once when they are gone.
    void setMetadataObjectsDelegate(std::weak_ptr<Delegate> delegate, DispatchQueuePtr queue);

private:
    void deliver(const SampleBuffer&, const std::vector<MetadataObject>& faces) override;
    mutable std::mutex m_;
    QStringList types_;
    std::weak_ptr<Delegate> delegate_;
    DispatchQueuePtr queue_;
    bool sawFaces_ = false;
};

struct PhotoSettings {
    QString codec = QStringLiteral("jpeg");  // "jpeg" or "hvc1"
    double quality = 0.8;
    FlashMode flashMode = FlashMode::off;
    bool depthDataDeliveryEnabled = false;
    bool portraitEffectsMatteDeliveryEnabled = false;
    bool highResolutionPhotoEnabled = true;
    qint64 uniqueID = 0;
};

struct ResolvedPhotoSettings {
    qint64 uniqueID = 0;
    QSize photoDimensions;
};

// A processed photo: the picture, its metadata in the ImageIO layout
// ("{Exif}" with "PixelXDimension"/"PixelYDimension", "Orientation") and
// the portrait matte when one was delivered.
struct CapturePhoto {
    QImage image;
    QVariantMap metadata;
    std::optional<QImage> portraitEffectsMatte;
};

class PhotoCaptureReceiver {
public:
    virtual ~PhotoCaptureReceiver() = default;
    virtual void didCapturePhoto(const ResolvedPhotoSettings&) {}
    virtual void didFinishProcessingPhoto(const CapturePhoto& photo, const std::optional<Error>& error) = 0;
};

class PhotoOutput : public CaptureOutput, public Observable {
public:
    static inline const QString depthDataDeliverySupportedKey = QStringLiteral("isDepthDataDeliverySupported");
    static inline const QString portraitEffectsMatteDeliverySupportedKey =
        QStringLiteral("isPortraitEffectsMatteDeliverySupported");

    bool isDepthDataDeliverySupported() const { return depthSupported_; }
    void setDepthDataDeliverySupported(bool supported);
    bool isPortraitEffectsMatteDeliverySupported() const { return matteSupported_; }
    void setPortraitEffectsMatteDeliverySupported(bool supported);
    bool isDepthDataDeliveryEnabled() const { return depthEnabled_; }
    void setDepthDataDeliveryEnabled(bool enabled) { depthEnabled_ = enabled && depthSupported_; }
    bool isPortraitEffectsMatteDeliveryEnabled() const { return matteEnabled_; }
    void setPortraitEffectsMatteDeliveryEnabled(bool enabled) { matteEnabled_ = enabled && matteSupported_; }
    bool highResolutionCaptureEnabled = false;
    bool livePhotoCaptureEnabled = false;
    QStringList availablePhotoCodecTypes() const { return {QStringLiteral("jpeg")}; }
    // Off only, unless the session's video device has a flash.
    std::vector<FlashMode> supportedFlashModes() const;
    CaptureReadiness captureReadiness() const;
    void setReadinessOverride(std::optional<CaptureReadiness> readiness) { readinessOverride_ = readiness; }

    // Takes a picture from the device and tells the receiver (held weakly)
    // on the output's queue: first the moment of capture, then the photo.
    void capturePhoto(const PhotoSettings& settings, std::weak_ptr<PhotoCaptureReceiver> receiver);
    // Tests: keep requests until released, then finish them with the error
    // (or with a photo) and, when asked, without an orientation.
    void setHoldsCaptures(bool holds);
    void releaseHeldCaptures(std::optional<Error> error = std::nullopt, bool withOrientation = true);
    std::size_t heldCaptureCount() const;
    QVariant valueForKey(const QString& key) const override;

private:
    struct Request {
        PhotoSettings settings;
        std::weak_ptr<PhotoCaptureReceiver> receiver;
        QImage picture;
    };
    void finish(Request request, std::optional<Error> error, bool withOrientation);
    DispatchQueuePtr queue_ = DispatchQueue::serial(QStringLiteral("capture-photo-output"));
    std::atomic<bool> depthSupported_{false};
    std::atomic<bool> matteSupported_{false};
    std::atomic<bool> depthEnabled_{false};
    std::atomic<bool> matteEnabled_{false};
    std::optional<CaptureReadiness> readinessOverride_;
    mutable std::mutex m_;
    bool holds_ = false;
    std::vector<Request> held_;
};

class MovieFileOutput : public CaptureOutput {
public:
    class Receiver {
    public:
        virtual ~Receiver() = default;
        // `error` set when the movie could not be finished; the file may still exist.
        virtual void didFinishRecording(const QString& path, const std::optional<Error>& error) = 0;
    };
    ~MovieFileOutput() override;
    // Frames from now on go into a movie at `path` (H.264), turned as the
    // video connection is oriented. The receiver is held weakly.
    void startRecording(const QString& path, std::weak_ptr<Receiver> receiver);
    // Finishes the movie and tells the receiver on the output's queue.
    void stopRecording();
    bool isRecording() const;

private:
    void deliver(const SampleBuffer& buffer, const std::vector<MetadataObject>&) override;
    void sessionStopped() override { stopRecording(); }
    DispatchQueuePtr queue_ = DispatchQueue::serial(QStringLiteral("capture-movie-output"));
    mutable std::mutex m_;
    std::unique_ptr<MovieWriter> writer_;
    QString path_;
    std::weak_ptr<Receiver> receiver_;
    std::optional<Error> failure_;
    int frames_ = 0;
    double frameSeconds_ = 1.0 / 30;
    bool recording_ = false;
};

class CaptureSession : public std::enable_shared_from_this<CaptureSession> {
public:
    static std::shared_ptr<CaptureSession> make();
    ~CaptureSession();

    QString sessionPreset = QStringLiteral("photo");
    void beginConfiguration();
    void commitConfiguration();

    bool canAddInput(const std::shared_ptr<CaptureInput>& input) const;
    void addInput(const std::shared_ptr<CaptureInput>& input);
    void removeInput(const std::shared_ptr<CaptureInput>& input);
    std::vector<std::shared_ptr<CaptureInput>> inputs() const;
    bool canAddOutput(const std::shared_ptr<CaptureOutput>& output) const;
    void addOutput(const std::shared_ptr<CaptureOutput>& output);
    void removeOutput(const std::shared_ptr<CaptureOutput>& output);
    std::vector<std::shared_ptr<CaptureOutput>> outputs() const;
    // Tests: outputs of a kind that the session refuses.
    void setRefusesOutputs(std::function<bool(const CaptureOutput&)> refuses);

    bool isRunning() const;
    void startRunning();
    void stopRunning();
    // Takes one frame from the video device now and hands it to the outputs.
    void deliverFrame();
    // The index of the frame handed out last (0 before the first): what a
    // still taken now shows.
    qint64 currentFrameIndex() const;
    // The video device of the session's inputs, if any.
    CaptureDevicePtr videoDevice() const;
    // Posts the runtime-error notification and stops the session.
    void reportRuntimeError(const Error& error);

private:
    CaptureSession();
    void scheduleTick(quint64 generation);
    DispatchQueuePtr queue_ = DispatchQueue::serial(QStringLiteral("capture-session"));
    mutable std::recursive_mutex m_;
    std::vector<std::shared_ptr<CaptureInput>> inputs_;
    std::vector<std::shared_ptr<CaptureOutput>> outputs_;
    std::function<bool(const CaptureOutput&)> refuses_;
    bool running_ = false;
    quint64 generation_ = 0;
    Clock::TimerId tickTimer_ = 0;  // the next frame's
    qint64 frameIndex_ = 0;
    int configurationDepth_ = 0;
};

using CaptureSessionPtr = std::shared_ptr<CaptureSession>;

}  // namespace platform::capture
