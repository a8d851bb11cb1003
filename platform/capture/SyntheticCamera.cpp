/*
 * Draws a moving test picture from a seed and a frame number, and decides which device answers a
 * request for a camera or a microphone. The picture and the face metadata both take the figure's
 * place from figureBounds, so they agree for the same index. Discovery asks an installed provider
 * first; without one, a video request gets a webcam or the synthetic camera, kept per kind and
 * position, and an audio request gets nothing. One lock guards the providers and the kept devices.
 */
#include "platform/capture/SyntheticCamera.h"

#include "platform/capture/WebcamDevice.h"
#include "platform/foundation/ProcessEnd.h"

#include <QMutex>
#include <QPainter>
#include <cstring>
#include <cmath>
#include <map>

namespace platform::capture {

namespace {
CaptureFormat format(int w, int h, int fps, double fov, bool binned, std::vector<StabilizationMode> stab) {
    CaptureFormat f;
    f.width = w;
    f.height = h;
    // The shortest duration is the fastest rate, so a 30 fps format takes durations from 1/30 s to
    // 1 s, that is 1 to 30 fps.
    f.frameRateRanges = {FrameRateRange{MediaTime::make(1, fps), MediaTime::make(1, 1)}};
    f.fieldOfView = fov;
    f.binned = binned;
    f.stabilizationModes = std::move(stab);
    f.minExposureDuration = MediaTime::make(1, 8000);
    f.maxExposureDuration = MediaTime::make(1, 2);
    f.videoZoomFactorUpscaleThreshold = 2.0;
    // Stills are rendered at the video size: the format claims no larger one.
    return f;
}

// Small deterministic hash of the seed, for the colours and the path.
double unit(quint32 seed, int salt) {
    // Unsigned arithmetic wraps, so the same seed and salt give the same number, from 0 to 0.9999.
    // The salt separates the values drawn from one seed: 1 sets the figure's phase, 2 and 3 the
    // background colours.
    quint32 x = seed * 2654435761u + quint32(salt) * 40503u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    return double(x % 10000) / 10000.0;
}
}  // namespace

std::vector<CaptureFormat> SyntheticCamera::standardFormats() {
    using S = StabilizationMode;
    return {
        format(640, 480, 30, 70.0, false, {S::off, S::standard}),
        format(1280, 720, 30, 70.0, false, {S::off, S::standard}),
        format(1280, 720, 60, 70.0, false, {S::off, S::standard}),
        format(1920, 1080, 30, 70.0, false, {S::off, S::standard, S::cinematic}),
        format(1920, 1080, 60, 68.0, false, {S::off, S::standard}),
        format(1280, 720, 120, 65.0, true, {S::off}),
        format(1920, 1080, 240, 60.0, true, {S::off}),
    };
}

std::shared_ptr<SyntheticCamera> SyntheticCamera::make(quint32 seed, std::vector<CaptureFormat> formats,
                                                       QString deviceType, DevicePosition position) {
    return std::shared_ptr<SyntheticCamera>(new SyntheticCamera(seed, std::move(formats), std::move(deviceType), position));
}

SyntheticCamera::SyntheticCamera(quint32 seed, std::vector<CaptureFormat> formats, QString deviceType,
                                 DevicePosition position)
    : CaptureDevice(QStringLiteral("synthetic-%1-%2").arg(seed).arg(qint64(position)), std::move(deviceType), position,
                    MediaType::video, std::move(formats)),
      seed_(seed) {
    setLocalizedName(QStringLiteral("Synthetic Camera"));
    // As on phones: the back camera has the flash.
    setHasFlash(position == DevicePosition::back);
}

QRectF SyntheticCamera::figureBounds(qint64 index) const {
    // The phase grows by 0.05 a frame, so one sweep from side to side and back takes about 126
    // frames. The centre stays within 0.3 to 0.7 across and 0.38 to 0.62 down; with half the size
    // added, the figure spans at most 0.19 to 0.81 and 0.20 to 0.80, inside the unit square.
    const double phase = unit(seed_, 1) * 6.283 + double(index) * 0.05;
    const double cx = 0.5 + 0.2 * std::cos(phase);
    const double cy = 0.5 + 0.12 * std::sin(phase * 1.3);
    const double w = 0.22;
    const double h = 0.36;
    return {cx - w / 2, cy - h / 2, w, h};
}

QImage SyntheticCamera::renderFrame(qint64 index, QSize size) {
    // A size of 0 by 0 counts as valid in Qt; it makes a null image, which renderFrameInto leaves
    // alone.
    if (!size.isValid()) return {};
    QImage image(size, QImage::Format_RGB32);
    renderFrameInto(index, image);
    return image;
}

// The target must have 32 bits a pixel, because rows are written as QRgb and copied at four bytes
// a pixel.
void SyntheticCamera::renderFrameInto(qint64 index, QImage& target) const {
    const int w = target.width();
    const int h = target.height();
    if (w <= 0 || h <= 0) return;
    // Background: a horizontal colour ramp that drifts with the frame number.
    const int shift = int((index * 3 + qint64(unit(seed_, 2) * 255)) % 256);
    const int base = int(unit(seed_, 3) * 128);
    auto* first = reinterpret_cast<QRgb*>(target.scanLine(0));
    for (int x = 0; x < w; ++x) {
        // The divisor is at least 1, so a picture one pixel wide does not divide by zero. The mask
        // wraps the ramp: at the right edge 255 with a shift of 10 gives 9.
        const int v = (x * 255 / std::max(1, w - 1) + shift) & 255;
        first[x] = qRgb(v, (base + v / 2) & 255, 255 - v);
    }
    const qsizetype rowBytes = qsizetype(w) * 4;
    // The rows are all alike, so one is computed and copied. The first scanLine call has already
    // detached the image from its copies, so `first` stays valid during the later calls.
    for (int y = 1; y < h; ++y) std::memcpy(target.scanLine(y), first, size_t(rowBytes));
    if (!showsFace_) return;
    // The face-like figure: a head with two eyes and a mouth.
    const QRectF f = figureBounds(index);
    // Scales the unit rectangle to pixels: at 640x480 the head is 140.8 wide and 172.8 high.
    const QRectF head(f.x() * w, f.y() * h, f.width() * w, f.height() * h);
    QPainter p(&target);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(224, 172, 140));
    p.drawEllipse(head);
    p.setBrush(QColor(40, 30, 30));
    const double ew = head.width() * 0.16;
    const double eh = head.height() * 0.08;
    p.drawEllipse(QRectF(head.x() + head.width() * 0.25, head.y() + head.height() * 0.35, ew, eh));
    p.drawEllipse(QRectF(head.x() + head.width() * 0.59, head.y() + head.height() * 0.35, ew, eh));
    p.setBrush(QColor(150, 50, 60));
    p.drawRect(QRectF(head.x() + head.width() * 0.33, head.y() + head.height() * 0.7, head.width() * 0.34, eh * 0.8));
}

std::vector<MetadataObject> SyntheticCamera::facesInFrame(qint64 index) {
    if (!showsFace_) return {};
    MetadataObject face;
    face.bounds = figureBounds(index);
    // The id is the same in each frame, so the figure reads as one face that moves.
    face.faceID = 1;
    return {face};
}

CaptureDevicePtr makeSilentMicrophone(const QString& deviceType) {
    return std::make_shared<CaptureDevice>(QStringLiteral("silent-microphone"), deviceType, DevicePosition::unspecified,
                                           MediaType::audio, std::vector<CaptureFormat>{});
}

namespace {
QMutex gDiscoveryLock;
CaptureDeviceDiscovery::VideoProvider gVideoProvider;
CaptureDeviceDiscovery::AudioProvider gAudioProvider;

// The machine's first webcam when it has one (unless TOLVA_SYNTHETIC_CAMERA
// is set), else the synthetic camera; one device per kind and position.
CaptureDevicePtr standardVideoDevice(const QString& deviceType, DevicePosition position) {
    if (deviceType != DeviceType::builtInWideAngleCamera && deviceType != DeviceType::external) return nullptr;
    // Kept for the process (the caller holds gDiscoveryLock); they end at its end.
    static auto& devices = *[] {
        auto* made = new std::map<std::pair<QString, qint64>, CaptureDevicePtr>;
        atProcessEnd([made] {
            // Declared before the lock and therefore destroyed after it: the devices are released
            // once the lock is free, so their destructors do not run under it.
            std::map<std::pair<QString, qint64>, CaptureDevicePtr> ended;
            QMutexLocker lock(&gDiscoveryLock);
            ended.swap(*made);
        });
        return made;
    }();
    // A first request inserts a null entry here, and filling the reference below stores the device
    // for the next request.
    CaptureDevicePtr& device = devices[{deviceType, qint64(position)}];
    if (device) return device;
    // Asking Qt sets up its media back end, which costs the start tens of
    // milliseconds: it is asked only where a webcam may be.
    if (qEnvironmentVariableIsEmpty("TOLVA_SYNTHETIC_CAMERA") && WebcamDevice::mayBeAvailable()) {
        const QList<QCameraDevice> webcams = WebcamDevice::available();
        // This may still leave null, as make gives nothing for a webcam without usable formats;
        // the synthetic camera then takes its place.
        if (!webcams.isEmpty()) device = WebcamDevice::make(webcams.front(), deviceType, position);
    }
    if (!device) device = SyntheticCamera::make(1, SyntheticCamera::standardFormats(), deviceType, position);
    return device;
}
}  // namespace

CaptureDevicePtr CaptureDeviceDiscovery::defaultDevice(const QString& deviceType, DevicePosition position) {
    QMutexLocker lock(&gDiscoveryLock);
    // A provider's answer is final, even a null one. It runs with the lock held, and QMutex is not
    // recursive by default, so a provider must not call back into the discovery.
    if (gVideoProvider) return gVideoProvider(deviceType, position);
    return standardVideoDevice(deviceType, position);
}

CaptureDevicePtr CaptureDeviceDiscovery::defaultAudioDevice() {
    QMutexLocker lock(&gDiscoveryLock);
    return gAudioProvider ? gAudioProvider() : nullptr;
}

void CaptureDeviceDiscovery::setVideoProvider(VideoProvider provider) {
    QMutexLocker lock(&gDiscoveryLock);
    gVideoProvider = std::move(provider);
}

void CaptureDeviceDiscovery::setAudioProvider(AudioProvider provider) {
    QMutexLocker lock(&gDiscoveryLock);
    gAudioProvider = std::move(provider);
}

}  // namespace platform::capture
