/*
 * Reads the frame size, frame rate, duration and codec of a video through libavformat. Both
 * loadMetadata overloads end in readMetadata on the global queue, and the result or error reaches
 * the handler through deliver on the caller's completion queue. Bytes held in memory are first
 * written to a temporary file, which then takes the same route as a local URL.
 */
#include "TarnwellCore/UtilityHelpers/VideoHelpers.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/UtilityHelpers/VideoMetadataImpl.h"
#include "platform/foundation/Folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <cmath>

extern "C" {
#include <libavformat/avformat.h>
}

namespace TarnwellCore {

namespace {

using Result = std::pair<std::shared_ptr<TWLVideoMetadata>, std::optional<platform::Error>>;

Result failure(TWLErrorCode code) {
    return {nullptr, TWLError::errorWithTWLErrorCode(code)};
}

// The four-character code with its first character in the most significant byte.
uint32_t fourCharCode(const AVCodecParameters* p) {
    // The container's own tag wins. FFmpeg keeps its first character in the lowest byte, so the
    // bytes are reversed: "avc1" is stored as 0x31637661 and comes out as 0x61766331, the same
    // value the fallback below builds from the text.
    if (p->codec_tag != 0) {
        const uint32_t t = p->codec_tag;
        return (t & 0xFF) << 24 | ((t >> 8) & 0xFF) << 16 | ((t >> 16) & 0xFF) << 8 | (t >> 24);
    }
    auto code = [](const char* c) { return uint32_t(c[0]) << 24 | uint32_t(c[1]) << 16 | uint32_t(c[2]) << 8 | uint32_t(c[3]); };
    switch (p->codec_id) {
    case AV_CODEC_ID_H264: return code("avc1");
    case AV_CODEC_ID_HEVC: return code("hvc1");
    case AV_CODEC_ID_MJPEG: return code("jpeg");
    case AV_CODEC_ID_PRORES: return code("apcn");
    default: return 0;
    }
}

Result readMetadata(const QString& path) {
    AVFormatContext* context = nullptr;
    // On failure avformat_open_input frees the context itself, so the guard is set up only after
    // success.
    if (avformat_open_input(&context, QFile::encodeName(path).constData(), nullptr, nullptr) != 0)
        return failure(TWLErrorCode::UnsupportedFileFormat);
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> guard(context, [](AVFormatContext* c) {
        avformat_close_input(&c);
    });
    // A failure here isn't fatal: it rules out the frame rate, but the size and codec may already
    // be known from the header.
    const bool info = avformat_find_stream_info(context, nullptr) >= 0;
    const int index = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) return failure(TWLErrorCode::UnsupportedFileFormat);
    const AVStream* stream = context->streams[index];
    const AVCodecParameters* p = stream->codecpar;

    // The average rate comes first and r_frame_rate stands in when it is unset. A rate of
    // 30000/1001 is reported as about 29.97.
    const AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    const bool haveRate = info && rate.num > 0 && rate.den > 0;
    const bool haveSize = p->width > 0 && p->height > 0;
    // An indefinite duration still counts as read, as 0.
    double duration = 0;
    if (context->duration != AV_NOPTS_VALUE) {
        // The duration counts units of 1/AV_TIME_BASE second, so 12,500,000 becomes 12.5 seconds.
        duration = double(context->duration) / AV_TIME_BASE;
        if (!std::isfinite(duration)) duration = 0;
    }
    const bool haveDuration = info;
    const uint32_t codec = fourCharCode(p);
    // As haveDuration equals info, this error needs the stream info to have failed as well as no
    // size and no codec. Otherwise missing values are passed on as 0.
    if (!haveRate && !haveSize && !haveDuration && codec == 0) return failure(TWLErrorCode::NoMetadata);
    return {std::make_shared<VideoMetadataImpl>(haveSize ? QSizeF(p->width, p->height) : QSizeF(0, 0),
                                                haveRate ? av_q2d(rate) : 0, duration, codec),
            std::nullopt};
}

void deliver(const platform::DispatchQueuePtr& queue, const VideoHelpers::Handler& handler, const Result& result) {
    // Handler and result are captured by copy, since the caller's references may be gone when the
    // block runs.
    queue->async([handler, result] { handler(result.first, result.second); });
}

}  // namespace

void VideoHelpers::loadMetadata(const QUrl& url, const platform::DispatchQueuePtr& completionQueue, Handler handler) {
    if (!url.isLocalFile()) return deliver(completionQueue, handler, failure(TWLErrorCode::InvalidInput));
    const QString path = url.toLocalFile();
    platform::DispatchQueue::global()->async(
        [path, completionQueue, handler] { deliver(completionQueue, handler, readMetadata(path)); });
}

void VideoHelpers::loadMetadata(const QByteArray& bytes, const QString& name,
                                const platform::DispatchQueuePtr& completionQueue, Handler handler) {
    // A new UUID per call keeps parallel loads from sharing a file. Only the last suffix of the
    // name is kept, so "clip.mov" gives "<UUID>.mov".
    QString fileName = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString extension = QFileInfo(name).suffix();
    if (!name.isEmpty() && !extension.isEmpty()) fileName += QLatin1Char('.') + extension;
    QDir().mkpath(platform::Folders::temporary());
    const QString path = QDir(platform::Folders::temporary()).filePath(fileName);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        // A short write can leave a partial file behind, so it is removed before the error is
        // delivered.
        file.remove();
        return deliver(completionQueue, handler, failure(TWLErrorCode::NoMetadata));
    }
    // Closing flushes buffered bytes, which must be on disk before the other overload opens the
    // file by path.
    file.close();
    loadMetadata(QUrl::fromLocalFile(path), completionQueue,
                 [path, handler](const auto& metadata, const auto& error) {
                     // The file has to stay until reading is over. By now the metadata is in
                     // memory, so it can go before the handler runs, on success and on error
                     // alike.
                     QFile::remove(path);
                     handler(metadata, error);
                 });
}

}  // namespace TarnwellCore
