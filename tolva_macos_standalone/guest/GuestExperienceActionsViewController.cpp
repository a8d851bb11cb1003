/*
 * Shows a guest's finished media and leads the guest through the cards that follow it. On
 * appearing, the screen picks a first card, has the producer's media finalised, offers auto-print
 * and only then pushes the card into a container created on first use. With no card it shows the
 * media with a Done button, or tells the host at once that it is finished. Callbacks from
 * finalising and loading hold the screen weakly, because it may be gone when they run. One layout
 * method places the views, steered by a field recording what the preview must stop above.
 */
#include "guest/GuestExperienceActionsViewController.h"
#include "guest/GuestPrint.h"

#include "services/AppValues.h"
#include "session/LocalizedStrings.h"
#include "services/Presenter.h"
#include "widgets/StyleHelpers.h"
#include "widgets/ViewFactory.h"
#include "widgets/CardContainerViewController.h"
#include "guest/GuestExperienceTakeMoreCardViewController.h"
#include "guest/GuestViewHelpers.h"
#include "guestsession/CaptureController.h"
#include "guestsession/GuestSession.h"
#include "guest/GuestSessionProducer.h"
#include "guest/PreviewLoader.h"
#include "guestsession/EventQueries.h"
#include "peripherals/TolvaDeviceManager.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ScreenMetrics.h"
#include "session/Current.h"
#include "support/AssetImages.h"
#include "support/WLog.h"
#include "widgets/ButtonShadowWrapper.h"
#include "widgets/ResizableContainerView.h"
#include "widgets/RoundShadowCloseButton.h"
#include "widgets/RoundedButton.h"
#include "widgets/SpinnerView.h"

#include <QHBoxLayout>

namespace tolva {

namespace {

using platform::ui::ScreenMetrics;
using platform::ui::ViewController;

bool pad() { return ScreenMetrics::isPad(); }
double cardHeight() { return pad() ? 445.0 : 260.0; }
bool landscape() {
    const QRect screen = ScreenMetrics::mainScreenBounds();
    return screen.width() > screen.height();
}
// How far above the card container's bottom the lower corner button sits.
int bottomButtonLift() {
    // The lift is measured from the view's bottom to the button's lower edge. In an 800-high
    // landscape pad view, a 60-high button gets y = 800 - 130 - 60 = 610.
    if (pad()) return landscape() ? 130 : 20;
    return landscape() ? 120 : 80;
}


// Takes the pointer by reference and clears it, so a second call on the same pointer does nothing.
// The view is hidden at once but deleted later, from the event loop, so this may be called while
// one of the view's own events is being handled.
void removeView(QPointer<QWidget>& view) {
    if (!view) return;
    view->hide();
    view->deleteLater();
    view = nullptr;
}

}  // namespace

bool GuestExperienceActionsViewController::isActionsCard(const ViewController* card) {
    return qobject_cast<const GuestExperienceActionsCardViewController*>(card) != nullptr;
}

GuestExperienceActionsViewController::GuestExperienceActionsViewController(WeakActionsRoot root,
                                                                           std::shared_ptr<GuestMediaProducer> producer,
                                                                           ActionsVCInput actionsInput)
    : guestRootVC(root), guestMediaProducer(std::move(producer)), input(actionsInput) {
    modalPresentationStyle = platform::ui::PresentationStyle::overCurrentContext;
    modalInPresentation = true;
    WLog(QStringLiteral("GuestExperienceActionsVC: init"));
}

// Wraps the session in a producer so that the rest of the screen deals with one interface.
// viewWillAppear unwraps it again when it needs the session itself for finalising.
GuestExperienceActionsViewController::GuestExperienceActionsViewController(WeakActionsRoot root,
                                                                           std::shared_ptr<GuestSession> session,
                                                                           ActionsVCInput actionsInput)
    : GuestExperienceActionsViewController(root, std::shared_ptr<GuestMediaProducer>(GuestSessionProducer::make(session)),
                                           actionsInput) {}

GuestExperienceActionsViewController::~GuestExperienceActionsViewController() {
    WLog(QStringLiteral("GuestExperienceActionsVC: DEINIT"));
    // Null when no card was ever asked for, in which case the delete does nothing.
    delete container_;
}

RoundedButton* GuestExperienceActionsViewController::doneButton() const { return doneButton_; }

// Creates the container on the first call and returns the same one afterwards. Code that only
// wants to know whether a card area exists tests container_ directly, since calling this would
// create it.
CardContainerViewController* GuestExperienceActionsViewController::bottomCardContainer() {
    if (!container_) {
        container_ = new CardContainerViewController(this, CardContainerViewController::CardStyle::bottom(cardHeight()),
                                                     nullptr, true, true);
        // Escape is the way back from an address being typed and from the
        // print card; the last card stays.
        container_->closeLastCardByPerson = [] {};
    }
    return container_;
}

bool GuestExperienceActionsViewController::offersTakeMore() const {
    return guestMediaProducer && guestMediaProducer->showTakeMore();
}

// Printing counts as an action of its own only when taking more is not offered. With no available
// actions but canPrint() true, the result is true without take-more and false with it, so
// continueAfterTakeMore can then go straight to the host.
bool GuestExperienceActionsViewController::hasActionsToShow() const {
    if (!input.canShowActions || !guestMediaProducer) return false;
    const bool offered = !guestMediaProducer->availableGuestActions().isEmpty();
    if (offersTakeMore()) return offered;
    return offered || guestMediaProducer->canPrint();
}

// The caller must hand the returned card on: viewWillAppear parents it to the screen until it is
// pushed, while continueAfterTakeMore pushes it immediately.
GuestExperienceActionsCardViewController* GuestExperienceActionsViewController::newActionsCard() {
    return new GuestExperienceActionsCardViewController(GuestExperienceActionsCardViewController::State::showingActions(),
                                                        guestRootVC, this, guestMediaProducer, input.openedInGuestContext);
}

void GuestExperienceActionsViewController::viewDidLoad() {
    QWidget* v = view();
    v->setObjectName(QStringLiteral("guestActions"));
    v->setAttribute(Qt::WA_StyledBackground, true);
    v->setStyleSheet(QStringLiteral("#guestActions { background: transparent; }"));
    if (input.loadBackground) loadBackground();

    auto* preview = new QWidget(v);
    preview->setObjectName(QStringLiteral("actionsPreview"));
    preview->show();
    previewView = preview;

    const auto wrappers = makeRightSideButtons(this, this);
    topRightButton = wrappers[0];
    bottomRightButton = wrappers[1];

    auto* close = RoundShadowCloseButton::makeCloseButton(false, pad() ? 60 : 40, v);
    // The button starts invisible because the first state of an actions card needs no way back;
    // showCloseButton reveals it.
    platform::ui::performWithoutAnimation([close] { platform::ui::setAlpha(close, 0); });
    QPointer<GuestExperienceActionsViewController> self(this);
    if (UIClosureButton* button = close->button())
        button->onTouchUpInside = [self](UIClosureButton* tapped) {
            // The closure is looked up at the moment of the tap, so showCloseButton can set or
            // replace it long after the button was built. Until then a tap does nothing.
            if (self && self->closeButtonClosure) self->closeButtonClosure(tapped);
        };
    close->show();
    closeButton = close;
    // Places the views just created; those made later, such as the Done button, trigger their own
    // pass.
    viewDidLayoutSubviews();
}

// Can be called at any time and repeatedly: each view is tested before use, and positions are
// worked out afresh from the current bounds. Other methods call it directly after changing
// previewBottom_ or adding a view.
void GuestExperienceActionsViewController::viewDidLayoutSubviews() {
    QWidget* v = view();
    const QRect bounds = v->rect();
    const QMargins safe = ScreenMetrics::safeAreaInsets();
    if (backgroundImageView) backgroundImageView->setGeometry(bounds);
    if (previewView) {
        const int side = pad() ? 20 : 10;
        const int top = safe.top() + (pad() ? 20 : 0);
        // By default the preview reaches the bottom of the view. In a 768-high view it ends at 728
        // with a Done button, or at 323 above a container that reports 445.
        int bottom = bounds.height();
        if (previewBottom_ == PreviewBottom::card && container_)
            bottom = bounds.height() - int(container_->containerSize(QSizeF(bounds.size())));
        else if (previewBottom_ == PreviewBottom::doneButton)
            bottom = bounds.height() - 40;
        // The clamps keep the size from going negative when the container takes up more height
        // than is left below the top inset.
        previewView->setGeometry(side, top, std::max(0, bounds.width() - 2 * side), std::max(0, bottom - top));
        // The medium's container keeps its own aspect-fit place.
        for (QWidget* content : previewView->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (viewTag(content) != PreviewLoader::containerTag) content->setGeometry(previewView->rect());
    }
    if (closeButton) {
        const QSize size = closeButton->sizeHint();
        closeButton->setGeometry(safe.left() + 20, safe.top() + 20, size.width(), size.height());
    }
    // Only the height is corrected here; the horizontal position is left as it was set elsewhere.
    // Without a card the button is not moved at all.
    if (bottomRightButton && previewBottom_ == PreviewBottom::card) {
        const int y = bounds.height() - bottomButtonLift() - bottomRightButton->height();
        bottomRightButton->move(bottomRightButton->x(), y);
    }
    // The row is centred at three quarters of the width: a 1000-wide view gives a width of 750
    // starting at x = 125. Its height comes from the size hint, so the button must already be in
    // its layout.
    if (doneStack_) {
        const QSize hint = doneStack_->sizeHint();
        const int width = int(bounds.width() * 0.75);
        const int bottom = bounds.height() - safe.bottom() - (pad() ? 34 : 4);
        doneStack_->setGeometry((bounds.width() - width) / 2, bottom - hint.height(), width, hint.height());
    }
}

// Without a current event or a producer it stops before any card or spinner is made, and nothing
// is finalised.
void GuestExperienceActionsViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    if (!input.exitGestureAlreadyLoaded) addLongPressToLeaveGuestUX(view());
    const std::optional<Event> event = Current::event();
    if (!event || !guestMediaProducer) return;

    // Take-more goes first when offered, and the actions card then follows through
    // continueAfterTakeMore. With neither to show, the card stays null and presentCard takes its
    // no-card route.
    ViewController* card = nullptr;
    const bool takeMore = offersTakeMore();
    if (takeMore)
        card = new GuestExperienceTakeMoreCardViewController(guestRootVC, this, guestMediaProducer);
    else if (hasActionsToShow())
        card = newActionsCard();
    // Held by the screen until pushed.
    if (card) card->setParent(this);
    QPointer<ViewController> heldCard(card);

    QPointer<QWidget> spinner = addSpinnerView(view(), false, QColor(0, 0, 0, 102));
    QPointer<GuestExperienceActionsViewController> self(this);
    const auto main = platform::DispatchQueue::main();
    // Captures the raw this, which is sound only because it is called before this method returns.
    // The callbacks handed on through it outlive the call and therefore use the weak pointer.
    const auto finalise = [this](std::function<void()> ready, std::function<void()> completion) {
        // A live session is finalised by the capture controller; other media are final already.
        if (const auto live = std::dynamic_pointer_cast<GuestSessionProducer>(guestMediaProducer))
            CaptureController::shared().finalise(live->session(), std::move(ready), std::move(completion));
        else
            guestMediaProducer->allMediaIsFinal(std::move(ready), std::move(completion));
    };
    finalise(
        [self, main] {
            // The address may be reported from the producer's own queue.
            main->async([self] {
                // The address can arrive before the card has been pushed, when there is no
                // container yet, or while a different card is showing. In both cases there is no
                // QR button to refresh.
                if (!self || !self->container_) return;
                if (auto* card = qobject_cast<GuestExperienceActionsCardViewController*>(self->container_->currentCard))
                    card->refreshQRCodeButton();
            });
        },
        [self, main, heldCard, takeMore, spinner] {
            main->async([self, heldCard, takeMore, spinner] {
                if (!self) return;
                // The card is presented from the callback given to auto-print, so the spinner
                // stays up until that callback runs. The screen is checked again there, as it may
                // have gone in the meantime.
                GuestPrint::handleAutoPrint(self->guestMediaProducer, self, self->view(), [self, heldCard, takeMore, spinner] {
                    if (self) self->presentCard(heldCard, takeMore, spinner);
                });
            });
        });
}

void GuestExperienceActionsViewController::presentCard(ViewController* card, bool takeMore, QPointer<QWidget> spinner) {
    mediaFinal_ = true;
    TolvaDeviceManager::shared().setAppState(TolvaState::actionsScreen, false);
    removeView(spinner);
    if (card) {
        // With a take-more card the sending is put off until continueAfterTakeMore, so going
        // through both cards does not trigger it twice.
        if (!takeMore) autoSendDataCollection();
        QPointer<GuestExperienceActionsViewController> self(this);
        const bool includeTakeMore = !takeMore;
        // The first callback shrinks the preview to end above the card; the second loads the media
        // into it and brings the corner buttons forward.
        bottomCardContainer()->pushCard(
            card,
            [self] {
                if (self) self->layoutAroundCard();
            },
            [self, includeTakeMore] {
                if (self) self->cardDidAppear(includeTakeMore);
            });
        return;
    }
    autoSendDataCollection();
    const Presenter* root = Presenter::shared();
    // A missing presenter is treated like the all-in-one role, so the guest still gets to see the
    // media.
    const bool allInOne = !root || root->currentAppRole() == AppRole::allInOne;
    if (!input.reviewOnlyShown && allInOne && previewView) {
        loadBackground();
        // The Done button is added before the media is loaded, so the preview already has its
        // final height when loading starts.
        addDoneButton(previewView);
        loadMedia(!offersTakeMore());
        return;
    }
    // Reached when there is neither a card nor a media view to offer; this is the one place where
    // the host is told with force set to true.
    if (auto* host = guestRootVC.get()) host->actionsScreenDone(true);
}

void GuestExperienceActionsViewController::autoSendDataCollection() const {
    const std::shared_ptr<GuestSession> session = Current::guestSession();
    const std::optional<Event> event = Current::event();
    if (session && event) session->uploads.dataCollectionAutoSend(*event);
}

void GuestExperienceActionsViewController::layoutAroundCard() {
    previewBottom_ = PreviewBottom::card;
    viewDidLayoutSubviews();
}

void GuestExperienceActionsViewController::cardDidAppear(bool includeTakeMore) {
    loadMedia(includeTakeMore);
    // Qt stacks siblings in the order they were added, so buttons made in viewDidLoad would
    // otherwise lie beneath views added later to the same parent.
    for (QWidget* w : {topRightButton.data(), bottomRightButton.data(), closeButton.data()})
        if (w) w->raise();
}

void GuestExperienceActionsViewController::continueAfterTakeMore() {
    autoSendDataCollection();
    if (input.canShowActions && hasActionsToShow()) {
        if (ViewController* card = newActionsCard()) {
            // Pushed without callbacks: the preview already ends above the container and its media
            // was loaded for the take-more card.
            bottomCardContainer()->pushCard(card);
            return;
        }
    }
    if (auto* host = guestRootVC.get()) host->actionsScreenDone(false);
}

void GuestExperienceActionsViewController::loadBackground() {
    if (backgroundLoaded) return;
    backgroundLoaded = true;
    QWidget* v = view();
    v->setStyleSheet(QStringLiteral("#guestActions { background: black; }"));
    setNeedsStatusBarAppearanceUpdate();
    const QImage image = Current::event() ? currentBrandingBackgroundImage() : partyBackgroundImage();
    auto* background = new QLabel(v);
    background->setObjectName(QStringLiteral("actionsBackground"));
    background->setAlignment(Qt::AlignCenter);  // centred, not scaled
    background->setPixmap(QPixmap::fromImage(image));
    background->setGeometry(v->rect());
    // The background may be loaded after the preview and buttons exist, so it has to be moved
    // beneath them explicitly.
    background->lower();
    background->show();
    backgroundImageView = background;
}

void GuestExperienceActionsViewController::addDoneButton(QWidget* preview) {
    QWidget* v = view();
    auto* stack = new QWidget(v);
    auto* layout = new QHBoxLayout(stack);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(pad() ? 30 : 10);

    const double height = pad() ? 120 : 80;
    auto* button = new RoundedButton(brandColor1(), std::nullopt, std::nullopt, height, pad() ? 60 : 40, pad() ? 48 : 36,
                                     18, true, true);
    button->setTitleColor(Qt::white);
    const int side = int(height / 2.5);
    button->setIcon(QIcon(QPixmap::fromImage(
        RoundIconView::tinted(assetImage(QStringLiteral("checkmark-circle")), QSize(side, side), Qt::white))));
    button->setIconSize(QSize(side, side));
    button->setText(localizedString(QStringLiteral("Done")));
    button->setAccessibleName(QStringLiteral("Done"));
    const WeakActionsRoot root = guestRootVC;
    button->onTouchUpInside = [root](UIClosureButton* tapped) {
        // Disabled on the first tap so that a quick second one cannot report the screen done
        // again. The closure holds only a weak root and the tapped button, not the screen.
        tapped->setEnabled(false);
        if (auto* host = root.get()) host->actionsScreenDone(false);
    };
    auto* wrapper = new ButtonShadowWrapper(button);
    layout->addWidget(new ResizableContainerView<ButtonShadowWrapper>(wrapper, false, false, true, true));
    doneButton_ = button;
    doneStack_ = stack;
    // Must be set before the layout pass below, which reads it to end the preview 40 above the
    // bottom.
    if (preview == previewView) previewBottom_ = PreviewBottom::doneButton;
    stack->show();
    viewDidLayoutSubviews();
    button->setAlpha(1);
}

void GuestExperienceActionsViewController::loadMedia(bool includeTakeMore, std::function<void()> completion) {
    lastReloadBackground = includeTakeMore;
    if (!guestMediaProducer) return;
    if (previewView) {
        // Clears the spinner of an earlier load first, so that repeated calls do not pile spinners
        // up on the preview.
        removeView(mediaSpinner_);
        mediaSpinner_ = addSpinnerView(previewView, false, Qt::transparent);
    }
    QPointer<GuestExperienceActionsViewController> self(this);
    // The content may be null; the spinner is still removed and the completion still called. The
    // layout pass afterwards gives new content the preview's size.
    guestMediaProducer->loadPreview(previewView, includeTakeMore, [self, completion](QWidget* content) {
        if (!self) return;
        if (content) platform::ui::setAlpha(content, 1);
        removeView(self->mediaSpinner_);
        self->viewDidLayoutSubviews();
        if (completion) completion();
    });
}

void GuestExperienceActionsViewController::showCloseButton(GuestExperienceActionsCardViewController* card) {
    QPointer<GuestExperienceActionsCardViewController> weakCard(card);
    // Holds the card weakly, since the button outlives it: a tap after the card has gone does
    // nothing. Otherwise the tap takes the card from its entry or confirmation back to the row of
    // actions.
    closeButtonClosure = [weakCard](UIClosureButton*) {
        if (weakCard) weakCard->setState(GuestExperienceActionsCardViewController::State::showingActions());
    };
    if (closeButton) platform::ui::setAlpha(closeButton, 1);
}

void GuestExperienceActionsViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    if (backgroundImageView) {
        backgroundImageView->hide();
        backgroundImageView->deleteLater();
    }
}

}  // namespace tolva
