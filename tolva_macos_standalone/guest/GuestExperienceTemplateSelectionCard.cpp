/*
 * Shows the templates as a grid of square cells and, except for AI photos, keeps a supply of
 * processed camera pictures for them. A frame from the built-in camera, a notification or the
 * given images passes through CameraFeed::offer, which admits one at a time, to
 * Intake::snapshotStep on a serial queue; that stores the result in the shared snapshots and posts
 * a notification. viewWillAppear attaches the sources and stopIntake detaches them. The grid stays
 * transparent until layoutTemplates has computed the cell size and reloaded it.
 */
#include "guest/GuestExperienceTemplateSelectionCard.h"

#include "session/LocalizedStrings.h"
#include "widgets/StyleHelpers.h"
#include "dslr/TarnwellManager.h"
#include "guest/GuestExperienceHomeViewController.h"
#include "guestsession/GuestSession.h"
#include "imaging/ImageDrawing.h"
#include "platform/media/MediaTypes.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ScreenMetrics.h"
#include "session/Current.h"
#include "support/ContextSlots.h"
#include "support/WLog.h"
#include "widgets/CollectionView.h"
#include "widgets/ImageCells.h"
#include "widgets/RoundShadowCloseButton.h"

#include <QFontMetrics>
#include <QLabel>
#include <cmath>

namespace tolva {

namespace {

using platform::ui::ScreenMetrics;

double padOrOther(double pad, double other) { return ScreenMetrics::isPad() ? pad : other; }

// Quarter turns computed in floating point leave traces like 6e-17 that
// would widen the picture by a pixel.
QTransform snapped(const QTransform& t) {
    // Rounds only what lies within 1e-9 of a whole number: 6e-17 becomes 0, while a real factor
    // such as 0.5 passes unchanged.
    const auto r = [](double v) {
        const double n = std::round(v);
        return std::abs(v - n) < 1e-9 ? n : v;
    };
    return QTransform(r(t.m11()), r(t.m12()), r(t.m13()), r(t.m21()), r(t.m22()), r(t.m23()), r(t.m31()), r(t.m32()),
                      r(t.m33()));
}

// The picture a dedicated-camera notification carries, upright: a bitmap
// as is, or an oriented photo turned by its orientation.
std::optional<platform::Image> uprightFrame(const QVariant& value) {
    // The exact type test keeps out variants that are merely convertible to QImage. A null image
    // yields nothing, so no empty frame takes up the intake.
    if (value.canConvert<QImage>() && value.metaType() == QMetaType::fromType<QImage>()) {
        const QImage image = value.value<QImage>();
        if (image.isNull()) return std::nullopt;
        return platform::Image(image);
    }
    if (value.metaType() != QMetaType::fromType<OrientedImage>()) return std::nullopt;
    const OrientedImage picture = value.value<OrientedImage>();
    std::optional<platform::Image> core;
    // The recipe wins over the bitmap. An empty recipe falls through to the bitmap, and with
    // neither there is no frame.
    if (picture.recipe && !picture.recipe->isEmpty()) core = picture.recipe;
    else if (picture.bitmap && !picture.bitmap->isNull()) core = platform::Image(*picture.bitmap);
    if (!core) return std::nullopt;
    const QSizeF size = displaySize(core->extent().size(), picture.orientation);
    return core->transformed(snapped(orientationTransform(picture.orientation, size, false).transform));
}

}  // namespace

// The built-in camera's frames, passed on to the card's intake while it
// lives.
class GuestExperienceTemplateSelectionCard::CameraFeed : public AppleCameraLiveViewDelegate {
public:
    // Holds the intake weakly, so a frame that arrives after the card has let go of it is ignored.
    explicit CameraFeed(std::weak_ptr<Intake> intake) : intake_(std::move(intake)) {}
    void captureOutput(AppleCamera*, platform::capture::VideoDataOutput*, const SampleBuffer& buffer) override {
        if (buffer.imageBuffer.isNull()) return;
        if (const auto intake = intake_.lock()) offer(intake, platform::Image(buffer.imageBuffer));
    }
    // The picture of a dedicated-camera notification.
    static void offerNotification(const std::shared_ptr<Intake>& intake, const platform::Notification& n) {
        if (std::optional<platform::Image> frame = uprightFrame(n.userInfo.value(QStringLiteral("image"))))
            offer(intake, std::move(*frame));
    }
    // Takes a frame unless one is still in work.
    static void offer(const std::shared_ptr<Intake>& intake, platform::Image frame) {
        // Flips busy from false to true in one atomic step, so two sources offering at once can't
        // both get in. A frame that meets a busy intake is dropped, not queued, which keeps
        // pictures from lagging behind the camera. If three more frames arrive during the first
        // one's step, taken grows by 1 and dropped by 3.
        bool idle = false;
        if (!intake->busy.compare_exchange_strong(idle, true)) {
            ++intake->dropped;
            return;
        }
        ++intake->taken;
        // The job owns a reference to the intake, so the card may go away while it runs. busy is
        // cleared only after the step, otherwise frames would pile up on the queue.
        intake->snapshots->queue()->async([intake, frame = std::move(frame)] {
            intake->snapshotStep(frame);
            intake->busy = false;
        });
    }

private:
    std::weak_ptr<Intake> intake_;
};

// Runs on the snapshot queue and uses only the intake's own fields, never the card, which may
// already be gone. That is why the look and the mask setting are copied into the intake.
void GuestExperienceTemplateSelectionCard::Intake::snapshotStep(const platform::Image& frame) {
    ImageProcessor::CIImageInput input;
    input.ciImage = frame;
    input.createMaskData = createsMasks;
    input.imageFilter = imageFilter;
    Snapshot snapshot = imageProcessor->processCIImage(input, PersonSegmentationQuality::fast);
    // The mask image gets the look in a separate pass. If the filter gives no result, the mask
    // image stays as it was.
    if (snapshot.maskImage && imageFilter)
        if (const std::optional<platform::Image> looked = ImageFilter::apply(*imageFilter, *snapshot.maskImage))
            snapshot.maskImage = *looked;
    // The snapshot is stored before the notification goes out, so whoever reacts to it finds the
    // new one already there.
    snapshots->append(std::move(snapshot), maxSnapshots);
    platform::NotificationCenter::defaultCenter().post(imageCellNewImageAvailable);
}

// One template with a transparent scene is enough, and an unset flag counts as not transparent.
// Photos and AI photos then always need masks; other types only when the alpha codec is available.
bool GuestExperienceTemplateSelectionCard::masksNeeded(const std::vector<Template>& templates, CaptureType type) {
    bool transparent = false;
    for (const Template& t : templates) transparent = transparent || t.transparentScene.value_or(false);
    if (!transparent) return false;
    return type == CaptureType::photo || type == CaptureType::aiPhoto || platform::alphaCodecAvailable();
}

// Members are initialised in the order the class declares them, not the order listed here. The
// delegate reads images and must therefore be declared ahead of usingImages, which moves from it.
GuestExperienceTemplateSelectionCard::GuestExperienceTemplateSelectionCard(
    CardContainerViewController* container, GuestExperienceHomeViewController* home, CaptureType type,
    std::vector<Template> templates, std::optional<ImageFilter::FilterType> look, std::optional<QList<QImage>> images)
    : cardContainer(container),
      templatesCollectionViewDelegate(TemplatesCollectionViewDelegate::make(
          type == CaptureType::aiPhoto ? TemplatesCollectionViewDelegate::Mode::aiFilters
                                       : TemplatesCollectionViewDelegate::Mode::snapshots,
          type == CaptureType::aiPhoto ? true : images && !images->isEmpty())),
      homeVC(home),
      usingImages(std::move(images)),
      imageFilter(look),
      createsMasks(masksNeeded(templates, type)),
      captureType(type),
      snapshots_(std::make_shared<TemplateSnapshots>(platform::DispatchQueue::serial(queueLabel))),
      intake_(std::make_shared<Intake>()) {
    // The intake is complete before viewWillAppear attaches a source, because snapshotStep reads
    // these fields on another thread without a lock.
    intake_->imageProcessor = std::make_shared<ImageProcessor>(true);
    intake_->snapshots = snapshots_;
    intake_->imageFilter = imageFilter;
    intake_->createsMasks = createsMasks;
    cameraFeed_ = std::make_shared<CameraFeed>(intake_);
    templatesCollectionViewDelegate->setHasTemplateSelection(this, this);
    // Moved only now, since masksNeeded reads the templates in the initialiser list.
    templatesCollectionViewDelegate->templates = std::move(templates);
}

GuestExperienceTemplateSelectionCard::~GuestExperienceTemplateSelectionCard() {
    // Detaches the sources only. A step already under way finishes on its own reference to the
    // intake.
    stopIntake();
    WLog(QStringLiteral("GuestExperienceTemplateSelectionCard DEINIT"));
}

void GuestExperienceTemplateSelectionCard::viewDidLoad() {
    QWidget* v = view();
    // Has a widget subclass paint the background its style sheet asks for.
    v->setAttribute(Qt::WA_StyledBackground, true);
    v->setStyleSheet(QStringLiteral("background: white;"));

    auto* label = new QLabel(v);
    label->setText(localizedString(captureType == CaptureType::aiPhoto ? QStringLiteral("What do you want to look like?")
                                                                       : QStringLiteral("Choose a template")));
    label->setFont(idiomFont(42, QFont::Normal));
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(greyAndAlertColors().darkGrey.name()));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(false);
    topLabel = label;

    // The size 45 is repeated in layOut, for the button's frame and for the room left to the
    // title, so change them together.
    RoundShadowCloseButton* close = RoundShadowCloseButton::makeCloseButton(false, 45, v);
    QPointer<GuestExperienceTemplateSelectionCard> self(this);
    close->button()->onTouchUpInside = [self](UIClosureButton* tapped) {
        tapped->setEnabled(false);
        if (self) self->closePressed();
    };
    closeButton = close;

    FlowLayout layout;
    layout.scrollDirection = FlowLayout::ScrollDirection::vertical;
    layout.minimumInteritemSpacing = layout.minimumLineSpacing = padOrOther(30, 20);
    auto* grid = new CollectionView(layout, v);
    grid->delaysContentTouches = false;
    grid->setStyleSheet(QStringLiteral("background: white;"));
    grid->allowsSelection = true;
    grid->allowsMultipleSelection = false;
    grid->registerCell(TemplatesCollectionViewDelegate::cellIdentifier,
                       [](QWidget* parent) { return new ImageCell(QRect(0, 0, 50, 50), parent); });
    const int side = int(padOrOther(40, 20));
    grid->setContentInset(QMargins(side, 0, side, 10));
    // The grid gets raw pointers, so the card's delegate object has to stay alive as long as the
    // grid uses it.
    grid->dataSource = templatesCollectionViewDelegate.get();
    grid->delegate = templatesCollectionViewDelegate.get();
    // Hidden until layoutTemplates has set a cell size, so no wrongly sized cells show.
    platform::ui::setAlpha(grid, 0);
    collectionView = grid;
    layOut();
}

void GuestExperienceTemplateSelectionCard::viewDidLayoutSubviews() { layOut(); }

void GuestExperienceTemplateSelectionCard::layOut() {
    if (!isViewLoaded()) return;
    QWidget* v = view();
    const int w = v->width(), h = v->height();
    const int top = int(padOrOther(30, 20));
    if (closeButton) closeButton->setGeometry(w - 20 - 45, top, 45, 45);
    int titleBottom = top;
    if (topLabel) {
        const int left = int(padOrOther(73, 8));
        // Ends 8 short of the close button. On a pad the left edge 73 equals 20 + 45 + 8, which
        // mirrors the button's side: a view 800 wide gives a width of 654, centred on 400.
        const int width = std::max(0, (w - 20 - 45 - 8) - left);
        // One line, shrinking to half its size at most.
        QFont font = idiomFont(42, QFont::Normal);
        // A font set in pixels reports a point size of -1, so the pixel size is used instead.
        const double full = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize();
        // Starts from full size on each layout, so the title can grow back in a wider view. From
        // 42 it tries 42, 41 and so on down to 21, and keeps 21 even if the text is still too
        // wide.
        for (double size = full; size >= full / 2; size -= 1) {
            if (font.pointSizeF() > 0) font.setPointSizeF(size);
            else font.setPixelSize(int(size));
            if (QFontMetrics(font).horizontalAdvance(topLabel->text()) <= width) break;
        }
        topLabel->setFont(font);
        const int height = QFontMetrics(font).height();
        topLabel->setGeometry(left, top, width, height);
        titleBottom = top + height;
    }
    if (collectionView) {
        const int gridTop = titleBottom + 20;
        const int bottom = h - ScreenMetrics::safeAreaInsets().bottom();
        collectionView->setGeometry(0, gridTop, w, std::max(0, bottom - gridTop));
    }
}

// Needs the view at its real size, since the cells are computed from it. The first layOut gives
// the grid the frame that is measured here.
void GuestExperienceTemplateSelectionCard::layoutTemplates() {
    layOut();
    CollectionView* grid = collectionView;
    if (!grid) return;
    const QRect screen = ScreenMetrics::mainScreenBounds();
    const int columns = screen.width() >= screen.height() && ScreenMetrics::isPad() ? 3 : 2;
    const QMargins inset = grid->contentInset();
    const double spacing = grid->flowLayout().minimumInteritemSpacing;
    const double cellWidth = (view()->width() - inset.left() - inset.right() - spacing * (columns - 1)) / columns;
    // Rounded down so that a full row never exceeds the width. On a landscape pad with a view 1000
    // wide, (1000 - 80 - 60) / 3 is about 286.7, so the side is 286; a grid only 260 high, less
    // the bottom inset of 10, limits it to 250.
    const double side = std::max(0.0, std::min(double(grid->height() - inset.top() - inset.bottom()), std::floor(cellWidth)));
    grid->setItemSize(QSizeF(side, side));
    templatesCollectionViewDelegate->itemSize = QSizeF(side, side);
    // When all templates fit in one row, the card shrinks to that row. With a side of 286 and the
    // grid at 120, the constant is 286 + 120 + 0 + 10 + 70 = 486.
    if (homeVC && homeVC->sizeConstraint && templatesCollectionViewDelegate->numberOfItems(grid, 0) <= columns) {
        homeVC->sizeConstraint->constant = side + grid->y() + inset.top() + inset.bottom() + 70;
        if (cardContainer) cardContainer->layOut();
    }
    // The container may have resized the view, so the grid's frame is computed again before the
    // reload.
    layOut();
    grid->reloadData();
    platform::ui::setAlpha(grid, 1);
}

void GuestExperienceTemplateSelectionCard::closePressed() {
    // Repeats the tap handler's disabling for callers that come here directly, so a further tap
    // can't pop another card.
    if (closeButton && closeButton->button()) closeButton->button()->setEnabled(false);
    if (homeVC) {
        GuestExperienceHomeViewController* home = homeVC;
        if (home->previewView) {
            home->previewView->hide();
            home->previewView->deleteLater();
        }
        if (const std::shared_ptr<GuestSession> session = Current::guestSession(); session && session->createdByCamera) {
            session->removal.abort();
            home->setupLiveview();
        }
        home->closeCard(true, true);
        home->setState(GuestExperienceHomeViewController::State::mediaSelectionCardShowing);
    }
    // Outside the home check, so the card is popped even when the home screen is gone.
    if (cardContainer) cardContainer->popCard();
}

void GuestExperienceTemplateSelectionCard::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    // Detaches first, so appearing twice in a row doesn't register the observer twice.
    stopIntake();
    if (captureType == CaptureType::aiPhoto) return;
    // Given images replace the live sources: the last one is offered once and no camera is
    // attached.
    if (usingImages && !usingImages->isEmpty()) {
        const QImage last = usingImages->last();
        if (last.isNull()) return;
        CameraFeed::offer(intake_, platform::Image(last));
        return;
    }
    // The camera refers to its delegate weakly, so the card's cameraFeed_ member is what keeps the
    // feed alive.
    if (const std::shared_ptr<AppleCamera> camera = Current::camera()) camera->videoDataOutputDelegate = cameraFeed_;
    const std::weak_ptr<Intake> weak = intake_;
    observers_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
        TarnwellManager::liveviewFrameReadyNotification, nullptr, nullptr, [weak](const platform::Notification& n) {
            if (const auto intake = weak.lock()) CameraFeed::offerNotification(intake, n);
        }));
}

void GuestExperienceTemplateSelectionCard::liveviewFrameReady(const platform::Notification& notification) {
    CameraFeed::offerNotification(intake_, notification);
}

void GuestExperienceTemplateSelectionCard::cameraFrameReady(const SampleBuffer& sampleBuffer) {
    // captureOutput ignores its first two arguments, so null will do.
    cameraFeed_->captureOutput(nullptr, nullptr, sampleBuffer);
}

void GuestExperienceTemplateSelectionCard::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    stopIntake();
}

void GuestExperienceTemplateSelectionCard::stopIntake() {
    if (!ContextSlots::hasCurrent()) return;
    if (const std::shared_ptr<AppleCamera> camera = Current::camera()) {
        // Cleared only if it is still this card's feed; a delegate that another owner has set
        // since then stays in place.
        if (camera->videoDataOutputDelegate.lock() == cameraFeed_) camera->videoDataOutputDelegate.reset();
    }
    for (const auto& token : observers_) platform::NotificationCenter::defaultCenter().removeObserver(token);
    // With the tokens gone, a second call, such as the destructor's after viewWillDisappear, has
    // nothing left to remove.
    observers_.clear();
}

}  // namespace tolva
