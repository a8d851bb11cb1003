#pragma once
// The camera of machines without one, and of every test: a generated moving
// picture (a drifting colour field with a face-like figure), the same for the
// same seed and frame number, with the figure's bounds as face metadata.

#include "platform/capture/CaptureDevice.h"

#include <atomic>

namespace platform::capture {

class SyntheticCamera : public CaptureDevice {
public:
    // A typical webcam-and-phone table: 640x480 to 1920x1080, 30 to 240 fps.
    static std::vector<CaptureFormat> standardFormats();
    static std::shared_ptr<SyntheticCamera> make(quint32 seed = 1, std::vector<CaptureFormat> formats = standardFormats(),
                                                 QString deviceType = DeviceType::builtInWideAngleCamera,
                                                 DevicePosition position = DevicePosition::front);

    QImage renderFrame(qint64 index, QSize size) override;
    // Renders into `target` (its size decides), reusing its pixels.
    void renderFrameInto(qint64 index, QImage& target) const;
    std::vector<MetadataObject> facesInFrame(qint64 index) override;
    // The figure's bounds in the unit square (y down) at a frame.
    QRectF figureBounds(qint64 index) const;
    void setShowsFace(bool shows) { showsFace_ = shows; }
    bool showsFace() const { return showsFace_; }

private:
    SyntheticCamera(quint32 seed, std::vector<CaptureFormat> formats, QString deviceType, DevicePosition position);
    const quint32 seed_;
    std::atomic<bool> showsFace_{true};
};

// A microphone without sound, for tests of the recording path.
CaptureDevicePtr makeSilentMicrophone(const QString& deviceType = DeviceType::builtInMicrophone);

// Which device answers a request. The default gives the synthetic camera for
// the wide-angle and external kinds and no microphone.
class CaptureDeviceDiscovery {
public:
    using VideoProvider = std::function<CaptureDevicePtr(const QString& deviceType, DevicePosition position)>;
    using AudioProvider = std::function<CaptureDevicePtr()>;
    static CaptureDevicePtr defaultDevice(const QString& deviceType, DevicePosition position);
    static CaptureDevicePtr defaultAudioDevice();
    // An empty provider restores the default.
    static void setVideoProvider(VideoProvider provider);
    static void setAudioProvider(AudioProvider provider);
};

}  // namespace platform::capture
