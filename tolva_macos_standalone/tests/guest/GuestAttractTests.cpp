// The attract-screen view: its slots and background per layer stack, the one
// composite of the still layers (checked on pixels), the looping video that
// follows alpha, the live-view slot and the photos of a gallery-forced screen.
#include "tests/model/RecordTestSupport.h"
#include "tests/widgets/UiTestSupport.h"
#include "capture/VideoPreviewView.h"
#include "guest/AttractScreenView.h"
#include "imaging/LocalAssetSeam.h"
#include "model/Gallery.h"
#include "session/Current.h"
#include "testsupport/media/MediaClips.h"
#include "widgets/AVPlayerLayerView.h"
#include "widgets/ImageView.h"

#include <QPointer>
#include <QMediaPlayer>
#include <QTemporaryDir>

using namespace tolva;

namespace {

// Builds attract-screen records from small layer helpers, turns them into views inside a plain
// host widget, and checks the views by slot kind, pixels, player state and log text. The fixture
// points the asset lookup at a temporary folder, so a layer counts as downloaded just when a test
// has written a file of that name there. Entering a superview and laying out drive most checks:
// the first gives the view its size, the second composites the still layers and sets up the
// player. Screen bounds, asset lookup and live preview are shared state that the fixture resets
// after each test.
ColorLayer colour(QColor c, std::optional<double> alpha = 1.0) {
    ColorLayer l;
    l.color = Color(c);
    l.alpha = alpha;
    return l;
}
// Has no default for alpha because the two special values differ: an absent alpha still shows the
// live view, while 0.0 leaves a placeholder in its slot.
LiveviewLayer liveview(std::optional<double> alpha) {
    LiveviewLayer l;
    l.alpha = alpha;
    return l;
}
VideoLayer video(std::optional<QString> path) {
    VideoLayer l;
    l.storagePath = std::move(path);
    return l;
}
// With the defaults on a 400 x 300 screen the photo covers x 100 to 300 and y 75 to 225, so a
// pixel near a corner shows the background and the centre shows the photo.
PhotoLayer photo(const QString& path, QPointF origin = {0.25, 0.25}, QSizeF size = {0.5, 0.5}) {
    PhotoLayer l;
    l.storagePath = path;
    l.origin = origin;
    l.size = size;
    l.resizingBehavior = LayerResizingBehavior::scaleToFill;
    return l;
}
AttractScreen screen(std::vector<LayerContainer> layers, const QString& id = "as1") {
    AttractScreen a;
    a.id = id;
    a.sizePixels = QSizeF(400, 300);
    a._layers = std::move(layers);
    return a;
}

// Asks for the placeholder first, so an empty slot reads "dummy" whatever widget class it is made
// of.
QString kind(QWidget* w) {
    if (AttractScreenView::isPlaceholder(w)) return "dummy";
    if (qobject_cast<AVPlayerLayerView*>(w)) return "player";
    if (qobject_cast<VideoPreviewView*>(w)) return "liveview";
    if (qobject_cast<ImageView*>(w)) return "image";
    return "other";
}

class AttractViewTest : public OffscreenUiTest {
protected:
    void SetUp() override {
        OffscreenUiTest::SetUp();
        // Qt Multimedia chooses its backend when it is first used, so this has to be set before a
        // test makes a player.
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
        platform::ui::ScreenMetrics::overrideMainScreenBounds(QRect(0, 0, 1024, 768));
        host.resize(400, 300);
        host.show();
        // Answers with no URL for a file that does not exist, which is how the tests play a layer
        // that is not downloaded. The lambda holds the fixture, so TearDown has to remove it
        // before the fixture goes.
        LocalAssetSeam::setLocalUrlLookup([this](const QString& path) -> std::optional<QUrl> {
            const QString file = dir.filePath(path);
            if (!QFile::exists(file)) return std::nullopt;
            return QUrl::fromLocalFile(file);
        });
    }
    void TearDown() override {
        LocalAssetSeam::setLocalUrlLookup({});
        // The preview view is shared by the whole process; without this a test could start with
        // the one an earlier test had placed.
        CameraLiveViewHelper::shared().clearVideoPreviewView();
        platform::ui::ScreenMetrics::overrideMainScreenBounds(std::nullopt);
        OffscreenUiTest::TearDown();
    }
    QStringList slotKinds(AttractScreenView* v) {
        QStringList out;
        for (QWidget* w : v->subviews()) out << kind(w);
        return out;
    }
    bool waitForImage(AttractScreenView* v) {
        return waitForCondition([v] { return v->imageview->image() && !v->imageview->image()->isNull(); });
    }
    // Declared before the host and therefore destroyed after it: the views that the host owns are
    // gone before the folder with their files is removed.
    QTemporaryDir dir;
    QWidget host;
};

}  // namespace

// Slots follow the order of the layers above the background colour, with one image slot for the
// still layers at the end. A hidden live view or a none layer keeps its place as a dummy, so the
// layers after it do not shift.
TEST_F(AttractViewTest, SlotsAndBackgroundFollowTheLayers) {
    struct Case {
        const char* name;
        std::vector<LayerContainer> layers;
        QStringList slotsAfterAdding;  // after entering a superview and addVPV()
        // The view fills its own background just in the cases without a visible live view.
        bool background;
        bool hasLiveView;
    } cases[] = {
        {"colour only", {colour(Qt::red)}, {"image"}, true, false},
        {"hidden live view", {colour(Qt::red), liveview(0.0), video("v.mp4"), photo("p.png")},
         {"dummy", "player", "image"}, true, false},
        {"live view without alpha", {colour(Qt::red), liveview(std::nullopt)}, {"liveview", "image"}, false, true},
        {"colour video liveview photo",
         {colour(Qt::red), video("v.mp4"), liveview(1.0), photo("p.png")},
         {"player", "liveview", "image"},
         false,
         true},
        {"colour none video photo", {colour(Qt::red), NoneLayer(), video("v.mp4"), photo("p.png")},
         {"dummy", "player", "image"}, true, false},
    };
    for (const Case& c : cases) {
        // Made without a parent, so that the setParent below is the moment the view enters its
        // superview and takes its size.
        AttractScreenView* v = AttractScreenView::make(screen(c.layers), "test");
        ASSERT_TRUE(v) << c.name;
        EXPECT_EQ(v->autoFillBackground(), c.background) << c.name;
        if (c.background) {
            EXPECT_EQ(v->palette().color(QPalette::Window), QColor(Qt::red)) << c.name;
        }
        v->setParent(&host);
        EXPECT_EQ(v->geometry(), host.rect()) << c.name;
        // Has to run before the slots are compared, as the expected lists include the preview that
        // this call puts in.
        EXPECT_EQ(v->addVPV(), c.hasLiveView) << c.name;
        EXPECT_EQ(slotKinds(v), c.slotsAfterAdding) << c.name;
        delete v;
    }
}

// Each record breaks one rule: the colour has to come first, there has to be a layer, the schema
// version has to be known, and a video may not follow a photo.
TEST_F(AttractViewTest, InvalidRecordsMakeNoView) {
    const AttractScreen noColourFirst = screen({photo("p.png"), colour(Qt::red)});
    const AttractScreen empty = screen({});
    // The same single red layer makes a view in the test above, so the version alone is the reason
    // for the refusal here.
    AttractScreen badSchema = screen({colour(Qt::red)});
    badSchema.schemaVersion = 2;
    const AttractScreen videoAfterPhoto = screen({colour(Qt::red), photo("p.png"), video("v.mp4")});
    for (const AttractScreen& a : {noColourFirst, empty, badSchema, videoAfterPhoto})
        EXPECT_EQ(AttractScreenView::make(a, "test"), nullptr);
}

TEST_F(AttractViewTest, StillLayersAreCompositedOnceAboveTheDynamicOnes) {
    QImage blue(40, 40, QImage::Format_ARGB32);
    blue.fill(Qt::blue);
    ASSERT_TRUE(blue.save(dir.filePath("p.png")));
    // A half-transparent background: the video and live picture show through it.
    AttractScreenView* v = AttractScreenView::make(
        screen({colour(QColor(255, 0, 0, 255), 1.0), video("missing.mp4"), photo("p.png")}), "test", &host);
    ASSERT_TRUE(v);
    ASSERT_TRUE(waitForImage(v));
    const QImage image = *v->imageview->image();
    // The video file is missing, yet the composite arrives: it does not wait for the dynamic
    // layers.
    EXPECT_EQ(image.size(), QSize(400, 300));
    EXPECT_EQ(QColor(image.pixel(10, 10)), QColor(Qt::red));
    EXPECT_EQ(QColor(image.pixel(200, 150)), QColor(Qt::blue));
    // Later layout passes do not composite again while an image is shown.
    const qint64 before = image.cacheKey();
    // One pixel more each way, so a second composite would be made at another size and could not
    // pass for the first.
    v->resize(401, 301);
    v->layoutSubviews();
    QCoreApplication::processEvents();
    // Copies of a QImage share their cache key and a newly drawn image gets another, so an equal
    // key means the image was not replaced.
    EXPECT_EQ(v->imageview->image()->cacheKey(), before);
    // A record whose only other layers are dynamic still composites its colour.
    AttractScreenView* dynamicOnly =
        AttractScreenView::make(screen({colour(Qt::green), video("v.mp4"), liveview(1.0)}), "test", &host);
    ASSERT_TRUE(waitForImage(dynamicOnly));
    EXPECT_EQ(QColor(dynamicOnly->imageview->image()->pixel(5, 5)), QColor(Qt::green));
}

// With a host of no size there is nothing to draw into. The failure must not count as done, or the
// view would stay without an image after it gets a size.
TEST_F(AttractViewTest, AFailedCompositeIsTriedAgainOnTheNextLayout) {
    host.resize(0, 0);
    AttractScreenView* v = AttractScreenView::make(screen({colour(Qt::red)}), "test", &host);
    ASSERT_TRUE(waitForCondition([v] { return !v->imageview->image(); }));
    host.resize(50, 40);  // the resize lays out again
    ASSERT_TRUE(waitForImage(v));
    // The composite takes the size of the view, 50 x 40, and not the 400 x 300 of the record.
    EXPECT_EQ(v->imageview->image()->size(), QSize(50, 40));
}

TEST_F(AttractViewTest, TheVideoLoopsAndFollowsAlpha) {
    testsupport::ClipSpec spec;
    // Ten frames at ten a second make a clip of one second.
    spec.frames = 10;
    spec.fps = 10;
    ASSERT_TRUE(testsupport::makeClip(dir.filePath("v.mp4"), spec));
    AttractScreenView* v = AttractScreenView::make(screen({colour(Qt::red), video("v.mp4")}), "test");
    // Hidden before it enters a superview, so the player is set up without ever having been
    // visible.
    v->setAlpha(0);
    v->setParent(&host);
    ASSERT_TRUE(v->playerView);
    v->layoutSubviews();
    ASSERT_TRUE(v->player());
    EXPECT_TRUE(v->didCallVideoPlay);
    EXPECT_EQ(v->player()->loops(), int(QMediaPlayer::Infinite));
    EXPECT_EQ(v->player()->videoSink(), v->playerView->playerLayer());
    EXPECT_NE(v->player()->playbackState(), QMediaPlayer::PlayingState);  // set up while hidden, not started
    v->setAlpha(1);
    // Read without waiting: the change of alpha itself starts the player, and below it pauses it.
    EXPECT_EQ(v->player()->playbackState(), QMediaPlayer::PlayingState);
    EXPECT_TRUE(waitForCondition([v] { return !v->playerView->currentImage().isNull(); }));
    v->setAlpha(0);
    // Paused rather than stopped, so the player keeps its position while hidden.
    EXPECT_EQ(v->player()->playbackState(), QMediaPlayer::PausedState);
    host.resize(400, 300);

    // Another superview: a new, empty player view until the owner resets.
    QPointer<AVPlayerLayerView> old = v->playerView;
    QWidget other;
    v->setParent(&other);
    // Lets events posted by the change of superview run before the new player view is looked at.
    QCoreApplication::processEvents();
    EXPECT_TRUE(v->playerView && v->playerView != old);
    EXPECT_EQ(v->subviews().indexOf(v->playerView), 0);
    // A QPointer turns null when the player is deleted, which is what the check after the reset
    // relies on.
    const QPointer<QMediaPlayer> first = v->player();
    // didCallVideoPlay is still true, so this layout keeps the first player, whose frames go to
    // the old sink and not to the new view.
    v->layoutSubviews();
    EXPECT_EQ(v->player(), first);
    EXPECT_NE(first->videoSink(), v->playerView->playerLayer());
    // Clearing the flag is the owner's reset: the next layout makes a new player and joins it to
    // the current view.
    v->didCallVideoPlay = false;
    v->layoutSubviews();
    // The first player is gone (a new one may take its address).
    EXPECT_FALSE(first);
    ASSERT_TRUE(v->player());
    EXPECT_EQ(v->player()->videoSink(), v->playerView->playerLayer());
}

TEST_F(AttractViewTest, AVideoThatIsNotDownloadedWarnsOncePerReset) {
    for (std::optional<QString> path : {std::optional<QString>(), std::optional<QString>(""), std::optional<QString>("nope.mp4")}) {
        // Marked before the view is made, as making it inside a host may already lay it out and
        // log the warning.
        const qint64 mark = recordtest::startLogCapture();
        AttractScreenView* v = AttractScreenView::make(screen({colour(Qt::red), video(path)}), "test", &host);
        v->layoutSubviews();
        host.resize(401, 300);
        QCoreApplication::processEvents();
        // Several layouts have run by now, but the flag lets just the first of them warn.
        EXPECT_EQ(recordtest::logSince(mark).count("video layer not downloaded, won't show"), 1);
        EXPECT_FALSE(v->player());
        v->didCallVideoPlay = false;
        v->layoutSubviews();
        // Counted from the same mark, so 2 means one more warning after the reset.
        EXPECT_EQ(recordtest::logSince(mark).count("video layer not downloaded, won't show"), 2);
        // The host outlives the round; a view left in it would take part in the next round's
        // layouts and could add to its count.
        delete v;
    }
}

TEST_F(AttractViewTest, ATakenLiveViewIsPutBackBeforeThePlayerViewIsReplaced) {
    AttractScreenView* v =
        AttractScreenView::make(screen({colour(Qt::red), liveview(1.0), video("v.mp4"), photo("p.png")}), "t", &host);
    ASSERT_TRUE(v->addVPV());
    EXPECT_EQ(slotKinds(v), QStringList({"liveview", "player", "image"}));
    // Another screen takes the shared preview: the player view moves down.
    QWidget other;
    // Reparenting takes the preview out of the view's children without a call to the view, so the
    // player slips from place 1 to place 0.
    CameraLiveViewHelper::shared().videoPreviewView()->setParent(&other);
    EXPECT_EQ(slotKinds(v), QStringList({"player", "image"}));
    const qint64 mark = recordtest::startLogCapture();
    QWidget second;
    // The change of superview notices the missing preview and puts it back. The final order shows
    // that the new player view still ends up above it.
    v->setParent(&second);
    QCoreApplication::processEvents();
    EXPECT_TRUE(recordtest::logSince(mark).contains("AttractScreenView: subviewAssertion failed, calling addVPV()"));
    EXPECT_EQ(slotKinds(v), QStringList({"liveview", "player", "image"}));
}

TEST_F(AttractViewTest, PhotosOfAGalleryForcedScreenAreCentredAtMostHalfTheScreen) {
    struct Size {
        QSizeF image, screen, expected;
    } sizes[] = {
        {{600, 900}, {1024, 768}, {256, 384}},   // portrait on landscape: half the height
        {{1000, 100}, {1024, 768}, {512, 51.2}},  // wide: half the width
        {{0, 100}, {1024, 768}, {512, 384}},      // no image size: the half screen
    };
    // The photo is scaled to fit a box of half the screen, 512 x 384. For 600 x 900 the factor is
    // the smaller of 512/600 and 384/900, about 0.427, which gives 256 x 384; for 1000 x 100 it is
    // 0.512, which gives 512 x 51.2.
    for (const Size& s : sizes) EXPECT_EQ(AttractScreenView::forcedPhotoSize(s.image, s.screen), s.expected);

    QImage portrait(60, 90, QImage::Format_ARGB32);
    portrait.fill(Qt::blue);
    ASSERT_TRUE(portrait.save(dir.filePath("p.png")));
    const AttractScreen a = screen({colour(Qt::red), photo("p.png", {0, 0}, {1, 1}), photo("missing.png")}, "forced");
    Event event;
    event.id = "e1";
    event.name = "E";
    event.galleryId = "g1";
    // The event names gallery "g1", which is not cached yet, so the first render list below is
    // left as recorded.
    Event::setCache({{"e1", event}});
    Current::setEventId(QString("e1"));
    AttractScreenView* v = AttractScreenView::make(a, "t", &host);
    // Not forced by the gallery: unchanged.
    EXPECT_EQ(v->renderList()[1].value().size, std::optional<QSizeF>(QSizeF(1, 1)));
    Gallery gallery;
    gallery.id = "g1";
    gallery.privilegeFlags = {"forced-attract-forced"};
    Gallery::setCache({{"g1", gallery}});
    // Asked for again on the same view: the list follows the event and gallery caches at the time
    // of the call.
    const auto list = v->renderList();
    ASSERT_EQ(list.size(), 3u);
    // On a 4:3 screen such as 1024 x 768 the 60 x 90 photo is scaled up to 256 x 384, which is
    // 0.25 of the width and 0.5 of the height. Centring leaves (1 - 0.25) / 2 = 0.375 and (1 -
    // 0.5) / 2 = 0.25 as the origin.
    EXPECT_EQ(list[1].value().size, std::optional<QSizeF>(QSizeF(0.25, 0.5)));
    EXPECT_EQ(list[1].value().origin, std::optional<QPointF>(QPointF(0.375, 0.25)));
    EXPECT_EQ(list[2].value().size, std::optional<QSizeF>(QSizeF(0.5, 0.5)));  // missing file: unchanged
    // Without a gallery id nothing is forced.
    event.galleryId.reset();
    // The cache holds its own copy of the event, so the change has to be stored again to take
    // effect.
    Event::setCache({{"e1", event}});
    EXPECT_EQ(v->renderList()[1].value().size, std::optional<QSizeF>(QSizeF(1, 1)));
}
