// The root screen's routing: every row of the decision table, each state's
// transition, the display-sleep rule, the kiosk re-route that keeps the
// running event, and one more load for requests made during a load.
#include "Actions/Core/ActionProcessor.h"
#include "Actions/Core/TestAction.h"
#include "services/AppValues.h"
#include "shell/JailViewControllerPermissions.h"
#include "shell/JailViewControllerUpdateAvailable.h"
#include "services/Permissions.h"
#include "shell/RootViewController.h"
#include "services/ServiceSeams.h"
#include "model/Event.h"
#include "model/Gallery.h"
#include "platform/foundation/Clock.h"
#include "platform/ui/Animation.h"
#include "platform/ui/DisplaySleep.h"
#include "platform/ui/ScreenMetrics.h"
#include "session/Current.h"
#include "testsupport/MainLoop.h"

#include <QApplication>
#include <QLabel>
#include "testsupport/TestEnvironment.h"

#include <future>
#include <gtest/gtest.h>

using namespace tolva;
using Transition = RootViewController::Transition;

namespace {

// One starting situation for a route. The defaults describe a signed-in operator with settings
// loaded, both events and galleries cached and no event running, so the empty World leads to the
// dashboard and a row names just what differs. Designated initializers must follow declaration
// order, so moving a field can stop existing rows from compiling.
struct World {
    bool signedIn = true;
    std::optional<qint64> minimumVersionOffset = std::nullopt;  // relative to this build
    std::optional<qint64> currentVersionOffset = std::nullopt;
    bool serverAnswered = false;
    bool skippedUpdate = false;
    bool cameraDenied = false;
    bool settingsLoaded = true;
    bool kiosk = false;
    // The launched fields go into DeviceSettings, so they have no effect when settingsLoaded is
    // false. They are separate from currentEvent, which is written to Current directly.
    std::optional<QString> launched = std::nullopt;
    std::optional<AppRole> launchedRole = std::nullopt;
    // Age of the launch in seconds. When unset, the launch time in DeviceSettings is left at its
    // default.
    std::optional<double> launchedAgoSec = std::nullopt;
    std::optional<qint64> ageLimit = std::nullopt;  // global settings when set
    bool eventCached = true;
    bool galleryCached = true;
    std::optional<QString> currentEvent = std::nullopt;
    // rootRole, skippedUpdate and forced are not handled by apply(). They belong to the
    // controller, so the test passes them to the root itself.
    AppRole rootRole = AppRole::allInOne;
    std::optional<AppState> forced = std::nullopt;
};

// Expected outcome of one World. The screen is the name returned by shownScreen(), which for a
// jail state is the blocking screen inside the container and not the container.
struct Row {
    const char* name;
    World world;
    AppState expected;
    QString screen;
    Transition transition;
};

// The routing reads shared state (Current, caches, permissions, seams, clock), so a test starts
// from a fresh environment. The table tests also call TearDown() and SetUp() by hand between rows,
// so both have to be repeatable.
class RootRoutingTest : public ::testing::Test {
protected:
    void SetUp() override {
        env_.emplace();
        platform::ui::ScreenMetrics::overrideIdiom(platform::ui::Idiom::pad);
        setEventCalls = 0;
        // The replacement counts calls and still stores the id in Current. Without that store, the
        // router would launch an event and then find none running on its next load.
        ServiceSeams::shared().setEvent = [this](const std::optional<QString>& id) {
            ++setEventCalls;
            Current::setEventId(id);
        };
    }
    void TearDown() override {
        // Released first, so that an answerer still blocked in its wait does not sit out its ten
        // seconds while the environment is being taken down.
        releasePermissionAnswers();
        platform::ui::ScreenMetrics::overrideIdiom(std::nullopt);
        env_.reset();
    }
    // Held in an optional so that it can be destroyed and rebuilt between rows inside a single
    // test.
    std::optional<testsupport::TestEnvironment> env_;

    // Writes a World into the shared state the router reads. It has to run after SetUp() and
    // before the root's first load.
    void apply(const World& w) {
        // Offsets count from this build, with 100 as the fallback when there is no build number:
        // an offset of 1 then gives 101, one above the running build, and 0 gives the same build.
        const qint64 build = appBuildNumber().value_or(100);
        if (w.signedIn) {
            QVariantMap config;
            // An unset offset leaves its key out of the map altogether, which is a different case
            // from a version equal to this build.
            if (w.minimumVersionOffset) config["minimumVersion"] = build + *w.minimumVersionOffset;
            if (w.currentVersionOffset) config["currentVersion"] = build + *w.currentVersionOffset;
            Current::setUserAccount(QVariantMap{{"uid", "u1"}, {"iosConfig", config}});
        } else {
            Current::setUserAccount(std::nullopt);
        }
        // Copied into a local because the seam keeps the lambda after apply() returns, while w is
        // often a temporary that is gone by then. The camera flag below is copied for the same
        // reason.
        const bool answered = w.serverAnswered;
        ServiceSeams::shared().fetchUserResponseTime = [answered] {
            return answered ? std::optional<QDateTime>(QDateTime::currentDateTimeUtc()) : std::nullopt;
        };
        const bool denied = w.cameraDenied;
        Permissions::shared().setAnswerer([denied](Permissions::PermissionType t) {
            return denied && t == Permissions::PermissionType::camera ? Permissions::Answer::denied
                                                                      : Permissions::Answer::granted;
        });
        // Skipping this block leaves the device settings unset, which is what the "no settings"
        // row tests. That differs from settings that are present with default values.
        if (w.settingsLoaded) {
            DeviceSettings s;
            s.kioskMode = w.kiosk;
            s.eventIdLaunched = w.launched;
            s.eventInProgressAppRole = w.launchedRole;
            // The launch is placed relative to the shared Clock, not the system time, so the age
            // is exact. settle() moves that clock 0.05 s per poll, so the one second to spare in
            // the 259199 row is worth twenty polls.
            if (w.launchedAgoSec)
                s.eventInProgressLaunchSec =
                    double(platform::Clock::shared().currentDate().toMSecsSinceEpoch()) / 1000.0 - *w.launchedAgoSec;
            Current::setDeviceSettings(s);
        }
        // Without an ageLimit no global settings are written and the built-in limit applies. The
        // rows put that limit at 259200 s, which is three days.
        if (w.ageLimit) {
            DeviceSettingsGlobal g;
            g.rehydrationEventAgeSec = *w.ageLimit;
            Current::setDeviceSettingsGlobal(g);
        }
        // Both events are cached even when a row uses one, so a test can switch from ev1 to ev2
        // without more setup.
        for (const QString& id : {QStringLiteral("ev1"), QStringLiteral("ev2")}) {
            // Leaving out the event leaves out its gallery too. With galleryCached false alone,
            // the event is cached but its galleryId, such as "g-ev1", finds nothing.
            if (!w.eventCached) continue;
            Event e;
            e.id = id;
            e.name = "Party " + id;
            e.galleryId = "g-" + id;
            Event::cache()[id] = e;
            if (w.galleryCached) {
                Gallery g;
                g.id = "g-" + id;
                Gallery::cache()["g-" + id] = g;
            }
        }
        // Goes to Current directly and not through the setEvent seam, so setEventCalls stays at 0
        // until the router itself launches something.
        Current::setEventId(w.currentEvent);
    }

    // Runs loads until none is running, moving the clock through animations.
    void settle(RootViewController& root) {
        // Declared outside the polling lambda so that the failure message can print the values of
        // the last poll.
        bool loading = false, waiting = false;
        int animations = 0;
        // The wait for permissions counts as unsettled just while the missing set is unknown. The
        // "no settings" row stays in waitingForPermissions for good, yet settles once the set is
        // known. A failure here ends settle() but not the calling test, so tests still check
        // lastState before using it.
        ASSERT_TRUE(testsupport::spinUntil([&] {
            platform::Clock::shared().advance(platform::seconds(0.05));
            QCoreApplication::processEvents();
            loading = root.isLoadingNext;
            // A permission wait is followed by the answer's own route.
            waiting = root.lastState && root.lastState->jailReason() == AppJail::waitingForPermissions &&
                      !Permissions::shared().missingPermissions();
            animations = platform::ui::runningAnimationCount();
            return !loading && !waiting && animations == 0;
        })) << "loading " << loading << ", waiting for permissions " << waiting << ", animations " << animations
            << ", state " << (root.lastState ? root.lastState->description().toStdString() : "none");
        // Ten more rounds, half a second of clock time, give a late re-route the chance to run, so
        // that the checks afterwards see the final state and not a passing one.
        for (int i = 0; i < 10; ++i) {
            platform::Clock::shared().advance(platform::seconds(0.05));
            QCoreApplication::processEvents();
        }
        // processEvents() does not carry out deleteLater() requests, so they are delivered
        // explicitly. Checks that a replaced screen is gone, made through a QPointer, depend on
        // this.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Jail screens sit inside a container that exposes the real screen through its
    // "blockingScreen" property. For a plain screen the property is absent, the cast gives null
    // and the controller's own type name is used. Before the first swap the result is "none".
    QString shownScreen(RootViewController& root) {
        if (!root.current) return "none";
        if (auto* blocking = qobject_cast<platform::ui::ViewController*>(root.current->property("blockingScreen").value<QObject*>()))
            return blocking->typeName();
        return root.current->typeName();
    }

    // The platform grants every permission, but only once the test lets it.
    void holdPermissionAnswers() {
        // A new promise for each hold, since a promise can be fulfilled only once.
        answersReleased_.emplace();
        // The future is shared because the answerer is asked about several permissions and each
        // request waits on the same release. A shared_future also keeps the lambda copyable.
        Permissions::shared().setAnswerer([released = answersReleased_->get_future().share()](Permissions::PermissionType) {
            // The limit keeps a test that fails before releasing from hanging: after ten seconds
            // the answer is granted anyway.
            released.wait_for(std::chrono::seconds(10));
            return Permissions::Answer::granted;
        });
    }
    // Can be called repeatedly. The promise is dropped after being fulfilled, so the call from
    // TearDown() does nothing when the test has already released; a second set_value() would
    // throw.
    void releasePermissionAnswers() {
        if (answersReleased_) answersReleased_->set_value();
        answersReleased_.reset();
    }
    std::optional<std::promise<void>> answersReleased_;

    // Launches made through the setEvent seam since the last SetUp(). Tests use it to tell a real
    // launch from a route that kept the running event.
    int setEventCalls = 0;
};

}  // namespace

TEST_F(RootRoutingTest, EveryRowOfTheDecisionTable) {
    using J = AppJail;
    // Many rows are neighbours that differ in one field, which shows what decides. An age of
    // 259199 s resumes the event and 259200 s does not, so the age must be strictly below the
    // limit. Kiosk mode turns an available update into a kiosk state, and a kiosk with a launched
    // id but no role counts as having no event.
    const std::vector<Row> rows{
        {"signed out", {.signedIn = false}, AppState::signInStart(), "SignInViewController", Transition::fade},
        {"signed out, forced finish", {.signedIn = false, .forced = AppState::signInFinish()}, AppState::signInFinish(),
         "SignInFinishViewController", Transition::fade},
        {"signed out, other forced", {.signedIn = false, .forced = AppState::dashboard()}, AppState::signInStart(),
         "SignInViewController", Transition::fade},
        {"below minimum, checking", {.minimumVersionOffset = 1}, AppState::jail(J::versionBelowMinimumChecking),
         "JailViewControllerUpdateAvailable", Transition::cardPush},
        {"below minimum, confirmed", {.minimumVersionOffset = 1, .serverAnswered = true},
         AppState::jail(J::versionBelowMinimumConfirmed), "JailViewControllerUpdateAvailable", Transition::cardPush},
        {"update available", {.currentVersionOffset = 1, .serverAnswered = true},
         AppState::jail(J::versionUpdateAvailable), "JailViewControllerUpdateAvailable", Transition::cardPush},
        {"update, same build", {.currentVersionOffset = 0, .serverAnswered = true}, AppState::dashboard(),
         "DashboardViewController", Transition::fade},
        {"update before the server", {.currentVersionOffset = 1}, AppState::dashboard(), "DashboardViewController",
         Transition::fade},
        {"update skipped", {.currentVersionOffset = 1, .serverAnswered = true, .skippedUpdate = true},
         AppState::dashboard(), "DashboardViewController", Transition::fade},
        {"update in kiosk mode", {.currentVersionOffset = 1, .serverAnswered = true, .kiosk = true},
         AppState::kioskModeNoEvent(), "KioskModeNoEventViewController", Transition::fade},
        {"permissions missing", {.cameraDenied = true}, AppState::jail(J::requiredPermissionsMissing),
         "JailViewControllerPermissions", Transition::cardPush},
        {"no settings", {.settingsLoaded = false}, AppState::jail(J::waitingForPermissions),
         "JailViewControllerPermissions", Transition::cardPush},
        {"kiosk without event", {.kiosk = true, .launched = "ev1"}, AppState::kioskModeNoEvent(),
         "KioskModeNoEventViewController", Transition::fade},
        {"kiosk with event", {.kiosk = true, .launched = "ev1", .launchedRole = AppRole::camera},
         AppState::eventStarted("ev1", AppRole::camera), "GuestExperienceRootViewController", Transition::immediate},
        {"rehydration under the limit", {.launched = "ev1", .launchedRole = AppRole::allInOne, .launchedAgoSec = 259199},
         AppState::eventStarted("ev1", AppRole::allInOne), "GuestExperienceRootViewController", Transition::immediate},
        {"rehydration at the limit", {.launched = "ev1", .launchedRole = AppRole::allInOne, .launchedAgoSec = 259200},
         AppState::dashboard(), "DashboardViewController", Transition::fade},
        {"rehydration over a set limit",
         {.launched = "ev1", .launchedRole = AppRole::allInOne, .launchedAgoSec = 100, .ageLimit = 50},
         AppState::dashboard(), "DashboardViewController", Transition::fade},
        {"rehydration, event missing",
         {.launched = "ev1", .launchedRole = AppRole::allInOne, .launchedAgoSec = 10, .eventCached = false},
         AppState::waitingOnRehydration("ev1"), "RehydrationWaitViewController", Transition::fade},
        {"rehydration, gallery missing",
         {.launched = "ev1", .launchedRole = AppRole::camera, .launchedAgoSec = 10, .galleryCached = false},
         AppState::waitingOnRehydration("ev1"), "RehydrationWaitViewController", Transition::fade},
        {"started event", {.currentEvent = "ev2"}, AppState::eventStarted("ev2", AppRole::allInOne),
         "GuestExperienceRootViewController", Transition::immediate},
        {"sharing station", {.currentEvent = "ev2", .rootRole = AppRole::sharingStation},
         AppState::eventStarted("ev2", AppRole::sharingStation), "SharingStationRootViewController", Transition::immediate},
        {"dashboard", {}, AppState::dashboard(), "DashboardViewController", Transition::fade},
        {"forced event settings", {.forced = AppState::eventSettings(QString("ev1"))},
         AppState::eventSettings(QString("ev1")), "DashboardViewController", Transition::fade},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // gtest has already run SetUp() before the body and runs TearDown() after it. Calling them
        // in this order gives the row a new environment and keeps the calls paired.
        TearDown();
        SetUp();
        apply(row.world);
        // Declared inside the loop, so the window is destroyed at the end of the row, before the
        // next TearDown() removes the environment under it.
        platform::ui::Window window;
        window.resize(1024, 768);
        auto* root = new RootViewController;
        // The role and the skipped update are inputs to the decision, so they are set before the
        // load starts.
        root->appRole = row.world.rootRole;
        root->userSkippedAvailableUpdate = row.world.skippedUpdate;
        window.setRootViewController(root);
        window.show();
        root->loadNextViewController(row.world.forced);
        settle(*root);
        ASSERT_TRUE(root->lastState);
        EXPECT_EQ(root->lastState->description(), row.expected.description());
        EXPECT_EQ(shownScreen(*root), row.screen);
        EXPECT_EQ(root->lastTransition(), row.transition);
        // A running event and the wait for its rehydration are the states that keep the display
        // awake by themselves. Stored actions can do so on the dashboard too, which has its own
        // test below.
        const bool sleepless = row.expected.kind() == AppState::Case::eventStarted ||
                               row.expected.kind() == AppState::Case::waitingOnRehydration;
        EXPECT_EQ(platform::ui::DisplaySleep::isIdleTimerDisabled(), sleepless);
    }
}

// A sharing station needs the event's gallery. When that is not cached, the load must end without
// a swap and leave the root able to load again.
TEST_F(RootRoutingTest, SharingStationWithoutGalleryKeepsTheScreen) {
    apply({.galleryCached = false});
    platform::ui::Window window;
    auto* root = new RootViewController;
    window.setRootViewController(root);
    root->loadNextViewController();
    settle(*root);
    ASSERT_EQ(shownScreen(*root), "DashboardViewController");
    // The role and the event change together here, after the dashboard is up, so there is an old
    // screen that can be seen to stay.
    root->appRole = AppRole::sharingStation;
    Current::setEventId(QString("ev1"));
    root->loadNextViewController();
    settle(*root);
    // The flag has to be cleared although nothing was swapped. If it stayed set, later requests
    // would be noted as repeats and no load would ever serve them.
    EXPECT_FALSE(root->isLoadingNext);
    EXPECT_EQ(shownScreen(*root), "DashboardViewController");
    // Later requests are served.
    root->appRole = AppRole::allInOne;
    root->loadNextViewController();
    settle(*root);
    EXPECT_EQ(shownScreen(*root), "GuestExperienceRootViewController");
}

TEST_F(RootRoutingTest, KioskReRouteKeepsTheRunningEventAndItsSession) {
    apply({.kiosk = true, .launched = "ev1", .launchedRole = AppRole::camera});
    platform::ui::Window window;
    auto* root = new RootViewController;
    window.setRootViewController(root);
    root->loadNextViewController();
    settle(*root);
    // The first route launches ev1 once and takes the role from the device settings, so the root
    // ends up as a camera without the test setting appRole.
    EXPECT_EQ(setEventCalls, 1);
    EXPECT_EQ(root->appRole, AppRole::camera);
    // The next load sees the same event in the same role: nothing is set again.
    root->loadNextViewController();
    settle(*root);
    EXPECT_EQ(setEventCalls, 1);
    EXPECT_EQ(root->lastState->description(), AppState::eventStarted("ev1", AppRole::camera).description());
    // A role change re-launches.
    DeviceSettings s = *Current::deviceSettings();
    // Same event, new role: the running event no longer matches the settings, so setEvent is
    // called again and the count goes from 1 to 2.
    s.eventInProgressAppRole = AppRole::allInOne;
    Current::setDeviceSettings(s);
    root->loadNextViewController();
    settle(*root);
    EXPECT_EQ(setEventCalls, 2);
    EXPECT_EQ(root->appRole, AppRole::allInOne);
}

TEST_F(RootRoutingTest, SameStateTwiceIsANoOpAndRequestsDuringALoadGiveOneMore) {
    apply({});
    platform::ui::Window window;
    auto* root = new RootViewController;
    window.setRootViewController(root);
    root->loadNextViewController();
    settle(*root);
    // A QPointer turns null when its object is deleted, so comparing it with current also catches
    // a screen that was replaced by another of the same type.
    QPointer<platform::ui::ViewController> shown = root->current;
    ASSERT_EQ(shownScreen(*root), "DashboardViewController");
    root->loadNextViewController();
    settle(*root);
    EXPECT_EQ(root->current, shown);  // unchanged: the same screen stays

    const int before = root->loadsStarted();
    // The first call starts a load and the next two find it running. They set one flag and are not
    // queued, so three requests give two loads: before + 2, not before + 3.
    root->loadNextViewController();
    root->loadNextViewController();
    root->loadNextViewController();
    EXPECT_TRUE(root->loadNextViewControllerAgain);
    settle(*root);
    EXPECT_EQ(root->loadsStarted(), before + 2);
    EXPECT_EQ(root->current, shown);
}

TEST_F(RootRoutingTest, BlockingScreensShowTheirTexts) {
    // With the camera denied the root lands on the permissions screen, whose message must name
    // exactly that permission.
    apply({.cameraDenied = true});
    platform::ui::Window window;
    window.resize(1024, 768);
    auto* root = new RootViewController;
    window.setRootViewController(root);
    window.show();
    root->loadNextViewController();
    settle(*root);
    auto* message = window.findChild<QLabel*>("jailMessage");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text(),
              "You need to go to the Settings App and give this app these missing permissions: Camera");
    EXPECT_TRUE(window.findChild<QWidget*>("openSettings"));

    // Built on its own, without a root or window, to check the optional form of the update screen:
    // with updateRequired false it offers a "notNow" control.
    JailViewControllerUpdateAvailable update;
    update.updateRequired = false;
    update.view()->resize(800, 600);
    update.view()->show();
    EXPECT_EQ(update.view()->findChild<QLabel*>("jailTitle")->text(), "Update Available");
    ASSERT_TRUE(update.view()->findChild<QWidget*>("notNow"));
}

// check() takes two callbacks: one told whether answers are still outstanding, and one given the
// missing set once it is known. The strings in heard record the exact order across several
// callers.
TEST_F(RootRoutingTest, PermissionWaitersHearTheirSignalFirstInOrder) {
    // Limited photo access is not enough: it counts as missing, so each reported set below has
    // size 1.
    Permissions::shared().setAnswerer([](Permissions::PermissionType t) {
        return t == Permissions::PermissionType::photoLibrary ? Permissions::Answer::limited
                                                              : Permissions::Answer::granted;
    });
    QStringList heard;
    Permissions::shared().check([&](bool w) { heard << QString("wait1 %1").arg(w); },
                                [&](const Permissions::MissingSet& s) { heard << QString("set1 %1").arg(s.size()); });
    Permissions::shared().check([&](bool w) { heard << QString("wait2 %1").arg(w); },
                                [&](const Permissions::MissingSet& s) { heard << QString("set2 %1").arg(s.size()); });
    // No request has been made yet, so both callers hear that they must wait, in the order they
    // asked, and neither gets a set.
    QCoreApplication::processEvents();
    EXPECT_EQ(heard, QStringList({"wait1 1", "wait2 1"}));
    Permissions::shared().requestAll([&](const Permissions::MissingSet& s) { heard << QString("chain %1").arg(s.size()); });
    // Five entries are the two wait signals, the requestAll() callback and the two sets. The
    // requester is told before the callers who were already waiting.
    ASSERT_TRUE(testsupport::spinUntil([&] { return heard.size() == 5; }));
    EXPECT_EQ(heard, QStringList({"wait1 1", "wait2 1", "chain 1", "set1 1", "set2 1"}));
    ASSERT_TRUE(Permissions::shared().missingPermissions());
    EXPECT_EQ(*Permissions::shared().missingPermissions(),
              Permissions::MissingSet{Permissions::PermissionType::photoLibrary});
    heard.clear();
    // With the set already known, a new caller still gets both callbacks in order, now with wait
    // 0, and both arrive in one pass of the event loop.
    Permissions::shared().check([&](bool w) { heard << QString("wait3 %1").arg(w); },
                                [&](const Permissions::MissingSet& s) { heard << QString("set3 %1").arg(s.size()); });
    EXPECT_TRUE(heard.isEmpty());  // never on the caller's stack
    QCoreApplication::processEvents();
    EXPECT_EQ(heard, QStringList({"wait3 0", "set3 1"}));
}

TEST_F(RootRoutingTest, WithoutAnAnswererTheChainEndsAtOnceAndTheRootShowsNoWaitScreen) {
    apply({});
    Permissions::shared().setAnswerer({});  // this platform's own: every request granted at once
    QStringList heard;
    Permissions::shared().check([&](bool w) { heard << QString("wait1 %1").arg(w); },
                                [&](const Permissions::MissingSet& s) { heard << QString("set1 %1").arg(s.size()); });
    QCoreApplication::processEvents();
    Permissions::shared().requestAll([&](const Permissions::MissingSet& s) { heard << QString("chain %1").arg(s.size()); });
    // The set is known as soon as requestAll() returns, although its callback is still queued.
    // That is why the second check() reports wait 0 while the first had reported 1.
    ASSERT_TRUE(Permissions::shared().missingPermissions());
    Permissions::shared().check([&](bool w) { heard << QString("wait2 %1").arg(w); },
                                [&](const Permissions::MissingSet& s) { heard << QString("set2 %1").arg(s.size()); });
    EXPECT_EQ(heard, QStringList({"wait1 1"}));  // never on the caller's stack
    QCoreApplication::processEvents();
    // The queued callbacks run in the order they were caused: the chain's end, the earlier
    // waiter's set, then both signals of the later check().
    EXPECT_EQ(heard, QStringList({"wait1 1", "chain 0", "set1 0", "wait2 0", "set2 0"}));

    // The root's first route is the decided state, not the permission wait.
    platform::ui::Window window;
    auto* root = new RootViewController;
    window.setRootViewController(root);
    root->loadNextViewController();
    // Stops at the first state the root takes. Calling settle() straight away would hide a wait
    // screen that appeared briefly and was then replaced.
    ASSERT_TRUE(testsupport::spinUntil([&] { return root->lastState.has_value(); }));
    EXPECT_EQ(root->lastState->description(), AppState::dashboard().description());
    settle(*root);
    EXPECT_EQ(shownScreen(*root), "DashboardViewController");
}

TEST_F(RootRoutingTest, KioskCheckReRoutesOnlyForAnotherEventOrRole) {
    apply({.kiosk = true, .launched = "ev1", .launchedRole = AppRole::allInOne});
    platform::ui::Window window;
    auto* root = new RootViewController;
    window.setRootViewController(root);
    root->loadNextViewController();
    settle(*root);
    const int loads = root->loadsStarted();
    // Hands the root the current device settings as a data update, then lets any load it causes
    // finish. Comparing loadsStarted() before and after shows whether the update led to a
    // re-route.
    const auto tell = [&] {
        const QVariantMap values{{"DeviceSettingsRoot", QVariant::fromValue(*Current::deviceSettings())}};
        root->dataDidUpdate(values, std::type_index(typeid(DeviceSettings)), {}, values);
        QCoreApplication::processEvents();
        settle(*root);
    };
    tell();  // the launched event runs in its role: nothing
    EXPECT_EQ(root->loadsStarted(), loads);
    DeviceSettings s = *Current::deviceSettings();
    s.eventIdLaunched = QString("ev2");
    Current::setDeviceSettings(s);
    tell();
    // Exactly one more load: the launched id is now ev2 while ev1 is running, and that load makes
    // ev2 the current event.
    EXPECT_EQ(root->loadsStarted(), loads + 1);
    EXPECT_EQ(Current::eventId(), std::optional<QString>("ev2"));
}

// After a launch that changes the root's role, the following load must find event and role in
// agreement. Otherwise the guest screen would be torn down and built a second time.
TEST_F(RootRoutingTest, TheGuestFlowIsBuiltOnceAfterARehydrationOrARoleChange) {
    struct Case {
        const char* name;
        World world;
        // When set, the case makes a second route after the first has settled, with this role
        // written to the device settings.
        std::optional<AppRole> thenLaunchedAs;  // a later role change of the launched event
        AppRole role;
    };
    const std::vector<Case> cases{
        {"kiosk rehydration into another role", {.kiosk = true, .launched = "ev1", .launchedRole = AppRole::camera},
         std::nullopt, AppRole::camera},
        {"rehydration into another role",
         {.launched = "ev1", .launchedRole = AppRole::camera, .launchedAgoSec = 10}, std::nullopt, AppRole::camera},
        {"role change of the kiosk's event", {.kiosk = true, .launched = "ev1", .launchedRole = AppRole::camera},
         AppRole::allInOne, AppRole::allInOne},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        apply(c.world);
        platform::ui::Window window;
        auto* root = new RootViewController;
        window.setRootViewController(root);
        root->loadNextViewController();
        settle(*root);
        if (c.thenLaunchedAs) {
            DeviceSettings s = *Current::deviceSettings();
            s.eventInProgressAppRole = c.thenLaunchedAs;
            Current::setDeviceSettings(s);
            root->loadNextViewController();
            settle(*root);
        }
        ASSERT_EQ(shownScreen(*root), "GuestExperienceRootViewController");
        EXPECT_EQ(root->appRole, c.role);
        EXPECT_EQ(root->lastState->description(), AppState::eventStarted("ev1", c.role).description());
        const QPointer<platform::ui::ViewController> shown = root->current;
        // Taken after the launches, so the comparison below covers the extra load alone, however
        // many launches the case needed to get here.
        const int calls = setEventCalls;
        // The next load finds the same event in the same role: the screen stays.
        root->loadNextViewController();
        settle(*root);
        EXPECT_EQ(root->current, shown);
        // Needed next to the comparison above: if the screen had been deleted and current were
        // null as well, the two would still compare equal.
        EXPECT_TRUE(shown);
        EXPECT_EQ(setEventCalls, calls);
    }
}

TEST_F(RootRoutingTest, StoredActionsKeepTheDisplayAwakeUntilNoneRemain) {
    apply({});
    auto processor = Actions::ActionProcessor::makeStandard();
    Actions::ActionProcessor::setShared(processor);
    // An upload waiting for a network it does not have yet.
    processor->setReachabilityOverridenToReachable(false);
    bool stored = false;
    processor->run(std::make_shared<Actions::TestAction>(
                       Actions::ActionInput::TestAction(Actions::Action::ActionResult::success,
                                                        Actions::Action::InternetRequirement::internetRequiredOfflineable,
                                                        true, 0),
                       QUuid::createUuid()),
                   [&](auto) { stored = true; });
    // Waits for both conditions: the callback shows that the action was accepted, and the count
    // shows that it is still pending.
    ASSERT_TRUE(testsupport::spinUntil([&] { return stored && processor->processingRemaining() > 0; }));

    platform::ui::Window window;
    auto* root = new RootViewController;
    window.setRootViewController(root);
    root->loadNextViewController();
    settle(*root);
    ASSERT_EQ(shownScreen(*root), "DashboardViewController");
    // The plain dashboard lets the display sleep, as the table shows, so the stored action is what
    // keeps it awake here.
    EXPECT_TRUE(platform::ui::DisplaySleep::isIdleTimerDisabled());
    const QPointer<platform::ui::ViewController> shown = root->current;

    // The operator deletes the stored data: none remain.
    processor->serializer()->destroyAllActionDataOnDisk([p = processor] { p->reachabilityChanged(); });
    ASSERT_TRUE(testsupport::spinUntil([&] { return processor->processingRemaining() == 0; }));
    EXPECT_TRUE(platform::ui::DisplaySleep::isIdleTimerDisabled()) << "only the next route decides";
    root->loadNextViewController();
    settle(*root);
    EXPECT_EQ(root->current, shown);  // same state: nothing but the display rule changes
    EXPECT_FALSE(platform::ui::DisplaySleep::isIdleTimerDisabled());
    // The shared processor outlives this test body, so it is cleared to keep its state out of
    // later tests.
    Actions::ActionProcessor::setShared(nullptr);
}

TEST_F(RootRoutingTest, APermissionAnswerDuringTheWaitScreensPushIsRoutedWhenThePushEnds) {
    apply({});
    holdPermissionAnswers();
    // Used in place of settle() where the exact moment within an animation matters. The clock
    // moves first, then the animations catch up with it, then the events they caused are
    // delivered.
    const auto step = [](double sec) {
        platform::Clock::shared().advance(platform::seconds(sec));
        platform::ui::advanceAnimations();
        QCoreApplication::processEvents();
    };
    platform::ui::Window window;
    window.resize(1024, 768);
    auto* root = new RootViewController;
    window.setRootViewController(root);
    window.show();
    root->loadNextViewController();
    // The wait screen's card push starts; the clock stands still meanwhile.
    ASSERT_TRUE(testsupport::spinUntil([&] { return root->lastState.has_value(); }));
    ASSERT_EQ(root->lastState->description(), AppState::jail(AppJail::waitingForPermissions).description());
    // Kept as a QPointer so that the end of the test can tell that the wait screen was really
    // deleted, not just hidden.
    const QPointer<platform::ui::ViewController> waitScreen = root->current;
    step(0.1);  // half of the push

    releasePermissionAnswers();
    ASSERT_TRUE(testsupport::spinUntil([&] { return Permissions::shared().missingPermissions().has_value(); }));
    // The answer waits for the push: one swap at a time, and the load goes on.
    EXPECT_EQ(root->lastState->description(), AppState::jail(AppJail::waitingForPermissions).description());
    EXPECT_EQ(root->current, waitScreen);
    EXPECT_TRUE(root->isLoadingNext);
    root->loadNextViewController();  // a request meanwhile: one more load afterwards
    EXPECT_TRUE(root->loadNextViewControllerAgain);

    // 0.1 s plus 0.15 s makes 0.25 s, past the push's 0.2 s, so its end and the answer held back
    // until then are both handled in this step.
    step(0.15);  // the push has ended
    EXPECT_EQ(root->lastState->description(), AppState::dashboard().description());
    EXPECT_EQ(root->lastTransition(), Transition::fade);
    // The push's end started the answer's fade, not the requested load.
    EXPECT_TRUE(root->isLoadingNext);
    // The answer's route continues the load that showed the wait screen and is not counted as a
    // new one. The request made during the push is the second load, seen after settle().
    EXPECT_EQ(root->loadsStarted(), 1);

    settle(*root);
    EXPECT_EQ(root->loadsStarted(), 2);
    EXPECT_EQ(shownScreen(*root), "DashboardViewController");
    EXPECT_FALSE(waitScreen);
}

TEST_F(RootRoutingTest, AnAnswerForALoadThatANewerOneReplacedIsDropped) {
    apply({});
    holdPermissionAnswers();
    platform::ui::Window window;
    auto* root = new RootViewController;
    window.setRootViewController(root);
    root->loadNextViewController();
    // The wait screen is in and its load has ended; the answer is still out.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        platform::Clock::shared().advance(platform::seconds(0.05));
        QCoreApplication::processEvents();
        return root->lastState && !root->isLoadingNext;
    }));
    ASSERT_EQ(shownScreen(*root), "JailViewControllerPermissions");
    // A newer load, forced to the event settings, waits for the same answer.
    root->loadNextViewController(AppState::eventSettings(QString("ev1")));
    releasePermissionAnswers();
    ASSERT_TRUE(testsupport::spinUntil([&] { return Permissions::shared().missingPermissions().has_value(); }));
    // Only the newer load swaps: the wait screen fades out under its screen alone.
    EXPECT_EQ(root->childViewControllers().size(), 2);
    EXPECT_EQ(root->lastState->description(), AppState::eventSettings(QString("ev1")).description());
    settle(*root);
    // Checked again after settling, because a late answer for the first load would replace the
    // forced state with the plain dashboard.
    EXPECT_EQ(root->lastState->description(), AppState::eventSettings(QString("ev1")).description());
    EXPECT_EQ(root->loadsStarted(), 2);
    EXPECT_FALSE(root->isLoadingNext);
}
