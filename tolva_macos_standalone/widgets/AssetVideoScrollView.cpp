/*
 * Builds a strip of thumbnails from a movie and lets it scroll when the movie is long.
 * loadThumbnails derives the thumbnail size from the strip's height, replaces the old views,
 * widens the content and starts one generator batch. Frames come back in their own time, hop to
 * the main queue and find their view by tag. The index of a time in the requested list equals the
 * tag of its view, so both must be built from the same count.
 */
#include "widgets/AssetVideoScrollView.h"

#include "platform/foundation/AssertOn.h"
#include "platform/ui/ScreenMetrics.h"
#include "support/WeakAsync.h"
#include "support/WLog.h"

#include <QPointer>
#include <QScrollBar>
#include <cmath>

namespace tolva {

// The step is cut down to whole milliseconds per entry, and the movie's end is not among the
// times: 10 seconds with 4 thumbnails give 0, 2500, 5000 and 7500. A count of zero or less gives
// an empty list and avoids the division.
QList<platform::MediaTime> thumbnailTimes(double durationSeconds, int count) {
    QList<platform::MediaTime> times;
    if (count <= 0) return times;
    const double step = durationSeconds * 1000 / count;
    for (int i = 0; i < count; ++i) times << platform::MediaTime::make(std::int64_t(i * step), 1000);
    return times;
}

AssetVideoScrollView::AssetVideoScrollView(QWidget* parent) : QScrollArea(parent), contentView_(new QWidget) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(false);
    setStyleSheet(QStringLiteral("background: transparent;"));
    // Thumbnails are tagged from 0 upwards, so -1 keeps the content widget itself out of their
    // range.
    setViewTag(contentView_, -1);
    setWidget(contentView_);
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (didScroll) didScroll();
    });
    connect(horizontalScrollBar(), &QScrollBar::sliderReleased, this, [this] {
        if (didEndDragging) didEndDragging(false);
    });
}

AssetVideoScrollView::~AssetVideoScrollView() {
    if (generator) generator->cancelAllImageGeneration();
}

// The multiplier of the last loaded movie is kept, so the content grows with the strip: at a
// multiplier of 2, a strip of 300 has content of 600.
void AssetVideoScrollView::resizeEvent(QResizeEvent* e) {
    QScrollArea::resizeEvent(e);
    contentView_->resize(int(std::round(width() * multiplier_)), height());
}

int AssetVideoScrollView::contentOffsetX() const { return horizontalScrollBar()->value(); }
void AssetVideoScrollView::setContentOffsetX(int x) { horizontalScrollBar()->setValue(x); }

// The height is the strip's and the width follows the displayed aspect: 1920 × 1080 in a strip 54
// high gives 96 × 54. There is no size without a video track or for a shown height of zero, which
// would divide by zero.
std::optional<QSizeF> AssetVideoScrollView::thumbnailSize(const MovieAssetPtr& asset) const {
    if (!asset || !asset->hasVideo()) return std::nullopt;
    const QSizeF shown = asset->sizeWithAccountingForTransform(true);
    if (shown.height() == 0) return std::nullopt;
    const double H = height();
    return QSizeF(std::abs(shown.width() / shown.height() * H), std::abs(H));
}

void AssetVideoScrollView::loadThumbnails(const MovieAssetPtr& asset) {
    platform::assertOnMain();
    const auto size = thumbnailSize(asset);
    if (!size || size->width() == 0) {
        WLog(QStringLiteral("AssetVideoScrollView: Could not calculate the thumbnail size."));
        return;
    }
    if (generator) generator->cancelAllImageGeneration();
    removeThumbnailViews();
    // The content must get its width before the views are added, because addThumbnailViews cuts
    // the last one against it. With a strip of 300, thumbnails of 96 and a movie of twice
    // maxDuration, the content is 600, visibleCount is 4 (3.125 rounded up) and count is 7 (6.25
    // rounded up).
    const QSizeF content = resizeContent(asset);
    const int visibleCount = int(std::ceil(width() / size->width()));
    const int count = int(std::ceil(content.width() / size->width()));
    addThumbnailViews(count, *size);
    generateImages(asset, thumbnailTimes(asset->duration(), count), *size, visibleCount);
}

void AssetVideoScrollView::removeThumbnailViews() {
    // Deleting at once, not later, keeps old views from sharing tags with the new ones.
    for (auto* child : contentView_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete child;
}

QSizeF AssetVideoScrollView::resizeContent(const MovieAssetPtr& asset) {
    const double d = asset->duration();
    // With maxDuration at 60, 90 seconds give 1.5 while 30 seconds give 0.5, which is raised to 1
    // so that the strip stays filled. An infinite or undefined duration counts as 1.
    multiplier_ = std::max(std::isfinite(d) ? d / maxDuration : 1.0, 1.0);
    contentView_->resize(int(std::round(width() * multiplier_)), height());
    return QSizeF(contentView_->size());
}

void AssetVideoScrollView::addThumbnailViews(int count, QSizeF size) {
    const double contentWidth = contentView_->width();
    for (int i = 0; i < count; ++i) {
        auto* view = new ImageView(contentView_);
        const double end = i * size.width() + size.width();
        double w = size.width();
        if (end > contentWidth) {
            // The last thumbnail is narrowed to what is left: in content of 600 the seventh of 96
            // would end at 672, so it gets 600 - 672 + 96 = 24 and fills that by cropping.
            w = contentWidth - end + size.width();
            view->contentMode = platform::ui::ContentMode::aspectFill;
        } else {
            view->contentMode = platform::ui::ContentMode::aspectFit;
        }
        view->setGeometry(QRectF(i * size.width(), 0, w, size.height()).toRect());
        view->setProperty("thumbnailWidth", w);
        setViewTag(view, i);
        view->show();
    }
}

QList<ImageView*> AssetVideoScrollView::thumbnailViews() const {
    QList<ImageView*> views;
    for (auto* child : contentView_->findChildren<ImageView*>(Qt::FindDirectChildrenOnly)) views << child;
    std::sort(views.begin(), views.end(), [](auto* a, auto* b) { return viewTag(a) < viewTag(b); });
    return views;
}

void AssetVideoScrollView::fillVisibleThumbnails(const QImage& image, int count) {
    for (auto* view : thumbnailViews())
        if (viewTag(view) < count) view->setImage(image);
}

void AssetVideoScrollView::generateImages(const MovieAssetPtr& asset, const QList<platform::MediaTime>& times,
                                          QSizeF size, int visibleCount) {
    generator = AssetImageGenerator::make(asset);
    // thumbnailSize measures the movie with its transform applied, so the frames must be turned
    // the same way.
    generator->appliesPreferredTrackTransform = true;
    const double scale = platform::ui::ScreenMetrics::scale();
    // The limit is in pixels: 96 × 54 at a screen scale of 2 asks for 192 × 108.
    generator->maximumSize = QSizeF(size.width() * scale, size.height() * scale);
    // One counter shared by the whole batch; it is read and raised on the main queue.
    auto delivered = std::make_shared<int>(0);
    QPointer<AssetVideoScrollView> self(this);
    // Kept for comparing addresses and not dereferenced, since the generator may be gone when an
    // answer arrives.
    const AssetImageGenerator* batch = generator.get();
    // Each answer goes to the main queue, where the view lives; none is
    // looked at once the view is gone.
    generator->generateImagesAsynchronously(
        times, [self, delivered, times, visibleCount, batch](
                   platform::MediaTime requested, std::optional<QImage> image, AssetImageGenerator::Result result,
                   std::optional<QString> error) {
            asyncIfAlive(platform::DispatchQueue::main(), self,
                         [delivered, times, visibleCount, batch, requested, image, result, error](AssetVideoScrollView& me) {
                if (!image || result != AssetImageGenerator::Result::succeeded || error) {
                    WLog("AssetVideoScrollView ERROR: " + error.value_or(QStringLiteral("none")));
                    return;
                }
                // A newer loadThumbnails has replaced the generator, so this frame belongs to
                // views that were removed.
                if (me.generator.get() != batch) return;
                if (*delivered == 0) me.fillVisibleThumbnails(*image, visibleCount);
                // By the time it was asked for, so a failed frame leaves only its own view.
                const int index = int(times.indexOf(requested));
                if (auto* view = qobject_cast<ImageView*>(viewWithTag(me.contentView_, index)))
                    if (view != me.contentView_) view->setImage(*image);
                ++*delivered;
            });
        });
}

}  // namespace tolva
