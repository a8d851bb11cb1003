// The capture controller: one shot of the built-in or the dedicated camera
// is processed, stored in a real session and finalised, and ends the same
// way when whoever asked is gone before the answer.

#include "tests/guest/GuestCaptureTestSupport.h"
#include "guestsession/CaptureController.h"
#include "platform/foundation/NotificationCenter.h"
#include "testsupport/canon/CanonShotFiles.h"
#include "testsupport/media/MediaClips.h"

#include <QTemporaryDir>

using namespace capturescreentest;

namespace {

using Controller = CaptureController;

// Drives the shared controller without a capture screen. A test makes a session, asks for a shot,
// waits for the file and the in-flight count, and then drains or finalises that session. The
// helpers work on the fixture's `session`, so it must point at the session under test before they
// are called.
class CaptureControllerTest : public CaptureScreenTest {
protected:
    // Besides filling the fixture's member, it makes the new session the current one, for code
    // that finds its session through Current.
    void makeSession() {
        session = GuestSession::make(std::nullopt, std::nullopt, "tenant", "gallery", eventId, CaptureType::photo,
                                     std::nullopt, false, std::nullopt);
        ASSERT_TRUE(session);
        Current::setGuestSession(session);
    }
    // The built-in camera running, as the capture screen leaves it.
    void startCamera() {
        const auto camera = Current::camera();
        ASSERT_TRUE(camera);
        camera->start(QStringLiteral("test"));
        settle(camera);
    }
    // The group is waited for first and the main queue drained second, so that callbacks the
    // group's last work posted to the main queue have run too. If the group never empties, the
    // main queue is not drained and the result is false.
    bool drained() {
        return settleUntil([&] { return session->guestSessionDispatchGroup.count() == 0; }) &&
               testdrain::drainMain();
    }
    // True only when the completion has been called and the session's remaining work has drained.
    bool finalise() {
        // The flag is shared with the completion, which may still be called after the wait here
        // has given up and this function has returned.
        auto finalised = std::make_shared<std::atomic<bool>>(false);
        Controller::shared().finalise(session, {}, [finalised] { *finalised = true; });
        return settleUntil([&] { return finalised->load(); }) && drained();
    }
};

// Four cases cross the camera with the asker's fate. In all of them the photo must be stored and
// finalised; only the reports to the asker depend on the asker being alive.
TEST_F(CaptureControllerTest, AShotIsProcessedStoredAndFinalisedWhetherOrNotItsAskerLives) {
    struct Case {
        const char* name;
        bool dedicated;
        bool askerLives;
    };
    for (const Case& c : {Case{"built-in camera", false, true}, Case{"built-in camera, asker gone", false, false},
                          Case{"dedicated camera", true, true}, Case{"dedicated camera, asker gone", true, false}}) {
        SCOPED_TRACE(c.name);
        if (c.dedicated) connectDedicatedCamera();
        else dropDedicatedCamera();
        makeSession();
        if (!c.dedicated) {
            ASSERT_NO_FATAL_FAILURE(startCamera());
        }
        // The asker is nothing more than a QObject whose lifetime stands for the screen's. It is
        // held by a unique_ptr so that a case can destroy it in the middle of a shot.
        auto asker = std::make_unique<QObject>();
        std::vector<Controller::Camera> fired;
        std::vector<Controller::ShotResult> ended;
        Controller::ShotHandler handler;
        handler.owner = asker.get();
        handler.fired = [&](Controller::Camera camera) { fired.push_back(camera); };
        handler.ended = [&](Controller::ShotResult result) { ended.push_back(result); };
        Controller::shared().takePhoto(session, handler);
        // The shot counts as in flight as soon as takePhoto returns, before any picture exists.
        EXPECT_EQ(inFlight(), 1);
        // The asker goes after the request and before the answer, so the controller has accepted a
        // handler whose owner is then destroyed.
        if (!c.askerLives) asker.reset();

        // The dedicated camera holds its shutter on the clock.
        const auto stored = [&] { return files() == 1 && inFlight() == 0; };
        // With the built-in camera it is enough to let pending work run, while the dedicated one
        // needs the test's clock moved on, here up to 30.
        ASSERT_TRUE(c.dedicated ? advanceUntil(stored, 30) : settleUntil(stored));
        // Everything has to be drained before the vectors are looked at, or an empty one could
        // just mean that a report was still on its way.
        ASSERT_TRUE(drained());
        if (c.askerLives) {
            ASSERT_TRUE(settleUntil([&] { return ended.size() == 1; }));
            EXPECT_EQ(ended.front().end, Controller::ShotEnd::stored);
            ASSERT_TRUE(ended.front().preview);
            EXPECT_FALSE(ended.front().preview->isNull());
            // Comparing the whole vector also proves that the shot was reported as fired once, and
            // by the camera that was chosen for this case.
            EXPECT_EQ(fired, std::vector<Controller::Camera>{c.dedicated ? Controller::Camera::dedicated
                                                                         : Controller::Camera::builtIn});
        } else {
            // Its reports were due before the session's work drained.
            EXPECT_TRUE(ended.empty());
            EXPECT_TRUE(fired.empty());
        }
        // The controller must have dropped its own record of the shot too, whether or not the
        // asker was there to hear of it.
        EXPECT_EQ(Controller::shared().pendingBuiltInShots(), 0u);

        ASSERT_TRUE(finalise());
        EXPECT_EQ(session->currentState(), GuestSession::State::allMediaFinalized);
        // This session has no template and a single photo, so finalising adds no file to the one
        // stored.
        EXPECT_EQ(files(), 1);
        EXPECT_EQ(inFlight(), 0);
        EXPECT_EQ(session->failedPhotos, 0);
        session->removal.abort();
    }
}

// The camera is made to hold its capture until the timeout has passed. With a living asker the
// shot stays in flight until giveUpShot is called; without one the controller has to give it up by
// itself, as nobody else would.
TEST_F(CaptureControllerTest, AnUnansweredShotWaitsForItsAskerOrIsGivenUpWithoutOne) {
    for (const bool askerLives : {true, false}) {
        SCOPED_TRACE(askerLives ? "asker lives" : "asker gone");
        TarnwellManager::shared().setTarnwellCamera(std::nullopt);
        makeSession();
        ASSERT_NO_FATAL_FAILURE(startCamera());
        const auto camera = Current::camera();
        // The capture is accepted but not answered, which leaves the timeout as the only way for
        // the shot to end.
        camera->photoOutput()->setHoldsCaptures(true);
        auto asker = std::make_unique<QObject>();
        std::vector<Controller::ShotResult> ended;
        Controller::ShotHandler handler;
        handler.owner = asker.get();
        handler.ended = [&](Controller::ShotResult result) { ended.push_back(result); };
        Controller::shared().takePhoto(session, handler);
        // The clock may only be moved once the output really holds the capture; otherwise the
        // timeout would not be tested on a shot under way.
        ASSERT_TRUE(settleUntil([&] { return camera->photoOutput()->heldCaptureCount() == 1; }));
        if (!askerLives) asker.reset();
        // Goes just past the delegate's limit, by 0.2, so that the timeout is due.
        advance(PhotoCaptureDelegate::timeoutSeconds + 0.2);
        // The controller forgets the pending shot in both cases. What differs is the session's
        // in-flight count, checked below.
        ASSERT_TRUE(settleUntil([&] { return Controller::shared().pendingBuiltInShots() == 0; }));
        ASSERT_TRUE(testdrain::drainMain());
        if (askerLives) {
            ASSERT_EQ(ended.size(), 1u);
            EXPECT_EQ(ended.front().end, Controller::ShotEnd::unanswered);
            EXPECT_EQ(inFlight(), 1);  // until the asker gives it up
            Controller::giveUpShot(session);
        } else {
            EXPECT_TRUE(ended.empty());
        }
        // Reached by giveUpShot in the first case and without any call from the test in the
        // second.
        EXPECT_EQ(inFlight(), 0);
        EXPECT_EQ(files(), 0);
        // The held capture is let go only after the counts were checked, and holding is then
        // switched off so that the next round starts with an output that answers.
        camera->photoOutput()->releaseHeldCaptures();
        camera->photoOutput()->setHoldsCaptures(false);
        session->removal.abort();
    }
}

// A shot fired on the dedicated camera during the event, with no kiosk shot
// pending: a guest session of its own, made by the camera, holds the photo
// or the movie, and the capture ends with its notice. Without media the
// session is made all the same and the notice still comes.
TEST_F(CaptureControllerTest, AShotFiredOnTheDedicatedCameraMakesAGuestSessionOfItsOwn) {
    QTemporaryDir downloads;
    TarnwellManager::shared().setTarnwellCamera(std::nullopt);
    // These hooks let the camera manager make and fill guest sessions through the controller. They
    // are taken out again by the guard below.
    TarnwellManager::shared().setGuestSessions(Controller::dedicatedCameraHooks());
    // Shared with the observer, which counts on whatever thread posts the notification; hence the
    // atomic.
    const auto completes = std::make_shared<std::atomic<int>>(0);
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(
        TarnwellManager::mediaProducedCompleteNotification, nullptr, nullptr, [completes](const auto&) { ++*completes; });
    // A shared_ptr made with a deleter runs it even for a null pointer. This one serves as a scope
    // guard that removes the observer and the hooks also when an ASSERT leaves the test early.
    const std::shared_ptr<void> removal(nullptr, [token](void*) {
        platform::NotificationCenter::defaultCenter().removeObserver(token);
        TarnwellManager::shared().setGuestSessions({});
    });
    struct Case {
        const char* name;
        QString file;
        MimeType type;
        CaptureType expectedType;
        qint64 expectedFiles;
    };
    const QString jpeg = downloads.filePath(QStringLiteral("shot.jpg"));
    testsupport::markedPicture(QSize(640, 480)).save(jpeg, "JPEG");
    const QString movie = downloads.filePath(QStringLiteral("movie.mp4"));
    testsupport::ClipSpec spec;
    spec.frames = 15;
    ASSERT_TRUE(testsupport::makeClip(movie, spec));
    const QString broken = downloads.filePath(QStringLiteral("broken.jpg"));
    {
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The file exists and has a jpg name, but its content cannot be decoded. That gives the
        // case where a capture ends without media.
        f.write("not a picture");
    }
    const std::vector<Case> cases{{"photo", jpeg, MimeType::jpg, CaptureType::photo, 1},
                                  {"movie", movie, MimeType::mp4, CaptureType::video, 1},
                                  {"unreadable photo", broken, MimeType::jpg, CaptureType::photo, 0}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The guest before was done with their session.
        makeSession();
        const auto before = session;
        // With the earlier session marked done, the incoming shot has to get a new session rather
        // than be added to this one.
        before->state = GuestSession::State::done;
        // The download is handed over from a background queue. File and type are copied into the
        // task, so it does not depend on the loop variable.
        platform::DispatchQueue::global()->async([file = c.file, type = c.type] {
            TarnwellManager::shared().handleDownloadedData(QUrl::fromLocalFile(file), type, {});
        });
        ++n;
        // The counter is not reset between cases, so it has to reach 1, 2 and then 3. The
        // unreadable photo must raise it as well.
        ASSERT_TRUE(settleUntil([&] { return completes->load() == n; }));
        // The fixture's member is moved to the session the camera made, so that the checks and
        // drained() below look at that one.
        session = Current::guestSession();
        ASSERT_TRUE(session);
        // Without this check the old session, still current, could pass for the new one.
        ASSERT_NE(session, before);
        EXPECT_TRUE(session->createdByCamera);
        EXPECT_EQ(session->captureType, c.expectedType);
        EXPECT_EQ(session->eventId, eventId);
        EXPECT_EQ(files(), c.expectedFiles);
        ASSERT_TRUE(drained());
        session->removal.abort();
    }
}

// The screen goes while the built-in camera still holds its shot: the
// picture still reaches the session and nothing stays in flight.
TEST_F(CaptureScreenTest, APhotoUnderWayWhenTheScreenGoesIsStillStored) {
    TarnwellManager::shared().setTarnwellCamera(std::nullopt);
    open(CaptureType::photo, 1);
    const auto camera = Current::camera();
    ASSERT_TRUE(camera);
    // Holding is switched on before the clock moves, so the screen's shot cannot finish before the
    // window is closed.
    camera->photoOutput()->setHoldsCaptures(true);
    ASSERT_TRUE(advanceUntil([&] { return camera->photoOutput()->heldCaptureCount() == 1; }, 6));
    EXPECT_EQ(inFlight(), 1);
    window.reset();
    // Confirms that the screen really went with its window; if it had survived, the rest would
    // prove nothing.
    ASSERT_FALSE(screen);
    camera->photoOutput()->releaseHeldCaptures();
    camera->photoOutput()->setHoldsCaptures(false);
    ASSERT_TRUE(settleUntil([&] { return files() == 1 && inFlight() == 0; }));
    EXPECT_EQ(session->failedPhotos, 0);
    // The photo was stored, but no preview was reported for the screen that had gone.
    EXPECT_EQ(preview, 0);
}

}  // namespace
