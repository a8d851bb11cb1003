// The current-event coordinator: making an event current, starting guest
// sessions on the built-in camera or the DSLR, take-more hand-over.

#include "GuestSessionFinishSupport.h"
#include "capture/CameraSelection.h"
#include "guestsession/EventCoordinator.h"
#include "platform/capture/CaptureDevice.h"
#include "platform/capture/SyntheticCamera.h"
#include "session/CurrentEventSeams.h"

using namespace finishtest;
using namespace platform::capture;

namespace {

const QColor red(220, 30, 30);

// A signed-in account with a tenant, the event current, a synthetic camera
// as the machine's camera, the DSLR bridge recorded.
class Coordinator : public SessionTest {
protected:
    // The seams capture the fixture and read its members when they are called, so a test can
    // change prepSucceeds or currentHighFrameRate after set-up and the next call sees it.
    void SetUp() override {
        SessionTest::SetUp();
        // The camera is made once in the capture, so repeated discoveries hand out the same
        // device. Asking for any other device type yields none.
        CaptureDeviceDiscovery::setVideoProvider([d = SyntheticCamera::make(3)](const QString& type, DevicePosition) -> CaptureDevicePtr {
            return type == DeviceType::builtInWideAngleCamera ? d : nullptr;
        });
        baseline();
        auto& seams = CurrentEventSeams::shared();
        seams.tarnwellHasCamera = [] { return true; };
        seams.tarnwellEndLiveViewStream = [this] { ++dslrStops; };
        // Answers within the call, before returning, so the DSLR side of a start can be finished
        // while the built-in camera is still being prepared.
        seams.tarnwellPrepForCaptureType = [this](CaptureType, std::function<void(bool)> result) {
            if (result) result(prepSucceeds);
        };
        seams.tarnwellStartLiveView = [this](std::optional<bool> hfr) { dslrStarts.push_back(hfr); };
        seams.tarnwellCurrentLiveviewIsHighFrameRate = [this] { return currentHighFrameRate; };
        seams.setEventShouldDownload = [this](const QString& id) { downloads << id; };
        // Stands in for album creation by setting both album names, which lets the tests see that
        // an event change asked for albums and that leaving the event clears them.
        seams.createLocalAlbum = [](const Event& e) { Current::setEventAlbums(e.name, e.name + " - Templates only"); };
        seams.rootAppRole = [] { return std::optional<AppRole>(AppRole::camera); };
    }
    // The session and the DSLR source are dropped first, then a few rounds of events let queued
    // work finish while the synthetic camera is still available. Only then is the provider removed
    // and the base fixture torn down.
    void TearDown() override {
        Current::setGuestSession(nullptr);
        CameraSelection::setTarnwellCameraSource({});
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        CaptureDeviceDiscovery::setVideoProvider({});
        SessionTest::TearDown();
    }
    // Signed in with a tenant, event "ev1" with its gallery current.
    void baseline() {
        setEvent();
        signIn({QVariantMap{{"tenantId", "tenant"}}});
        Current::setEventId(QStringLiteral("ev1"));
    }
    // An empty list gives an account that is signed in but has no tenant, which is a different
    // failure from having no account.
    static void signIn(const QVariantList& tenants) {
        Current::setUserAccount(QVariantMap{{"uid", "u1"}, {"brismereTenants", tenants}});
    }
    // The source is a function, so the facts are built anew at each query and the connection date
    // is the time of asking. Installing an empty function disconnects the camera again.
    static void connectDslr() {
        CameraSelection::setTarnwellCameraSource([] {
            TarnwellCameraFacts facts;
            facts.connected = true;
            facts.connectionDate = QDateTime::currentDateTimeUtc();
            return std::optional<TarnwellCameraFacts>(facts);
        });
    }

    // Separates the two outcomes that a bare pointer would merge: no answer yet is zero
    // completions, a failed start is one completion with a null session.
    struct Start {
        int busy = 0;
        int completions = 0;
        std::shared_ptr<GuestSession> session;
    };
    // The callbacks share ownership of the record, so it stays valid for an answer that arrives
    // after the caller has let go of it. A started session is also added to the fixture's list,
    // which keeps it alive beyond this record.
    std::shared_ptr<Start> start(CaptureType type, std::optional<Template> t = std::nullopt) {
        auto out = std::make_shared<Start>();
        EventCoordinator::startGuestSession(type, t, [out] { ++out->busy; },
                                   [this, out](std::shared_ptr<GuestSession> s) {
                                       ++out->completions;
                                       out->session = s;
                                       if (s) sessions.push_back(s);
                                   });
        return out;
    }

    bool prepSucceeds = true;
    std::optional<bool> currentHighFrameRate;
    int dslrStops = 0;
    // One entry per live view start, holding the frame rate wish as passed. An empty value means
    // no wish was given, which is not the same as false.
    std::vector<std::optional<bool>> dslrStarts;
    QStringList downloads;
};

// Each case breaks one precondition of an otherwise valid state. The failure has to be reported
// inside the call itself, unlike the later failures, which the other tests wait for.
TEST_F(Coordinator, StartFailsAtOnceWithoutAccountTenantEventOrGallery) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        {"no account", [] { Current::setUserAccount(std::nullopt); }},
        {"no tenant", [] { signIn({}); }},
        {"no event", [] { Current::setEventId(std::nullopt); }},
        {"no gallery", [] {
             // The cached event is copied, stripped of its gallery and put back as the only entry.
             // The next baseline() sets the event up again.
             Event e = *Event::cache().constFind("ev1");
             e.galleryId.reset();
             Event::setCache({{*e.id, e}});
         }},
    };
    for (const Case& c : cases) {
        // Restores the full state before the next thing is taken away, so that each failure has a
        // single cause.
        baseline();
        c.arrange();
        LogTail log;
        const qint64 count = Current::startGuestSessionCount();
        const auto result = start(CaptureType::photo);
        EXPECT_EQ(result->completions, 1) << c.name << ": before the call returns";
        EXPECT_FALSE(result->session) << c.name;
        // The start counter goes up even though the start fails, so it counts attempts and not
        // sessions.
        EXPECT_EQ(Current::startGuestSessionCount(), count + 1) << c.name;
        EXPECT_TRUE(waitForCondition([&] { return log.count("startGuestSession FAIL, *1*") == 1; })) << c.name;
    }
}

// A session that has taken nothing has no media to save. It can be swapped out as it is, without
// being ended or waited for, and keeps its virginal state.
TEST_F(Coordinator, BuiltInCameraStartReplacesAnIdleSessionAtOnce) {
    auto idle = makeSession(CaptureType::photo, std::nullopt);
    Current::setGuestSession(idle);
    const auto result = start(CaptureType::photo, makeTemplate(QStringLiteral("t1"), 1, 1.0));
    EXPECT_EQ(result->busy, 1);
    EXPECT_EQ(result->completions, 0) << "the camera is prepared first";
    ASSERT_TRUE(waitForCondition([&] { return result->completions == 1; }));
    ASSERT_TRUE(result->session);
    EXPECT_EQ(Current::guestSession(), result->session);
    EXPECT_EQ(result->session->captureType, CaptureType::photo);
    EXPECT_EQ(result->session->sessionTemplate->id, QStringLiteral("t1"));
    // The idle session carries no take-more record, so the new one must not inherit its identity.
    EXPECT_NE(result->session->guestSessionUuid, idle->guestSessionUuid);
    EXPECT_EQ(idle->currentState(), GuestSession::State::virginal) << "not ended";
    EXPECT_FALSE(Current::cameraSelection().liveviewIsTarnwell());
    EXPECT_EQ(dslrStops, 1) << "the DSLR's live view stops";
}

TEST_F(Coordinator, SessionAtWorkIsEndedAndWaitedForWithoutBlocking) {
    auto old = makeSession(CaptureType::photo, makeTemplate(QStringLiteral("t1"), 1, 1.0));
    ASSERT_TRUE(produce(old, jpeg(red)));
    // Holding the group open keeps the old session from finishing. The leave() below has to
    // balance this call, otherwise the session never reaches done and the start never completes.
    old->guestSessionDispatchGroup.enter();  // still saving for a while
    Current::setGuestSession(old);
    const auto result = start(CaptureType::photo);
    // The first busy call comes with the start itself, the second when it finds that it must wait
    // for the old session.
    ASSERT_TRUE(waitForCondition([&] { return result->busy == 2; })) << "busy again when the wait begins";
    EXPECT_EQ(result->completions, 0);
    // A second passes on the test clock with the group still held. The completion must stay away,
    // which shows that the wait depends on the session and not on elapsed time.
    advance(1.0);
    EXPECT_EQ(result->completions, 0);
    old->guestSessionDispatchGroup.leave();
    ASSERT_TRUE(waitForCondition([&] { return old->doneLock.isOpen(); }));
    advance(1.0);
    ASSERT_TRUE(waitForCondition([&] { return result->completions == 1; }));
    EXPECT_EQ(old->currentState(), GuestSession::State::done);
    EXPECT_TRUE(collageOf(old)) << "the old guest's media were finalised";
    EXPECT_EQ(Current::guestSession(), result->session);
}

TEST_F(Coordinator, BuiltInStartWithoutCameraFails) {
    // The synthetic camera is still on offer; what is taken away are the device settings. The
    // start gets past the checks made inside the call and fails later, with the marker *1b*
    // instead of *1*.
    Current::setDeviceSettings(std::nullopt);
    LogTail log;
    const auto result = start(CaptureType::video);
    ASSERT_TRUE(waitForCondition([&] { return result->completions == 1; }));
    EXPECT_FALSE(result->session);
    EXPECT_TRUE(waitForCondition([&] { return log.count("startGuestSession FAIL, *1b*") == 1; }));
}

// A photo session wants a normal frame rate. If the live view is known to run at a high one, it is
// stopped and restarted after a delay chosen by the timing setting: 1, 3 or 5 seconds. If the rate
// is already normal or unknown, the live view starts without the test moving the clock.
TEST_F(Coordinator, DslrStartJoinsCameraAndDslrAndRestartsLiveViewForAFrameRateChange) {
    struct Case {
        const char* timing;
        std::optional<bool> current;
        double delay;  // 0: no restart
    } cases[] = {{"regular", true, 1.0}, {"slow", true, 3.0}, {"verySlow", true, 5.0}, {"regular", false, 0}, {"regular", std::nullopt, 0}};
    for (const Case& c : cases) {
        DeviceSettings device;
        device.tarnwellDelaysTiming = QString::fromLatin1(c.timing);
        Current::setDeviceSettings(device);
        connectDslr();
        currentHighFrameRate = c.current;
        const auto result = start(CaptureType::photo);
        if (c.delay > 0) {
            // The stop has to be seen before the clock is moved, because the delay is measured
            // from there. Advancing earlier would use up time before the restart is scheduled.
            ASSERT_TRUE(waitForCondition([&] { return result->busy == 1 && dslrStops == 1; })) << c.timing;
            // Brackets the delay from both sides. For "slow" the clock stands at 2.9 seconds with
            // no start allowed, then at 3.1 seconds with the start due.
            advance(c.delay - 0.1);
            EXPECT_TRUE(dslrStarts.empty()) << c.timing;
            advance(0.2);
        }
        ASSERT_TRUE(waitForCondition([&] { return result->completions == 1; })) << c.timing;
        EXPECT_TRUE(result->session) << c.timing;
        ASSERT_EQ(dslrStarts.size(), 1u) << c.timing;
        EXPECT_EQ(dslrStarts[0], std::optional<bool>(false)) << "photos need no high frame rate";
        EXPECT_TRUE(Current::cameraSelection().liveviewIsTarnwell());
        // The recorded starts and stops and the connection are reset so that the next case again
        // expects one start and, where it restarts, one stop.
        dslrStarts.clear();
        dslrStops = 0;
        CameraSelection::setTarnwellCameraSource({});
    }
}

TEST_F(Coordinator, FailedDslrPreparationAnswersNothingOnceBothResultsAreIn) {
    connectDslr();
    prepSucceeds = false;
    LogTail log;
    const auto result = start(CaptureType::photo);
    EXPECT_TRUE(waitForCondition([&] { return result->completions == 1; }));
    // Leaves time for a late second answer. Camera and DSLR report separately, and a failure on
    // one side must not complete the start once for each of them.
    for (int i = 0; i < 5; ++i) advance(1.0);
    EXPECT_EQ(result->completions, 1);
    EXPECT_FALSE(result->session);
    EXPECT_TRUE(waitForCondition([&] { return log.count("FAILING out because prepForCaptureType failed") == 1; }));
}

// The two ages lie one second on either side of the limit. At 59 seconds the new session continues
// the old one's identity, file numbering, print count and gallery link; at 61 seconds it starts
// afresh and the stale record is also removed from the old session.
TEST_F(Coordinator, TakeMoreRecordUnderSixtySecondsIsHandedOn) {
    for (double age : {59.0, 61.0}) {
        auto old = makeSession(CaptureType::photo, std::nullopt);
        ASSERT_TRUE(produce(old, jpeg(red)));
        old->sessionId = QStringLiteral("s1");
        old->sessionUrl = QStringLiteral("https://gallery.example/s1");
        TakeMoreData record(1, 0, {}, {}, 3);
        // The record is dated back on the test clock, in milliseconds: an age of 59.0 gives
        // -59000.
        record.createdDate = platform::Clock::shared().currentDate().addMSecs(qint64(-age * 1000));
        old->takeMoreData = record;
        Current::setGuestSession(old);
        std::shared_ptr<GuestSession> next;
        // The session is handed over before the call returns, so the local variable can be
        // captured by reference and checked right away.
        EventCoordinator::initGuestSession("tenant", "g1", "ev1", CaptureType::photo, std::nullopt, false,
                                  [&](std::shared_ptr<GuestSession> s) { next = s; });
        ASSERT_TRUE(next);
        sessions.push_back(next);
        const bool carried = age < 60;
        EXPECT_EQ(next->guestSessionUuid == old->guestSessionUuid, carried) << age;
        EXPECT_EQ(next->filenameCounter, carried ? old->filenameCounter : 1) << age;
        // The 3 is the last argument of the record built above; a fresh session starts at 0.
        EXPECT_EQ(next->printCount, carried ? 3 : 0) << age;
        EXPECT_EQ(next->sessionUrl, carried ? old->sessionUrl : std::nullopt) << age;
        EXPECT_EQ(next->sessionId, carried ? old->sessionId : std::nullopt) << age;
        EXPECT_EQ(next->takeMoreData.has_value(), carried) << age;
        EXPECT_EQ(old->takeMoreData.has_value(), carried) << age << ": cleared on the old session";
        EXPECT_EQ(Current::guestSession(), next);
    }
}

TEST_F(Coordinator, SetEventUpdatesLaunchFieldsDownloadsAndAlbums) {
    // A value other than zero, so that the reset made by setting the event can be seen.
    Current::setStartGuestSessionCount(7);
    Current::setEventId(std::nullopt);
    EventCoordinator::setEvent(QStringLiteral("ev1"));
    EXPECT_EQ(Current::eventId(), QStringLiteral("ev1"));
    EXPECT_EQ(Current::startGuestSessionCount(), 0);
    EXPECT_EQ(downloads, QStringList{"ev1"});
    EXPECT_EQ(Current::eventAlbum(), QStringLiteral("Party"));
    auto device = Current::deviceSettings();
    ASSERT_TRUE(device);
    EXPECT_EQ(device->eventIdLaunched, QStringLiteral("ev1"));
    EXPECT_EQ(device->eventInProgressAppRole, AppRole::camera);
    ASSERT_TRUE(device->eventInProgressLaunchSec);
    // The launch time is stored in seconds, so the clock's milliseconds are divided by 1000 before
    // comparing, with 10 milliseconds of tolerance.
    EXPECT_NEAR(*device->eventInProgressLaunchSec,
                double(platform::Clock::shared().currentDate().toMSecsSinceEpoch()) / 1000.0, 0.01);

    // Unknown id: the launch fields change, the event stays.
    EventCoordinator::setEvent(QStringLiteral("nope"));
    EXPECT_EQ(Current::eventId(), QStringLiteral("ev1"));
    // The id to launch is written before or regardless of whether the event is known, so it can
    // name an event that never became current.
    EXPECT_EQ(Current::deviceSettings()->eventIdLaunched, QStringLiteral("nope"));

    LogTail log;
    // Set beforehand so that leaving the event has something to clear.
    Current::setRehydrationPromptedEventId(QStringLiteral("ev1"));
    EventCoordinator::setEvent(std::nullopt);
    EXPECT_FALSE(Current::eventId());
    EXPECT_FALSE(Current::eventAlbum());
    EXPECT_FALSE(Current::templatesOnlyAlbum());
    EXPECT_FALSE(Current::rehydrationPromptedEventId());
    EXPECT_FALSE(Current::deviceSettings()->eventIdLaunched);
    EXPECT_FALSE(Current::deviceSettings()->eventInProgressLaunchSec);
    EXPECT_TRUE(waitForCondition([&] { return log.count("Current: event exited") == 1; }));

    // In preview mode setting an event leaves no launch record. The preceding exit emptied the id
    // and the time, so a value found here could only come from this call.
    Current::setIsPreviewMode(true);
    EventCoordinator::setEvent(QStringLiteral("ev1"));
    EXPECT_FALSE(Current::deviceSettings()->eventIdLaunched);
    EXPECT_FALSE(Current::deviceSettings()->eventInProgressLaunchSec);
    EXPECT_FALSE(Current::deviceSettings()->eventInProgressAppRole);
    // The flag is shared state outside the fixture and would otherwise carry over into whatever
    // runs next.
    Current::setIsPreviewMode(false);
}

TEST_F(Coordinator, SetEventLetsAHalfDoneSessionDrainWithoutBlocking) {
    auto old = makeSession(CaptureType::photo, makeTemplate(QStringLiteral("t1"), 1, 1.0));
    ASSERT_TRUE(produce(old, jpeg(red)));
    Current::setGuestSession(old);
    // With no event current, setting "ev1" is a real change and not a repeat of the present one.
    Current::setEventId(std::nullopt);
    EventCoordinator::setEvent(QStringLiteral("ev1"));
    // Returned before the session could finish: its finalisation needs the
    // main queue, which has not run since.
    EXPECT_FALSE(old->doneLock.isOpen());
    EXPECT_FALSE(Current::guestSession());
    EXPECT_EQ(Current::eventId(), QStringLiteral("ev1"));
    // Waiting gives the main queue its turn, and the session finishes although it is no longer the
    // current one. The local pointer keeps it reachable for the checks.
    ASSERT_TRUE(waitForCondition([&] { return old->doneLock.isOpen(); }));
    EXPECT_EQ(old->currentState(), GuestSession::State::done);
    EXPECT_TRUE(collageOf(old)) << "its media were still finalised";
}

TEST_F(Coordinator, StartLiveViewUsesTheDslrOnlyWhenItServes) {
    EventCoordinator::startLiveView(true);
    EXPECT_FALSE(Current::cameraSelection().liveviewIsTarnwell());
    EXPECT_TRUE(dslrStarts.empty());
    connectDslr();
    EventCoordinator::startLiveView(true);
    EXPECT_TRUE(Current::cameraSelection().liveviewIsTarnwell());
    ASSERT_EQ(dslrStarts.size(), 1u);
    // This tests whether the optional holds a value, not the value itself: a start that passed an
    // explicit false would fail here.
    EXPECT_FALSE(dslrStarts[0]);
    // A video session is served by the built-in camera (the DSLR has no video).
    Current::setGuestSession(makeSession(CaptureType::video, std::nullopt));
    // The DSLR is still connected at this point, so it is the capture type of the current session
    // that moves the live view back to the built-in camera.
    EventCoordinator::startLiveView(false);
    EXPECT_FALSE(Current::cameraSelection().liveviewIsTarnwell());
}

TEST_F(Coordinator, SignOutClearsAccountSettingsAndSession) {
    Current::setGuestSession(makeSession(CaptureType::photo, std::nullopt));
    // Gives the global settings a value first, since the check below would pass trivially if there
    // were none.
    Current::setDeviceSettingsGlobal(DeviceSettingsGlobal());
    Current::clearAccountState();
    EXPECT_FALSE(Current::userAccount());
    EXPECT_FALSE(Current::deviceSettings());
    EXPECT_FALSE(Current::deviceSettingsGlobal());
    EXPECT_FALSE(Current::guestSession());
}

}  // namespace

namespace {

// Many guests in a row: each session is started on the built-in camera,
// takes two photos, is finalised into its collage and ended; none of them
// outlives its end (the sanitizer build checks for leaks besides).
#ifndef CURRENT_EVENT_GUEST_COUNT
#define CURRENT_EVENT_GUEST_COUNT 1000
#endif
TEST_F(Coordinator, ThousandGuestsComeAndGoWithoutSessionsPilingUp) {
    platform::Defaults::standard().setValue(QString::fromLatin1(loggingEnabledKey), false);
    // Montages are replaced by nothing, so the loop exercises only capture, collage and the
    // session's end.
    GuestSessionSeams::shared().makeMontage = [](const std::shared_ptr<GuestSession>&, const GuestSessionFile::Ptr&,
                                                 const std::optional<Template>&, const GuestSessionSeams::MontageMedia&,
                                                 const std::optional<UploadRequest>&) {};
    const Template t = makeTemplate(QStringLiteral("t2"), 2);
    const QByteArray photo = jpeg(red);
    std::vector<std::weak_ptr<GuestSession>> ended;
    for (int guest = 0; guest < CURRENT_EVENT_GUEST_COUNT; ++guest) {
        std::shared_ptr<GuestSession> s;
        // Calls the coordinator directly and not through start(), which would store every session
        // in the fixture's list and keep it from expiring.
        EventCoordinator::startGuestSession(CaptureType::photo, t, {}, [&](std::shared_ptr<GuestSession> made) { s = made; });
        ASSERT_TRUE(waitForCondition([&] { return s != nullptr; })) << guest;
        ASSERT_TRUE(produce(s, photo)) << guest;
        ASSERT_TRUE(produce(s, photo)) << guest;
        // Atomic, so the flag may be set from another thread while the test polls it.
        std::atomic<bool> final{false};
        // The media are made final before done() is called, and the loop moves on only once
        // doneLock is open. Each guest is thus fully finished before the next start.
        s->allMediaIsFinal({}, [&] { final = true; });
        ASSERT_TRUE(waitForCondition([&] { return final.load(); })) << guest;
        s->done();
        ASSERT_TRUE(waitForCondition([&] { return s->doneLock.isOpen(); })) << guest;
        ASSERT_TRUE(collageOf(s)) << guest;
        // Only a weak pointer is kept; a shared one would itself hold the session that is expected
        // to go away.
        ended.push_back(s);
    }
    // The last session is still the current one and no later start replaces it, so leaving the
    // event is what lets it go.
    EventCoordinator::setEvent(std::nullopt);
    EXPECT_FALSE(Current::guestSession());
    // Queued events may still hold references for a moment, so they are processed until every weak
    // pointer has expired.
    EXPECT_TRUE(waitForCondition([&] {
        QCoreApplication::processEvents();
        return std::all_of(ended.begin(), ended.end(), [](const auto& w) { return w.expired(); });
    }));
}

}  // namespace
