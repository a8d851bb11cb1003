#pragma once
// Where the event gallery's items come from: their count, each tile's
// preview and the producer of a picked item. Every completion runs on the
// main queue.

#include "printing/GuestMediaProducer.h"
#include "widgets/ImageCells.h"

#include <QImage>
#include <QSize>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace tolva {

// A tile's content: a still image, or a video (its local file) to loop.
struct GalleryItemPreview {
    std::optional<QImage> image;
    std::optional<QUrl> playerItem;
};

class GalleryViewDataSource : public std::enable_shared_from_this<GalleryViewDataSource> {
public:
    // The kind decides the text shown when no count comes.
    enum class Kind { cloud, cameraRoll, other };

    virtual ~GalleryViewDataSource() = default;
    // No count: counting failed.
    virtual void numberOfItems(std::function<void(std::optional<int> count)> completion) = 0;
    // `size` in pixels.
    virtual void image(const IndexPath& indexPath, QSize size, std::function<void(std::optional<GalleryItemPreview>)> completion) = 0;
    virtual void mediaProducer(const IndexPath& indexPath, std::function<void(std::shared_ptr<GuestMediaProducer>)> completion) = 0;
    virtual bool openedInGuestContext() const = 0;
    virtual Kind kind() const { return Kind::other; }
};

}  // namespace tolva
