/*
 * Wraps one platform movie writer so that images and sample buffers become the frames of a single
 * movie file. The create step fixes size, codec, bit rate and start time. Both append calls
 * subtract that start time, so callers pass stamps on their own clock while the file counts from
 * zero. Finishing closes the file at once and hands the result to the queue given at creation. Bit
 * rate settings come from the device or the user account.
 */
#include "video/MP4BuilderVideoWriter.h"

#include "support/DeviceIdentifiers.h"
#include "support/WLog.h"
#include "platform/foundation/Folders.h"
#include "platform/media/MovieWriter.h"
#include "session/Current.h"
#include "video/PixelBufferAdaptor.h"
#include "video/VideoUtils.h"

#include <QDir>

namespace tolva {

QString MP4BuilderVideoWriter::tempVideoFolder() {
    return QDir(platform::Folders::temporary()).filePath(QStringLiteral("VideoWriter"));
}

// The folder is created on each call, so the path is usable even if the temporary folder was
// emptied meanwhile. Without a prefix the name is just the 16 random characters and the extension.
QUrl MP4BuilderVideoWriter::newTempMP4URL(const std::optional<QString>& prefix) {
    QDir().mkpath(tempVideoFolder());
    return QUrl::fromLocalFile(QDir(tempVideoFolder())
                                   .filePath(prefix.value_or(QString()) + randomAlphanumericString(16) +
                                             QStringLiteral(".mp4")));
}

bool MP4BuilderVideoWriter::hevcWithAlphaAvailable() { return platform::alphaCodecAvailable(); }

// The argument is ignored, so finished and intermediate movies get the same properties. A bit rate
// in the device settings wins, and the account's configuration is read only when there is none.
CompressionProperties MP4BuilderVideoWriter::compressionProperties(bool) {
    CompressionProperties props;
    std::optional<qint64> k;
    const auto global = Current::deviceSettingsGlobal();
    if (global && global->videoAverageBitrate) {
        k = global->videoAverageBitrate;
    } else {
        if (const auto account = Current::userAccount()) {
            const QVariantMap config = account->value(QStringLiteral("iosConfig")).toMap();
            const QVariant v = config.value(QStringLiteral("videoAverageBitrate"));
            if (v.isValid() && !v.isNull())
                k = v.toLongLong();
        }
    }
    // Zero counts as not configured and leaves the rate empty. Text that is no number also ends
    // here, since toLongLong turns it into 0. Otherwise the setting is in units of 1024 bits: 5000
    // becomes 5,120,000 bits per second.
    if (k && *k != 0) {
        WLog(QStringLiteral("VideoWriter: using average bitrate of ") + QString::number(*k) + QStringLiteral("k"));
        props.averageBitRate = *k * 1024;
    }
    return props;
}

std::unique_ptr<MP4BuilderVideoWriter> MP4BuilderVideoWriter::create(const QUrl& url, int width, int height,
                                                                    platform::MediaTime sessionStartTime,
                                                                    bool, platform::DispatchQueuePtr queue,
                                                                    bool isFinishedProduct, const SampleBuffer*,
                                                                    bool withAlpha) {
    std::unique_ptr<MP4BuilderVideoWriter> w(new MP4BuilderVideoWriter);
    w->sessionStartTime_ = sessionStartTime;
    w->isFinishedProduct_ = isFinishedProduct;
    w->queue_ = std::move(queue);
    w->url_ = url;
    const CompressionProperties props = compressionProperties(isFinishedProduct);
    // Transparency is kept only in intermediate movies; a finished product is H.264 even when
    // alpha is requested.
    w->codec_ = !isFinishedProduct && withAlpha && hevcWithAlphaAvailable() ? platform::VideoCodec::prores4444
                                                                           : platform::VideoCodec::h264;
    WLog(QStringLiteral("VideoWriter init: width=") + QString::number(width) + QStringLiteral(" height=") +
         QString::number(height) + QStringLiteral(", url=") + url.toString() + QStringLiteral(", isFinishedProduct=") +
         (isFinishedProduct ? QStringLiteral("true") : QStringLiteral("false")) +
         QStringLiteral(", videoAverageBitrate=") + QString::number(props.averageBitRate.value_or(0) / 1024));
    w->pixelSize_ = QSizeF(width, height);
    // Every frame time is computed relative to this start, so an invalid one is refused before the
    // platform writer is created.
    if (!sessionStartTime.isValid())
        return nullptr;
    platform::MovieWriterSettings s;
    s.size = QSize(width, height);
    s.codec = w->codec_;
    s.averageBitRate = props.averageBitRate;
    QString error;
    w->writer_ = platform::MovieWriter::create(url.toLocalFile(), s, &error);
    if (!w->writer_) {
        WLog(QStringLiteral("VideoWriter init: ERROR - ") + error);
        return nullptr;
    }
    return w;
}

MP4BuilderVideoWriter::~MP4BuilderVideoWriter() { WLog(QStringLiteral("VideoWriter DEINIT")); }

void MP4BuilderVideoWriter::startSessionIfNeeded() {
    // The FFmpeg writer is ready from creation; the session only marks the start.
    hasStartedWriting_ = true;
}

// The adaptor is made on the first image, takes its size from it and serves all later images. The
// last presentation time moves only when the append succeeds.
bool MP4BuilderVideoWriter::appendImage(const QImage& image, platform::MediaTime at) {
    if (!pixelBufferAdaptor_)
        pixelBufferAdaptor_ = std::make_unique<PixelBufferAdaptor>(writer_.get(), image.size());
    startSessionIfNeeded();
    bool success = false;
    // The writer gets seconds since the session start: with a start of 10 s, an image at 10.5 s
    // lands at 0.5 s.
    VideoUtils::appendPixelBufferForImage(*pixelBufferAdaptor_, image, success, at.seconds() - sessionStartTime_.seconds());
    if (success)
        lastPresentationTime_ = at;
    return success;
}

bool MP4BuilderVideoWriter::appendSampleBuffer(const SampleBuffer& sample) {
    startSessionIfNeeded();
    if (sample.imageBuffer.isNull() || !sample.presentationTimeStamp.isValid())
        return false;
    const double t = sample.presentationTimeStamp.seconds() - sessionStartTime_.seconds();
    if (!writer_->appendImage(sample.imageBuffer, t))
        return false;
    // Keeps the caller's original stamp, not the shifted time written to the file.
    lastPresentationTime_ = sample.presentationTimeStamp;
    return true;
}

void MP4BuilderVideoWriter::finishWriting(std::function<void(MovieAssetPtr)> completion) {
    WLog(QStringLiteral("VideoWriter: calling writer.finishWriting()"));
    QString error;
    const bool ok = writer_->finish(&error);
    // The file is already closed here; only the answer is asynchronous. The block holds copies and
    // not the object itself, so this writer may be destroyed before it runs. A failed finish is
    // reported as a null asset.
    queue_->async([ok, error, url = url_, completion = std::move(completion)] {
        if (!ok) {
            WLog(QStringLiteral("VideoWriter finish: error in finishWriting - ") + error);
            completion(nullptr);
            return;
        }
        auto asset = MovieAsset::url(url);
        WLog(QStringLiteral("VideoWriter: finishWriting() complete, duration=") + QString::number(asset->duration()));
        completion(asset);
    });
}

void MP4BuilderVideoWriter::warmUp(bool isFinishedProduct) {
    const QUrl url = QUrl::fromLocalFile(QDir(platform::Folders::temporary()).filePath(QStringLiteral("videoWriterWarmup.mp4")));
    // The start time 0/1 is valid, so creation gets as far as making the platform writer. A
    // failure is ignored, as nothing depends on the warm-up.
    auto w = create(url, 500, 500, platform::MediaTime::make(0, 1), true,
                    platform::DispatchQueue::global(platform::DispatchQueue::QoS::Background), isFinishedProduct);
    if (w)
        w->writer_->cancel();  // nothing appended; no movie remains
}

}  // namespace tolva
