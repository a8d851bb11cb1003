/*
 * Feeds the pictures of a Qt camera into the capture device model. make translates the camera's
 * formats and gives nothing when none is usable; setStreaming creates the Qt objects on the
 * device's queue at the first call and starts or stops the camera there. The sink's callback
 * stores the newest picture, which renderFrame converts and scales for its caller, and frameLock_
 * guards the picture and the count between the two.
 */
#include "platform/capture/WebcamDevice.h"

#include "platform/media/VideoFrameImage.h"

#include <QCamera>
#include <QDir>
#include <QFile>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QVideoFrame>
#include <QVideoSink>
#include <cmath>

#if defined(__linux__)
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace platform::capture {

namespace {
std::vector<CaptureFormat> formatsOf(const QCameraDevice& camera) {
    std::vector<CaptureFormat> out;
    for (const QCameraFormat& f : camera.videoFormats()) {
        const QSize size = f.resolution();
        // Rates become whole numbers because durations are stored as 1/n: 29.97 turns into 1/30 s.
        // A top rate that rounds to 0 drops the format, and the slowest is raised to 1, so no
        // duration gets a zero timescale.
        const int fastest = int(std::lround(f.maxFrameRate()));
        const int slowest = std::max(1, int(std::lround(f.minFrameRate())));
        if (size.isEmpty() || fastest <= 0) continue;
        CaptureFormat c;
        c.width = size.width();
        c.height = size.height();
        c.mediaSubtype = QVideoFrameFormat::pixelFormatToString(f.pixelFormat());
        // The slowest rate is capped at the fastest, so the range's ends cannot change places.
        c.frameRateRanges = {FrameRateRange{MediaTime::make(1, fastest), MediaTime::make(1, std::min(slowest, fastest))}};
        c.stabilizationModes = {StabilizationMode::off};
        out.push_back(std::move(c));
    }
    return out;
}
}  // namespace

QList<QCameraDevice> WebcamDevice::available() { return QMediaDevices::videoInputs(); }

bool WebcamDevice::mayBeAvailable(const QString& devices) {
#if defined(__linux__)
    const QDir folder(devices);
    // Device nodes are not regular files, so QDir lists them only with the System flag.
    for (const QString& name : folder.entryList({QStringLiteral("video*")}, QDir::System | QDir::Files)) {
        const int fd = ::open(QFile::encodeName(folder.filePath(name)).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return true;  // the back end may still reach it
        v4l2_capability capability{};
        const bool asked = ::ioctl(fd, VIDIOC_QUERYCAP, &capability) == 0;
        ::close(fd);
        if (!asked) return true;
        // A driver that fills device_caps describes this node there and the whole device in
        // capabilities. Without the distinction, a webcam's metadata node would pass as one that
        // captures video.
        const quint32 caps = capability.capabilities & V4L2_CAP_DEVICE_CAPS ? capability.device_caps : capability.capabilities;
        if (caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)) return true;
    }
    return false;
#else
    Q_UNUSED(devices);
    return true;
#endif
}

std::shared_ptr<WebcamDevice> WebcamDevice::make(const QCameraDevice& camera, const QString& deviceType, DevicePosition position) {
    std::vector<CaptureFormat> formats = formatsOf(camera);
    if (formats.empty()) return nullptr;
    return std::shared_ptr<WebcamDevice>(new WebcamDevice(camera, deviceType, position, std::move(formats)));
}

WebcamDevice::WebcamDevice(const QCameraDevice& camera, const QString& deviceType, DevicePosition position,
                           std::vector<CaptureFormat> formats)
    : CaptureDevice(QString::fromUtf8(camera.id()), deviceType, position, MediaType::video, std::move(formats)),
      camera_(camera),
      queue_(DispatchQueue::serial(QStringLiteral("webcam.") + QString::fromUtf8(camera.id()))) {
    setLocalizedName(camera.description());
}

WebcamDevice::~WebcamDevice() {
    QCamera* camera = qcamera_;
    QMediaCaptureSession* session = qsession_;
    QVideoSink* sink = sink_;
    // The Qt objects are deleted on the queue that made them, the session before the camera and
    // sink it refers to. Without any streaming the pointers are null and the deletes do nothing.
    queue_->sync([=] {
        delete session;
        delete camera;
        delete sink;
    });
}

void WebcamDevice::setStreaming(bool streaming) {
    // A weak pointer lets a waiting block do nothing once the device is gone, instead of keeping
    // it alive; the lock inside then holds the device while the block runs.
    std::weak_ptr<CaptureDevice> weak = weak_from_this();
    queue_->async([this, weak, streaming] {
        const auto self = weak.lock();
        if (!self) return;
        if (!qcamera_) {
            qcamera_ = new QCamera(camera_);
            qsession_ = new QMediaCaptureSession();
            sink_ = new QVideoSink();
            qsession_->setCamera(qcamera_);
            qsession_->setVideoSink(sink_);
            // With the sink as context the connection ends when the sink is deleted, which the
            // destructor does before the members used here go away.
            QObject::connect(sink_, &QVideoSink::videoFrameChanged, sink_, [this](const QVideoFrame& frame) {
                // Converted before the lock is taken, so a reader waits only for the swap.
                QImage image = videoFrameImage(frame);
                std::lock_guard lock(frameLock_);
                latest_ = std::move(image);
                ++received_;
            });
        }
        // Read at each call, so a format chosen since the last one is applied before the camera
        // starts.
        if (const CaptureFormatPtr active = activeFormat()) {
            for (const QCameraFormat& f : camera_.videoFormats())
                if (f.resolution() == QSize(active->width, active->height)) {
                    qcamera_->setCameraFormat(f);
                    break;
                }
        }
        if (streaming) qcamera_->start();
        else qcamera_->stop();
    });
}

QImage WebcamDevice::renderFrame(qint64, QSize size) {
    QImage latest;
    {
        std::lock_guard lock(frameLock_);
        // Copying a QImage only shares its pixels, so the lock is held briefly and the conversion
        // runs outside it.
        latest = latest_;
    }
    if (latest.isNull()) return {};
    QImage frame = latest.convertToFormat(QImage::Format_RGB32);
    // A valid size is met exactly, even if that stretches the picture; an invalid one keeps the
    // webcam's own size.
    return size.isValid() && frame.size() != size ? frame.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation) : frame;
}

qint64 WebcamDevice::framesReceived() const {
    std::lock_guard lock(frameLock_);
    return received_;
}

}  // namespace platform::capture
