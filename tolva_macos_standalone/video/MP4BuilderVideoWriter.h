#pragma once
// The movie writer of the frame-to-movie builder: H.264 High 4.1 in MPEG-4
// at the configured average bit rate (ProRes 4444 in QuickTime for pictures
// with transparency), session started at the first append. Also names the
// subsystem's temporary movie files and gives its compression properties.

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/MediaTime.h"
#include "platform/media/MediaTypes.h"
#include "video/MovieAsset.h"
#include "video/SampleBuffer.h"

#include <QSizeF>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace platform {
class MovieWriter;
}

namespace tolva {

class PixelBufferAdaptor;

struct CompressionProperties {
    int profileLevelH264 = 41;  // High 4.1
    std::optional<qint64> averageBitRate;  // bits per second
};

class MP4BuilderVideoWriter {
public:
    // "VideoWriter" in the program's temporary folder.
    static QString tempVideoFolder();
    // tempVideoFolder / prefix + 16 letters and digits + ".mp4"; creates the folder.
    static QUrl newTempMP4URL(const std::optional<QString>& prefix = std::nullopt);
    // Whether a codec with transparency can be written (ProRes 4444 here).
    static bool hevcWithAlphaAvailable();
    static CompressionProperties compressionProperties(bool isFinishedProduct);
    // Writes and drops a throw-away movie so that encoder set-up is paid early.
    static void warmUp(bool isFinishedProduct);

    // None when the writer cannot be made or the start time is invalid.
    // `withAlpha` (intermediate movies only) asks for the transparent codec.
    static std::unique_ptr<MP4BuilderVideoWriter> create(const QUrl& url, int width, int height,
                                                        platform::MediaTime sessionStartTime, bool expectsRealTime,
                                                        platform::DispatchQueuePtr queue, bool isFinishedProduct,
                                                        const SampleBuffer* formatHint = nullptr,
                                                        bool withAlpha = false);
    ~MP4BuilderVideoWriter();

    bool appendImage(const QImage& image, platform::MediaTime at);
    bool appendSampleBuffer(const SampleBuffer& sample);
    // Finishes the file and answers on the queue with it as an asset, or none.
    void finishWriting(std::function<void(MovieAssetPtr)> completion);

    QSizeF pixelSize() const { return pixelSize_; }
    std::optional<platform::MediaTime> lastPresentationTime() const { return lastPresentationTime_; }
    bool isFinishedProduct() const { return isFinishedProduct_; }
    platform::VideoCodec codec() const { return codec_; }
    QUrl url() const { return url_; }

private:
    MP4BuilderVideoWriter() = default;
    void startSessionIfNeeded();
    QUrl url_;
    QSizeF pixelSize_;
    std::optional<platform::MediaTime> lastPresentationTime_;
    std::unique_ptr<platform::MovieWriter> writer_;
    std::unique_ptr<PixelBufferAdaptor> pixelBufferAdaptor_;
    platform::DispatchQueuePtr queue_;
    bool isFinishedProduct_ = false;
    bool hasStartedWriting_ = false;
    platform::MediaTime sessionStartTime_;
    platform::VideoCodec codec_ = platform::VideoCodec::h264;
};

}  // namespace tolva
