/*
 * Shows camera pictures in a Qt widget: inside a template, under a dark mask with a hole, or
 * behind a still cut-out. A source reports a size to the Feed, which queues a layout pass when the
 * size changed or a mark was set; the frames go through the look and into updateImage. Changing
 * the display method or configuration hides the picture and sets the mark, and the next reported
 * size brings the pass that shows it again. The widget's state belongs to the main thread, the
 * mark and last size to the feed's private queue, and the filter to its mutex.
 */
#include "capture/VideoPreviewView.h"

#include <QCoreApplication>

#include "capture/LiveViewLook.h"
#include "capture/LiveViewTemplateLayers.h"
#include "platform/foundation/AssertOn.h"
#include "platform/ui/Geometry.h"
#include "session/Current.h"
#include "support/WLog.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace tolva {

using platform::ui::placeContent;

namespace {
QString orientationName(UIDeviceOrientationWithoutFaceUpDown o) { return rawValue(o); }

// Gives no look when there is no current event or the event names no filter. The constructor asks
// once, so a look chosen later has to come in through setFilterType.
std::optional<ImageFilter::FilterType> eventLook() {
    const std::optional<Event> event = Current::event();
    if (!event || !event->settings.imageFilterType) return std::nullopt;
    return platform::fromRawValue<ImageFilter::FilterType>(*event->settings.imageFilterType);
}

// The index of the template's media layer (the first layer of kind media), or -1.
int mediaLayerIndex(const Template& t) {
    const auto& layers = t.layers();
    for (std::size_t i = 0; i < layers.size(); ++i)
        if (layers[i].type() == LayerType::media) return int(i);
    // updateLayout takes a negative index as a reason to use the standard arrangement, since such
    // a template has no place for the picture.
    return -1;
}

// The target both places and clips the picture. A 400x300 picture filling a 100x100 target is
// drawn about 133x100 and the clip cuts the overflow; IntersectClip keeps the clip the caller has
// set. With scaleToFill the rectangle stays the target and the picture is stretched.
void drawImage(QPainter& p, const QImage& image, const QRectF& target, VideoPreviewView::ContentMode mode, bool mirrored) {
    if (image.isNull() || target.isEmpty()) return;
    QRectF r = target;
    if (mode == VideoPreviewView::ContentMode::scaleAspectFit) r = placeContent(image.size(), target, platform::ui::ContentMode::aspectFit);
    else if (mode == VideoPreviewView::ContentMode::scaleAspectFill) r = placeContent(image.size(), target, platform::ui::ContentMode::aspectFill);
    p.save();
    p.setClipRect(target, Qt::IntersectClip);
    if (mirrored) {
        // Mirrors about the target's vertical centre line, so x becomes twice the centre minus x.
        // For a target from 20 to 120 the centre is 70 and x = 30 lands on 110; the target itself
        // maps onto the same area.
        p.translate(target.center().x() * 2, 0);
        p.scale(-1, 1);
        r.moveLeft(r.left());
    }
    p.drawImage(r, image);
    p.restore();
}
}  // namespace

QString rawValue(VideoPreviewView::DisplayMethod method) {
    return method == VideoPreviewView::DisplayMethod::none ? QStringLiteral("none") : QStringLiteral("usingImages");
}

// Display configuration ------------------------------------------------------------

const QImage* VideoPreviewView::DisplayConfig::staticImage() const {
    const auto* p = std::get_if<std::shared_ptr<const QImage>>(&value);
    return p ? p->get() : nullptr;
}

// Templates are compared by id alone, so other content under the same id counts as unchanged and
// setDisplayConfig ignores it. Still images are compared by pointer: equal pixels in two separate
// objects count as different. The index test comes first because the later lines read the same
// alternative from both sides.
bool VideoPreviewView::DisplayConfig::operator==(const DisplayConfig& o) const {
    if (value.index() != o.value.index()) return false;
    if (const Template* t = templateValue()) return t->id == o.templateValue()->id;
    if (isStandard()) return true;
    return std::get<2>(value) == std::get<2>(o.value);
}

QString VideoPreviewView::DisplayConfig::description() const {
    if (const Template* t = templateValue()) return QStringLiteral("showingTemplate(") + t->id.value_or(QStringLiteral("nil")) + QLatin1Char(')');
    if (isStandard()) return QStringLiteral("standard");
    return QStringLiteral("staticCutoutImage");
}

// Feed (source queues) -------------------------------------------------------------

std::optional<ImageFilter::FilterType> VideoPreviewView::Feed::filterType() const {
    std::lock_guard lock(filterSema_);
    return filterType_;
}

// The mark is written on the private queue because liveviewSize reads and clears it there. It
// starts no layout by itself; the next size report does.
void VideoPreviewView::Feed::setNeedsUpdate() {
    privateQueue_->async([weak = weak_from_this()] {
        if (const auto f = weak.lock()) f->needsUpdate_ = true;
    });
}

// Runs synchronously, so a pass that is needed has been queued by the time the source goes on to
// its frame. Ten reports of 1920x1080 in a row give one pass, unless a mark is set in between.
void VideoPreviewView::Feed::liveviewSize(QSizeF size) {
    privateQueue_->sync([&] {
        if (!lastLiveviewSize_ || lastLiveviewSize_->width() != size.width() || lastLiveviewSize_->height() != size.height())
            needsUpdate_ = true;
        lastLiveviewSize_ = size;
        if (!needsUpdate_) return;
        needsUpdate_ = false;
        // The layout itself is not waited for. view_ is read inside the block, on the main thread,
        // because the destructor may have cleared it in the meantime.
        platform::DispatchQueue::main()->async([weak = weak_from_this(), size] {
            const auto feed = weak.lock();
            if (feed && feed->view_) feed->view_->updateLayout(size);
        });
    });
}

// The look is applied on the calling queue, before the hop, which leaves the main thread just the
// hand-over. A frame that yields no picture is dropped and the previous one stays on screen.
void VideoPreviewView::Feed::showLiveviewPixelBuffer(const QImage& frame) {
    const std::optional<ImageFilter::FilterType> look = filterType();
    const std::optional<QImage> picture = renderLiveViewPixelBuffer(frame, look);
    if (!picture) return;
    platform::DispatchQueue::main()->sync([&] {
        // Tested inside the hop because view_ and locked_ belong to the main thread. A frame
        // rendered before lock() but delivered after it is therefore still dropped.
        if (view_ && !view_->locked_) view_->updateImage(*picture, {});
    });
}

// Capturing by reference works here because sync returns after the block has run. mirrorQuery is
// called on the main thread, and then only if the picture makes updateImage switch the display
// method.
void VideoPreviewView::Feed::showLiveviewImage(const QImage& image, std::function<std::optional<bool>()> mirrorQuery) {
    const QImage picture = renderLiveViewImage(image, filterType());
    platform::DispatchQueue::main()->sync([&] {
        if (view_ && !view_->locked_) view_->updateImage(picture, mirrorQuery);
    });
}

// View --------------------------------------------------------------------------------

VideoPreviewView::VideoPreviewView(std::optional<QString> debugName, QWidget* parent)
    : QWidget(parent), debugName_(std::move(debugName)) {
    WLog(QStringLiteral("VideoPreview ") + nameForLog() + QStringLiteral(" INIT"));
    setAttribute(Qt::WA_TranslucentBackground);
    feed_->view_ = this;
    // The helper holds a single delegate, so the newest view takes the size reports over from the
    // one before. It is held weakly and does not keep the feed alive.
    CameraLiveViewHelper::shared().setLiveViewDelegate(feed_);
    setFilterType(eventLook());
}

// The feed can outlive the widget, as CameraLiveViewHelper holds it too. Clearing the raw pointer
// makes blocks that run later skip the view, which requires destruction on the main thread, where
// they read it.
VideoPreviewView::~VideoPreviewView() { feed_->view_ = nullptr; }

QString VideoPreviewView::nameForLog() const {
    return debugName_ ? *debugName_ : QString::number(reinterpret_cast<quintptr>(this));
}

void VideoPreviewView::setFilterType(std::optional<ImageFilter::FilterType> type) {
    std::lock_guard lock(feed_->filterSema_);
    feed_->filterType_ = type;
    WLog(QStringLiteral("VideoPreviewView filterType set to ") + (type ? rawValue(*type) : QStringLiteral("none")));
}

// Unset and false count as the same: going from nullopt to false stores the value but asks for no
// layout. A real change takes effect with the pass that follows the next size report.
void VideoPreviewView::setVideoPreviewAspectFitForced(std::optional<bool> forced) {
    const bool was = _videoPreviewAspectFitForced.value_or(false);
    _videoPreviewAspectFitForced = forced;
    const bool now = forced.value_or(false);
    if (was == now) return;
    std::weak_ptr<Feed> weak = feed_;
    feed_->privateQueue()->async([weak, now] {
        if (now) WLog(QStringLiteral("VPV _videoPreviewAspectFitForced -> TRUE"));
        if (const auto f = weak.lock()) f->needsUpdate_ = true;
    });
}

void VideoPreviewView::setDisplayMethod(DisplayMethod method) {
    if (method == displayMethod_) return;
    WLog(QStringLiteral("VideoPreviewView ") + nameForLog() + QStringLiteral(": changing displayMethod from ") +
         rawValue(displayMethod_) + QStringLiteral(" to ") + rawValue(method));
    displayMethod_ = method;
    // Keeps the picture from being painted in the old arrangement. updateLayout puts the alpha
    // back to 1, so nothing of the live picture shows until a source reports a size.
    imageAlpha_ = 0;
    feed_->setNeedsUpdate();
    update();
}

void VideoPreviewView::setDisplayConfig(DisplayConfig config) {
    if (config == displayConfig_) return;
    WLog(QStringLiteral("VideoPreviewView ") + nameForLog() + QStringLiteral(": changing displayConfig from ") +
         displayConfig_.description() + QStringLiteral(" to ") + config.description());
    displayConfig_ = std::move(config);
    imageAlpha_ = 0;
    feed_->setNeedsUpdate();
    update();
}

void VideoPreviewView::setup(bool mirror, UIDeviceOrientationWithoutFaceUpDown orientation) {
    platform::assertOnMain();
    // A call that repeats the remembered orientation ends here, before the mirror flag is stored.
    if (lastOrientationOnSetup_ && *lastOrientationOnSetup_ == orientation) return;
    const QWidget* superview = parentWidget();
    WLog(QStringLiteral("VideoPreviewView ") + nameForLog() + QStringLiteral(": setup() - orientation=") + orientationName(orientation) +
         QStringLiteral(", superview=") +
         (superview && !superview->accessibleName().isEmpty() ? superview->accessibleName() : QStringLiteral("NONE")));
    // Remembered only once the view has a parent. A setup made before a screen takes the view thus
    // doesn't turn the first call after placement into a repeat.
    if (superview) lastOrientationOnSetup_ = orientation;
    mirrored_ = mirror;
    feed_->setNeedsUpdate();
    update();
}

void VideoPreviewView::updateImage(const QImage& image, const std::function<std::optional<bool>()>& mirrorQuery) {
    // The first picture switches the view to images on its own. The switch sets the alpha to 0, so
    // that picture waits for the next layout pass to be seen.
    if (displayMethod_ != DisplayMethod::usingImages) {
        WLog(QStringLiteral("VideoPreviewView updateImage: calling usingImages()"));
        usingImages(mirrorQuery ? mirrorQuery() : std::nullopt);
    }
    image_ = image;
    // A picture that covers the whole view spares Qt painting what lies under it.
    const bool standardCovers = layout_.arrangement == Layout::Arrangement::standard && imageAlpha_ >= 1 &&
                                !image_.isNull() && !image_.hasAlphaChannel() &&
                                contentMode_ != ContentMode::scaleAspectFit && layout_.imageRect.contains(QRectF(rect()));
    // The templated arrangement covers the view whatever the picture is, because paintEvent first
    // fills the whole rectangle with black.
    const bool covers = layout_.arrangement == Layout::Arrangement::templated || standardCovers;
    if (covers != testAttribute(Qt::WA_OpaquePaintEvent)) setAttribute(Qt::WA_OpaquePaintEvent, covers);
    update();
}

void VideoPreviewView::usingImages(std::optional<bool> mirror) {
    setDisplayMethod(DisplayMethod::usingImages);
    if (mirror) mirrored_ = *mirror;
    updateCutoutConstraints();
}

// Without an image, this just freezes the last frame. With one, the still is shown whole, except
// under a template, where the content mode is left to the template's media area. keepTransform
// sets mirroring aside until unlock.
void VideoPreviewView::lock(std::optional<QImage> image, bool keepTransform) {
    platform::assertOnMain();
    locked_ = true;
    if (!image) return;
    if (!displayConfig_.templateValue()) {
        // Saved once: a second lock would otherwise store the aspect fit set by the first, and
        // unlock would restore that.
        if (!_contentModeBeforeLock) _contentModeBeforeLock = contentMode_;
        contentMode_ = ContentMode::scaleAspectFit;
    }
    if (keepTransform) {
        _transformBeforeLock = mirrored_;
        mirrored_ = false;
    }
    // Goes to updateImage directly, since the feed turns pictures away while locked_ is true.
    updateImage(*image, {});
}

// The saved values are cleared as they are restored, so a second unlock merely repaints. The still
// stays on screen until the next frame arrives.
void VideoPreviewView::unlock() {
    platform::assertOnMain();
    if (_contentModeBeforeLock) {
        contentMode_ = *_contentModeBeforeLock;
        _contentModeBeforeLock.reset();
    }
    if (_transformBeforeLock) {
        mirrored_ = *_transformBeforeLock;
        _transformBeforeLock.reset();
    }
    locked_ = false;
    update();
}

bool VideoPreviewView::event(QEvent* e) {
    if (e->type() == QEvent::ParentChange) {
        WLog(QStringLiteral("VideoPreviewView ") + nameForLog() + QStringLiteral(": didMoveToSuperview()"));
        image_ = QImage();
        // Needed because liveviewSize uses up the mark even when updateLayout returns early for
        // want of a parent. Without a new mark, a view placed later would get no pass while the
        // size stays the same.
        if (parentWidget()) feed_->setNeedsUpdate();
    }
    return QWidget::event(e);
}

// Layout ------------------------------------------------------------------------------

void VideoPreviewView::updateLayout(QSizeF size) {
    platform::assertOnMain();
    if (!parentWidget()) return;
    ++layoutPasses_;
    // Numbers the pass, so that template layers still being rendered for an earlier one are
    // recognised as stale and discarded when they arrive.
    ++pass_;
    layout_ = Layout{};
    under_ = QImage();
    over_ = QImage();
    staticCutoutImage_.reset();
    shownTemplate_.reset();
    liveSize_ = size;
    const Template* t = displayConfig_.templateValue();
    const std::optional<Event> event = Current::event();
    const bool previewDisabled = event && event->settings.templatePreviewDisabled.value_or(false);
    // The template is used if it has a media layer and the event does not disable the preview.
    // Otherwise the pass falls through to the standard arrangement, even though displayConfig_
    // still holds the template.
    if (t && mediaLayerIndex(*t) >= 0 && !previewDisabled) {
        maskAlpha_ = 0;
        shownTemplate_ = *t;
        mediaLayerIndex_ = mediaLayerIndex(*t);
        layout_.arrangement = Layout::Arrangement::templated;
        contentMode_ = ContentMode::scaleAspectFill;
        computeGeometry();
        const auto& layers = t->layers();
        const QSizeF containerSize = layout_.container.size();
        // Splits the layers around the media layer. With five layers and the media at index 2,
        // layers 0 and 1 go under the picture, 3 and 4 over it; with the media at index 0 there is
        // no under image.
        if (mediaLayerIndex_ > 0) {
            layout_.hasUnderView = true;
            renderTemplateLayers({layers.begin(), layers.begin() + mediaLayerIndex_}, containerSize, true, pass_);
        }
        if (mediaLayerIndex_ + 1 < int(layers.size())) {
            layout_.hasOverView = true;
            renderTemplateLayers({layers.begin() + mediaLayerIndex_ + 1, layers.end()}, containerSize, false, pass_);
        }
    } else {
        layout_.arrangement = Layout::Arrangement::standard;
        contentMode_ = ContentMode::scaleToFill;
        bool fit = false;
        // The forced fit wins, but only for the standard configuration. Next comes this view's own
        // videoPreviewAspectFit, where an explicit false also counts, and last the device setting.
        if (_videoPreviewAspectFitForced.value_or(false) && displayConfig_.isStandard()) fit = true;
        else if (videoPreviewAspectFit) fit = *videoPreviewAspectFit;
        else if (const auto d = Current::deviceSettings(); d && d->videoPreviewAspectFit) fit = true;
        layout_.fit = fit;
        computeGeometry();
        if (const QImage* still = displayConfig_.staticImage()) {
            staticCutoutImage_ = std::make_shared<const QImage>(*still);
            updateCutoutConstraints();
            maskAlpha_ = 0;
        } else {
            updateCutoutConstraints();
            maskAlpha_ = 1;
        }
        // Computed again because maskShown depends on maskAlpha_, which was set just above, after
        // the cut-out update.
        computeGeometry();
    }
    // Ends the hiding begun by setDisplayMethod or setDisplayConfig, now that the rectangles
    // belong to the new arrangement.
    imageAlpha_ = 1;
    update();
}

// Derives the rectangles from stored state and the current widget size, without counting as a
// pass, so it may be called as often as needed. Under a template it clears the mask and the hole,
// and before the first pass it does nothing.
void VideoPreviewView::computeGeometry() {
    const QRectF bounds = rect();
    if (layout_.arrangement == Layout::Arrangement::templated && shownTemplate_) {
        const QSizeF canvas = shownTemplate_->sizePixels;
        layout_.container = canvas.isEmpty() ? bounds : placeContent(canvas, bounds, platform::ui::ContentMode::aspectFit);
        const Layer& media = shownTemplate_->layers()[std::size_t(mediaLayerIndex_)].value();
        // Origin and size are fractions of the container. In a container 300 wide starting at x =
        // 50, an origin of 0.1 and a width of 0.5 give a picture from x = 80, 150 wide. Missing
        // values make the media fill the container.
        const QPointF origin = media.origin.value_or(QPointF(0, 0));
        const QSizeF fraction = media.size.value_or(QSizeF(1, 1));
        const double w = layout_.container.width();
        const double h = layout_.container.height();
        layout_.imageRect = QRectF(layout_.container.left() + w * origin.x(), layout_.container.top() + h * origin.y(),
                                   w * fraction.width(), h * fraction.height());
        layout_.mediaRotationDegrees = media.rotation.value_or(0.0);
        layout_.hole.reset();
        layout_.maskShown = false;
        layout_.staticCutoutShown = false;
        return;
    }
    if (layout_.arrangement != Layout::Arrangement::standard) return;
    const bool validSize = liveSize_.width() > 0 && liveSize_.height() > 0;
    // Before a usable size is known the picture takes the whole view. The hole below is fitted
    // inside this rectangle; without a media area it equals it, which leaves nothing to darken.
    layout_.imageRect = validSize ? placeContent(liveSize_, bounds, layout_.fit ? platform::ui::ContentMode::aspectFit : platform::ui::ContentMode::aspectFill) : bounds;
    if (lastMediaArea_ && lastMediaArea_->width() > 0 && lastMediaArea_->height() > 0)
        layout_.hole = placeContent(*lastMediaArea_, layout_.imageRect, platform::ui::ContentMode::aspectFit);
    else
        layout_.hole = layout_.imageRect;
    layout_.maskShown = maskColored_ && maskAlpha_ > 0;
    layout_.staticCutoutShown = staticCutoutImage_ != nullptr;
}

void VideoPreviewView::updateCutoutConstraints() {
    if (lastMediaArea_) setCutoutAspect(*lastMediaArea_);
}

// Only the proportions of the area matter, since computeGeometry fits it into the picture:
// 1080x1080 and 500x500 give the same hole. The area is kept, so later passes can place the hole
// again.
void VideoPreviewView::setCutoutAspect(QSizeF area) {
    lastMediaArea_ = area;
    maskColored_ = true;
    updateCutoutViewCutout();
}

void VideoPreviewView::updateCutoutViewCutout() {
    computeGeometry();
    update();
    if (!layout_.hole) return;
    const QPointF topLeft = mapTo(window(), layout_.hole->topLeft());
    // A filled picture can be larger than the view: 1600x900 filling 300x300 is about 533 wide,
    // and a 16:9 hole in it is just as wide. A negative corner in window coordinates shows that
    // part of the hole is cut off. Without a media area the hole is merely the picture, so the
    // test is skipped.
    if ((topLeft.x() < 0 || topLeft.y() < 0) && lastMediaArea_) {
        WLog(QStringLiteral("VideoPreviewView updateCutoutViewCutout: some of the cutout is off-screen, setting "
                            "_videoPreviewAspectFitForced=true. topLeft.x=") +
             QString::number(topLeft.x()) + QStringLiteral(" topLeft.y=") + QString::number(topLeft.y()) +
             QStringLiteral(" cutoutViewCutout w=") + QString::number(layout_.hole->width()) + QStringLiteral(" h=") +
             QString::number(layout_.hole->height()));
        setVideoPreviewAspectFitForced(true);
    }
}

// A template with one media slot is shown in full. With several, the view stays standard and masks
// the picture to the proportions of the slot at mediaIndex; an index out of range leaves the
// previous cut-out as it was.
void VideoPreviewView::showTemplate(const Template& t, int mediaIndex) {
    if (t.mediaSlotCount() == 1) {
        setDisplayConfig(DisplayConfig::showingTemplate(t));
        return;
    }
    setDisplayConfig(DisplayConfig::standard());
    const std::vector<QSizeF> sizes = t.mediaLayerPixelSizes();
    if (mediaIndex >= 0 && mediaIndex < int(sizes.size())) setCutoutAspect(sizes[std::size_t(mediaIndex)]);
}

// The area is cleared before the geometry is updated, so the off-screen test cannot force the fit
// again. The last computeGeometry comes after the still is dropped, to bring staticCutoutShown
// into line.
void VideoPreviewView::resetCutout() {
    lastMediaArea_.reset();
    maskColored_ = false;
    updateCutoutViewCutout();
    setDisplayConfig(DisplayConfig::standard());
    setVideoPreviewAspectFitForced(std::nullopt);
    staticCutoutImage_.reset();
    computeGeometry();
}

void VideoPreviewView::renderTemplateLayers(std::vector<LayerContainer> layers, QSizeF size, bool under, quint64 pass) {
    // The pointer travels through the private queue but is looked at on the main thread alone,
    // where the widget lives. It turns null if the view is deleted while the layers are being
    // rendered.
    QPointer<VideoPreviewView> view = this;
    feed_->privateQueue()->async([view, layers = std::move(layers), size, under, pass] {
        // Painting needs the application's font and raster state: none once it is going away.
        if (!QCoreApplication::instance() || QCoreApplication::closingDown()) return;
        const std::optional<QImage> image = renderLiveViewTemplateLayers(layers, size);
        platform::DispatchQueue::main()->async([view, image, under, pass] {
            if (!view || view->pass_ != pass) return;  // a later pass replaced the view
            (under ? view->under_ : view->over_) = image.value_or(QImage());
            view->update();
        });
    });
}

// Moves the rectangles at once, without waiting for a size report. The template layers are not
// rendered again here; painting scales the existing images to the new container.
void VideoPreviewView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    computeGeometry();
}

void VideoPreviewView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (layout_.arrangement == Layout::Arrangement::templated) {
        p.fillRect(rect(), Qt::black);
        p.save();
        p.setClipRect(layout_.container);
        if (!under_.isNull()) p.drawImage(layout_.container, under_);
        p.save();
        // The painter's origin moves to the media frame's corner, so the rotation turns about its
        // top left. The inner save and restore keep rotation and opacity away from the over image,
        // which is drawn last.
        p.translate(layout_.imageRect.topLeft());
        if (layout_.mediaRotationDegrees != 0) p.rotate(layout_.mediaRotationDegrees);
        p.setOpacity(imageAlpha_);
        drawImage(p, image_, QRectF(QPointF(0, 0), layout_.imageRect.size()), contentMode_, mirrored_);
        p.restore();
        if (!over_.isNull()) p.drawImage(layout_.container, over_);
        p.restore();
        return;
    }
    if (layout_.arrangement == Layout::Arrangement::none) return;
    p.setOpacity(imageAlpha_);
    drawImage(p, image_, layout_.imageRect, contentMode_, mirrored_);
    // Back to full opacity, so that the mask and the still do not take on the picture's alpha.
    p.setOpacity(1);
    if (layout_.maskShown && layout_.hole) {
        QPainterPath path;
        path.addRect(layout_.imageRect);
        QPainterPath hole;
        hole.addRect(*layout_.hole);
        // Fills the picture's area minus the hole with black at 204 of 255, which is 80 percent,
        // leaving the picture faintly visible around the cut-out.
        p.fillPath(path.subtracted(hole), QColor(0, 0, 0, 204));
    }
    if (staticCutoutImage_) drawImage(p, *staticCutoutImage_, rect(), ContentMode::scaleAspectFill, false);
}

// Helper -----------------------------------------------------------------------------

CameraLiveViewHelper& CameraLiveViewHelper::shared() {
    static CameraLiveViewHelper helper;
    return helper;
}

std::shared_ptr<LiveViewDelegate> CameraLiveViewHelper::liveViewDelegate() const {
    std::lock_guard lock(m_);
    return liveViewDelegate_.lock();
}

void CameraLiveViewHelper::setLiveViewDelegate(std::weak_ptr<LiveViewDelegate> delegate) {
    std::lock_guard lock(m_);
    liveViewDelegate_ = std::move(delegate);
}

VideoPreviewView* CameraLiveViewHelper::videoPreviewView() const {
    std::lock_guard lock(m_);
    return view_.data();
}

std::shared_ptr<VideoPreviewView::Feed> CameraLiveViewHelper::videoPreviewFeed() const {
    std::lock_guard lock(m_);
    return feed_;
}

// Both the fed view and its feed are forgotten under the lock, so callers on other threads see
// either the pair or neither. The deletion comes after the lock is released, and only for a view
// that no parent owns.
void CameraLiveViewHelper::clearVideoPreviewView() {
    QPointer<VideoPreviewView> owned;
    {
        std::lock_guard lock(m_);
        view_.clear();
        feed_.reset();
        owned = owned_;
        owned_.clear();
    }
    if (owned && !owned->parentWidget()) delete owned.data();
}

VideoPreviewView* CameraLiveViewHelper::createVideoPreviewView() {
    QString name;
    {
        std::lock_guard lock(m_);
        name = QStringLiteral("VPV-") + QString::number(vpvCount_);
    }
    WLog(QStringLiteral("CameraLiveViewHelper createVideoPreviewView: VideoPreviewView.init(debugName: ") + name + QLatin1Char(')'));
    // Built outside the lock: the constructor calls setLiveViewDelegate, which takes m_ itself,
    // and std::mutex cannot be locked twice by one thread.
    auto* view = new VideoPreviewView(name);
    QPointer<VideoPreviewView> previous;
    {
        std::lock_guard lock(m_);
        ++vpvCount_;
        view_ = view;
        feed_ = view->feed();
        previous = owned_;
        owned_ = view;
    }
    // A view that a screen has taken belongs to its Qt parent and is left alone. The QPointer is
    // null if the view has already been deleted.
    if (previous && !previous->parentWidget()) delete previous.data();
    return view;
}

quint64 CameraLiveViewHelper::vpvCount() const {
    std::lock_guard lock(m_);
    return vpvCount_;
}

}  // namespace tolva
