/*
 * Runs the guest flow as a small state machine. setState asks the screen makers for the controller
 * that fits the requested state, and putInPlace cross-fades it in and frees isLoadingNext when the
 * fade ends. The idle timer, the end of a session, the prepared capture media and the camera's
 * notifications all lead back into setState, which must run on the main thread. The branding
 * background takes its own path: it is decoded after the first fade and handed to its label the
 * first time a state shows it. Callbacks that may come late hold the controller through a QPointer
 * and do nothing once it is gone.
 */
#include "guest/GuestExperienceRootViewController.h"

#include "services/AppValues.h"
#include "services/MyApplication.h"
#include "services/Presenter.h"
#include "assets/DownloadManager.h"
#include "capture/CaptureDiagnostics.h"
#include "capture/VideoPreviewView.h"
#include "guest/GuestExperienceActionsViewController.h"
#include "guest/GuestExperienceDudidEzorurionCard.h"
#include "guest/GuestFlowWiring.h"
#include "guest/GuestExperienceVivrelViewController.h"
#include "guestsession/CaptureController.h"
#include "guestsession/GuestSession.h"
#include "platform/foundation/AssertOn.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchGroup.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ScreenMetrics.h"
#include "session/Current.h"
#include "support/ContextSlots.h"
#include "support/WLog.h"
#include "widgets/PlaceholderViewController.h"
#include "widgets/SpinnerView.h"
#include "support/WeakAsync.h"

#include <QFile>
#include <QImageReader>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

namespace tolva {

namespace {

const QString logName = QStringLiteral("GuestExperienceRootVC");

QColor overlayColor() { return QColor(0, 0, 0, 102); }

// Without a presenter the role falls back to allInOne, so setState then takes the branches of a
// device that shows actions and previews itself.
AppRole currentRole() {
    const Presenter* root = Presenter::shared();
    return root ? root->currentAppRole() : AppRole::allInOne;
}

// The file of the current event's branding background, when it is here.
std::optional<QString> brandingBackgroundFile() {
    // No event, no branding, no background path and no local copy of the file all end in nullopt,
    // and the caller then draws the default background.
    const std::optional<Event> event = Current::event();
    if (!event || !event->captureBranding || !event->captureBranding->backgroundImageStoragePath) return std::nullopt;
    const std::optional<QUrl> url = DownloadManager::shared().localUrl(*event->captureBranding->backgroundImageStoragePath);
    if (!url) return std::nullopt;
    return url->toLocalFile();
}

// The branding background in `file`, else the default guest background.
QImage brandingBackgroundImage(const std::optional<QString>& file) {
    if (file) {
        QImageReader reader(*file);
        const QImage image = reader.read();
        // A file that is present but can't be decoded gives a null image and falls through to the
        // default as well.
        if (!image.isNull()) return image;
    }
    return partyBackgroundImage();
}

// Read afresh on each call, so a changed delay counts from the next restart or firing of the
// timer. Nullopt means that no idle timer runs.
std::optional<double> guestTimeout() {
    const std::optional<DeviceSettings> settings = Current::deviceSettings();
    if (!settings) return std::nullopt;
    return settings->guestTimeoutDelay;
}

}  // namespace

// The background picture, decoded on a background queue once the first
// screen has faded in: it shows only once a guest has taken a photo, so
// decoding it stays off the way to the first screen and its first frames.
struct GuestExperienceRootViewController::BackgroundPicture : std::enable_shared_from_this<BackgroundPicture> {
    // Guards `started` and `image`; `decoded` is signalled once `image` is set.
    std::mutex mutex;
    std::condition_variable decoded;
    bool started = false;
    std::optional<QImage> image;

    // Starts decoding `file`, once.
    void start(const std::optional<QString>& file) {
        {
            // The lock covers just the flag. A second call finds it set and returns, so the
            // background job is queued at most once.
            std::lock_guard lock(mutex);
            if (started) return;
            started = true;
        }
        // The job keeps the picture alive through shared_from_this, because showBackground may
        // drop the controller's reference, or the controller may go, while decoding still runs.
        // The object must therefore be owned by a shared_ptr.
        platform::DispatchQueue::global(platform::DispatchQueue::QoS::UserInitiated)
            ->async([picture = shared_from_this(), file] {
                // Decoded before the lock is taken: decoding under the lock would keep take() from
                // getting it back when its ten seconds are over.
                QImage decodedImage = brandingBackgroundImage(file);
                std::lock_guard lock(picture->mutex);
                picture->image = std::move(decodedImage);
                picture->decoded.notify_all();
            });
    }
    // The picture, once decoded (decoded here when its decoding has not
    // started, or takes long).
    QImage take(const std::optional<QString>& file) {
        // Blocks the calling thread for up to ten seconds. The predicate is tested before waiting,
        // so an image that is already there is returned at once, and a decoding that was never
        // started is not waited for.
        std::unique_lock lock(mutex);
        if (started && decoded.wait_for(lock, std::chrono::seconds(10), [this] { return image.has_value(); }))
            return *image;
        // Released before the slow decoding, so that a background job still at work can store its
        // result and finish.
        lock.unlock();
        return brandingBackgroundImage(file);
    }
};

// Compares the payload just for the kinds that use one: two start states with different home
// states differ, while two capture states are equal whatever placeholder payload they carry.
bool GuestExperienceRootViewController::GuestState::operator==(const GuestState& other) const {
    if (kind_ != other.kind_) return false;
    if (kind_ == Kind::start) return home_ == other.home_;
    if (kind_ == Kind::actions) return input_ == other.input_;
    return true;
}

QString GuestExperienceRootViewController::GuestState::debugDescription() const {
    switch (kind_) {
    case Kind::start: return QStringLiteral(".start(") + caseName(home_) + QStringLiteral(")");
    case Kind::actions: return QStringLiteral(".actions");
    case Kind::capture: return QStringLiteral(".capture");
    case Kind::preview: return QStringLiteral(".preview");
    case Kind::vivrel: return QStringLiteral(".vivrel");
    }
    return {};
}

double GuestExperienceRootViewController::bottomAreaHeight() {
    static const double height = platform::ui::ScreenMetrics::isPad() ? 335.0 : 180.0;
    return height;
}

// Leaves forcedSceneThumbnail empty, which is why applyScenePrepareGifGoToPreview tests it before
// calling. The actions maker returns null without a guest session, and setState treats a null
// screen as a refused request.
GuestExperienceRootViewController::ScreenMakers GuestExperienceRootViewController::defaultScreenMakers() {
    ScreenMakers makers;
    makers.home = [](GuestExperienceRootViewController*, GuestHomeState home) -> ViewController* {
        return new PlaceholderViewController(QStringLiteral("Welcome"), QStringLiteral("GuestExperienceHomeViewController"),
                                             caseName(home));
    };
    makers.capture = [](GuestExperienceRootViewController*) -> ViewController* {
        return new PlaceholderViewController(QStringLiteral("Capture"), QStringLiteral("GuestExperienceCaptureViewController"));
    };
    makers.preview = [](GuestExperienceRootViewController*) -> ViewController* {
        return new PlaceholderViewController(QStringLiteral("Preview"), QStringLiteral("GuestExperiencePreviewViewController"));
    };
    makers.vivrel = [](GuestExperienceRootViewController* root) -> ViewController* {
        return new GuestExperienceVivrelViewController(root);
    };
    makers.actions = [](GuestExperienceRootViewController* root, ActionsVCInput input) -> ViewController* {
        const std::shared_ptr<GuestSession> session = Current::guestSession();
        if (!session) return nullptr;
        return new GuestExperienceActionsViewController(WeakActionsRoot(root, root), session, input);
    };
    return makers;
}

GuestExperienceRootViewController::ScreenMakers& GuestExperienceRootViewController::screenMakers() {
    // The member initialiser runs before the constructor body, so the wiring receives makers that
    // already hold the defaults and needs to replace just the ones it provides.
    struct Slot {
        Slot() { installGuestFlowWiring(makers); }
        ScreenMakers makers = defaultScreenMakers();
    };
    return contextSlot<Slot>().makers;
}

GuestExperienceRootViewController::GuestExperienceRootViewController() = default;

// Removes the observers still registered if the controller goes without a viewWillDisappear before
// it.
GuestExperienceRootViewController::~GuestExperienceRootViewController() {
    stopIdleTimer();
    for (const auto& token : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(token);
    WLog(logName + QStringLiteral(": DEINIT"));
}

void GuestExperienceRootViewController::viewDidLoad() {
    QWidget* v = view();
    v->setObjectName(QStringLiteral("guestRoot"));
    // The selector names this one widget, so the black background isn't inherited by the screens
    // placed inside it.
    v->setStyleSheet(QStringLiteral("#guestRoot { background: black; }"));
    setNeedsStatusBarAppearanceUpdate();
    auto* background = new QLabel(v);
    background->setObjectName(QStringLiteral("guestRootBackground"));
    background->setAlignment(Qt::AlignCenter);
    // The path is looked up once and then used both for the early decoding and for the fallback in
    // take(), so the two can't end up with different pictures.
    backgroundFile_ = brandingBackgroundFile();
    backgroundPicture_ = std::make_shared<BackgroundPicture>();
    // Starts transparent, because its label has no pixmap until showBackground first shows it.
    platform::ui::performWithoutAnimation([background] { platform::ui::setAlpha(background, 0); });
    background->show();
    backgroundImageView = background;
    viewDidLayoutSubviews();
    setState(GuestState::start(GuestHomeState::cardClosed), false);
}

// The first showing takes the picture and drops the holder; the label keeps the pixmap, so later
// calls change just the opacity. If a state needs the background before the first fade has ended,
// decoding hasn't started and take() does it right here.
void GuestExperienceRootViewController::showBackground(bool shown) {
    if (!backgroundImageView) return;
    if (shown && backgroundPicture_) {
        backgroundImageView->setPixmap(QPixmap::fromImage(backgroundPicture_->take(backgroundFile_)));
        backgroundPicture_.reset();
    }
    platform::ui::setAlpha(backgroundImageView, shown ? 1 : 0);
}

void GuestExperienceRootViewController::viewDidLayoutSubviews() {
    if (!isViewLoaded()) return;
    const QRect bounds = view()->rect();
    if (backgroundImageView) {
        // The picture leaves the bottom strip free: a view 1000 high gives it 665 on the pad and
        // 820 elsewhere. A view lower than the strip gives 0, not a negative height.
        const int height = std::max(0, bounds.height() - int(bottomAreaHeight()));
        platform::ui::performWithoutAnimation(
            [&] { platform::ui::setFrame(backgroundImageView, QRect(0, 0, bounds.width(), height)); });
    }
    // The screen is resized only while its view sits directly in this one; a view that has been
    // moved elsewhere keeps its frame.
    if (current && current->isViewLoaded() && current->view()->parentWidget() == view())
        platform::ui::performWithoutAnimation([&] { platform::ui::setFrame(current->view(), bounds); });
}

// Observers are added on appearing and removed on disappearing, so a root that is off screen
// doesn't react to the camera. They are delivered on the main queue because the handlers change
// widgets and call setState.
void GuestExperienceRootViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    auto& center = platform::NotificationCenter::defaultCenter();
    QPointer<GuestExperienceRootViewController> self(this);
    const auto main = platform::DispatchQueue::main();
    tokens_.push_back(center.addObserver(tarnwellCameraDrivenCaptureStartingNotification, nullptr, main,
                                         [self](const platform::Notification&) {
                                             if (self) self->tarnwellCameraDrivenCaptureStarting();
                                         }));
    tokens_.push_back(center.addObserver(tarnwellCameraDrivenCaptureMediaProducedCompleteNotification, nullptr, main,
                                         [self](const platform::Notification&) {
                                             if (self) self->tarnwellCameraDrivenCaptureMediaProducedComplete();
                                         }));
}

// Appearing again registers the observers anew but starts no timer; that takes restartIdleTimer or
// a change to the actions or preview state.
void GuestExperienceRootViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    for (const auto& token : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(token);
    tokens_.clear();
    stopIdleTimer();
}

void GuestExperienceRootViewController::setState(const GuestState& requested, bool force) {
    platform::assertOnMain();
    WLog(logName + QStringLiteral(" setState: ") + requested.debugDescription());
    // A request made during a cross-fade is dropped, not queued. Callers whose change must not get
    // lost pass `force`.
    if (isLoadingNext && !force) {
        WLog(logName + QStringLiteral(" setState: WARNING, isLoadingNext DEBOUNCE - ignoring state=") +
             requested.debugDescription());
        return;
    }
    (void)view();
    // If view() loads the view just above, the start request in viewDidLoad runs before this one
    // takes the flag, and `previous` then holds that start state. The flag stays set until the
    // fade in putInPlace has ended.
    isLoadingNext = true;
    const GuestState previous = state;
    state = requested;

    const ScreenMakers& makers = screenMakers();
    const std::shared_ptr<GuestSession> session = Current::guestSession();
    const bool cameraRole = currentRole() == AppRole::camera;
    ViewController* next = nullptr;
    bool isHome = false;
    // The camera role shows no actions or preview: the session ends there.
    auto homeEndingSession = [&] {
        // `state` keeps the requested kind although a home screen is shown, so currentIsHome, not
        // `state`, tells what is on screen. The local `session` pointer keeps the session alive
        // while it is being ended.
        next = makers.home(this, GuestHomeState::cardClosed);
        isHome = true;
        if (session) CaptureController::shared().finaliseAndEnd(session);
    };
    switch (requested.kind()) {
    case GuestState::Kind::start: {
        showBackground(false);
        next = makers.home(this, requested.homeState());
        isHome = true;
        if (VideoPreviewView* preview = CameraLiveViewHelper::shared().videoPreviewView()) preview->resetCutout();
        break;
    }
    case GuestState::Kind::actions:
        showBackground(true);
        if (cameraRole) {
            homeEndingSession();
        } else if (session) {
            // Without a session `next` stays null and the request is undone below.
            next = makers.actions(this, requested.actionsInput());
        }
        break;
    case GuestState::Kind::capture:
        showBackground(false);
        next = makers.capture(this);
        break;
    case GuestState::Kind::preview:
        showBackground(true);
        if (cameraRole) {
            // The one exception for the camera role: an aiPhoto session does get its preview
            // there. Other sessions are ended behind a home screen, and without a session there is
            // nothing to end.
            if (session && session->captureType == EventSettings::CaptureType::aiPhoto) {
                next = makers.preview(this);
            } else if (session) {
                homeEndingSession();
            } else {
                next = makers.home(this, GuestHomeState::cardClosed);
                isHome = true;
            }
        } else {
            next = makers.preview(this);
        }
        break;
    case GuestState::Kind::vivrel:
        showBackground(true);
        next = makers.vivrel(this);
        break;
    }
    if (!next) {
        // An actions request without a guest session: nothing changes.
        WLog(logName + QStringLiteral(" setState: ERROR, no guest session for ") + requested.debugDescription());
        // No animation will run to free the flag on this path, so it is freed here; otherwise each
        // later unforced request would be refused.
        state = previous;
        isLoadingNext = false;
        return;
    }

    // Each accepted change cancels the old timer, so start, capture and vivrel run without one.
    // The test goes by the requested kind, not by the screen that was made for it.
    stopIdleTimer();
    if (requested.kind() == GuestState::Kind::actions || requested.kind() == GuestState::Kind::preview)
        restartIdleTimer();
    putInPlace(next, isHome);
}

// Replacing a screen puts the new one at full opacity beneath the old one and fades the old one
// out, so the background doesn't shine through halfway. The first screen has nothing above it and
// fades in instead.
void GuestExperienceRootViewController::putInPlace(ViewController* next, bool isHome) {
    QPointer<ViewController> old = current;
    QWidget* nv = next->view();
    if (old) {
        old->willMoveToParent(nullptr);
        current = next;
        addChild(next);
        nv->setParent(view());
        platform::ui::performWithoutAnimation([nv] { platform::ui::setAlpha(nv, 1); });
        // Qt can stack a widget only relative to a sibling, hence the check that both views share
        // this parent.
        if (old->isViewLoaded() && old->view()->parentWidget() == view()) nv->stackUnder(old->view());
    } else {
        current = next;
        addChild(next);
        nv->setParent(view());
        platform::ui::performWithoutAnimation([nv] { platform::ui::setAlpha(nv, 0); });
        nv->raise();
    }
    currentIsHome_ = isHome;
    platform::ui::performWithoutAnimation([&] { platform::ui::setFrame(nv, view()->rect()); });
    // Qt hides a widget when its parent changes, so it has to be shown again explicitly.
    nv->show();
    WLog(logName + QStringLiteral(": ANIMATING TO NEXT CARD - ") + next->typeName());
    QPointer<GuestExperienceRootViewController> self(this);
    QPointer<ViewController> nextRef(next);
    platform::ui::animate(
        crossFadeDuration, 0, platform::ui::Curve::easeInOut,
        [old, nv] {
            // Both cases share this block: with an old screen the new view is already at 1, and
            // without one only the second line has an effect.
            if (old && old->isViewLoaded()) platform::ui::setAlpha(old->view(), 0);
            platform::ui::setAlpha(nv, 1);
        },
        [self, nextRef, old] {
            // Runs after each fade, but start() ignores repeats, and the pointer is null once the
            // background has been shown.
            if (self && self->backgroundPicture_) self->backgroundPicture_->start(self->backgroundFile_);
            if (self && nextRef) nextRef->didMoveToParent(self);
            // The root disposes of the screens it replaces, so a maker must return a new
            // controller on each call. The view is hidden first because deleteLater waits for the
            // event loop.
            if (old) {
                if (old->isViewLoaded()) old->view()->hide();
                old->removeFromParent();
                old->deleteLater();
            }
            // Freed last, so the next unforced request finds the old screen already removed.
            if (self) self->isLoadingNext = false;
        });
}

void GuestExperienceRootViewController::stopIdleTimer() {
    if (timer) timer->cancel();
    timer.reset();
}

// Overwrites `timer` without cancelling it; both callers have stopped or cancelled the previous
// one before they get here.
void GuestExperienceRootViewController::scheduleIdleTimer(double seconds) {
    timer = DispatchTimer::make(platform::DispatchQueue::main());
    QPointer<GuestExperienceRootViewController> self(this);
    timer->schedule(seconds, false, [self](const DispatchTimerPtr& fired) {
        if (self && fired) self->timerFired(fired);
    });
}

void GuestExperienceRootViewController::restartIdleTimer() {
    stopIdleTimer();
    const std::optional<double> timeout = guestTimeout();
    if (!timeout) return;
    scheduleIdleTimer(*timeout);
}

void GuestExperienceRootViewController::timerFired(const DispatchTimerPtr& fired) {
    if (fired) fired->cancel();
    // A late firing of a replaced timer must not clear the newer one, hence the comparison.
    if (timer == fired) timer.reset();
    const std::optional<double> timeout = guestTimeout();
    if (!timeout) return;
    const MyApplication& app = MyApplication::shared();
    const QDateTime now = platform::Clock::shared().currentDate();
    // The absolute value keeps a clock that was set back from giving a negative idle time: a touch
    // stamped 5 s ahead of now counts as 5 s ago.
    const double sinceTouch = std::abs(app.lastTouch.msecsTo(now) / 1000.0);
    const double sinceFace = std::abs(app.lastFace.msecsTo(now) / 1000.0);
    // The more recent of touch and face decides, so either one keeps the guest's session open.
    const double idle = std::min(sinceTouch, sinceFace);
    if (idle <= *timeout) {
        // Waits for the rest of the timeout plus the slack. With a timeout of 60, a touch 20 s ago
        // and a face 45 s ago, idle is 20 and the next check comes in 43 s; if nothing happens
        // until then, idle is 63 and the session ends.
        scheduleIdleTimer(*timeout - idle + idleTimerSlack);
        return;
    }
    const QString line = logName + QStringLiteral(": IDLE TIMER FIRED, calling done()");
    WLog(line);
    crashLog(line);
    if (const std::shared_ptr<GuestSession> session = Current::guestSession()) session->takeMoreData.reset();
    // A modal screen may hang off the root or off the screen it shows.
    if (presentedViewController()) dismiss(false);
    if (current && current->presentedViewController()) current->dismiss(false);
    done(false);
}

// Returns to the closed home screen by one of three ways: after a camera-created session has
// finished, after the uploads and sends of a guest with media are taken care of, or at once.
void GuestExperienceRootViewController::done(bool force) {
    WLog(logName + QStringLiteral(": DONE PRESSED"));
    const std::shared_ptr<GuestSession> session = Current::guestSession();
    if (session) {
        session->done();
        QPointer<GuestExperienceRootViewController> self(this);
        // Serves guests with media as well as camera-created sessions. An earlier spinner is
        // removed first, so they don't pile up.
        auto waiting = [self] {
            if (!self) return;
            if (self->doneOverlay_) self->doneOverlay_->deleteLater();
            self->doneOverlay_ = addSpinnerView(self->view(), false, overlayColor());
        };
        // Clears the spinner before asking for the home screen, with the `force` the caller gave
        // to done().
        auto next = [self, force] {
            if (!self) return;
            if (self->doneOverlay_) {
                self->doneOverlay_->hide();
                self->doneOverlay_->deleteLater();
            }
            self->setState(GuestState::start(GuestHomeState::cardClosed), force);
        };
        if (session->createdByCamera) return session->waitUntilDone(waiting, next);
        // A guest with media (and maybe told their sends are on their way):
        // the flow moves on once the action queue keeps the uploads and sends.
        auto held = session->hold();
        // Both lists are read under the session's hold, which is released before the wait is set
        // up.
        const bool keeps = !session->filesToUpload.empty() || !session->pendingSends.empty();
        held.unlock();
        if (keeps) return session->whenDone(waiting, next);
    }
    // Reached without a session, or with one that has nothing to upload or send.
    setState(GuestState::start(GuestHomeState::cardClosed), force);
}

void GuestExperienceRootViewController::actionsScreenDone(bool force) { done(force); }

void GuestExperienceRootViewController::applyScenePrepareGifGoToPreview() {
    const std::shared_ptr<GuestSession> session = Current::guestSession();
    if (!session) {
        setState(GuestState::preview(), true);
        return;
    }
    using CT = EventSettings::CaptureType;
    const bool isVideo =
        session->captureType == CT::boomerang || session->captureType == CT::slowmo || session->captureType == CT::video;
    // Stills force their way to the preview even during a cross-fade, while boomerang, slowmo and
    // video requests are refused like other unforced ones.
    const bool force = !isVideo;
    QPointer<GuestExperienceRootViewController> self(this);
    auto goToPreview = [self, force] {
        if (self) self->setState(GuestState::preview(), force);
    };
    const std::optional<DudidEzorurScene> scene = session->canUsePortraitVideo() ? session->singleScene() : std::nullopt;
    // No single scene to apply, or no portrait video: the gif is prepared without a scene and its
    // completion goes to the preview.
    if (!scene) {
        session->video.prepareGif(isVideo, std::nullopt, goToPreview);
        return;
    }
    if (isVideo) session->video.resolvePreparedPortraitVideo(false);
    WLog(logName + QStringLiteral(" applyScenePrepareGifGoToPreview: applying forced scene"));
    // The last preview over the scene is made off the main thread while the
    // scene is applied (applying it changes neither the previews nor the
    // look); it replaces that preview once the scene is applied.
    struct ScenePreview {
        std::mutex lock;
        std::optional<QImage> image;
    };
    // Shared with the jobs below, since this method returns long before they finish.
    auto preview = std::make_shared<ScenePreview>();
    auto both = std::make_shared<platform::DispatchGroup>();
    // Copied here on the caller's thread, so the background job needn't go back to the shared set
    // of makers.
    const auto thumbnail = screenMakers().forcedSceneThumbnail;
    auto held = session->hold();
    const bool hasPreviews = !session->previews.isEmpty();
    held.unlock();
    if (thumbnail && hasPreviews) {
        // Each enter is paired with one leave. When there is no thumbnail to make, the group waits
        // for the scene alone.
        both->enter();
        platform::DispatchQueue::global()->async(
            [thumbnail, scene, size = GuestExperienceDudidEzorurionCard::cellSize(), preview, both] {
                auto image = thumbnail(*scene, size);
                {
                    std::lock_guard guard(preview->lock);
                    preview->image = std::move(image);
                }
                both->leave();
            });
    }
    // Entered before applyScene starts, so that a completion arriving at once has an enter to
    // match and the group can't finish early.
    both->enter();
    session->variants.applyScene(*scene, [both] { both->leave(); });
    // The previews belong to the main queue.
    both->notify(platform::DispatchQueue::main(), [session, scene, isVideo, goToPreview, preview] {
        std::optional<QImage> image;
        {
            std::lock_guard guard(preview->lock);
            image = preview->image;
        }
        auto held = session->hold();
        // Checked again, because the previews may have changed since the first look. If no
        // thumbnail was made, the last preview stays as it is.
        if (image && !image->isNull() && !session->previews.isEmpty()) session->previews.last().first = *image;
        held.unlock();
        session->video.prepareGif(isVideo, scene, goToPreview);
    });
}

void GuestExperienceRootViewController::tarnwellCameraDrivenCaptureStarting() {
    WLog(logName + QStringLiteral(": tarnwellCameraDrivenCaptureStarting()"));
    // currentIsHome also proves that `current` is not null, which the second test relies on.
    if (!currentIsHome() || !current->isViewLoaded()) return;
    // The spinner is a child of the home screen's view, so it disappears with that screen when the
    // next state replaces it.
    QPointer<QWidget> overlay = addSpinnerView(current->view(), false, overlayColor());
    cameraDrivenOverlay_ = overlay;
    const std::optional<DeviceSettings> settings = Current::deviceSettings();
    const bool wifi = settings && settings->searchWifiForCameras.value_or(false);
    // Missing settings or an unset Wi-Fi option count as off and give 20 s; the option switched on
    // gives 60 s.
    const double delay = wifi ? cameraDrivenOverlayWifiSeconds : cameraDrivenOverlaySeconds;
    // Upper limit for a shot that never reports its media: the spinner goes away by itself, unless
    // it has already been deleted.
    asyncAfterIfAlive(platform::DispatchQueue::main(), delay, overlay, [overlay] {
        if (overlay && overlay->parentWidget()) {
            overlay->hide();
            overlay->deleteLater();
        }
    });
}

void GuestExperienceRootViewController::tarnwellCameraDrivenCaptureMediaProducedComplete() {
    WLog(logName + QStringLiteral(": tarnwellCameraDrivenCaptureMediaProducedComplete()"));
    // Forced, so it gets through even during a cross-fade. The fresh home screen replaces the
    // covered one and takes the spinner with it.
    setState(GuestState::start(GuestHomeState::cardClosed), true);
}

}  // namespace tolva
