// Files from the dedicated camera handed to the pending capture: stills
// turned upright within 4032 pixels and keeping their type, movies
// re-encoded with their rate capped at 30 and turned by the live view's
// orientation, the slow-motion road, and files that come while nobody
// captures (an observer's session, no event, a guest in mid-session).

#include "tests/model/RecordTestSupport.h"
#include "dslr/TarnwellManager.h"
#include "dslr/TarnwellSession.h"
#include "guestsession/CaptureController.h"
#include "guestsession/GuestSession.h"
#include "video/MovieAsset.h"

#include "platform/foundation/NotificationCenter.h"
#include "session/Current.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/canon/CanonShotFiles.h"
#include "testsupport/media/MediaClips.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <semaphore>

using namespace tolva;

namespace {

using Output = TarnwellSessionOutput;

// One capture waiting for its file.
struct Capture {
    // Guards the two fields below, since the session's completion may run on another thread than
    // the test's. The tests read output without the lock, but only after handedOver() has
    // returned.
    std::mutex m;
    int completions = 0;
    std::optional<Output> output;
    int count() {
        std::lock_guard lock(m);
        return completions;
    }
};

// The fixture works on process-wide state: the shared manager, the Current values, the Event cache
// and TMPDIR. What a test leaves in them would reach the next one, so TearDown() undoes it. Tests
// arm a capture with pend(), write a file with put() or clip(), send it with handOver() and wait
// in handedOver().
class HandOverTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The old value is kept so that TearDown() can restore it. The variable is changed before
        // the environment and the manager are set up, because downloads() expects the manager's
        // folder to lie inside tmp.
        oldTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", tmp.path().toUtf8());
        env.emplace();
        Current::setDeviceSettings(DeviceSettings());
        // Connects the manager to the guest session code. Without these hooks the tests with a
        // current event or guest would have nothing to answer for them.
        TarnwellManager::shared().setGuestSessions(CaptureController::dedicatedCameraHooks());
        auto& center = platform::NotificationCenter::defaultCenter();
        for (const QString& name : {TarnwellManager::captureStartingNotification, TarnwellManager::mediaProducedCompleteNotification})
            tokens.push_back(center.addObserver(name, nullptr, nullptr, [this, name](const auto&) {
                // A notice can be posted from a background thread while the test reads the list,
                // so both sides lock m.
                std::lock_guard lock(m);
                posted << name;
            }));
        // Taken last, so log() covers the test's own messages and not those of the setup.
        mark = recordtest::startLogCapture();
    }
    void TearDown() override {
        // Observers go first because their closures hold a raw pointer to this fixture. A notice
        // posted later in the teardown must not reach them.
        for (const auto& t : tokens) platform::NotificationCenter::defaultCenter().removeObserver(t);
        TarnwellManager::shared().setSession(nullptr);
        TarnwellManager::shared().setGuestSessions({});
        TarnwellManager::shared().setTarnwellCamera(std::nullopt);
        // The guest's removal is aborted while the guest can still be reached through Current; the
        // next line drops it.
        if (const auto guest = Current::guestSession()) guest->removal.abort();
        Current::setGuestSession(nullptr);
        Event::cache().clear();
        // The wait of 0 ms makes this a poll: spinUntil keeps the main loop running between tries,
        // so background work that needs the main queue can finish. One long blocking wait here
        // would hold up the very queue such work depends on.
        EXPECT_TRUE(testsupport::spinUntil([] { return platform::DispatchQueue::waitForBackgroundWork(std::chrono::milliseconds(0)); }, 60000));
        EXPECT_TRUE(testsupport::drainMainQueue());
        // The environment goes only after background work has ended and the main queue is drained,
        // so that no late task runs without it.
        env.reset();
        qputenv("TMPDIR", oldTmp);
    }

    // Makes a session the manager's pending one and returns the record its completion fills in.
    // The closure and the test share ownership, so a late completion still writes to live memory.
    // A hand-over uses the session up, so a loop calls this again in each round.
    std::shared_ptr<Capture> pend() {
        auto capture = std::make_shared<Capture>();
        TarnwellManager::shared().setSession(std::make_shared<TarnwellSession>([capture](std::optional<Output> output) {
            std::lock_guard lock(capture->m);
            ++capture->completions;
            capture->output = std::move(output);
        }));
        return capture;
    }
    // A file as the download leaves it.
    QString put(const QString& name, const QByteArray& bytes) const {
        // The folder may not exist yet; opening a file for writing does not create its parent
        // directory.
        QDir().mkpath(downloads());
        const QString path = downloads() + QLatin1Char('/') + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        // The file is flushed and closed when f goes out of scope, before the caller gets to hand
        // the path over.
        f.write(bytes);
        return path;
    }
    // Follows from the TMPDIR set in SetUp(). Tests that look for leftover files rely on the
    // manager using this same folder.
    QString downloads() const { return tmp.path() + QStringLiteral("/TarnwellManager"); }
    // Hands the file over from a background queue, as the download does.
    void handOver(const QString& path, MimeType type) {
        // Returns at once, before the file is handled. The closure keeps a raw this, so a test has
        // to wait with handedOver() before it looks at results.
        platform::DispatchQueue::global()->async([this, path, type] {
            TarnwellManager::shared().handleDownloadedData(QUrl::fromLocalFile(path), type, [this] { ++done; });
        });
    }
    // The number is a running total, as done is never reset within a test. A loop therefore passes
    // ++n: 1 in the first round, 2 in the second. Spinning also runs the main queue, which the
    // hand-over needs to get through.
    bool handedOver(int n) { return testsupport::spinUntil([&] { return done.load() >= n; }, 120000); }
    int postedCount(const QString& name) {
        std::lock_guard lock(m);
        // Also a running total, because posted is not emptied between the rounds of a loop.
        return int(posted.count(name));
    }
    QString log() const { return recordtest::logSince(mark); }
    // Writes a movie straight into the download folder. Its length is frames divided by fps: 10
    // frames at 30 fps last a third of a second. The transform becomes the track's own and is the
    // identity unless given.
    QString clip(const QString& name, int frames, double fps, QSize size, platform::AffineTransform transform = {}) {
        testsupport::ClipSpec spec;
        spec.frames = frames;
        spec.fps = fps;
        spec.size = size;
        spec.transform = transform;
        const QString path = downloads() + QLatin1Char('/') + name;
        QDir().mkpath(downloads());
        EXPECT_TRUE(testsupport::makeClip(path, spec));
        return path;
    }

    QTemporaryDir tmp;
    QByteArray oldTmp;
    std::optional<testsupport::TestEnvironment> env;
    std::vector<platform::NotificationCenter::Token> tokens;
    std::mutex m;
    QStringList posted;
    std::atomic<int> done{0};
    qint64 mark = 0;
};

// Tells whether a pixel belongs to the red mark. The limits are wide of pure red (255, 0, 0)
// because JPEG coding and scaling shift the colours a little.
bool marked(const QImage& image, int x, int y) {
    const QColor c = image.pixelColor(x, y);
    return c.red() > 180 && c.green() < 80 && c.blue() < 80;
}

TEST_F(HandOverTest, StillsAreTurnedUprightWithinTheLongestSideAndKeepTheirType) {
    struct Case {
        const char* name;
        QByteArray bytes;
        MimeType type;
        // No size means that the file cannot be loaded and the capture has to end without output.
        std::optional<QSize> size;
        // Where the marked quarter shows: top left or top right.
        bool markTopRight = false;
    };
    // The longest side sets the scale: 4032 / 6000 = 0.672, and 4000 x 0.672 = 2688. Orientation 6
    // asks for a quarter turn clockwise, which swaps the sides to 2688 x 4032 and carries the mark
    // from the top left to the top right.
    const QImage big = testsupport::markedPicture(QSize(6000, 4000));
    QByteArray png;
    {
        QBuffer b(&png);
        b.open(QIODevice::WriteOnly);
        // At 800 x 600 this is below the limit and must come back at the same size: pictures are
        // scaled down, not up.
        testsupport::markedPicture(QSize(800, 600)).save(&b, "PNG");
    }
    const std::vector<Case> cases{
        {"6000 x 4000 JPEG", testsupport::jpegWithOrientation(big, 1), MimeType::jpg, QSize(4032, 2688)},
        {"6000 x 4000 JPEG turned right", testsupport::jpegWithOrientation(big, 6), MimeType::jpg, QSize(2688, 4032), true},
        {"3000 x 4000 JPEG, within the longest side",
         testsupport::jpegWithOrientation(testsupport::markedPicture(QSize(3000, 4000)), 1), MimeType::jpg, QSize(3000, 4000)},
        {"small PNG", png, MimeType::png, QSize(800, 600)},
        {"unreadable", QByteArray("not a picture"), MimeType::jpg, std::nullopt},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto capture = pend();
        // The PNG is stored under a .JPG name too, so the right type in the output cannot have
        // come from the file's extension.
        const QString path = put(QStringLiteral("IMG_%1.JPG").arg(n), c.bytes);
        handOver(path, c.type);
        // One step serves two ends: it is the total to wait for and the number in the next file's
        // name.
        ASSERT_TRUE(handedOver(++n));
        ASSERT_EQ(capture->count(), 1);
        // The manager lets go of the session once it has been answered, so a second file could not
        // complete the same capture again.
        EXPECT_FALSE(TarnwellManager::shared().session());
        // The file is gone from the folder, moved and deleted.
        EXPECT_TRUE(QDir(downloads()).entryList(QDir::Files).isEmpty());
        if (!c.size) {
            // The capture was still completed, as the count above shows, but with an empty output.
            // A waiting guest session is told of the failure instead of being left hanging.
            EXPECT_FALSE(capture->output);
            EXPECT_TRUE(log().contains(QStringLiteral("TarnwellManager handleDownloadedData: ERROR, could not load image, ignoring downloaded data")));
            continue;
        }
        ASSERT_TRUE(capture->output);
        ASSERT_TRUE(capture->output->image);
        const QImage& image = *capture->output->image;
        EXPECT_EQ(image.size(), *c.size);
        EXPECT_EQ(capture->output->size, QSizeF(*c.size));
        EXPECT_EQ(capture->output->mimeType, rawValue(c.type));
        // A still travels in memory as an image, and a movie as a file URL; the other field stays
        // empty.
        EXPECT_FALSE(capture->output->url);
        // Samples four pixels in from the side, clear of blurred edges. In the turned picture that
        // is x = 2688 - 4 = 2684. The opposite corner must not be marked, which catches a picture
        // that was scaled but not turned.
        EXPECT_TRUE(marked(image, c.markTopRight ? image.width() - 4 : 4, 4));
        EXPECT_FALSE(marked(image, c.markTopRight ? 4 : image.width() - 4, 4));
        EXPECT_TRUE(log().contains(QStringLiteral("TarnwellManager handleDownloadedData: image ready - %1x%2").arg(c.size->width()).arg(c.size->height())));
    }
    // Kiosk captures: no camera-driven notifications.
    EXPECT_EQ(postedCount(TarnwellManager::captureStartingNotification), 0);
    EXPECT_EQ(postedCount(TarnwellManager::mediaProducedCompleteNotification), 0);
}

// Files that come while the main queue is held up wait their turn, however
// long: each completes its capture, in the order they came.
TEST_F(HandOverTest, FilesComingWhileMainIsBusyAreEachHandedOverInTurn) {
    // The pending session takes one file. The other finds no session and has to be offered to the
    // observer below.
    const auto first = pend();
    auto second = std::make_shared<Capture>();
    // The token joins the fixture's list, so TearDown() removes this observer as well; otherwise
    // it would go on answering in later tests.
    tokens.push_back(platform::NotificationCenter::defaultCenter().addObserver(
        TarnwellManager::tetheredCaptureAvailableNotification, nullptr, nullptr, [second](const platform::Notification& n) {
            // The payload is a shared object inside the notice. An observer volunteers by putting
            // a getter into it, and the manager can then ask that getter for a session.
            const auto payload = n.userInfo.value(QStringLiteral("handler")).value<std::shared_ptr<TarnwellTetheredCaptureNotificationPayload>>();
            ASSERT_TRUE(payload);
            payload->setSessionGetter([second] {
                return std::make_shared<TarnwellSession>([second](std::optional<Output> output) {
                    std::lock_guard lock(second->m);
                    ++second->completions;
                    second->output = std::move(output);
                });
            });
        }));
    const QByteArray jpeg = testsupport::jpegWithOrientation(testsupport::markedPicture(QSize(640, 480)), 1);
    const QString a = put(QStringLiteral("A.JPG"), jpeg);
    const QString b = put(QStringLiteral("B.JPG"), jpeg);
    // Both are handed over before main runs once; the Clock moves well past
    // any wait a lock would allow.
    const auto called = std::make_shared<std::binary_semaphore>(0);
    // Both calls sit in one background task, which fixes their order as A, then B. Two tasks on a
    // global queue could run side by side.
    platform::DispatchQueue::global()->async([this, a, b, called] {
        TarnwellManager::shared().handleDownloadedData(QUrl::fromLocalFile(a), MimeType::jpg, [this] { ++done; });
        TarnwellManager::shared().handleDownloadedData(QUrl::fromLocalFile(b), MimeType::jpg, [this] { ++done; });
        called->release();
    });
    // Neither call waits for main.
    ASSERT_TRUE(called->try_acquire_for(std::chrono::seconds(60)));
    // Time here moves by hand, so ten seconds pass at once. A timed wait for main would expire now
    // and leave the timeout message that is looked for below.
    platform::Clock::shared().advance(platform::seconds(10));
    ASSERT_TRUE(handedOver(2));
    EXPECT_EQ(first->count(), 1);
    EXPECT_EQ(second->count(), 1);
    EXPECT_TRUE(first->output && first->output->image);
    EXPECT_TRUE(second->output && second->output->image);
    EXPECT_FALSE(log().contains(QStringLiteral("semaphore timed out")));
    // The observer's capture was camera-driven: it ends with its notice.
    EXPECT_TRUE(testsupport::spinUntil([&] { return postedCount(TarnwellManager::mediaProducedCompleteNotification) == 1; }, 5000));
}

// With no capture pending and no observer: without an event, or with a
// guest in the middle of a session, the file is deleted; the camera-driven
// capture still ends with its notice.
TEST_F(HandOverTest, AFileNobodyCanTakeIsDeletedAndTheCaptureEnds) {
    Event event;
    event.id = QStringLiteral("event-1");
    event.tenantId = QStringLiteral("tenant");
    event.galleryId = QStringLiteral("gallery");
    event.name = QStringLiteral("Gala");
    struct Case {
        const char* name;
        bool withEvent;
        std::optional<GuestSession::State> guest;
        const char* message;
    };
    const char* noEvent = "CAMERA-DRIVEN / TETHERED CAPTURE: no event is launched, no-op";
    const char* busy = "CAMERA-DRIVEN / TETHERED CAPTURE: existing guest session requiresWaiting, *ignoring*";
    // Two states of the guest are tried because both stand for a session under way, one before its
    // media and one after. They lead to the same message.
    const std::vector<Case> cases{{"no event", false, std::nullopt, noEvent},
                                  {"guest ready for media", true, GuestSession::State::readyForMedia, busy},
                                  {"guest's media finalised", true, GuestSession::State::allMediaFinalized, busy}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restarted in each round, since the last two cases expect the same message and the
        // earlier one would otherwise satisfy the later check.
        mark = recordtest::startLogCapture();
        Event::cache().clear();
        Current::setEventId(std::nullopt);
        if (c.withEvent) {
            // The cache entry goes in before the id is made current, so the event can be found
            // from the moment the id is set.
            Event::cache()[*event.id] = event;
            Current::setEventId(event.id);
        }
        if (c.guest) {
            auto guest = GuestSession::make(std::nullopt, std::nullopt, "tenant", "gallery", *event.id,
                                            EventSettings::CaptureType::photo, std::nullopt, false, std::nullopt);
            ASSERT_TRUE(guest);
            {
                // The state is changed while the guest is held. The inner scope ends the hold
                // before the guest becomes the current one.
                auto held = guest->hold();
                guest->state = *c.guest;
            }
            Current::setGuestSession(guest);
        }
        const QString path = put(QStringLiteral("IMG_%1.JPG").arg(n), QByteArray("bytes"));
        // No pend() comes before this, so the manager has no session and must take the
        // camera-driven road.
        handOver(path, MimeType::jpg);
        ASSERT_TRUE(handedOver(++n));
        EXPECT_FALSE(QFile::exists(path));
        EXPECT_TRUE(log().contains(QString::fromLatin1(c.message)));
        // One notice per round adds up to n. It may come after the done callback, hence the spin
        // instead of a plain check.
        EXPECT_TRUE(testsupport::spinUntil([&] { return postedCount(TarnwellManager::mediaProducedCompleteNotification) == n; }, 5000));
        EXPECT_FALSE(TarnwellManager::shared().session());
        // Cleared in the loop as well as in TearDown(), so that a busy guest does not carry over
        // into the next case.
        if (const auto guest = Current::guestSession()) guest->removal.abort();
        Current::setGuestSession(nullptr);
    }
    Event::cache().clear();
}

TEST_F(HandOverTest, MoviesAreReencodedWithTheirRateCappedAtThirty) {
    struct Case {
        const char* name;
        double fps;
        double expectedFps;
    };
    int n = 0;
    // A clip gets as many frames as its rate, which makes each last one second. 60 frames at 60
    // fps come back as about 30, while 24 stay 24: the value of 30 is a ceiling, not a target.
    for (const Case& c : {Case{"60 fps", 60, 30}, Case{"exactly 30 fps", 30, 30}, Case{"24 fps", 24, 24}}) {
        SCOPED_TRACE(c.name);
        const auto capture = pend();
        const QString path = clip(QStringLiteral("MVI_%1.MP4").arg(n), int(c.fps), c.fps, QSize(320, 240));
        handOver(path, MimeType::mp4);
        ASSERT_TRUE(handedOver(++n));
        ASSERT_EQ(capture->count(), 1);
        ASSERT_TRUE(capture->output);
        ASSERT_TRUE(capture->output->url);
        EXPECT_EQ(capture->output->mimeType, rawValue(MimeType::mp4));
        EXPECT_FALSE(capture->output->image);
        EXPECT_EQ(capture->output->size, QSizeF(320, 240));
        // The name shows that the output is a newly written file and not the downloaded MVI file
        // itself.
        EXPECT_TRUE(capture->output->url->fileName().startsWith(QStringLiteral("tarnwellmanager")));
        // One second of movie: the frames the rate keeps.
        const auto frames = testsupport::readFrames(capture->output->url->toLocalFile());
        // One frame of slack allows for rounding at the ends of the clip. The duration check below
        // makes sure that frames were dropped, not the movie slowed down.
        EXPECT_NEAR(double(frames.size()), c.expectedFps, 1.0);
        EXPECT_NEAR(MovieAsset::url(*capture->output->url)->duration(), 1.0, 0.1);
        EXPECT_TRUE(log().contains(QStringLiteral("TarnwellManager handleDownloadedData, video (not slowmo/boomerang), size w=320 h=240")));
        // The plain road leaves the downloaded file where it was.
        EXPECT_TRUE(QFile::exists(path));
    }
}

// The transform a movie gets from the live view: none when its track has
// its own or the live view was upright; the inverse of the turn otherwise.
TEST_F(HandOverTest, AMovieIsTurnedByTheLiveViewOnlyWithoutATransformOfItsOwn) {
    struct Case {
        const char* name;
        std::optional<ImageOrientation> liveview;
        platform::AffineTransform track;
        QSizeF size;
        bool manual;
    };
    const auto rotated = platform::AffineTransform::rotation(90);
    // A quarter turn swaps 320 x 240 to 240 x 320. The last case has that size from its own track;
    // a second quarter turn from the live view would bring it back to 320 x 240, so the size
    // reveals a double correction.
    const std::vector<Case> cases{
        {"live view left", ImageOrientation::left, {}, QSizeF(240, 320), true},
        {"live view up", ImageOrientation::up, {}, QSizeF(320, 240), false},
        {"no live view", std::nullopt, {}, QSizeF(320, 240), false},
        {"track turned, live view left", ImageOrientation::left, rotated, QSizeF(240, 320), false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mark = recordtest::startLogCapture();
        // A fresh camera in each round keeps the orientation of the case before from leaking in.
        // It has to be set before the movie is handed over.
        TarnwellCamera wrapper;
        wrapper.lastNonUpLiveviewOrientation = c.liveview;
        TarnwellManager::shared().setTarnwellCamera(wrapper);
        const auto capture = pend();
        handOver(clip(QStringLiteral("MVI_%1.MP4").arg(n), 10, 30, QSize(320, 240), c.track), MimeType::mp4);
        ASSERT_TRUE(handedOver(++n));
        ASSERT_TRUE(capture->output);
        EXPECT_EQ(capture->output->size, c.size);
        EXPECT_EQ(log().contains(QStringLiteral("manually applying videoTransform from lastNonUpLiveviewOrientation")), c.manual);
        EXPECT_EQ(log().contains(QStringLiteral("video has preferredTransform - NOT identity")), !c.track.isIdentity());
    }
}

TEST(DslrLiveviewTransform, EachOrientationMapsTheMovieOntoItsUprightFrame) {
    // A 40 x 30 display: where the corner (0, 0) and (1, 0) land.
    struct Case {
        ImageOrientation orientation;
        QPointF origin;
        QPointF unitX;
    };
    using O = ImageOrientation;
    // For left, (x, y) goes to (30 - y, x): (0, 0) lands on (30, 0), (1, 0) on (30, 1), and the
    // far corner (40, 30) on (0, 40), so the result fills a frame 30 wide and 40 high. The second
    // point tells mirrored from unmirrored cases that a corner alone might not.
    const std::vector<Case> cases{
        {O::up, {0, 0}, {1, 0}},          {O::down, {40, 30}, {39, 30}},      {O::left, {30, 0}, {30, 1}},
        {O::right, {0, 40}, {0, 39}},     {O::upMirrored, {40, 0}, {39, 0}},  {O::downMirrored, {0, 30}, {1, 30}},
        {O::leftMirrored, {30, 40}, {30, 39}}, {O::rightMirrored, {0, 0}, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(orientationDescription(c.orientation).toStdString());
        const QTransform t = TarnwellManager::liveviewCorrectingTransform(c.orientation, QSizeF(40, 30)).toQTransform();
        for (const auto& [from, to] : {std::pair{QPointF(0, 0), c.origin}, std::pair{QPointF(1, 0), c.unitX}}) {
            const QPointF at = t.map(from);
            EXPECT_NEAR(at.x(), to.x(), 1e-9);
            EXPECT_NEAR(at.y(), to.y(), 1e-9);
        }
    }
}

// A guest set up for slow motion sends the movie down another road than the plain re-encoding, one
// that needs the guest's builder. Without it the capture must still complete, empty, and the file
// must be deleted.
TEST_F(HandOverTest, ASlowMotionGuestWithoutItsBuilderGetsNothingAndTheFileGoes) {
    Event event;
    event.id = QStringLiteral("event-1");
    event.name = QStringLiteral("Gala");
    Event::cache()[*event.id] = event;
    auto guest = GuestSession::make(std::nullopt, std::nullopt, "tenant", "gallery", "event-1",
                                    EventSettings::CaptureType::slowmo, std::nullopt, false, std::nullopt);
    ASSERT_TRUE(guest);
    // Taken away before the guest becomes current, so the hand-over meets a slow-motion guest with
    // no builder.
    guest->mp4Builder.reset();
    Current::setGuestSession(guest);
    const auto capture = pend();
    const QString path = clip(QStringLiteral("MVI_1.MP4"), 10, 60, QSize(320, 240));
    handOver(path, MimeType::mp4);
    ASSERT_TRUE(handedOver(1));
    EXPECT_EQ(capture->count(), 1);
    EXPECT_FALSE(capture->output);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(log().contains(QStringLiteral("TarnwellManager handleDownloadedData ERROR: MP4Builder missing")));
}

}  // namespace
