#pragma once
// Pictures of a movie at given times, made on a queue of its own from the
// movie's file: the first frame at or after each time, turned by the track's
// transform when asked and fitted into maximumSize. Cancelling ends every
// request not yet made with `cancelled`.

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/MediaTime.h"
#include "video/MovieAsset.h"

#include <QImage>
#include <QList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace tolva {

class AssetImageGenerator : public std::enable_shared_from_this<AssetImageGenerator> {
public:
    enum class Result { succeeded, failed, cancelled };
    // Runs on the generator's queue, once per requested time, in order.
    using Handler = std::function<void(platform::MediaTime requested, std::optional<QImage> image, Result result,
                                       std::optional<QString> error)>;

    static std::shared_ptr<AssetImageGenerator> make(MovieAssetPtr asset);

    bool appliesPreferredTrackTransform = false;
    QSizeF maximumSize;  // empty: no limit

    void generateImagesAsynchronously(const QList<platform::MediaTime>& times, Handler handler);
    void cancelAllImageGeneration() { ++generation_; }

private:
    explicit AssetImageGenerator(MovieAssetPtr asset);
    MovieAssetPtr asset_;
    platform::DispatchQueuePtr queue_;
    std::atomic<std::uint64_t> generation_{0};
};

using AssetImageGeneratorPtr = std::shared_ptr<AssetImageGenerator>;

}  // namespace tolva
