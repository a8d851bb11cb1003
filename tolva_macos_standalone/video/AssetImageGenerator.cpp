/*
 * Makes still pictures from a movie file on the generator's own queue and reports each requested
 * time to the handler exactly once. One reader is opened per call and serves its whole list of
 * times. The options and the generation number are copied when the call is made, so later changes
 * to the object affect only later calls.
 */
#include "video/AssetImageGenerator.h"

#include "platform/media/MovieReader.h"

namespace tolva {

std::shared_ptr<AssetImageGenerator> AssetImageGenerator::make(MovieAssetPtr asset) {
    return std::shared_ptr<AssetImageGenerator>(new AssetImageGenerator(std::move(asset)));
}

AssetImageGenerator::AssetImageGenerator(MovieAssetPtr asset)
    : asset_(std::move(asset)), queue_(platform::DispatchQueue::serial(QStringLiteral("AssetImageGenerator"))) {}

void AssetImageGenerator::generateImagesAsynchronously(const QList<platform::MediaTime>& times, Handler handler) {
    // Cancelling raises generation_. A call that noted 0 sees 1 and answers its remaining times as
    // cancelled, while a call made afterwards notes 1 and runs.
    const std::uint64_t batch = generation_.load();
    auto self = shared_from_this();
    const bool turn = appliesPreferredTrackTransform;
    const QSizeF limit = maximumSize;
    queue_->async([self, times, handler, batch, turn, limit] {
        const auto url = self->asset_ ? self->asset_->fileUrl() : std::nullopt;
        QString openError;
        std::unique_ptr<platform::MovieReader> reader;
        if (url) reader = platform::MovieReader::open(url->toLocalFile(), platform::MovieReader::Track::video, &openError);
        else openError = QStringLiteral("the asset has no file");
        QTransform transform;
        if (turn && self->asset_) {
            transform = self->asset_->preferredTransform().toQTransform();
            // Only turn and scale are kept, so a matrix that merely shifts the picture counts as
            // identity below.
            transform = QTransform(transform.m11(), transform.m12(), transform.m21(), transform.m22(), 0, 0);
        }
        for (const auto& t : times) {
            if (self->generation_.load() != batch) {
                handler(t, std::nullopt, Result::cancelled, QStringLiteral("cancelled"));
                continue;
            }
            if (!reader) {
                handler(t, std::nullopt, Result::failed, openError);
                continue;
            }
            // A time without a valid timescale is read as the start of the movie.
            const double seconds = t.timescale > 0 ? t.seconds() : 0.0;
            const AVFrame* frame = reader->seek(seconds) ? reader->nextFrame() : nullptr;
            if (!frame) {
                handler(t, std::nullopt, Result::failed, QStringLiteral("no frame at %1 s").arg(seconds));
                continue;
            }
            QImage image = platform::MovieReader::toImage(frame);
            if (!transform.isIdentity()) image = image.transformed(transform);
            // Measured after the turn: 1920 x 1080 under a 400 x 400 limit becomes 400 x 225, and
            // smaller pictures are not enlarged.
            if (!limit.isEmpty() && (image.width() > limit.width() || image.height() > limit.height()))
                image = image.scaled(limit.toSize(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
            handler(t, image, Result::succeeded, std::nullopt);
        }
    });
}

}  // namespace tolva
