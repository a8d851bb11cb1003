#pragma once
// A horizontal strip of a movie's frames: a movie of up to maxDuration
// seconds fills the visible width, a longer one makes the strip wider and
// scrollable. Thumbnails keep the movie's displayed aspect; the first that
// arrives fills the visible views as a placeholder, and each lands in the view
// of the time it was asked for.

#include "platform/foundation/MediaTime.h"
#include "video/MovieAsset.h"
#include "video/AssetImageGenerator.h"
#include "widgets/ImageView.h"

#include <QScrollArea>
#include <memory>
#include <functional>
#include <optional>

namespace tolva {

// Times for `count` thumbnails: i × (duration in ms / count), in milliseconds.
QList<platform::MediaTime> thumbnailTimes(double durationSeconds, int count);

class AssetVideoScrollView : public QScrollArea {
    Q_OBJECT
public:
    explicit AssetVideoScrollView(QWidget* parent = nullptr);
    ~AssetVideoScrollView() override;

    QWidget* contentView() const { return contentView_; }
    double maxDuration = 60;
    AssetImageGeneratorPtr generator;
    // The width of the content as a multiple of the strip's width.
    double widthMultiplier() const { return multiplier_; }

    void loadThumbnails(const MovieAssetPtr& asset);
    std::optional<QSizeF> thumbnailSize(const MovieAssetPtr& asset) const;
    void removeThumbnailViews();
    QSizeF resizeContent(const MovieAssetPtr& asset);
    void addThumbnailViews(int count, QSizeF size);
    void generateImages(const MovieAssetPtr& asset, const QList<platform::MediaTime>& times, QSizeF maximumSize,
                        int visibleCount);
    void fillVisibleThumbnails(const QImage& image, int count);
    QList<ImageView*> thumbnailViews() const;

    int contentOffsetX() const;
    void setContentOffsetX(int x);

    // Scroll-view delegate.
    std::function<void()> didScroll;
    std::function<void()> didEndDecelerating;
    std::function<void(bool willDecelerate)> didEndDragging;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* contentView_;
    double multiplier_ = 1.0;
    // Cleared when the strip goes: late frames then stop before the main queue.
};

}  // namespace tolva
