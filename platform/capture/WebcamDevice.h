#pragma once
// A real webcam through QtMultimedia (V4L2 on Linux): its formats as the
// device model's (no field of view, unbinned, no stabilisation; exposure,
// white balance and zoom stay the model's own values, as such cameras give
// no control here) and its latest frame as the picture. The camera streams
// while a running session holds it; its objects live on the device's own
// queue thread.

#include "platform/capture/CaptureDevice.h"

#include <QCameraDevice>
#include <QImage>
#include <memory>
#include <mutex>

class QCamera;
class QMediaCaptureSession;
class QVideoSink;

namespace platform::capture {

class WebcamDevice : public CaptureDevice {
public:
    // The webcams the machine has now. The first call sets up the media back
    // end (loads its libraries).
    static QList<QCameraDevice> available();
    // Whether `available` may find one: a video node under `devices` that
    // captures video, or that cannot be asked. Sets up no media back end.
    static bool mayBeAvailable(const QString& devices = QStringLiteral("/dev"));
    // None for a webcam without usable formats.
    static std::shared_ptr<WebcamDevice> make(const QCameraDevice& camera, const QString& deviceType, DevicePosition position);
    ~WebcamDevice() override;

    void setStreaming(bool streaming) override;
    QImage renderFrame(qint64 index, QSize size) override;
    // The number of frames the webcam has handed over so far.
    qint64 framesReceived() const;

private:
    WebcamDevice(const QCameraDevice& camera, const QString& deviceType, DevicePosition position, std::vector<CaptureFormat> formats);
    QCameraDevice camera_;
    DispatchQueuePtr queue_;
    mutable std::mutex frameLock_;
    QImage latest_;
    qint64 received_ = 0;
    // Owned on queue_'s thread.
    QCamera* qcamera_ = nullptr;
    QMediaCaptureSession* qsession_ = nullptr;
    QVideoSink* sink_ = nullptr;
};

}  // namespace platform::capture
