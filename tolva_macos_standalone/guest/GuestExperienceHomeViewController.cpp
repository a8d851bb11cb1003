/*
 * Moves the home screen between the attract screen and the bottom card, and keeps the background,
 * labels and cameras in step. Taps, face reports, the capture screen's return and the event menu
 * all end in closeCard, which tests state_ and then either dismisses the card container or pushes
 * the media-selection card. The container's delegate calls and completion blocks finish the
 * change: they store the final state, fade the attract screen and labels, and call setupLiveview
 * to choose what lies at the back. viewWillAppear adds the observers, the application event filter
 * and the face receiver, and viewWillDisappear takes them off again. closeCard does nothing
 * outside that span, so the appeared flag has to be set before the first wake.
 */
#include "guest/GuestExperienceHomeViewController.h"
#include "guest/GuestExperienceTemplateSelectionCard.h"
#include "guestsession/EventCoordinator.h"

#include "session/LocalizedStrings.h"
#include "services/MyApplication.h"
#include "guest/GuestFlowSeams.h"
#include "services/Presenter.h"
#include "widgets/StyleHelpers.h"
#include "capture/AppleCamera.h"
#include "capture/AppleCameraDataDelegate.h"
#include "capture/VideoFrameworkDeviceListener.h"
#include "capture/VideoPreviewView.h"
#include "guest/AttractScreenView.h"
#include "guest/GuestExperienceMediaSelectionViewController.h"
#include "guest/GuestExperienceRootViewController.h"
#include "guest/GuestViewHelpers.h"
#include "guestsession/GuestSession.h"
#include "guestsession/EventLaunchProblem.h"
#include "model/Gallery.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/DispatchGroup.h"
#include "platform/ui/PaintMoments.h"
#include "support/GuestMoments.h"
#include "platform/ui/Animation.h"
#include "platform/ui/CaptureKey.h"
#include "platform/ui/ScreenMetrics.h"
#include "peripherals/TolvaDeviceManager.h"
#include "session/Current.h"
#include "session/CurrentEventSeams.h"
#include "support/AssetImages.h"
#include "support/ColorHelpers.h"
#include "support/DispatchTimer.h"
#include "support/ContextSlots.h"
#include "support/WLog.h"
#include "widgets/GradientView.h"
#include "support/FreedMemory.h"
#include "support/WeakAsync.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace tolva {

using platform::ui::ScreenMetrics;
using State = GuestExperienceHomeViewController::State;

namespace {

QDateTime now() { return platform::Clock::shared().currentDate(); }

// An invalid date counts as infinitely long ago, so a missing touch time leaves the idle test in
// closeCard to the face time alone. A date ahead of the clock counts by its distance: 5 s in the
// future reads as 5 s.
double secondsSince(const QDateTime& date) {
    if (!date.isValid()) return std::numeric_limits<double>::infinity();
    return std::abs(date.msecsTo(now()) / 1000.0);
}

// The dedicated camera's live-view stream.
void startTarnwellLiveView() {
    CurrentEventSeams& seams = CurrentEventSeams::shared();
    if (seams.tarnwellHasCamera()) seams.tarnwellStartLiveView(std::nullopt);
}
void stopTarnwellLiveView() {
    WLog(QStringLiteral("TarnwellManager stopLiveView()"));
    CurrentEventSeams& seams = CurrentEventSeams::shared();
    if (seams.tarnwellHasCamera()) seams.tarnwellEndLiveViewStream();
}

// The event's own attract screen when it shows no live view (the cameras are
// then stopped while it is up).
bool attractScreenShowsNoLiveView(const Event& event) {
    // Without an attract screen this is false, so closeCard then leaves the cameras running.
    const std::optional<AttractScreen> shown = attractScreen(event);
    return shown && !shown->visibleLiveviewLayerIndex();
}

// Follows event, branding, id and cached record in turn, and gives nothing as soon as one is
// absent or the record is not valid. Only the cache is asked; setupLiveview falls back to the live
// view on an empty result.
std::optional<AttractScreen> homeScreenBackgroundAttractScreen() {
    const std::optional<Event> event = Current::event();
    if (!event || !event->captureBranding || !event->captureBranding->homeScreenBackgroundAttractScreenId) return std::nullopt;
    const QString id = *event->captureBranding->homeScreenBackgroundAttractScreenId;
    if (!AttractScreen::cache().contains(id)) return std::nullopt;
    AttractScreen record = AttractScreen::cache().value(id);
    if (!record.isValid()) return std::nullopt;
    return record;
}

bool roleIsCamera() {
    const Presenter* root = Presenter::shared();
    // Before a presenter exists the answer is false, so the idle close is not held back.
    return root && root->currentAppRole() == AppRole::camera;
}

QColor brandingTextColor() {
    const std::optional<Event> event = Current::event();
    // White stands in when there is no event, no colour in it, or a text that does not parse.
    return colorFromHexString(event ? event->brandingTextColor : std::nullopt)
        .value_or(*colorFromHexString(QStringLiteral("#ffffff")));
}

// The view vanishes at once but is deleted only when control is back in the event loop, so this
// may be called from one of the view's own handlers. Until then a QPointer to it is still set.
void removeFromScreen(QWidget* view) {
    if (!view) return;
    view->hide();
    view->deleteLater();
}

}  // namespace

GuestExperienceHomeViewController::ProcessFlags& GuestExperienceHomeViewController::processFlags() {
    return contextSlot<ProcessFlags>();
}
namespace {
GuestExperienceHomeViewController::ProcessFlags& flags() { return GuestExperienceHomeViewController::processFlags(); }
}  // namespace

bool GuestExperienceHomeViewController::lastChoiceWasByGuest() { return flags().lastChoiceWasByGuest; }
bool GuestExperienceHomeViewController::videoWriterWarmedUp() { return flags().videoWriterWarmedUp; }

// Hands the camera's face reports to the screen on the main queue.
struct GuestExperienceHomeViewController::FaceReceiver : NotifiedWhenFaceDetected {
    QPointer<GuestExperienceHomeViewController> home;
    void faceDetected(bool detected) override {
        // The weak pointer is copied into the block and tested again on the main queue, because
        // the screen may be destroyed between the report and its delivery. The block does not
        // capture the receiver itself.
        QPointer<GuestExperienceHomeViewController> target = home;
        platform::DispatchQueue::main()->async([target, detected] {
            if (target) target->faceDetected(detected);
        });
    }
};

double GuestExperienceHomeViewController::bottomCardHeight() { return ScreenMetrics::isPad() ? 362.0 : 220.0; }

GuestExperienceHomeViewController::GuestExperienceHomeViewController(GuestExperienceRootViewController* root, State state)
    : guestRootVC(root), state_(state) {
    // One receiver serves the screen for its whole life. It is handed to the camera in
    // viewWillAppear, and viewWillDisappear compares against this same object.
    faceReceiver_ = std::make_shared<FaceReceiver>();
    faceReceiver_->home = this;
    WLog(QStringLiteral("GuestExperienceHomeVC: init"));
}

GuestExperienceHomeViewController::~GuestExperienceHomeViewController() {
    // Covers a screen destroyed without a viewWillDisappear. After a normal disappearance
    // observers_ is already empty, so no token is removed twice.
    if (shutterButtonModeTimer) shutterButtonModeTimer->cancel();
    for (const auto& token : observers_) platform::NotificationCenter::defaultCenter().removeObserver(token);
    // The cached background taken off the screen belongs to this screen still.
    if (cachedHomeScreenBackgroundAttractScreen && cachedHomeScreenBackgroundAttractScreen->view &&
        !cachedHomeScreenBackgroundAttractScreen->view->parentWidget())
        delete cachedHomeScreenBackgroundAttractScreen->view.data();
    WLog(QStringLiteral("GuestExperienceHomeVC: DEINIT"));
}

void GuestExperienceHomeViewController::setState(State state) {
    WLog(QStringLiteral("GuestExperienceHomeVC: state goes from ") + caseName(state_) + QStringLiteral(" -> ") +
         caseName(state));
    // Stores the value without checking the transition or acting on it; callers test the old state
    // and carry out the effects themselves.
    state_ = state;
}

EventSettings::CaptureType GuestExperienceHomeViewController::captureType() {
    // The answer is kept from the first call on, including the photo default used when there is no
    // event or it offers no type.
    if (!captureType_) {
        captureType_ = CaptureType::photo;
        if (const std::optional<Event> event = Current::event()) {
            const auto types = event->settings.captureTypes(*event);
            if (!types.empty()) captureType_ = *types.begin();
        }
    }
    return *captureType_;
}

CardContainerViewController* GuestExperienceHomeViewController::bottomCardContainer() {
    if (!bottomCardContainer_) {
        // Stays true unless the event brings at least one custom capture button image. It is
        // worked out once, when the container is made on first use.
        bool remainsVisible = true;
        if (const std::optional<Event> event = Current::event();
            event && event->captureBranding && event->captureBranding->_captureButtonImageStoragePaths &&
            !captureButtonImagePathsByType(*event->captureBranding->_captureButtonImageStoragePaths).isEmpty())
            remainsVisible = false;
        bottomCardContainer_ = new CardContainerViewController(
            this, CardContainerViewController::CardStyle::bottom(bottomCardHeight()), this, true, remainsVisible);
        // The screen becomes the container's QObject parent, so the container is destroyed with
        // it.
        bottomCardContainer_->setParent(this);
    }
    return bottomCardContainer_;
}

// ---- Life cycle ----

void GuestExperienceHomeViewController::viewDidLoad() {
    QWidget* v = view();
    // Resizes of the view reach eventFilter this way and lay the overlays out again, even while
    // the application-wide filter is not installed.
    v->installEventFilter(this);
    auto* gradient = new GradientView(v);
    gradient->setAttribute(Qt::WA_TranslucentBackground);
    gradient->startPoint = QPointF(0.5, 0);
    gradient->endPoint = QPointF(0.5, 1);
    gradient->startColor = Qt::transparent;
    // Black at 30 percent: 0.3 * 255 is 76.5, cut to an alpha of 76.
    gradient->endColor = QColor(0, 0, 0, int(0.3 * 255));
    // The shade lies over the background, so without this it would take the taps meant for the
    // view below.
    gradient->setAttribute(Qt::WA_TransparentForMouseEvents);
    gradient->show();
    gradient_ = gradient;
    // The last argument is the starting opacity. At 0 the attract screen exists but is not seen
    // until cardContainerWillDismiss raises it to 1.
    attractScreenView = addAttractScreenBackground(this, QStringLiteral("HomeVC-viewDidLoad"), 0);
    layOutOverlays();
}

void GuestExperienceHomeViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    WLog(QStringLiteral("GuestExperienceHomeVC viewWillAppear"));
    didSelectTemplate = false;
    // Has to come before the closeCard call further down, which returns at once while this is
    // false.
    appeared = true;
    platform::ui::PaintMoments::watch(view(), guestMoments::attractScreen);
    QPointer<GuestExperienceHomeViewController> weak(this);
    auto& center = platform::NotificationCenter::defaultCenter();
    // Each rotation notice queues its own rebuild one second later. The screen is held weakly
    // throughout, so a rebuild falling due after its destruction does nothing.
    observers_.push_back(center.addObserver(DeviceOrientation::didChangeNotification, nullptr, platform::DispatchQueue::main(), [weak](const platform::Notification&) {
        asyncAfterIfAlive(platform::DispatchQueue::main(), 1.0, weak, [weak] {
            if (weak) weak->rebuildAttractScreenAfterRotation();
        });
    }));
    observers_.push_back(center.addObserver(inEventMenuIsOpeningNotification, nullptr, platform::DispatchQueue::main(),
                                            [weak](const platform::Notification&) {
                                                if (weak) weak->inEventMenuOpening();
                                            }));
    observers_.push_back(center.addObserver(platform::ui::captureKeyPressedNotification, nullptr, platform::DispatchQueue::main(),
                                            [weak](const platform::Notification&) {
                                                if (weak) weak->captureKeyPressed();
                                            }));
    // Needed for taps that land on child widgets such as the attract screen, since a filter on the
    // view alone does not see its children's mouse events.
    qApp->installEventFilter(this);
    const std::optional<Event> event = Current::event();
    // An event without a look, or with a raw value that matches no filter, passes an empty look,
    // so the shared preview does not keep the one set before.
    if (VideoPreviewView* vpv = CameraLiveViewHelper::shared().videoPreviewView()) {
        std::optional<ImageFilter::FilterType> look;
        if (event && event->settings.imageFilterType)
            look = platform::fromRawValue<ImageFilter::FilterType>(*event->settings.imageFilterType);
        vpv->setFilterType(look);
    }
    const std::shared_ptr<GuestSession> session = Current::guestSession();
    // True only for a session the camera itself began and that is under way, neither untouched nor
    // done. Such a session skips the live view set-up and goes straight on with its own capture
    // type.
    const bool cameraDriven = session && session->createdByCamera && session->state != GuestSession::State::virginal &&
                              session->state != GuestSession::State::done;
    auto group = std::make_shared<platform::DispatchGroup>();
    if (cameraDriven) {
        WLog(QStringLiteral("GuestExperienceHomeVC viewWillAppear: detected camera-driven / tethered capture, type=") +
             EventSettings::description(session->captureType));
        // Entered before the preview call so that the notify below cannot run until this entry has
        // been left.
        group->enter();
        showCameraDrivenPreview(session, group);
    } else {
        setupLiveview();
        EventCoordinator::startLiveView(true);
    }
    if (const std::shared_ptr<AppleCamera> camera = Current::camera()) camera->dataDelegate()->setFaceReceiver(faceReceiver_);
    // Coming back to the screen counts as a wake. It pushes the card only from cardClosed; in the
    // reshoot state it just notes the time, and reshoot() follows.
    closeCard(true, true);
    if (!cameraDriven) {
        if (state_ == State::reshoot) reshoot();
    } else {
        // While this state holds, a wake stops at the cardClosed test in closeCard, so no
        // media-selection card is pushed while the group is pending.
        setState(State::cardChangingOrTemplateSelectionCardShowing);
        const CaptureType type = session->captureType;
        group->notify(platform::DispatchQueue::main(), [weak, type] {
            if (weak) weak->captureTypeSelected(type, false);
        });
    }
}

void GuestExperienceHomeViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    if (const std::shared_ptr<AppleCamera> camera = Current::camera()) {
        camera->powerSaveFPSPop();
        // No recording from here: slow motion's rate waits for the next guest.
        camera->capFrameRateForDisplay();
    }
    // The last guest's media is made: what it freed goes back to the system.
    releaseFreedMemory();
    const auto longPresses = addLongPressToLeaveGuestUX(view());
    // The callback's wake is not forced, so it still has to pass the 0.75 s test in closeCard.
    GuestFlowSeams::shared().presentRehydrationIfNeeded(
        this, QList<QPointer<LongPressRecognizer>>(longPresses.begin(), longPresses.end()),
        [weak = QPointer<GuestExperienceHomeViewController>(this)] {
            if (weak) weak->closeCard();
        });
}

void GuestExperienceHomeViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    WLog(QStringLiteral("GuestExperienceHomeVC viewWillDisappear"));
    if (shutterButtonModeTimer) shutterButtonModeTimer->cancel();
    for (const auto& token : observers_) platform::NotificationCenter::defaultCenter().removeObserver(token);
    observers_.clear();
    qApp->removeEventFilter(this);
    if (const std::shared_ptr<AppleCamera> camera = Current::camera()) {
        // The receiver is cleared only if it is still this screen's own, so one installed by
        // another screen in the meantime stays in place.
        if (camera->dataDelegate()->faceReceiver() == faceReceiver_) camera->dataDelegate()->setFaceReceiver({});
    }
    // From here on late face reports and callbacks are dropped at the top of closeCard.
    appeared = false;
}

void GuestExperienceHomeViewController::rebuildAttractScreenAfterRotation() {
    // Presence and opacity are read before the old view goes, so the new one comes up just as
    // visible. Only a fully shown attract screen takes the live view; one faded out behind a card
    // leaves it where it is.
    const bool existed = attractScreenView;
    const double oldAlpha = existed ? platform::ui::alpha(attractScreenView) : 0;
    removeFromScreen(attractScreenView);
    attractScreenView = addAttractScreenBackground(this, QStringLiteral("HomeVC-viewWillAppear"), oldAlpha);
    if (existed && oldAlpha == 1.0 && attractScreenView) attractScreenView->addVPV();
}

void GuestExperienceHomeViewController::stopRootIdleTimer() {
    if (!guestRootVC || !guestRootVC->timer) return;
    guestRootVC->timer->cancel();
    guestRootVC->timer.reset();
}

std::function<QWidget*(platform::ui::ViewController*)>& GuestExperienceHomeViewController::showHowToGetBackAlert() {
    // The function is empty until the composition root fills it, so tapped() tests it before
    // calling.
    struct Slot {
        std::function<QWidget*(platform::ui::ViewController*)> show;
    };
    return contextSlot<Slot>().show;
}

// ---- Background ----

void GuestExperienceHomeViewController::setupLiveview() {
    WLog(QStringLiteral("GuestExperienceHomeVC setupLiveview()"));
    QWidget* v = view();
    const std::optional<AttractScreen> branding = homeScreenBackgroundAttractScreen();
    // The live view is used when there is no branding screen, when its record has no modification
    // date, and whenever the shutter button shows, since the guest then needs to see the camera
    // picture.
    bool useLiveView = !branding || !branding->modifiedDate || state_ == State::showingButton;
    if (state_ == State::showingButton && cachedHomeScreenBackgroundAttractScreen &&
        cachedHomeScreenBackgroundAttractScreen->view) {
        // The branded background is detached but kept for the next use. Without a parent nothing
        // else would delete it, which is why the destructor does. It is hidden first because a
        // parentless widget is a window of its own.
        cachedHomeScreenBackgroundAttractScreen->view->hide();
        cachedHomeScreenBackgroundAttractScreen->view->setParent(nullptr);
    }
    AttractScreenView* background = nullptr;
    if (!useLiveView) {
        auto& cached = cachedHomeScreenBackgroundAttractScreen;
        // Id and modification date must both match, so an attract screen edited since then gets a
        // new view under the same id.
        if (cached && cached->view && cached->id == branding->id && cached->modifiedDate == branding->modifiedDate) {
            background = cached->view;
        } else if ((background = AttractScreenView::make(*branding, QStringLiteral("HomeVC-setupLiveView-background")))) {
            // The old view is deleted only once the new one exists. If making it fails, the cache
            // stays as it was and the live view is used.
            if (cached && cached->view) delete cached->view.data();
            cached = CachedBackground{branding->id.value_or(QString()), branding->modifiedDate, background};
        } else {
            useLiveView = true;
        }
    }
    QWidget* chosen = background;
    VideoPreviewView* vpv = nullptr;
    if (useLiveView) {
        vpv = CameraLiveViewHelper::shared().videoPreviewView();
        if (!vpv) vpv = CameraLiveViewHelper::shared().createVideoPreviewView();
        vpv->resetCutout();
        chosen = vpv;
    }
    // Qt keeps child widgets in stacking order from back to front, so the first child widget that
    // is not a window is the one at the back.
    QWidget* backmost = nullptr;
    for (QObject* child : v->children())
        if (auto* w = qobject_cast<QWidget*>(child); w && !w->isWindow()) {
            backmost = w;
            break;
        }
    // A view already at the back is not reparented, which would hide it for a moment. A branded
    // background only has its play flag cleared and a layout requested.
    if (backmost == chosen) {
        if (background) {
            background->didCallVideoPlay = false;
            background->setNeedsLayout();
        }
    } else {
        // setParent leaves a widget hidden, so show() has to follow. lower() puts it beneath the
        // gradient, the labels and the card, which share the same parent.
        chosen->setParent(v);
        chosen->lower();
        chosen->setGeometry(v->rect());
        chosen->show();
    }
    if (vpv) {
        setUpVideoPreviewForCamera(vpv);
    } else if (!background->addVPV()) {
        if (VideoPreviewView* shared = CameraLiveViewHelper::shared().videoPreviewView(); shared && shared->parentWidget()) {
            shared->hide();
            shared->setParent(nullptr);
        }
    }
}

// ---- Wake and sleep ----

void GuestExperienceHomeViewController::closeCard(bool wake, bool force) {
    // With wake false this tries to go back to the attract screen, with wake true to bring up the
    // card. force skips the time and presence tests, but not the tests of state_.
    if (!appeared) return;
    const std::optional<Event> event = Current::event();
    if (!event) return;
    TolvaDeviceManager& devices = TolvaDeviceManager::shared();
    if (!wake) {
        // A gallery that forces an attract screen sets 120 s, whatever the event's own delay says.
        std::optional<double> delay;
        // A missing gallery id means no forced attract screen.
        if (event->galleryId && Gallery::cache().contains(*event->galleryId) &&
            Gallery::cache().value(*event->galleryId).forcedAttractScreenId())
            delay = 120.0;
        else
            delay = event->settings._attractScreenDelay;
        if (delay) {
            // Only the resting media-selection card may close by itself. A card in motion, the
            // shutter button or a presented controller keeps the screen as it is.
            if (state_ != State::mediaSelectionCardShowing || presentedViewController()) return;
            if (!force) {
                if (!lastFaceDetected) return;
                // The shorter of the two times counts, so both touch and face must be older than
                // the delay. With 120 s, a touch 300 s ago and a face 50 s ago give 50, and the
                // card stays.
                const double idle =
                    std::min(secondsSince(MyApplication::shared().lastTouch), secondsSince(*lastFaceDetected));
                if (!(idle > *delay)) return;
                if (roleIsCamera()) return;
            }
            WLog(QStringLiteral("GuestExperienceHomeVC: closing card, showing attract screen"));
            // Set before the dismissal starts, so that another report arriving during the
            // animation fails the state test above. The completion block moves on to cardClosed.
            setState(State::cardChangingOrTemplateSelectionCardShowing);
            // With both times cleared, the next guest has to be seen for more than 0.75 s afresh.
            firstFaceDetected.reset();
            lastFaceDetected.reset();
            devices.setAppState(TolvaState::showingAttractScreen, false);
            // Set before dismiss, because cardContainerWillDismiss reads it to bring up the
            // attract screen and cardContainerWillHide then uses it up.
            nextCloseShowsAttractScreen = true;
            // The cameras stop only if the attract screen has no live view to feed; the wake below
            // starts them under the same condition.
            if (attractScreenShowsNoLiveView(*event)) {
                stopTarnwellLiveView();
                if (const std::shared_ptr<AppleCamera> camera = Current::camera()) camera->stopOnCameraControlQueue();
            }
            QPointer<GuestExperienceHomeViewController> weak(this);
            bottomCardContainer()->dismiss(true, [weak] {
                if (weak) weak->setState(State::cardClosed);
            });
            return;
        }
    }
    // Wake.
    lastFaceDetected = now();
    if (!force) {
        // The hold is counted from the first face noted since the last close. A report at 0 s only
        // stores the time, one at 0.5 s is refused, and one at 0.8 s goes on.
        if (!firstFaceDetected) {
            firstFaceDetected = now();
            return;
        }
        if (!(secondsSince(*firstFaceDetected) > 0.75)) return;
    }
    if (state_ != State::cardClosed) return;
    // Changed before the push, so reports that arrive while the card slides in do not push a
    // second one.
    setState(State::cardChangingOrTemplateSelectionCardShowing);
    const std::shared_ptr<AppleCamera> camera = Current::camera();
    if (attractScreenShowsNoLiveView(*event)) {
        startTarnwellLiveView();
        if (camera) camera->start(QStringLiteral("face-detected"));
    } else if (camera && !(camera->session() && camera->session()->isRunning())) {
        WLog(QStringLiteral("***** HomeVC faceDetected: appleCamera NOT running when expected, calling .start()"));
        startTarnwellLiveView();
        camera->start(QStringLiteral("face-detected"));
    }
    devices.setAppState(TolvaState::experienceSelection, false);
    if (VideoPreviewView* vpv = CameraLiveViewHelper::shared().videoPreviewView()) vpv->resetCutout();
    stopRootIdleTimer();
    QPointer<GuestExperienceHomeViewController> weak(this);
    // The state is tested when the 15 s are over, not now, so a screen that has gone on to the
    // shutter button by then keeps its frame rate.
    asyncAfterIfAlive(platform::DispatchQueue::main(), 15.0, weak, [weak] {
        if (!weak) return;
        if (weak->state_ == State::mediaSelectionCardShowing || weak->state_ == State::cardChangingOrTemplateSelectionCardShowing)
            if (const std::shared_ptr<AppleCamera> c = Current::camera()) c->powerSaveFPSPush();
    });
    pushMediaSelectionCard(*event);
}

void GuestExperienceHomeViewController::pushMediaSelectionCard(const Event& event) {
    CardContainerViewController* container = bottomCardContainer();
    auto* card = new GuestExperienceMediaSelectionViewController(container, guestRootVC, this,
                                                                 customButtonStoragePaths(event), !lastChoiceWasByGuest());
    // The state becomes mediaSelectionCardShowing only in the last block. Until then the changing
    // state set by closeCard keeps out both a second wake and an idle close.
    QPointer<GuestExperienceHomeViewController> weak(this);
    container->pushCard(
        card, {},
        [weak] {
            if (weak) weak->mediaSelectionCardShown();
        },
        {},
        [weak] {
            if (weak) weak->setState(State::mediaSelectionCardShowing);
        });
}

void GuestExperienceHomeViewController::faceDetected(bool detected) {
    if (detected) MyApplication::shared().lastFace = now();
    // A report without a face asks for the attract screen. The idle delay is thus tested as
    // reports come in, not by a timer of its own.
    closeCard(detected, false);
}

void GuestExperienceHomeViewController::inEventMenuOpening() { closeCard(true, true); }

void GuestExperienceHomeViewController::mediaSelectionCardShown() {
    // The attract screen is made transparent rather than removed, so the next close can raise it
    // again without building it.
    if (attractScreenView) attractScreenView->setAlpha(0);
    VideoPreviewView* vpv = CameraLiveViewHelper::shared().videoPreviewView();
    QWidget* backmost = nullptr;
    for (QObject* child : view()->children())
        if (auto* w = qobject_cast<QWidget*>(child); w && !w->isWindow()) {
            backmost = w;
            break;
        }
    // The attract screen may have taken the shared preview while it was up, so the background is
    // put in order again. The preview is then read once more, because setupLiveview may have
    // created it.
    if (!vpv || !backmost || backmost != vpv) setupLiveview();
    vpv = CameraLiveViewHelper::shared().videoPreviewView();
    const std::optional<Event> event = Current::event();
    if (!event) return;
    const std::shared_ptr<GuestSession> session = Current::guestSession();
    // A session begun by the camera already has its capture, so no prompt is shown for it.
    if (!(session && session->createdByCamera)) showLabels(event->captureMessage);
    if (!vpv) return;
    const auto types = event->settings.captureTypes(*event);
    // With one capture type and exactly one template the result is known in advance, so its shape
    // is shown over the live view: the overlay image if it loads, else the template itself. A
    // square screen counts as landscape for the choice of image.
    if (types.size() == 1) {
        const std::vector<Template> templates = event->templates(*types.begin());
        if (templates.size() < 2 && !templates.empty()) {
            const QRect screen = ScreenMetrics::mainScreenBounds();
            const std::optional<QString> overlay = EventSettings::overlayImageName(*types.begin(), screen.width() >= screen.height());
            const QImage image = overlay ? assetImage(*overlay) : QImage();
            if (!image.isNull())
                vpv->setDisplayConfig(VideoPreviewView::DisplayConfig::staticCutoutImage(std::make_shared<const QImage>(image)));
            else
                vpv->showTemplate(templates.front(), 0);
            return;
        }
    }
    // With several types or templates the guest has yet to choose, so the preview shows no cutout.
    vpv->resetCutout();
}

// ---- Labels and overlays ----

void GuestExperienceHomeViewController::removeShutterButtonStateViews() {
    for (const QPointer<QWidget>& v : shutterButtonStateViews) removeFromScreen(v);
    shutterButtonStateViews.clear();
}

void GuestExperienceHomeViewController::showLabels(const std::optional<QString>& title) {
    removeShutterButtonStateViews();
    // The old stack is only scheduled for deletion; labelStackview is pointed at the new one
    // below, so layout no longer touches the old.
    removeFromScreen(labelStackview);
    const bool pad = ScreenMetrics::isPad();
    const QRect screen = ScreenMetrics::mainScreenBounds();
    const bool wide = screen.width() > screen.height();
    auto* stack = new QWidget(view());
    stack->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QVBoxLayout(stack);
    layout->setContentsMargins(0, 0, 0, 0);
    // The tighter spacing applies only to a phone held sideways, where height is short.
    layout->setSpacing(!pad && wide ? 4 : 10);
    const QColor colour = brandingTextColor();
    auto addLabel = [&](const QString& text, double size, QFont::Weight weight) {
        auto* label = new QLabel(text, stack);
        label->setFont(idiomFont(size, weight));
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignCenter);
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, colour);
        label->setPalette(p);
        layout->addWidget(label);
    };
    if (title) addLabel(*title, 72, QFont::Bold);
    if (const std::optional<Event> event = Current::event(); event && event->hashtag) addLabel(*event->hashtag, 36, QFont::Normal);
    // After a choice not made by a guest the labels start out invisible; cardContainerWillHide
    // raises them to full opacity later.
    platform::ui::setAlpha(stack, lastChoiceWasByGuest() ? 1.0 : 0.0);
    stack->show();
    labelStackview = stack;
    // The new stack is created on top of its siblings, so the notice has to be raised above it
    // again.
    if (howToGetBackAlert) howToGetBackAlert->raise();
    layOutOverlays();
}

void GuestExperienceHomeViewController::layOutOverlays() {
    if (!isViewLoaded()) return;
    QWidget* v = view();
    const QRect bounds = v->rect();
    const bool pad = ScreenMetrics::isPad();
    if (gradient_) {
        // The shade covers the lowest 650 points, or the height of the screen if that is less. In
        // a view 1024 high it starts at 374.
        const int h = int(std::min<double>(ScreenMetrics::mainScreenBounds().height(), 650));
        gradient_->setGeometry(0, bounds.height() - h, bounds.width(), h);
    }
    // The preview is shared and may sit inside the attract screen or elsewhere, so it is sized
    // only while it is a direct child of this view.
    if (VideoPreviewView* vpv = CameraLiveViewHelper::shared().videoPreviewView(); vpv && vpv->parentWidget() == v)
        vpv->setGeometry(bounds);
    if (cachedHomeScreenBackgroundAttractScreen && cachedHomeScreenBackgroundAttractScreen->view &&
        cachedHomeScreenBackgroundAttractScreen->view->parentWidget() == v)
        cachedHomeScreenBackgroundAttractScreen->view->setGeometry(bounds);
    if (labelStackview) {
        const QRect screen = ScreenMetrics::mainScreenBounds();
        const bool wide = screen.width() > screen.height();
        const int inset = pad ? 60 : 20;
        const int width = bounds.width() - 2 * inset;
        // Wrapped text needs its height worked out for the given width. A layout with no labels
        // returns -1, which is why the height is held at 0 or more below.
        const int height = labelStackview->layout() ? labelStackview->layout()->heightForWidth(width) : 0;
        // Uses the real top edge of the card container once it is in this view, and before that
        // the place where a card of standard height would begin.
        const double containerTop = bottomCardContainer_ && bottomCardContainer_->isViewLoaded() &&
                                            bottomCardContainer_->view()->parentWidget() == v
                                        ? bottomCardContainer_->view()->geometry().top()
                                        : bounds.height() - bottomCardHeight();
        // The labels end 20 points above the card, but reach 20 points into it on a phone held
        // sideways. On a pad with a view 1024 high the card starts at 662, so a stack 100 high
        // runs from 542 to 642.
        const double bottom = containerTop + (!pad && wide ? 20 : -20);
        labelStackview->setGeometry(inset, int(bottom) - std::max(height, 0), width, std::max(height, 0));
    }
    // Run last, so these steps can rely on the positions set above.
    for (const auto& step : overlayLayout_) step();
}

bool GuestExperienceHomeViewController::eventFilter(QObject* watched, QEvent* e) {
    if (isViewLoaded() && watched == view() && e->type() == QEvent::Resize) layOutOverlays();
    // The one tap recogniser of the screen.
    if (isViewLoaded() && (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonRelease)) {
        auto* touched = qobject_cast<QWidget*>(watched);
        auto* mouse = static_cast<QMouseEvent*>(e);
        // Qt offers an ignored mouse event to the parents in turn, and sends a release to the
        // widget that was pressed. Comparing with the widget under the pointer drops both the
        // repeats and a release after dragging away.
        if (touched && touched->isWidgetType() && touched->window() == view()->window() &&
            touched == QApplication::widgetAt(mouse->globalPosition().toPoint())) {
            if (e->type() == QEvent::MouseButtonPress) {
                // Whether a tap may begin is decided at the press alone; the release checks only
                // where it lands.
                tapPressed_ = tapReceivesTouch(touched) && tapShouldBegin();
            } else if (tapPressed_) {
                // Cleared before tapped() runs. An event on the view itself passes this filter
                // twice, once for the application and once for the view, and the second pass must
                // not count as another tap.
                tapPressed_ = false;
                if (tapReceivesTouch(touched)) tapped();
            }
        }
    }
    // The tap handling consumes nothing itself, so buttons and cards still get their own clicks.
    return ViewController::eventFilter(watched, e);
}

bool GuestExperienceHomeViewController::tapReceivesTouch(const QWidget* touched) const {
    if (!touched || !isViewLoaded()) return false;
    // Everything inside the attract screen takes the tap. Elsewhere only the view and its direct
    // children do, so controls deeper in a card are left alone.
    if (attractScreenView && (touched == attractScreenView || attractScreenView->isAncestorOf(touched))) return true;
    return touched == const_cast<GuestExperienceHomeViewController*>(this)->view() ||
           touched->parentWidget() == const_cast<GuestExperienceHomeViewController*>(this)->view();
}

bool GuestExperienceHomeViewController::tapShouldBegin() const {
    // In preview mode a tap may begin in any state; closeCard still pushes a card only from
    // cardClosed.
    return state_ == State::cardClosed || Current::isPreviewMode();
}

void GuestExperienceHomeViewController::tapped() {
    // The notice comes up only while the attract screen is faded out, and not again while an
    // earlier one still exists.
    if (Current::isPreviewMode() && !howToGetBackAlert && attractScreenView && platform::ui::alpha(attractScreenView) == 0 &&
        showHowToGetBackAlert())
        howToGetBackAlert = showHowToGetBackAlert()(this);
    closeCard(true, true);
}

// ---- The card container's delegate ----

void GuestExperienceHomeViewController::cardContainerWillDismiss(platform::ui::ViewController*) {
    // Other dismissals leave the labels and the attract screen untouched.
    if (!nextCloseShowsAttractScreen) return;
    removeFromScreen(labelStackview);
    removeShutterButtonStateViews();
    if (attractScreenView) {
        attractScreenView->setAlpha(1.0);
        attractScreenView->addVPV();
    }
}

void GuestExperienceHomeViewController::cardContainerWillHide(platform::ui::ViewController*) {
    if (nextCloseShowsAttractScreen) {
        // The flag serves a single close. Returning here also keeps the labels and the home
        // background from being set up beneath the attract screen.
        nextCloseShowsAttractScreen = false;
        return;
    }
    // Once a template is chosen the flow moves on to the capture, so the media-selection look is
    // not restored.
    if (didSelectTemplate) return;
    if (labelStackview) platform::ui::setAlpha(labelStackview, 1.0);
    if (sizeConstraint) sizeConstraint->constant = bottomCardHeight();
    setupLiveview();
}

void GuestExperienceHomeViewController::cardContainerDidRemove(platform::ui::ViewController*, bool dismissing) {
    // A dismissal takes the whole container away, and only the removal of a single card asks for
    // the power-save rate.
    if (dismissing) return;
    if (const std::shared_ptr<AppleCamera> camera = Current::camera()) camera->powerSaveFPSPush();
}

void GuestExperienceHomeViewController::cardContainerWillShow(platform::ui::ViewController* card) {
    if (qobject_cast<GuestExperienceMediaSelectionViewController*>(card)) {
        if (sizeConstraint) sizeConstraint->constant = bottomCardHeight();
        return;
    }
    // Matched by the text typeName() returns, so the two strings have to stay the same. The labels
    // make room for the template grid.
    if (card && card->typeName() == QStringLiteral("GuestExperienceTemplateSelectionCard")) {
        if (labelStackview) platform::ui::setAlpha(labelStackview, 0);
        if (sizeConstraint) {
            // Without a limit block, or if it returns nothing, the card keeps the standard height
            // of 362 or 220.
            const std::optional<double> max = sizeConstraintMaxBlock ? sizeConstraintMaxBlock() : std::nullopt;
            sizeConstraint->constant = max.value_or(bottomCardHeight());
        }
    }
}

void GuestExperienceHomeViewController::cardContainerDidLayOut(platform::ui::ViewController* card) {
    // The template card lays its grid out after the container's pass.
    if (auto* templates = qobject_cast<GuestExperienceTemplateSelectionCard*>(card)) templates->layoutTemplates();
}

}  // namespace tolva
