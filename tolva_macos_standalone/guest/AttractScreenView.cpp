/*
 * Turns an attract screen record into a stack of child widgets and keeps it running as the view is
 * parented, resized and faded. The constructor reserves the slots, a parent change swaps the
 * player view into its slot, and layout passes then start the still image and the video. Child
 * order is the shared state: a slot number is an index into subviews(), so each swap must leave
 * the other views at their indexes. Widgets are touched on the main thread only, while the still
 * layers are rendered on a background queue and the bitmap is posted back.
 */
#include "guest/AttractScreenView.h"

#include "support/ImageHelpers.h"
#include "guestsession/EventCoordinator.h"
#include "capture/AppleCamera.h"
#include "capture/VideoPreviewView.h"
#include "imaging/LayerRenderer.h"
#include "imaging/LocalAssetSeam.h"
#include "guestsession/EventLaunchProblem.h"
#include "model/Gallery.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ScreenMetrics.h"
#include "platform/ui/ViewController.h"
#include "session/Current.h"
#include "support/WLog.h"
#include "widgets/AVPlayerLayerView.h"
#include "widgets/ImageView.h"

#include <QEvent>
#include <QFile>
#include <QImageReader>
#include <QMediaPlayer>

namespace tolva {
namespace {

// Stands in a slot until the live view or the player view takes it.
class DummyView : public QWidget {
public:
    using QWidget::QWidget;
};

std::optional<int> firstVideoLayerIndex(const AttractScreen& a) {
    const auto& layers = a.layers();
    for (size_t i = 0; i < layers.size(); ++i)
        if (layers[i].type() == LayerType::video) return int(i);
    return std::nullopt;
}

// Turns a layer index into a slot index. Layer 0 is the background colour and has no slot, so
// layer 2 maps to slot 1; no layer stays no slot.
std::optional<int> minusOne(std::optional<int> index) {
    if (!index) return std::nullopt;
    return *index - 1;
}

std::optional<QUrl> localFile(const std::optional<QString>& storagePath) {
    if (!storagePath || storagePath->isEmpty()) return std::nullopt;
    return LocalAssetSeam::localUrl(*storagePath);
}

}  // namespace

AttractScreenView* AttractScreenView::make(const AttractScreen& attractScreen, const QString& debugName,
                                           QWidget* parent) {
    (void)debugName;
    // The constructor dereferences the first layer's colour unchecked, so this test must come
    // before it, and the empty test before front().
    if (!attractScreen.isValid() || attractScreen.layers().empty() ||
        !attractScreen.layers().front().as<ColorLayer>())
        return nullptr;
    // Built without a parent and attached afterwards: virtual calls made while the QWidget base is
    // being constructed cannot reach this class's event(), so the parent change would be missed.
    auto* view = new AttractScreenView(attractScreen, minusOne(attractScreen.visibleLiveviewLayerIndex()),
                                       minusOne(firstVideoLayerIndex(attractScreen)), nullptr);
    if (parent) view->setParent(parent);
    return view;
}

AttractScreenView::AttractScreenView(const AttractScreen& a, std::optional<int> liveview, std::optional<int> video,
                                     QWidget* parent)
    : QWidget(parent), subviewIndexForLiveview(liveview), subviewIndexForVideo(video), attractScreen(a) {
    if (!subviewIndexForLiveview) {
        const QColor colour = a.layers().front().as<ColorLayer>()->color.value();
        setAttribute(Qt::WA_StyledBackground);
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, colour);
        setPalette(p);
    }
    // Enough placeholders to reach the highest slot in use: live view in slot 0 and video in slot
    // 2 give max(0, 2, -1) + 1 = 3, and with neither the result is 0. The image view is created
    // afterwards, which puts it on top.
    const int placeholders = std::max({subviewIndexForLiveview.value_or(-1), subviewIndexForVideo.value_or(-1), -1}) + 1;
    for (int i = 0; i < placeholders; ++i) (new DummyView(this))->show();
    auto* image = new ImageView(this);
    image->show();
    imageview = image;
}

AttractScreenView::~AttractScreenView() = default;

// Qt keeps child widgets in stacking order, so the list runs bottom to top. Children that are not
// widgets, such as the media player, are skipped and do not shift the slots.
QList<QWidget*> AttractScreenView::subviews() const {
    QList<QWidget*> views;
    for (QObject* child : children())
        if (auto* w = qobject_cast<QWidget*>(child); w && !w->isWindow()) views << w;
    return views;
}

// DummyView has no Q_OBJECT macro, so qobject_cast could not tell it from a plain QWidget.
bool AttractScreenView::isPlaceholder(const QWidget* view) { return dynamic_cast<const DummyView*>(view) != nullptr; }

// A newly parented widget lands on top, then moves below the view that held the index. With [D1,
// image] and index 0 the result is [view, D1, image]. An index past the end leaves it on top.
void AttractScreenView::insertSubview(QWidget* view, int index) {
    const QList<QWidget*> views = subviews();
    view->setParent(this);
    if (index < views.size() && views[index] != view) view->stackUnder(views[index]);
    view->setGeometry(rect());
    view->show();
}

bool AttractScreenView::event(QEvent* e) {
    if (e->type() == QEvent::ParentChange) {
        // Compares with the remembered parent, so the event filter is moved and the player view
        // rebuilt only when the parent really differs.
        if (parentWidget() != lastSuperview_) {
            if (lastSuperview_) lastSuperview_->removeEventFilter(this);
            lastSuperview_ = parentWidget();
            didMoveToSuperview();
            if (lastSuperview_) {
                lastSuperview_->installEventFilter(this);
                setGeometry(lastSuperview_->rect());
                // Qt hides a widget when its parent changes, so it has to be shown again.
                show();
            }
        }
    } else if (e->type() == QEvent::LayoutRequest) {
        layoutIfNeeded();
    }
    return QWidget::event(e);
}

bool AttractScreenView::eventFilter(QObject* watched, QEvent* e) {
    // Pinned to the superview's four edges.
    if (watched == lastSuperview_ && e->type() == QEvent::Resize) setGeometry(lastSuperview_->rect());
    return QWidget::eventFilter(watched, e);
}

void AttractScreenView::didMoveToSuperview() {
    if (!parentWidget() || !subviewIndexForVideo) return;
    const int i = *subviewIndexForVideo;
    // Slot back to layer: the inverse of minusOne.
    const auto* layer = attractScreen->layers()[size_t(i + 1)].as<VideoLayer>();
    if (!layer) return;
    auto* view = new AVPlayerLayerView(rect());
    view->videoGravity = AVPlayerLayerView::VideoGravity::resizeAspectFill;
    platform::ui::setAlpha(view, layer->alpha.value_or(1.0));
    QList<QWidget*> views = subviews();
    // If the shared preview has been moved to another parent, the slots above it slip down:
    // [preview, player, image] becomes [player, image] and slot 1 holds the image. addVPV() puts
    // the preview back, after which slot 1 is the player again; the list must then be read anew.
    if (i >= views.size() || !(isPlaceholder(views[i]) || qobject_cast<AVPlayerLayerView*>(views[i]))) {
        WLog(QStringLiteral("AttractScreenView: subviewAssertion failed, calling addVPV()"));
        addVPV();
        views = subviews();
    }
    if (i < views.size()) {
        views[i]->hide();
        // Detaching removes the old view from the child list at once, which insertSubview() relies
        // on; the deletion itself waits for the event loop.
        views[i]->setParent(nullptr);
        views[i]->deleteLater();
    }
    insertSubview(view, i);
    playerView = view;
}

void AttractScreenView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    for (QWidget* view : subviews()) view->setGeometry(rect());
    layoutSubviews();
}

void AttractScreenView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    setNeedsLayout();
}

// The flag folds repeated requests into one posted event until a layout pass clears it.
void AttractScreenView::setNeedsLayout() {
    if (needsLayout_) return;
    needsLayout_ = true;
    QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
}

void AttractScreenView::layoutIfNeeded() {
    if (!needsLayout_) return;
    needsLayout_ = false;
    layoutSubviews();
}

void AttractScreenView::layoutSubviews() {
    // Cleared here too, because a resize calls this directly; a request still in the queue then
    // does nothing.
    needsLayout_ = false;
    if (imageview && !imageview->image()) composeStillImage();
    if (!didCallVideoPlay) setUpVideo();
}

// Fits the photo into half the screen, keeping its proportions and enlarging small ones. On a 1440
// x 900 screen the box is 720 x 450, so a 4000 x 3000 photo becomes 600 x 450. If a dimension is
// zero or less, the box itself is returned.
QSizeF AttractScreenView::forcedPhotoSize(QSizeF imageSize, QSizeF screen) {
    const QSizeF half = screen / 2;
    if (half.width() > 0 && half.height() > 0 && imageSize.width() > 0 && imageSize.height() > 0)
        return imageSize.scaled(half, Qt::KeepAspectRatio);
    return half;
}

std::vector<LayerContainer> AttractScreenView::renderList() const {
    bool forced = false;
    if (const std::optional<Event> event = Current::event(); event && event->galleryId) {
        // Only a gallery already in the cache can force the screen; otherwise the photos keep
        // their own placement.
        if (Gallery::cache().contains(*event->galleryId)) {
            const auto forcedId = Gallery::cache().value(*event->galleryId).forcedAttractScreenId();
            forced = forcedId && forcedId == attractScreen->id;
        }
    }
    const QSizeF screen = platform::ui::ScreenMetrics::mainScreenBounds().size();
    std::vector<LayerContainer> list;
    for (const LayerContainer& layer : attractScreen->layers()) {
        switch (layer.type()) {
        case LayerType::video:
        case LayerType::liveview:
        case LayerType::media: continue;
        case LayerType::none:
        case LayerType::color: list.push_back(layer); continue;
        case LayerType::photo: break;
        }
        const PhotoLayer* photo = layer.as<PhotoLayer>();
        std::optional<QUrl> url = forced && photo ? localFile(photo->storagePath) : std::nullopt;
        QImage image;
        if (url) image = QImageReader(url->toLocalFile()).read();
        // Covers an unforced screen, a missing path and an unreadable file alike: the layer goes
        // in unchanged.
        if (image.isNull()) {
            list.push_back(layer);
            continue;
        }
        const QSizeF fitted = forcedPhotoSize(image.size(), screen);
        // Size and origin are fractions of the screen. 600 x 450 on 1440 x 900 gives about 0.417 x
        // 0.5, and the centred origin is about (0.292, 0.25).
        const QSizeF n(fitted.width() / screen.width(), fitted.height() / screen.height());
        PhotoLayer placed = *photo;
        placed.size = n;
        placed.origin = QPointF(0.5 - n.width() / 2, 0.5 - n.height() / 2);
        list.emplace_back(placed);
    }
    return list;
}

void AttractScreenView::composeStillImage() {
    // An empty picture marks the work as begun, so layout passes during the render do not start
    // another. Setting nullopt, as on an empty list or a failed render, lets a later pass try
    // again.
    imageview->setImage(QImage());
    std::vector<LayerContainer> layers = renderList();
    if (layers.empty()) {
        imageview->setImage(std::nullopt);
        return;
    }
    const QSizeF size = this->size();
    // The view may be destroyed while the render runs, so the pointer is guarded and is tested
    // only back on the main queue.
    QPointer<ImageView> target = imageview;
    platform::DispatchQueue::global()->async([layers = std::move(layers), size, target] {
        std::optional<QImage> bitmap;
        if (const auto rendered = LayerRenderer::shared().renderToCIImage(
                layers, {}, LayerRenderer::ResizeMethod::vImage, std::nullopt, std::nullopt, size, 0)) {
            bitmap = renderedBitmap(*rendered);
            if (!bitmap || bitmap->isNull()) {
                WLog(QStringLiteral("LayerRenderer: ERROR in createCGImage"));
                bitmap.reset();
            }
        }
        platform::DispatchQueue::main()->async([target, bitmap] {
            if (target) target->setImage(bitmap);
        });
    });
}

void AttractScreenView::setUpVideo() {
    const auto index = firstVideoLayerIndex(*attractScreen);
    if (!index) return;
    const auto* layer = attractScreen->layers()[size_t(*index)].as<VideoLayer>();
    if (!layer) return;
    // Set before the file check, so a video that is not on disk is reported once and not on every
    // layout pass.
    didCallVideoPlay = true;
    const std::optional<QUrl> file = localFile(layer->storagePath);
    if (!file) {
        WLog(QStringLiteral("AttractScreenView didMoveToSuperview: WARNING, video layer not downloaded, won't show..."));
        return;
    }
    delete player_;
    player_ = new QMediaPlayer(this);
    player_->setLoops(QMediaPlayer::Infinite);
    player_->setSource(*file);
    if (playerView) player_->setVideoSink(playerView->playerLayer());
    // At alpha 0 the player is prepared but not started; setAlpha() starts it when the view is
    // faded in.
    if (platform::ui::alpha(this) > 0) player_->play();
}

void AttractScreenView::setAlpha(double a) {
    platform::ui::setAlpha(this, a);
    if (!player_) return;
    if (a > 0)
        player_->play();
    else
        player_->pause();
}

// Safe to repeat: a preview already in its slot returns true without starting live view again.
// Only a placeholder is deleted; any other occupant is pushed up one position by the insertion.
bool AttractScreenView::addVPV() {
    if (!subviewIndexForLiveview) return false;
    const int i = *subviewIndexForLiveview;
    CameraLiveViewHelper& helper = CameraLiveViewHelper::shared();
    VideoPreviewView* preview = helper.videoPreviewView();
    if (!preview) preview = helper.createVideoPreviewView();
    const QList<QWidget*> views = subviews();
    if (i < views.size() && views[i] == preview) return true;
    if (i < views.size() && isPlaceholder(views[i])) {
        views[i]->setParent(nullptr);
        delete views[i];
    }
    insertSubview(preview, i);
    setUpVideoPreviewForCamera(preview);
    EventCoordinator::startLiveView(true);
    return true;
}

void setUpVideoPreviewForCamera(VideoPreviewView* preview) {
    const std::shared_ptr<AppleCamera> camera = Current::camera();
    // Without a camera the preview is mirrored, and without a device listener it is laid out as
    // landscape left.
    const bool mirror = camera ? camera->mirrorVideoPreview() : true;
    const auto orientation = camera && camera->deviceListener()
                                 ? camera->deviceListener()->orientationWithoutFaceUpDown().first
                                 : UIDeviceOrientationWithoutFaceUpDown::landscapeLeft;
    preview->setup(mirror, orientation);
}

AttractScreenView* addAttractScreenBackground(platform::ui::ViewController* screen, const QString& debugName,
                                              double alpha) {
    // The event's attract screen when it is loaded, else the built-in one.
    std::optional<AttractScreen> record;
    if (const std::optional<Event> event = Current::event()) record = attractScreen(*event);
    if (!record) record = AttractScreen::builtInDefault();
    // `screen` must not be null. Its view becomes the Qt parent and so owns the result.
    AttractScreenView* view = AttractScreenView::make(*record, debugName, screen->view());
    if (!view) return nullptr;
    view->raise();
    // Works whether or not a layout pass has already made the player: an existing one is paused at
    // alpha 0, and one made later reads the alpha itself.
    view->setAlpha(alpha);
    view->show();
    return view;
}

}  // namespace tolva
