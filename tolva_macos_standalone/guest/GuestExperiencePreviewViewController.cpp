/*
 * Leads a guest through the steps that follow a capture, with the picture or movie above and a
 * card or form for the current step below. The constructor fixes the list of steps;
 * showNextInteraction() finds the one after the step just completed, showStep() puts it on screen,
 * and past the last step interactionsFinished() hands over to the root controller. The preview is
 * loaded by reloadPreview(), which runs one load at a time and which scene and filter changes
 * reach after processing. Layout, cutout and sticker canvas are all derived from where the loaded
 * media view ends up.
 */
#include "guest/GuestExperiencePreviewViewController.h"

#include "services/AppValues.h"
#include "session/LocalizedStrings.h"
#include "widgets/StyleHelpers.h"
#include "guest/GuestExperienceReviewOnlyCard.h"
#include "guest/GuestExperienceDataCollectionViewController.h"
#include "guest/GuestExperienceDudidEzorurionCard.h"
#include "guest/GuestExperienceFilterCard.h"
#include "guest/GuestExperienceRootViewController.h"
#include "guest/GuestExperienceStickerSelectionCard.h"
#include "guest/GuestPreviewSeams.h"
#include "guest/ReshootViewController.h"
#include "guestsession/GuestSession.h"
#include "imaging/LocalAssetSeam.h"
#include "model/StickerSet.h"
#include "widgets/ViewFactory.h"
#include "peripherals/TolvaDeviceManager.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/ui/PaintMoments.h"
#include "support/GuestMoments.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/ScreenMetrics.h"
#include "session/Current.h"
#include "support/AssetImages.h"
#include "support/WLog.h"
#include "guest/ThumbnailLoading.h"
#include "video/VideoBlockEditor.h"
#include "widgets/ButtonShadowWrapper.h"
#include "widgets/ImageFilterCollectionView.h"
#include "widgets/ImageView.h"
#include "widgets/ProgressOverlay.h"
#include "widgets/RectangularCutoutView.h"
#include "widgets/RoundIconView.h"
#include "widgets/RoundedButton.h"
#include "widgets/SpinnerView.h"

#include <QEvent>
#include <QFile>
#include <QImageReader>
#include <QMediaPlayer>
#include <QMouseEvent>

namespace tolva {

namespace {

using Interaction = GuestExperiencePreviewViewController::Interaction;
using platform::ui::ScreenMetrics;

bool isPad() { return ScreenMetrics::isPad(); }

// The tag by which updateCutout() finds the media view inside previewView.
constexpr int mediaViewTag = 100;

using GuestState = GuestExperienceRootViewController::GuestState;

// The root is held weakly by the controller, so it may be gone by now; the request is then
// dropped.
void requestRoot(GuestExperienceRootViewController* root, const GuestState& state) {
    if (root) root->setState(state, false);
}

// The current event's sticker set, for photo and AI-portrait sessions.
std::optional<StickerSet> currentStickerSet(const std::shared_ptr<GuestSession>& session) {
    // Reads the cache only. A set that hasn't been cached counts as no set, and no fetch is
    // started from here.
    if (!session) return std::nullopt;
    if (session->captureType != EventSettings::CaptureType::photo && session->captureType != EventSettings::CaptureType::aiPhoto)
        return std::nullopt;
    const auto event = Current::event();
    if (!event || !event->stickerSetId) return std::nullopt;
    const auto& cache = StickerSet::cache();
    const auto it = cache.find(*event->stickerSetId);
    if (it == cache.end()) return std::nullopt;
    return it.value();
}

// The branding background of the current event, else the default one.
QImage brandingBackgroundImage() {
    // Falls through to the default at each point of failure: no event, no branding, no background
    // path, a file that isn't local, or one that doesn't decode.
    if (const auto event = Current::event(); event && event->captureBranding && event->captureBranding->backgroundImageStoragePath) {
        if (const auto url = LocalAssetSeam::localUrl(*event->captureBranding->backgroundImageStoragePath)) {
            const QImage image(url->toLocalFile());
            if (!image.isNull()) return image;
        }
    }
    return partyBackgroundImage();
}

// Detaches at once, so lookups among the parent's children no longer find the widget, but deletes
// later from the event loop, so it can be called from a handler of the widget itself. Calling it
// twice before the deletion runs is harmless, which reloadPreview() relies on when two of its
// pointers name the same overlay.
void removeFromSuperview(QWidget* view) {
    if (!view) return;
    view->hide();
    view->setParent(nullptr);
    view->deleteLater();
}

// Makes the old content invisible without deleting it. Only direct children are touched, so
// previewView itself stays visible for the new content.
void hideForReload(QWidget* view) {
    for (QWidget* child : view->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) platform::ui::setAlpha(child, 0);
}

}  // namespace

// The set of known steps, not the order in which they are shown; that comes from
// possibleInteractions(). interactionFromRawValue() searches this list, so a step missing here
// can't be found by its text.
const std::vector<Interaction>& GuestExperiencePreviewViewController::allInteractions() {
    static const std::vector<Interaction> all{Interaction::reviewOnly, Interaction::stickers, Interaction::dudidEzorurion,
                                              Interaction::filters, Interaction::dataCollection};
    return all;
}

QString rawValue(Interaction interaction) {
    switch (interaction) {
    case Interaction::reviewOnly: return QStringLiteral("reviewOnly");
    case Interaction::stickers: return QStringLiteral("stickers");
    case Interaction::dudidEzorurion: return QStringLiteral("dudidEzorurion");
    case Interaction::filters: return QStringLiteral("filters");
    case Interaction::dataCollection: return QStringLiteral("dataCollection");
    }
    // Reached only by a value outside the enumeration. Leaving out a default case lets the
    // compiler warn about an enumerator without a text.
    return {};
}

std::optional<Interaction> interactionFromRawValue(const QString& raw) {
    for (Interaction i : GuestExperiencePreviewViewController::allInteractions())
        if (rawValue(i) == raw) return i;
    return std::nullopt;
}

GuestExperiencePreviewViewController::GuestExperiencePreviewViewController(GuestExperienceRootViewController* root)
    : guestRootVC(root) {
    // Decided once, here. A change to the event or the session later on doesn't alter the steps of
    // this controller, though showStep() still checks that what a step needs is present.
    interactions = possibleInteractions();
    QStringList names;
    for (Interaction i : interactions) names << rawValue(i);
    WLog(QStringLiteral("GuestExperiencePreviewViewController: init, possibleInteractions=[") + names.join(QStringLiteral(", ")) +
         QStringLiteral("]"));
}

GuestExperiencePreviewViewController::~GuestExperiencePreviewViewController() {
    // The timer is cancelled first so that it doesn't fire for a controller that is going away.
    // The card container is owned through a raw pointer and deleted here; deleting null is fine if
    // it was never made.
    if (progressRingTimer) progressRingTimer->cancel();
    delete bottomCardContainer_;
}

// Made on first use and kept until the destructor. Code that must not create it, such as
// trashFrame(), reads bottomCardContainer_ directly.
CardContainerViewController* GuestExperiencePreviewViewController::bottomCardContainer() {
    if (!bottomCardContainer_)
        bottomCardContainer_ = new CardContainerViewController(
            this, CardContainerViewController::CardStyle::bottom(isPad() ? 335 : 180), nullptr, true, true);
    return bottomCardContainer_;
}

// ---- Steps

std::vector<Interaction> GuestExperiencePreviewViewController::possibleInteractions() {
    const auto session = Current::guestSession();
    if (!session) return {Interaction::reviewOnly};
    std::vector<Interaction> list;
    const auto contains = [&list](Interaction i) { return std::find(list.begin(), list.end(), i) != list.end(); };
    if (session->captureType == EventSettings::CaptureType::slowmo) list.push_back(Interaction::reviewOnly);

    if (const auto event = Current::event(); event && event->dataCollectionEnabled.value_or(false) && event->dataCollection &&
                                             !session->dataCollectionResponse &&
                                             event->settings.dataCollectionPosition == EventSettings::DataCollectionPosition::afterCapture) {
        // The form is preceded by a look at the result. The test avoids a second reviewOnly entry,
        // since slow motion has already added one.
        if (!contains(Interaction::reviewOnly)) list.push_back(Interaction::reviewOnly);
        list.push_back(Interaction::dataCollection);
    }
    if (session->canUsePortraitVideo() && !session->singleScene()) list.push_back(Interaction::dudidEzorurion);
    if (session->captureType != EventSettings::CaptureType::aiPhoto && !session->imageFilter) list.push_back(Interaction::filters);
    if (const auto set = currentStickerSet(session); set && session->captureType == EventSettings::CaptureType::photo) {
        std::vector<Sticker> found;
        // Stickers without a local file are left out one by one, and the step is offered if at
        // least one remains.
        for (const QString& path : set->storagePaths)
            if (const auto url = LocalAssetSeam::localUrl(path)) found.push_back(Sticker{path, *url});
        if (!found.empty()) {
            stickers = std::move(found);
            list.push_back(Interaction::stickers);
        }
    }
    if (list.empty()) list.push_back(Interaction::reviewOnly);
    return list;
}

void GuestExperiencePreviewViewController::showNextInteraction(std::optional<Interaction> completed) {
    const auto session = Current::guestSession();
    if (!session) {
        requestRoot(guestRootVC, GuestState::start(GuestHomeState::cardClosed));
        return;
    }
    // Without a completed step the sequence starts at index 0. Otherwise it goes on behind the
    // completed one: with reviewOnly, dataCollection, filters, completing dataCollection (index 1)
    // leads to index 2, filters, and completing filters gives 3, the list's size, which ends the
    // sequence.
    std::size_t next = 0;
    if (completed) {
        // Reshooting is offered during the first step; once a step has been completed the button
        // is made invisible.
        if (backButton) platform::ui::setAlpha(backButton, 0);
        const auto it = std::find(interactions.begin(), interactions.end(), *completed);
        // A step outside the list has no successor, so the report is logged and the screen stays
        // as it is.
        if (it == interactions.end()) {
            WLog(QStringLiteral("This interaction isn't in the list of things that are possible: ") + rawValue(*completed));
            return;
        }
        next = std::size_t(it - interactions.begin()) + 1;
        if (*completed == Interaction::dudidEzorurion) {
            // Runs on a background queue so that the next card doesn't wait for it. The closure
            // holds the session, which keeps it alive until the call returns.
            platform::DispatchQueue::global()->async([session] { session->video.cancelPortraitVideoPreparation(); });
        }
    }
    if (next == interactions.size()) {
        WLog(QStringLiteral("GuestExperiencePreviewVC: interactions finished"));
        interactionsFinished();
        return;
    }
    WLog(QStringLiteral("GuestExperiencePreviewVC: interaction ") + (completed ? rawValue(*completed) : QStringLiteral("nil")) +
         QStringLiteral(" completed, next is ") + rawValue(interactions[next]));
    const Interaction step = interactions[next];
    // The review card is popped before the next step is shown, so the step has to wait for the
    // pop's callback. After the other steps the next one is shown directly.
    if (completed == Interaction::reviewOnly) {
        QPointer<GuestExperiencePreviewViewController> self(this);
        bottomCardContainer()->popCard([self, step, completed] {
            if (self) self->showStep(step, completed);
        });
    } else {
        showStep(step, completed);
    }
}

// The closure is weak, so a card that outlives this controller can still call it without effect.
std::function<void()> GuestExperiencePreviewViewController::stepDone(Interaction step) {
    QPointer<GuestExperiencePreviewViewController> self(this);
    return [self, step] {
        if (self) self->showNextInteraction(step);
    };
}

void GuestExperiencePreviewViewController::showStep(Interaction step, std::optional<Interaction> completed) {
    (void)completed;
    const auto session = Current::guestSession();
    CardContainerViewController* container = bottomCardContainer();
    platform::ui::ViewController* card = nullptr;
    // Tracks what is really put on screen, which differs from the requested step when data
    // collection falls back to the review card. The object name and the layout below follow this
    // value.
    Interaction shown = step;
    switch (step) {
    case Interaction::reviewOnly: card = new GuestExperienceReviewOnlyCard(container, this); break;
    case Interaction::stickers:
        card = new GuestExperienceStickerSelectionCard(stickers, container, this);
        break;
    case Interaction::dudidEzorurion:
        if (!session || !session->sessionTemplate) {
            WLog(QStringLiteral("interactionCompleted: must have set guestSession.template before trying to show scenes"));
            // Counts the step as done so that the guest isn't stuck on it. The nested call moves
            // on through the list, and this one must return without pushing a card.
            showNextInteraction(Interaction::dudidEzorurion);
            return;
        }
        card = new GuestExperienceDudidEzorurionCard(*session->sessionTemplate, container, this);
        break;
    case Interaction::filters:
    {
        auto* looks = new GuestExperienceFilterCard(filterCardImage(), container, this);
        // A movie session has no still image to hand over, so the card is shown first and gets its
        // sample once a frame has been loaded.
        if (looks->image.isNull()) showMovieFrameOnLooks(looks);
        card = looks;
        break;
    }
    case Interaction::dataCollection: {
        const auto event = Current::event();
        if (!event || !event->dataCollection) {
            card = new GuestExperienceReviewOnlyCard(container, this);
            shown = Interaction::reviewOnly;
            break;
        }
        WLog(QStringLiteral("GuestExperiencePreviewVC: data collection .afterCapture case"));
        auto* form = new GuestExperienceDataCollectionViewController(this, *event->dataCollection);
        form->modalPresentationStyle = platform::ui::PresentationStyle::overCurrentContext;
        form->modalInPresentation = true;
        // The form is presented over this screen instead of being pushed as a card, so the preview
        // takes the layout without a card. The sequence goes on from dataCollectionCompleted(),
        // not from a card's callback.
        updateBottomConstraints(false);
        present(form, true);
        return;
    }
    }
    if (!card) return;
    if (card->objectName().isEmpty()) card->setObjectName(rawValue(shown));
    QPointer<GuestExperiencePreviewViewController> self(this);
    container->pushCard(card, [self, shown] {
        if (!self) return;
        // These cards take up the bottom area, so the preview has to end above it. The review card
        // leaves the preview at its taller size.
        const bool cardShowing =
            shown == Interaction::stickers || shown == Interaction::dudidEzorurion || shown == Interaction::filters;
        self->updateBottomConstraints(cardShowing);
        self->layOut();
        // Runs after the new layout is in place, so the content is loaded into a previewView that
        // already has its final size for this step.
        if (shown != Interaction::filters && shown != Interaction::reviewOnly) self->reloadPreview();
        // Views added since may lie above the trash button, which has to stay reachable while
        // stickers are placed.
        if (self->stickerTrashButtonContainer) self->stickerTrashButtonContainer->raise();
    });
}

QImage GuestExperiencePreviewViewController::filterCardImage() const {
    const auto session = Current::guestSession();
    if (!session) return QImage();
    // The lock covers just the two reads. Both results are copies, so it can be released before
    // the slow decoding of a file below.
    auto held = session->hold();
    const std::optional<QImage> preview =
        session->previews.isEmpty() ? std::nullopt : std::optional<QImage>(session->previews.last().first);
    const GuestSessionFile::Ptr last = session->filesToUpload.empty() ? nullptr : session->filesToUpload.back();
    held.unlock();
    // The latest preview wins, as it needs no decoding. Without one the last file to upload is
    // used if it is an image; a movie gives a null image, which makes showStep() turn to
    // showMovieFrameOnLooks().
    if (preview) return *preview;
    if (!last || !imageMimeTypes.contains(last->mimeType)) return QImage();
    QImageReader reader(last->url.toLocalFile());
    // Applies the orientation stored in the file; without it a photo taken sideways would appear
    // rotated.
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    return image.isNull() ? QImage() : image;
}

void GuestExperiencePreviewViewController::showMovieFrameOnLooks(GuestExperienceFilterCard* card) const {
    const auto movie = latestMovieUrl(Current::guestSession());
    if (!movie) return;
    // The card may be dismissed before the frame arrives, so it is held weakly and a late or
    // failed frame is ignored.
    QPointer<GuestExperienceFilterCard> target(card);
    loadFirstMovieFrame(*movie, nullptr, [target](std::optional<QImage> frame) {
        if (target && frame) target->imageFilterCollectionView()->setSample(*frame);
    });
}

void GuestExperiencePreviewViewController::interactionsFinished() {
    if (!guestRootVC) return;
    const auto session = Current::guestSession();
    // AI-portrait sessions leave for a state of their own; the others go on to the actions screen,
    // which is told whether the review step was part of the list.
    if (session && session->captureType == EventSettings::CaptureType::aiPhoto) {
        requestRoot(guestRootVC, GuestState::vivrel());
        return;
    }
    ActionsVCInput request;
    request.reviewOnlyShown = std::find(interactions.begin(), interactions.end(), Interaction::reviewOnly) != interactions.end();
    request.canShowActions = true;
    request.loadBackground = false;
    request.exitGestureAlreadyLoaded = false;
    request.openedInGuestContext = true;
    requestRoot(guestRootVC, GuestState::actions(request));
}

void GuestExperiencePreviewViewController::dataCollectionCancelled() {
    requestRoot(guestRootVC, GuestState::preview());
}

void GuestExperiencePreviewViewController::dataCollectionCompleted(const DataCollectionResponse& response) {
    // Stored before moving on, so that possibleInteractions() finds the answer if it is asked
    // again for this session.
    if (const auto session = Current::guestSession()) session->dataCollectionResponse = response;
    showNextInteraction(Interaction::dataCollection);
}

void GuestExperiencePreviewViewController::cardContainerWillHide(platform::ui::ViewController* card) {
    // The trash button belongs to this screen and not to the sticker card, so it has to be hidden
    // separately when that card goes.
    if (card && card->typeName() == QLatin1String("GuestExperienceStickerSelectionCard") && stickerTrashButtonContainer)
        platform::ui::setAlpha(stickerTrashButtonContainer, 0);
}

// ---- View

void GuestExperiencePreviewViewController::viewDidLoad() {
    QWidget* v = view();
    v->installEventFilter(this);
    setupStickerTrashButton();
    // The first call makes the container, and the delegate lets cardContainerWillHide() be
    // reported here.
    bottomCardContainer()->delegate = this;

    auto* area = new QWidget(v);
    area->setObjectName(QStringLiteral("previewView"));
    // Taps on the preview arrive through eventFilter(), which uses them to deselect stickers.
    area->installEventFilter(this);
    previewView = area;
    setupCutoutView();

    auto* button = new RoundedButton(surfaceColors().white, std::nullopt, std::nullopt, std::nullopt,
                                     std::nullopt, isPad() ? 30 : 24, 12, true, false);
    button->setIcon(QIcon(QPixmap::fromImage(RoundIconView::tinted(assetImage(QStringLiteral("icon-trash")), QSize(25, 25), brandColor1()))));
    button->setIconSize(QSize(25, 25));
    button->setTitleColor(brandColor1());
    // The dots announce that pressing the button opens a chooser. The test is the same one that
    // reshootPressed() uses to pick its branch.
    button->setText(localizedString(QStringLiteral("Reshoot")) + (reshootNeedsChooser() ? QStringLiteral("...") : QString()));
    QPointer<GuestExperiencePreviewViewController> self(this);
    button->onTouchUpInside = [self](UIClosureButton*) {
        if (self) self->reshootPressed();
    };
    reshootButton = button;
    auto* wrapper = new ButtonShadowWrapper(button, v);
    backButton = wrapper;
    // The trash button was created first and would lie beneath the views added after it.
    if (stickerTrashButtonContainer) stickerTrashButtonContainer->raise();
    layOut();
}

void GuestExperiencePreviewViewController::setupCutoutView() {
    auto* cutout = new RectangularCutoutView(QRect(), QRectF(), brandingBackgroundImage(), QColor(Qt::black), view());
    cutout->showBorder = false;
    // The cutout covers the preview area, so it must let the mouse through; otherwise taps and
    // sticker drags wouldn't reach the preview.
    cutout->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Stays hidden until updateCutout() has a media view to cut around.
    cutout->hide();
    cutoutView = cutout;
}

void GuestExperiencePreviewViewController::setupStickerTrashButton() {
    auto* container = new QWidget(view());
    container->setObjectName(QStringLiteral("stickerTrashButtonContainer"));
    container->setStyleSheet(QStringLiteral("background: %1; border-radius: 38px;").arg(brandColor2().name()));
    container->setAttribute(Qt::WA_StyledBackground);
    // Invisible until showStickerTrash() raises its alpha. The 38 pixel radius is half of the 76
    // pixel side that trashFrame() gives, which makes it round.
    platform::ui::setAlpha(container, 0);
    auto* icon = new ImageView(container);
    icon->contentMode = platform::ui::ContentMode::aspectFit;
    icon->setImage(RoundIconView::tinted(assetImage(QStringLiteral("icon-trash")), QSize(38, 38), Qt::white));
    icon->setGeometry(19, 19, 38, 38);
    auto* button = new UIClosureButton(container);
    button->setFlat(true);
    button->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    button->setGeometry(0, 0, 76, 76);
    QPointer<GuestExperiencePreviewViewController> self(this);
    button->onTouchUpInside = [self](UIClosureButton*) {
        if (self) self->deleteActiveSticker();
    };
    stickerTrashButtonContainer = container;
}

void GuestExperiencePreviewViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    WLog(QStringLiteral("GuestExperiencePreviewVC viewWillAppear()"));
    TolvaDeviceManager::shared().setAppState(TolvaState::showingPreview, false);
    // Each appearance begins again at the first step, as no completed step is passed.
    showNextInteraction(std::nullopt);
}

void GuestExperiencePreviewViewController::viewWillDisappear(bool animated) {
    if (player) player->pause();
    ViewController::viewWillDisappear(animated);
}

bool GuestExperiencePreviewViewController::eventFilter(QObject* watched, QEvent* event) {
    if (isViewLoaded() && watched == view() && event->type() == QEvent::Resize) {
        // The cutout is computed from the media view's new position, so it comes after the layout.
        layOut();
        updateCutout();
    }
    if (watched == previewView && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        previewViewTapped();
    return ViewController::eventFilter(watched, event);
}

// On a phone view of 400 x 800 without safe insets and without a card, this gives 380 x 760 at
// (10, 0). A pad view of 1000 x 800 gives 960 x 666 at (20, 20), from 800 - 114 - 20. With a card
// showing, the bottom is 40 above the root's bottom area on both. A view too small for the margins
// gives a size of 0 and not a negative one.
QRect GuestExperiencePreviewViewController::previewFrame() const {
    if (!isViewLoaded()) return {};
    QWidget* v = const_cast<GuestExperiencePreviewViewController*>(this)->view();
    const QMargins safe = ScreenMetrics::safeAreaInsets();
    const int side = isPad() ? 20 : 10;
    const int top = safe.top() + (isPad() ? 20 : 0);
    int bottom = v->height() - (isPad() ? 114 : 40);
    // The flag is empty until updateBottomConstraints() is first called; empty and false both mean
    // that no card takes up the bottom.
    if (bottomConstraintsActive && *bottomConstraintsActive) bottom = v->height() - 40 - int(GuestExperienceRootViewController::bottomAreaHeight());
    return QRect(side, top, std::max(0, v->width() - 2 * side), std::max(0, bottom - top));
}

// Spans the full width from the top edge, without the margins of previewFrame(), so that the
// branding background fills the space around the picture.
QRect GuestExperiencePreviewViewController::cutoutFrame() const {
    if (!isViewLoaded()) return {};
    QWidget* v = const_cast<GuestExperiencePreviewViewController*>(this)->view();
    int bottom = v->height();
    if (bottomConstraintsActive && *bottomConstraintsActive) bottom -= int(GuestExperienceRootViewController::bottomAreaHeight());
    return QRect(0, 0, v->width(), std::max(0, bottom));
}

QRect GuestExperiencePreviewViewController::trashFrame() const {
    if (!isViewLoaded()) return {};
    QWidget* v = const_cast<GuestExperiencePreviewViewController*>(this)->view();
    // Read without the accessor, so that asking for the frame doesn't create a container; without
    // one the card height counts as 0.
    const auto* container = bottomCardContainer_;
    const double card = container ? container->cardHeight(ScreenMetrics::mainScreenBounds().height()) : 0;
    const double underhang = container ? container->behindCardUnderhang : 0;
    const int bottom = int(v->height() - card - underhang - 10);
    // With a view 800 high, a card of 180 and no underhang, the button ends at 800 - 180 - 10 =
    // 610 and starts at 534.
    return QRect(20, bottom - 76, 76, 76);
}

void GuestExperiencePreviewViewController::updateBottomConstraints(bool cardShowing) {
    bottomConstraintsActive = cardShowing;
    layOut();
}

void GuestExperiencePreviewViewController::layOut() {
    if (!isViewLoaded()) return;
    if (previewView) previewView->setGeometry(previewFrame());
    if (cutoutView) cutoutView->setGeometry(cutoutFrame());
    if (stickerTrashButtonContainer) stickerTrashButtonContainer->setGeometry(trashFrame());
    if (backButton && reshootButton) {
        const QSize hint = reshootButton->sizeHint();
        const int top = ScreenMetrics::safeAreaInsets().top() + 20;
        // Longer translations widen the button, and 120 is its least width.
        backButton->setGeometry(20, top, std::max(120, hint.width()), int(reshootButton->buttonHeight()));
    }
}

void GuestExperiencePreviewViewController::updateCutout() {
    if (!isViewLoaded() || !previewView || !cutoutView) return;
    // Positions are read below, so pending geometry is applied first. layOut() doesn't call back
    // into this method, which rules out a loop.
    layOut();
    QWidget* media = viewWithTag(previewView, mediaViewTag);
    // Without loaded content the previous cutout stays. The second test covers a tag search that
    // returns the view it started from.
    if (!media || media == previewView.data()) return;
    cutoutViewCutout = media;
    const QPoint origin = media->mapTo(view(), QPoint(0, 0));
    // The media position is first taken in the root view's coordinates, then made relative to the
    // cutout view, which draws in its own.
    cutoutView->cutout = QRectF(QPointF(origin) - QPointF(cutoutView->pos()), QSizeF(media->size()));
    cutoutView->show();
    cutoutView->update();
}

// ---- Preview content

QWidget* GuestExperiencePreviewViewController::resetProgress(const std::shared_ptr<GuestSession>& session) {
    WLog(QStringLiteral("GuestSession: resetProgress()"));
    auto progress = std::make_shared<platform::Progress>();
    progress->setTotalUnitCount(0);
    // A fresh object for each run, so units counted for an earlier one don't show up in the new
    // overlay.
    session->progress = progress;
    QWidget* made = nullptr;
    // Stills get a plain spinner. Other captures get an overlay tied to the progress object and to
    // progressRingTimer, which is why restartProcessing() and the destructor cancel that timer.
    if (session->captureType == EventSettings::CaptureType::photo || session->captureType == EventSettings::CaptureType::aiPhoto)
        made = addSpinnerView(view(), false, Qt::transparent);
    else
        made = makeProgressOverlay(view(), progress, progressRingTimer, 0.01);
    progressView = made;
    return made;
}

void GuestExperiencePreviewViewController::reloadPreview(QWidget* givenProgressView, std::function<void()> completion) {
    WLog(QStringLiteral("GuestExperiencePreviewVC reloadPreview()"));
    // The old content disappears at once, even if this request then has to wait or is refused.
    if (previewView) hideForReload(previewView);
    const auto session = Current::guestSession();
    if (!session) return;
    QPointer<QWidget> progress = givenProgressView ? givenProgressView : resetProgress(session);
    // One load runs and one request can wait. The waiting one gets no load of its own: its overlay
    // is removed and its completion called when the running load ends. A third is refused, but its
    // completion is still called, so a caller such as didSelectScene() gets its view enabled
    // again.
    if (reloadingPreview) {
        if (!latestWaitingReloadRequest) {
            latestWaitingReloadRequest = std::make_pair(progress, std::move(completion));
            return;
        }
        WLog(QStringLiteral("GuestExperiencePreviewVC: ERROR, too many concurrent reloadPreview()"));
        // A spinner made for the refused request goes with it.
        if (!givenProgressView) removeFromSuperview(progress);
        if (completion) completion();
        return;
    }
    reloadingPreview = true;
    const bool reviewCardShowing = qobject_cast<GuestExperienceReviewOnlyCard*>(bottomCardContainer()->currentCard.data());
    // The movie repeats except while the review card is the current card.
    const bool loop = !reviewCardShowing;
    const bool fullsizeCollage = session->captureType != EventSettings::CaptureType::aiPhoto;
    QPointer<GuestExperiencePreviewViewController> self(this);
    PreviewLoader::loadPreview(
        session, previewView, false, loop, fullsizeCollage,
        [self, progress, completion](QWidget* content, PreviewLoader::Player loadedPlayer, PreviewLoader::Looper looper) {
            if (!self) return;
            auto parked = std::move(self->latestWaitingReloadRequest);
            // Needed after the move: a moved-from optional still counts as holding a value, and
            // the next request made during a load would be refused instead of parked.
            self->latestWaitingReloadRequest.reset();
            // Cleared before the completions run, so that one of them can start a new load.
            self->reloadingPreview = false;
            self->player = std::move(loadedPlayer);
            self->videoLooper = std::move(looper);
            // The new media view has to be in place for this. Its position and the cutout are
            // settled before the content fades in below.
            self->updateCutout();
            removeFromSuperview(self->progressView);
            // Often the same widget as progressView, but a caller's overlay may have been replaced
            // there by a later request, so both are removed.
            removeFromSuperview(progress);
            if (parked) removeFromSuperview(parked->first);
            if (content) {
                QPointer<QWidget> shown(content);
                // Registers the content before the fade starts, so that its first painting isn't
                // missed.
                platform::ui::PaintMoments::watch(content, guestMoments::review);
                platform::ui::animate(0.2, [shown] {
                    if (shown) platform::ui::setAlpha(shown, 1);
                });
            }
            // Looked up again instead of using reviewCardShowing, because the card may have
            // changed during the load.
            if (auto* card = qobject_cast<GuestExperienceReviewOnlyCard*>(self->bottomCardContainer()->currentCard.data()))
                card->videoPlayerLoaded();
            if (parked && parked->second) parked->second();
            if (completion) completion();
        });
}

QWidget* GuestExperiencePreviewViewController::restartProcessing(const std::shared_ptr<GuestSession>& session) {
    if (player) player->pause();
    // The old timer is cancelled and dropped before resetProgress() hands the member to a new
    // overlay; otherwise it would go on running with nothing left to cancel it.
    if (progressRingTimer) progressRingTimer->cancel();
    progressRingTimer.reset();
    return resetProgress(session);
}

void GuestExperiencePreviewViewController::didSelectScene(std::optional<DudidEzorurScene> scene, std::function<void()> completion) {
    // Blocks further input while the scene is applied; the view is enabled again when the reload
    // reports back.
    view()->setEnabled(false);
    WLog(QStringLiteral("didSelectScene: start applyScene()"));
    const auto session = Current::guestSession();
    if (!session) {
        if (completion) completion();
        return;
    }
    // The overlay appears before processing starts and is passed along to reloadPreview(), which
    // removes it, so a single one covers both phases.
    QPointer<QWidget> progress = restartProcessing(session);
    QPointer<GuestExperiencePreviewViewController> self(this);
    auto reload = [self, progress, completion] {
        if (!self) return;
        self->reloadPreview(progress, [self, completion] {
            if (self) self->view()->setEnabled(true);
            if (self && completion) completion();
        });
    };
    // The session's movies may need their frames again for the new scene;
    // preparing them costs nothing when there is nothing to prepare.
    session->variants.applyScene(scene, [session, scene, reload] {
        // The steps are chained: apply the scene, prepare the frames, then reload. The last one
        // touches widgets, so it is sent to the main queue whichever thread the callback comes on.
        session->video.prepareGif(true, scene, [reload] { platform::DispatchQueue::main()->async(reload); });
    });
}

void GuestExperiencePreviewViewController::didSelectFilter(std::optional<ImageFilter::FilterType> filter,
                                                           std::function<void()> completion) {
    const auto session = Current::guestSession();
    // Tested before restartProcessing(), so a call without a filter or a session leaves the player
    // running and shows no overlay.
    if (!filter || !session) return;
    QPointer<QWidget> progress = restartProcessing(session);
    QPointer<GuestExperiencePreviewViewController> self(this);
    auto reload = [self, progress, completion] {
        if (self) self->reloadPreview(progress, completion);
    };
    session->variants.applyImageFilter(*filter, [session, reload] {
        // Same chain as for a scene, but with no scene given to the frame preparation.
        session->video.prepareGif(true, std::nullopt, [reload] { platform::DispatchQueue::main()->async(reload); });
    });
}

// ---- Stickers

void GuestExperiencePreviewViewController::previewViewTapped() { deactivateStickers(); }

// Gives the surface that stickers are placed on, or null until updateCutout() has recorded a media
// view. One canvas is made and found again by its object name; later calls only move it, so
// stickers already on it survive.
QWidget* GuestExperiencePreviewViewController::stickerCanvas() {
    QWidget* media = cutoutViewCutout;
    if (!isViewLoaded() || !previewView || !media) return nullptr;
    auto* canvas = previewView->findChild<QWidget*>(QStringLiteral("stickerCanvas"), Qt::FindDirectChildrenOnly);
    if (!canvas) {
        canvas = new QWidget(previewView);
        canvas->setObjectName(QStringLiteral("stickerCanvas"));
    }
    // Exactly over the picture, which the media view draws aspect-fit.
    const QSize content = media->property("contentSize").toSize();
    // A square picture in a media view of 400 x 600 is drawn at 400 x 400, and the canvas takes
    // that area and not the whole view. Without a known content size the full media rectangle is
    // used.
    const QRectF shown = content.isEmpty() ? QRectF(media->rect())
                                           : platform::ui::placeContent(QSizeF(content), QRectF(media->rect()),
                                                                        platform::ui::ContentMode::aspectFit);
    // The rectangle is relative to the media view, while the canvas is a child of previewView,
    // hence the shift by the media view's position there.
    canvas->setGeometry(shown.translated(QPointF(media->mapTo(previewView, QPoint(0, 0)))).toRect());
    canvas->show();
    canvas->raise();
    return canvas;
}

void GuestExperiencePreviewViewController::deactivateStickers() {
    for (const auto& v : stickerViews) {
        // The list holds plain widgets, so the sticker interface is asked for by cast. A widget
        // that has been deleted in the meantime gives null and is skipped.
        auto* sticker = dynamic_cast<PlacedSticker*>(v.data());
        if (!sticker) continue;
        sticker->setActive(false);
        sticker->setPanEnabled(false);
        sticker->setBorderHidden(true);
    }
    QPointer<QWidget> trash = stickerTrashButtonContainer;
    platform::ui::animate(0.2, [trash] {
        if (trash) platform::ui::setAlpha(trash, 0);
    });
}

void GuestExperiencePreviewViewController::showStickerTrash() { setStickerTrashAlpha(1); }

void GuestExperiencePreviewViewController::setStickerTrashAlpha(double alpha) {
    if (stickerTrashButtonContainer) platform::ui::setAlpha(stickerTrashButtonContainer, alpha);
}

void GuestExperiencePreviewViewController::deleteActiveSticker() {
    QPointer<QWidget> removed;
    for (auto it = stickerViews.begin(); it != stickerViews.end(); ++it) {
        auto* sticker = dynamic_cast<PlacedSticker*>(it->data());
        if (sticker && sticker->isActive()) {
            removed = *it;
            // The pointer is copied before erasing, which invalidates the iterator; the loop
            // therefore has to end here. Taking the sticker off the list before the fade keeps
            // deactivateStickers() from handling one that is on its way out.
            stickerViews.erase(it);
            break;
        }
    }
    QPointer<QWidget> trash = stickerTrashButtonContainer;
    platform::ui::animate(
        0.2,
        [removed, trash] {
            if (removed) platform::ui::setAlpha(removed, 0);
            if (trash) platform::ui::setAlpha(trash, 0);
        },
        [removed] {
            // Deleted after the fade, as the animation still needs the widget until then.
            if (removed) removed->deleteLater();
        });
}

// ---- Reshoot

bool GuestExperiencePreviewViewController::reshootNeedsChooser() const {
    const auto session = Current::guestSession();
    if (!session || session->captureType != EventSettings::CaptureType::photo) return false;
    int images = 0;
    for (const auto& f : session->filesToUpload)
        if (f && imageMimeTypes.contains(f->mimeType) && !f->isCollage) ++images;
    return images > 1;
}

void GuestExperiencePreviewViewController::reshootPressed() {
    const auto session = Current::guestSession();
    if (!session) return;
    // Such a session is given up as a whole, so the guest returns to the start without choosing a
    // picture.
    if (session->createdByCamera) {
        session->removal.abort();
        requestRoot(guestRootVC, GuestState::start(GuestHomeState::cardClosed));
    } else if (reshootNeedsChooser()) {
        present(new ReshootViewController(session->filesToUpload, guestRootVC), true);
    } else {
        // Works on a copy, so that removeFile() can change the session's own list without
        // disturbing the loop.
        const auto files = session->filesToUpload;
        for (const auto& f : files) session->removal.removeFile(f);
        // The capture type is prepared before the root changes state, so the home screen starts
        // the reshoot with the same type as before.
        GuestPreviewSeams::shared().prepForCaptureType(rawValue(session->captureType));
        requestRoot(guestRootVC, GuestState::start(GuestHomeState::reshoot));
    }
}

}  // namespace tolva
