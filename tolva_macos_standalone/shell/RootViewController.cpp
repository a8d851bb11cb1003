/*
 * Screen changes run as one chain: loadNextViewController opens a load, prepareNextState handles
 * the cases settled before permissions are known, decideState picks the state once the permission
 * answer is in, and route builds and swaps in the screen. Each load that reaches its end does so
 * through endLoad, which also starts the follow-up load asked for meanwhile. The chain spans
 * callbacks and animations, so isLoadingNext, swapping_ and loadsStarted_ tell a late callback
 * where the load stands. Code belongs on the main thread, and callbacks hold the root through a
 * QPointer because it may be gone when they run.
 */
#include "shell/RootViewController.h"

#include "Actions/Core/ActionProcessor.h"
#include "services/AppValues.h"
#include "shell/JailViewControllerPermissions.h"
#include "shell/JailViewControllerUpdateAvailable.h"
#include "shell/ModalPresenter.h"
#include "services/ServiceSeams.h"
#include "support/WLog.h"
#include "operator/RehydrationWaitViewController.h"
#include "operator/SignInFinishViewController.h"
#include "operator/SignInViewController.h"
#include "widgets/CardContainerViewController.h"
#include "guest/GuestExperienceRootViewController.h"
#include "guest/KioskModeNoEventViewController.h"
#include "model/DeviceSettings.h"
#include "model/DeviceSettingsGlobal.h"
#include "model/Gallery.h"
#include "operator/DashboardViewController.h"
#include "operator/EventMenuViewController.h"
#include "operator/ShareStationPrelaunchViewController.h"
#include "operator/SharingStationRootViewController.h"
#include "platform/foundation/AssertOn.h"
#include "platform/foundation/Clock.h"
#include "platform/ui/Animation.h"
#include "platform/ui/DisplaySleep.h"
#include "session/Current.h"
#include "widgets/SpinnerView.h"

#include <cmath>
#include <utility>

namespace tolva {
namespace {
// A QPointer turns null when the root is destroyed, so shared() never returns a dangling pointer.
QPointer<RootViewController> sharedRoot;
constexpr double fadeDuration = 0.2;
// Three days in seconds (3 * 86400), used when no global device settings are loaded.
constexpr double defaultRehydrationAgeSec = 259200;
}  // namespace

RootViewController::RootViewController() {
    sharedRoot = this;
    Presenter::setShared(this);
    setObjectName("RootViewController");
    DeviceSettings::observersOfMultipleTypes().addObserver(this);
    DeviceSettingsGlobal::observersOfMultipleTypes().addObserver(this);
    // The wait screen shown while this device's settings were not loaded yet
    // moves on once they are.
    QPointer<RootViewController> self(this);
    // The reload is queued, so it runs from the event loop after the notifying code has returned.
    // The conditions are tested inside the queued call, against the settings and screen of that
    // later moment.
    deviceSettingsToken_ = Current::observe(Current::deviceSettingsKey, [self] {
        QMetaObject::invokeMethod(self, [self] {
            if (!self || !Current::deviceSettings() || !self->lastState) return;
            if (self->lastState->jailReason() == AppJail::waitingForPermissions) self->loadNextViewController();
        }, Qt::QueuedConnection);
    });
}

// Starts a load in two cases: kiosk mode has just been turned on, or a device already in kiosk
// mode is to run another event or role than it does now. The decision is queued and reads Current
// again, so it may see newer settings than the ones passed in; only the off-to-on change is worked
// out from the arguments, since the previous value is available nowhere else here.
void RootViewController::dataDidUpdate(const QVariantMap& values, std::type_index type, const QVariantMap&,
                                       const QVariantMap& previousValues) {
    const bool device = type == std::type_index(typeid(DeviceSettings));
    if (!device && type != std::type_index(typeid(DeviceSettingsGlobal))) return;
    bool kioskTurnedOn = false;
    const QString root = QStringLiteral("DeviceSettingsRoot");
    // Off before and on now counts as turned on; on before and on now does not. If either map
    // lacks the root value, the flag stays false and the queued checks decide.
    if (device && values.contains(root) && previousValues.contains(root))
        kioskTurnedOn = !previousValues.value(root).value<DeviceSettings>().kioskMode &&
                        values.value(root).value<DeviceSettings>().kioskMode;
    QPointer<RootViewController> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, kioskTurnedOn] {
            if (!self) return;
            if (kioskTurnedOn) {
                self->loadNextViewController();
                return;
            }
            const auto settings = Current::deviceSettings();
            if (!settings || !settings->kioskMode) return;
            const auto current = Current::eventId();
            // The launched event already runs in the launched role. Without this return, unrelated
            // settings changes would each start a load.
            if (settings->eventIdLaunched && settings->eventInProgressAppRole && current == settings->eventIdLaunched &&
                self->appRole == *settings->eventInProgressAppRole)
                return;
            // No event is running and none is launched, so there is nothing to switch to. A
            // current event with no launched one passes on, and the load then clears it in
            // decideState.
            if (!current && !settings->eventIdLaunched) return;
            WLog("RootViewController managed mode: launching eventId=" + settings->eventIdLaunched.value_or("none") +
                 " as " + (settings->eventInProgressAppRole ? rawValue(*settings->eventInProgressAppRole) : "none"));
            self->loadNextViewController();
        },
        Qt::QueuedConnection);
}

RootViewController::~RootViewController() {
    // Another root may have registered itself since, and its registration must survive this
    // destructor.
    if (Presenter::shared() == this) Presenter::setShared(nullptr);
}

RootViewController* RootViewController::shared() { return sharedRoot; }

// The menu gets no parent here, so the caller has to take it over.
platform::ui::ViewController* RootViewController::makeEventMenu(LongPressRecognizer* longPress, const QString& eventId) {
    auto* menu = new EventMenuViewController;
    menu->longPress = longPress;
    menu->eventId = eventId;
    return menu;
}

void RootViewController::viewDidLoad() {
    view()->setObjectName("rootView");
    view()->setStyleSheet("#rootView { background: black; }");
}

// The modal presenter lives from here until viewWillDisappear, and modalPresenter() returns null
// outside that span. Its callback refuses a screen during a load, because the child on view is
// about to be replaced, and reports false so that the presenter knows nothing was shown.
void RootViewController::viewWillAppear(bool) {
    WLog("RootViewController viewWillAppear()");
    QPointer<RootViewController> self(this);
    modalPresenter_ = std::make_unique<ModalPresenter>([self](platform::ui::ViewController* screen) {
        if (!self || self->isLoadingNext) return false;
        self->present(screen, true);
        return true;
    });
}

void RootViewController::viewWillDisappear(bool) {
    WLog("RootViewController viewWillDisappear()");
    modalPresenter_.reset();
}

void RootViewController::viewDidLayoutSubviews() {
    // A card container is left out: its frame is not set here, unlike that of the other screens,
    // which fill the root.
    if (current && current->isViewLoaded() && !dynamic_cast<CardContainerViewController*>(current.data()))
        platform::ui::setFrame(current->view(), view()->rect());
    if (spinnerView) spinnerView->setGeometry(view()->rect());
}

// Follows the last child down recursively and returns the innermost screen that names no further
// child, or null when the root has no child.
platform::ui::ViewController* RootViewController::childForStatusBarStyle() const {
    const auto children = childViewControllers();
    if (children.isEmpty()) return nullptr;
    ViewController* last = children.last();
    if (ViewController* inner = last->childForStatusBarStyle()) return inner;
    return last;
}

// Does nothing during a load, since the load removed the spinner when it began and would not
// remove a new one. An earlier spinner is replaced, so at most one is tracked. Alpha 102 of 255
// dims the screen by 40 percent.
void RootViewController::showSpinner() {
    if (isLoadingNext) return;
    if (spinnerView) spinnerView->deleteLater();
    spinnerView = addSpinnerView(view(), false, QColor(0, 0, 0, 102));
}

void RootViewController::loadNextViewController(std::optional<AppState> forced) {
    platform::assertOnMain();
    // A request made during a load only sets the flag. Its forced state is not kept: the follow-up
    // load is started without one and decides from the settings as they then are.
    if (isLoadingNext) {
        WLog("RVC loadNextViewController: loadNextViewControllerAgain set to true");
        loadNextViewControllerAgain = true;
        return;
    }
    isLoadingNext = true;
    loadNextViewControllerAgain = false;
    // The number identifies this load to permission answers that arrive later.
    ++loadsStarted_;
    if (spinnerView) spinnerView->deleteLater();
    spinnerView = nullptr;
    prepareNextState(std::move(forced), Current::eventId());
}

// Checks run in order of weight: no account, build below the minimum, optional update, then
// permissions. The first three route at once and leave a forced state unused, except that
// signInFinish is honoured without an account. The event id at the time of the request travels
// along so that route can notice a change of event in between.
void RootViewController::prepareNextState(std::optional<AppState> forced, std::optional<QString> eventIdAtRequest) {
    const auto account = Current::userAccount();
    if (!account) {
        route(forced && forced->kind() == AppState::Case::signInFinish ? AppState::signInFinish()
                                                                       : AppState::signInStart(),
              eventIdAtRequest);
        return;
    }
    const auto build = appBuildNumber();
    const QVariantMap iosConfig = account->value("iosConfig").toMap();
    const bool serverAnswered = ServiceSeams::shared().fetchUserResponseTime().has_value();
    // With build 120 and a minimum of 130 the device is blocked, in kiosk mode too. Until the
    // server has answered, the account data may be old, so the reason is "checking" and not
    // "confirmed".
    if (build && iosConfig.contains("minimumVersion") && *build < iosConfig.value("minimumVersion").toLongLong()) {
        route(AppState::jail(serverAnswered ? AppJail::versionBelowMinimumConfirmed
                                            : AppJail::versionBelowMinimumChecking),
              eventIdAtRequest);
        return;
    }
    const auto settings = Current::deviceSettings();
    const bool kiosk = settings && settings->kioskMode;
    // With build 120 and a current version of 125 the update is offered, but not in kiosk mode,
    // not before the server has answered and not once the user has skipped it.
    if (!kiosk && serverAnswered && build && iosConfig.contains("currentVersion") &&
        !iosConfig.value("currentVersion").isNull() && iosConfig.value("currentVersion").toLongLong() > *build &&
        !userSkippedAvailableUpdate) {
        route(AppState::jail(AppJail::versionUpdateAvailable), eventIdAtRequest);
        return;
    }
    Permissions::shared().requestAll();
    QPointer<RootViewController> self(this);
    // Read after loadNextViewController raised the counter, so it is this load's own number. If
    // load 3 ended with the wait screen and load 4 has begun, the answer for load 3 is dropped.
    const int load = loadsStarted_;
    Permissions::shared().check(
        [self, eventIdAtRequest](bool willWait) {
            if (!self || !willWait) return;
            WLog("RootViewController: willWait - waitingForPermissions");
            self->route(AppState::jail(AppJail::waitingForPermissions), eventIdAtRequest);
        },
        [self, forced, eventIdAtRequest, load](const Permissions::MissingSet& missing) {
            if (!self) return;
            // A newer load decides for itself.
            if (load != self->loadsStarted_) return;
            auto routeAnswer = [self, missing, forced, eventIdAtRequest] {
                if (self) self->route(self->decideState(missing, forced), eventIdAtRequest);
            };
            // The wait screen is still swapping in: the answer follows when it ends.
            if (self->swapping_) {
                // Routing now would start a second swap inside the first. endLoad picks the answer
                // up; no newer load can begin before that, because isLoadingNext is still set.
                self->answerAfterSwap_ = std::move(routeAnswer);
                return;
            }
            // The wait screen's swap may have ended the load: the answer continues it.
            self->isLoadingNext = true;
            routeAnswer();
        });
}

// Missing permissions outrank everything, even a forced state, and a forced state outranks the
// settings. This is more than a query: it can clear the current event, and through rehydrateEvent
// set the event and the role.
AppState RootViewController::decideState(const Permissions::MissingSet& missing, const std::optional<AppState>& forced) {
    if (!missing.empty()) return AppState::jail(AppJail::requiredPermissionsMissing);
    if (forced) return *forced;
    const auto settings = Current::deviceSettings();
    // Shares the permission wait screen; the observer made in the constructor starts a new load
    // when the settings arrive.
    if (!settings) return AppState::jail(AppJail::waitingForPermissions);
    if (settings->kioskMode) {
        if (settings->eventIdLaunched && settings->eventInProgressAppRole) {
            // The launched event already runs in its role: keep the guest's session.
            if (Current::eventId() == settings->eventIdLaunched && appRole == *settings->eventInProgressAppRole)
                return AppState::eventStarted(*settings->eventIdLaunched, appRole);
            return rehydrateEvent(*settings->eventIdLaunched, true, *settings->eventInProgressAppRole);
        }
        // A kiosk with no launched event and role must not keep a running event, so the event is
        // cleared before its idle screen is chosen.
        ServiceSeams::shared().setEvent(std::nullopt);
        return AppState::kioskModeNoEvent();
    }
    const auto currentId = Current::eventId();
    if (!currentId && settings->eventIdLaunched && settings->eventInProgressAppRole &&
        settings->eventInProgressLaunchSec) {
        const auto global = Current::deviceSettingsGlobal();
        const double limit = global ? double(global->rehydrationEventAgeSec) : defaultRehydrationAgeSec;
        const double now = double(platform::Clock::shared().currentDate().toMSecsSinceEpoch()) / 1000.0;
        // Outside kiosk mode an interrupted event resumes only if its launch is recent. With the
        // default limit, a launch 200000 s ago resumes and one 260000 s ago leads to the
        // dashboard. The absolute value applies the same limit to a launch time that lies in the
        // future, as after a clock change.
        if (std::fabs(now - *settings->eventInProgressLaunchSec) < limit)
            return rehydrateEvent(*settings->eventIdLaunched, false, *settings->eventInProgressAppRole);
    }
    if (currentId) return AppState::eventStarted(*currentId, appRole);
    return AppState::dashboard();
}

// Resumes an event if both it and its gallery are cached; otherwise nothing is changed and the
// waiting state is returned. The role is switched at once, because route builds the screen from
// appRole, but the returned state carries the role before it. That difference makes route treat
// the state as changed: from allInOne to sharingStation, state.role() no longer equals appRole.
AppState RootViewController::rehydrateEvent(const QString& id, bool kioskMode, AppRole role) {
    const auto& events = Event::cache();
    const auto event = events.find(id);
    const bool hasEvent = event != events.end();
    const bool hasGallery = hasEvent && event->galleryId && Gallery::cache().contains(*event->galleryId);
    const QString kiosk = kioskMode ? "true" : "false";
    if (hasEvent && hasGallery) {
        WLog("RootViewController: rehydrating event id=" + id + " name=" + event->name + ", device kioskMode=" + kiosk);
        const AppRole remembered = appRole;
        appRole = role;
        Current::setIsPreviewMode(false);
        ServiceSeams::shared().dslrStartSearchingIfAlreadyAuthorized();
        ServiceSeams::shared().setEvent(id);
        return AppState::eventStarted(id, remembered);
    }
    WLog("RootViewController: want to rehydrate event id=" + id +
         ", but it or its gallery does not exist (yet), device kioskMode=" + kiosk);
    return AppState::waitingOnRehydration(id);
}

// Ends a swap, and the load with it unless a permission answer was parked. In that case
// isLoadingNext stays set and the answer's own route call leads back here.
void RootViewController::endLoad() {
    swapping_ = false;
    // The member is emptied before the call, since the answer may start a swap that parks another
    // answer or ends in this method again.
    if (auto answer = std::exchange(answerAfterSwap_, {})) {
        answer();
        return;
    }
    isLoadingNext = false;
    if (loadNextViewControllerAgain) loadNextViewController(std::nullopt);
}

// Builds the screen for a state, sets the idle timer, and swaps the screen in unless the same
// state is already shown. Each way out has to reach endLoad, directly or when the swap finishes;
// otherwise isLoadingNext stays set and later requests would only raise the flag.
void RootViewController::route(const AppState& state, const std::optional<QString>& eventIdAtRequest) {
    using Case = AppState::Case;
    ViewController* next = nullptr;
    Transition transition = Transition::fade;
    switch (state.kind()) {
    case Case::jail: {
        const AppJail reason = *state.jailReason();
        JailViewController* jail = nullptr;
        if (reason == AppJail::waitingForPermissions || reason == AppJail::requiredPermissionsMissing) {
            jail = new JailViewControllerPermissions;
        } else {
            auto* update = new JailViewControllerUpdateAvailable;
            // While the minimum version is still being checked neither line applies, and
            // updateRequired keeps its default.
            if (reason == AppJail::versionBelowMinimumConfirmed) update->updateRequired = true;
            if (reason == AppJail::versionUpdateAvailable) update->updateRequired = false;
            jail = update;
        }
        jail->jail = reason;
        auto* container =
            new CardContainerViewController(this, CardContainerViewController::CardStyle::bottom(), nullptr, false, true);
        // route reads this property again below, for the name in the log and for the card to push.
        container->setProperty("blockingScreen", QVariant::fromValue<QObject*>(jail));
        // The card goes with its container, also when it was never pushed.
        QObject::connect(container, &QObject::destroyed, jail, [jail] {
            if (!jail->parent()) jail->deleteLater();
        });
        next = container;
        transition = Transition::cardPush;
        break;
    }
    case Case::eventSettings: next = new DashboardViewController(state.eventId()); break;
    case Case::eventStarted:
        transition = Transition::immediate;
        if (appRole == AppRole::sharingStation) {
            const auto event = Current::event();
            // The sharing station needs the event and its gallery. Without them the load ends here
            // with the old screen, lastState and the idle timer untouched.
            if (!event || !event->galleryId || !Gallery::cache().contains(*event->galleryId)) {
                WLog("RootViewController appRole=sharingStation ERROR - missing event or gallery");
                endLoad();
                return;
            }
            next = new SharingStationRootViewController(*event);
        } else {
            next = new GuestExperienceRootViewController;
        }
        break;
    case Case::waitingOnRehydration: next = new RehydrationWaitViewController(*state.eventId()); break;
    case Case::signInStart: next = new SignInViewController; break;
    case Case::signInFinish: next = new SignInFinishViewController; break;
    case Case::dashboard: next = new DashboardViewController; break;
    case Case::shareStationPreLaunch: next = new ShareStationPrelaunchViewController; break;
    case Case::kioskModeNoEvent: next = new KioskModeNoEventViewController; break;
    }

    bool disableIdle = false;
    if (state.kind() == Case::eventStarted || state.kind() == Case::waitingOnRehydration) {
        disableIdle = true;
    } else {
        const auto processor = Actions::ActionProcessor::shared();
        disableIdle = processor && processor->processingRemaining() > 0;
    }
    // Set before the check for a changed state, so a load that swaps nothing still updates it. On
    // the dashboard, three actions left to process keep the display awake, and a load after they
    // are done lets it sleep.
    platform::ui::DisplaySleep::setIdleTimerDisabled(disableIdle);
    const QString idle = disableIdle ? "true" : "false";

    const auto nowId = Current::eventId();
    // An equal state still counts as changed when the current event differs from the one at the
    // time of the request, provided both exist, or when the state's role is not the current one.
    const bool changed = (eventIdAtRequest && nowId && *nowId != *eventIdAtRequest) ||
                         (state.kind() == Case::eventStarted && state.role() != appRole) || !lastState ||
                         !(state == *lastState);
    if (!changed) {
        WLog("RootViewController loadNextViewController() - disableIdleTimer=" + idle + " state not changed, no-op");
        // The screen was built before the comparison and never shown, so it is discarded here.
        next->deleteLater();
        endLoad();
        return;
    }
    QString typeName = next->typeName();
    if (auto* blocking = qobject_cast<ViewController*>(next->property("blockingScreen").value<QObject*>()))
        typeName = blocking->typeName();
    // A started event is kept with the role its screen was built for: a
    // rehydration's state carries the role before it, and the next load would
    // otherwise rebuild the same screen.
    const AppState shown =
        state.kind() == Case::eventStarted ? AppState::eventStarted(*state.eventId(), appRole) : state;
    WLog("RootViewController loadNextViewController() - state=" + shown.description() + " loading " + typeName +
         " disableIdleTimer=" + idle);
    lastState = shown;
    lastTransition_ = transition;
    QPointer<ViewController> old = current;
    QPointer<ViewController> oldPresented = old ? old->presentedViewController() : nullptr;
    if (old) old->willMoveToParent(nullptr);
    current = next;
    // From here until endLoad a permission answer is parked instead of routed.
    swapping_ = true;
    QPointer<RootViewController> self(this);
    // Runs when the new screen is in place. The pointers are guarded because the old screen or its
    // presented one may be deleted during the animation. What the old screen presented is noted
    // before the swap and dismissed without animation.
    auto finishOld = [old, oldPresented] {
        if (oldPresented) oldPresented->dismiss(false);
        if (old) {
            if (old->isViewLoaded()) old->view()->hide();
            old->removeFromParent();
            old->deleteLater();
        }
    };

    if (transition == Transition::cardPush) {
        auto* container = static_cast<CardContainerViewController*>(next);
        auto* card = qobject_cast<ViewController*>(next->property("blockingScreen").value<QObject*>());
        // The old screen turns transparent in one callback and is removed in the last one, where
        // the load ends as well.
        container->pushCard(
            card, {},
            [old] {
                if (old && old->isViewLoaded()) platform::ui::setAlpha(old->view(), 0);
            },
            {},
            [self, finishOld] {
                finishOld();
                if (self) self->endLoad();
            });
        return;
    }

    addChild(next);
    QWidget* nv = next->view();
    nv->setParent(view());
    // With an old screen, the new one lies fully opaque beneath it and the old one fades out, so
    // the black root does not show through. Without one, the new screen itself fades in from alpha
    // 0.
    if (old && old->isViewLoaded()) {
        platform::ui::performWithoutAnimation([nv] { platform::ui::setAlpha(nv, 1); });
        nv->stackUnder(old->view());
    } else {
        platform::ui::performWithoutAnimation([nv] { platform::ui::setAlpha(nv, 0); });
    }
    platform::ui::performWithoutAnimation([&] { platform::ui::setFrame(nv, view()->rect()); });
    nv->show();
    auto steps = [old, nv] {
        if (old && old->isViewLoaded()) platform::ui::setAlpha(old->view(), 0);
        platform::ui::setAlpha(nv, 1);
    };
    QPointer<ViewController> nextRef(next);
    // endLoad comes last because it may start the next load at once, which must find the old
    // screen gone and the new one fully added.
    auto finish = [self, nextRef, finishOld] {
        if (self && nextRef) nextRef->didMoveToParent(self);
        finishOld();
        if (self) self->endLoad();
    };
    if (transition == Transition::fade) {
        platform::ui::animate(fadeDuration, 0, platform::ui::Curve::easeInOut, steps, finish);
    } else {
        platform::ui::performWithoutAnimation(steps);
        // Without an animation the swap ends inside this call, so a follow-up load may begin
        // before route returns.
        finish();
    }
}

}  // namespace tolva
