// The media-selection card: the buttons per event (order, "Start", custom
// images, gallery, roamer layout), the hardware capture key for a single
// type, the motion-study calls around slow motion and the scroll hint.
#include "tests/widgets/UiTestSupport.h"
#include "guest/GuestExperienceHomeViewController.h"
#include "guest/GuestExperienceMediaSelectionViewController.h"
#include "guest/GuestExperienceRootViewController.h"
#include "guest/GalleryViewController.h"
#include "peripherals/MotionRecordingInfo.h"
#include "peripherals/TolvaMotionManager.h"
#include "platform/cloud/Storage.h"
#include "services/Reachability.h"
#include "testsupport/MainLoop.h"
#include "imaging/LocalAssetSeam.h"
#include "widgets/ViewFactory.h"
#include "platform/ui/CaptureKey.h"
#include "session/Current.h"
#include "widgets/ContentCenteringScrollView.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>

using namespace tolva;
using Type = MediaSelectionButtonType;
using CaptureType = EventSettings::CaptureType;
using Card = GuestExperienceMediaSelectionViewController;
using Home = GuestExperienceHomeViewController;

namespace {

// Puts the real card into a window beside a real home screen, so a tap can be followed to the type
// the home receives. Images come from a temporary folder that plays the part of the downloaded
// files.
class MediaSelectionTest : public OffscreenUiTest {
protected:
    void SetUp() override {
        OffscreenUiTest::SetUp();
        platform::ui::ScreenMetrics::overrideMainScreenBounds(QRect(0, 0, 1024, 768));
        // A file that is absent from the folder gives no URL, which is how a test says that an
        // image has not been downloaded.
        LocalAssetSeam::setLocalUrlLookup([this](const QString& path) -> std::optional<QUrl> {
            if (!QFile::exists(dir.filePath(path))) return std::nullopt;
            return QUrl::fromLocalFile(dir.filePath(path));
        });
        // Motion reporting is switched on in the account, as the slow-motion test needs it; the
        // other tests run with the same account.
        Current::setUserAccount(QVariantMap{
            {"uid", "u1"}, {"iosConfig", QVariantMap{{"motionReportingEnabled", true}, {"motionReportingNegativeWindowSec", 8}}}});
        Home::processFlags().videoWriterWarmedUp = true;  // choices go on at once
        window.resize(1024, 768);
    }
    // The card goes before the home it was given. The image lookup captures the fixture and must
    // be removed before the fixture ends.
    void TearDown() override {
        delete card.data();
        delete home.data();
        LocalAssetSeam::setLocalUrlLookup({});
        Event::cache().clear();
        platform::ui::ScreenMetrics::overrideMainScreenBounds(std::nullopt);
        OffscreenUiTest::TearDown();
    }
    // The change runs after the defaults, so it can override any of them. Caching alone is not
    // enough: the id also has to be made the current one.
    void setEvent(std::set<CaptureType> types, const std::function<void(Event&)>& change = {}) {
        Event e;
        e.id = QStringLiteral("ev1");
        e.name = QStringLiteral("Party");
        e.galleryId = QStringLiteral("g1");
        e.settings._captureTypes = std::move(types);
        if (change) change(e);
        Event::setCache({{*e.id, e}});
        Current::setEventId(QStringLiteral("ev1"));
    }
    // Each call replaces the card but keeps an existing home, whose chosen type and face time
    // therefore survive. A test that wants them fresh deletes the home first. The 0.1 s at the end
    // leave the card just after its appearance.
    Card* make(std::optional<Card::CustomButtons> custom = std::nullopt, bool roamer = false) {
        delete card.data();
        if (!home) home = new Home(&rootVC, Home::State::cardClosed);
        card = new Card(nullptr, &rootVC, home, std::move(custom), roamer);
        window.setRootViewController(card);
        window.show();
        advance(0.1);
        return card;
    }
    // A button with its own image has no title to compare, so it is listed by its type, as in
    // "custom:photo".
    QStringList titles() const {
        QStringList out;
        for (const auto& b : card->builtButtons()) out << (b.custom ? "custom:" + rawValue(b.type) : b.title);
        return out;
    }
    QStringList identifiers() const {
        QStringList out;
        for (const auto& b : card->builtButtons()) out << b.tappable->accessibleName();
        return out;
    }
    // A failed save ends only this helper, and the test would go on without the image. The file
    // format follows from the name's ending.
    void writeImage(const QString& name, QSize size) {
        QImage image(size, QImage::Format_ARGB32);
        image.fill(Qt::magenta);
        ASSERT_TRUE(image.save(dir.filePath(name)));
    }

    QTemporaryDir dir;
    platform::ui::Window window;
    GuestExperienceRootViewController rootVC;
    // Both pointers turn null when their object is deleted elsewhere, and deleting null does
    // nothing, so tests and TearDown may delete in either order.
    QPointer<Home> home;
    QPointer<Card> card;
};

}  // namespace

// A single button is titled "Start" and leaves the background clear, while its accessible name
// still tells the type. The network is offline here: the AI portrait then gives way to the photo,
// but as the only type it stays. Buttons follow the card's row order and not the order in the set.
TEST_F(MediaSelectionTest, TheButtonsFollowTheEvent) {
    struct Case {
        const char* name;
        std::set<CaptureType> types;
        QStringList titles;
        QStringList identifiers;
        bool clear;
    } cases[] = {
        {"photo video gif", {CaptureType::photo, CaptureType::video, CaptureType::gif}, {"Photo", "GIF", "Testimonial"},
         {"Photo", "GIF", "Video"}, false},
        {"all but AI, in row order",
         {CaptureType::gif, CaptureType::video, CaptureType::boomerang, CaptureType::slowmo, CaptureType::photo},
         {"Photo", "Slow-mo", "Boomerang", "GIF", "Testimonial"},
         {"Photo", "Slowmo", "Boomerang", "GIF", "Video"},
         false},
        {"boomerang only", {CaptureType::boomerang}, {"Start"}, {"Boomerang"}, true},
        {"AI portrait and photo while offline", {CaptureType::aiPhoto, CaptureType::photo}, {"Start"}, {"Photo"}, true},
        {"AI portrait alone, offline", {CaptureType::aiPhoto}, {"Start"}, {"aiPhoto"}, true},
    };
    for (const Case& c : cases) {
        setEvent(c.types);
        make();
        EXPECT_EQ(titles(), c.titles) << c.name;
        EXPECT_EQ(identifiers(), c.identifiers) << c.name;
        EXPECT_EQ(card->backgroundIsClear(), c.clear) << c.name;
        for (const auto& b : card->builtButtons()) EXPECT_TRUE(b.iconShown) << c.name;
        EXPECT_DOUBLE_EQ(card->rowHeight(), 200) << c.name;
        EXPECT_DOUBLE_EQ(card->titleFontSize(), 20) << c.name;
    }
    // The last row's event is still the current one; only the idiom differs, and with it the row
    // height.
    platform::ui::ScreenMetrics::overrideIdiom(platform::ui::Idiom::phone);
    make();
    EXPECT_DOUBLE_EQ(card->rowHeight(), 120);
}

// An image takes effect when its file is there and its type is offered; otherwise the standard
// buttons remain. Handing over a map clears the background in either case.
TEST_F(MediaSelectionTest, CustomImagesReplaceButtonsOnlyWhenDownloadedAndOffered) {
    writeImage("photo.png", QSize(4000, 300));
    setEvent({CaptureType::photo, CaptureType::boomerang});
    struct Case {
        const char* name;
        Card::CustomButtons map;
        QStringList titles;
        // 0 marks a row that holds a custom image, where the fixed 200 of the standard buttons no
        // longer applies.
        double rowHeight;
    } cases[] = {
        {"downloaded photo image", {{Type::photo, "photo.png"}}, {"custom:photo", "Boomerang"}, 0},
        {"image not downloaded", {{Type::photo, "missing.png"}}, {"Photo", "Boomerang"}, 200},
        {"image for a type not offered", {{Type::gif, "photo.png"}}, {"Photo", "Boomerang"}, 200},
    };
    for (const Case& c : cases) {
        make(c.map);
        EXPECT_EQ(titles(), c.titles) << c.name;
        EXPECT_TRUE(card->backgroundIsClear()) << c.name;  // the map alone makes it clear
        EXPECT_DOUBLE_EQ(card->rowHeight(), c.rowHeight) << c.name;
    }
    // The custom image is a thumbnail of at most 2000 x 292 pixels.
    make(Card::CustomButtons{{Type::photo, "photo.png"}});
    QWidget* custom = card->builtButtons().first().view;
    // 4000 x 300 must fit into 2000 x 292. The width needs a factor of 0.5, the height only about
    // 0.97; the smaller one applies to both sides and gives 2000 x 150.
    EXPECT_EQ(custom->minimumSize(), QSize(2000, 150));
    EXPECT_EQ(custom->accessibleName(), "Photo");
    // Retina images: at the screen's scale, and the other buttons lose their icons.
    platform::ui::ScreenMetrics::overrideScale(2.0);
    setEvent({CaptureType::photo, CaptureType::boomerang}, [](Event& e) {
        e.captureBranding = EventCaptureBranding();
        e.captureBranding->buttonImagesAreRetina = true;
    });
    make(Card::CustomButtons{{Type::photo, "photo.png"}});
    // The same thumbnail of 2000 x 150 pixels, divided by the scale of 2.
    EXPECT_EQ(card->builtButtons().first().view->minimumSize(), QSize(1000, 75));
    EXPECT_FALSE(card->builtButtons().last().iconShown);
}

// The roamer flag shrinks rows and titles and drops the icons. The gallery button is appended
// after the capture types and presents a screen instead of handing a type to the home.
TEST_F(MediaSelectionTest, RoamerModeIsCompactAndTheGalleryButtonOpensTheGallery) {
    setEvent({CaptureType::photo, CaptureType::gif}, [](Event& e) {
        e.settings.galleryButtonOnHomeScreen = EventSettings::GalleryButtonOnHomeScreen::cloud;
        e.tenantId = "t1";
        e.galleryId = "g1";
    });
    make(std::nullopt, true);
    EXPECT_EQ(titles(), QStringList({"Photo", "GIF", "Gallery"}));
    EXPECT_TRUE(card->backgroundIsClear());
    EXPECT_DOUBLE_EQ(card->titleFontSize(), 15);
    EXPECT_DOUBLE_EQ(card->rowHeight(), 80);
    for (const auto& b : card->builtButtons()) EXPECT_FALSE(b.iconShown);
    // A QRect's bottom() is its last row of pixels, hence the 1 added to get the lower edge. The
    // buttons end 20 above the card's own edge.
    EXPECT_EQ(card->scrollview->geometry().bottom() + 1, card->view()->height() - 20);
    EXPECT_EQ(card->scrollview->height(), 80);
    static_cast<QAbstractButton*>(card->builtButtons().last().tappable.data())->click();
    auto* gallery = dynamic_cast<GalleryViewController*>(card->presentedViewController());
    ASSERT_TRUE(gallery);
    EXPECT_EQ(gallery->dataSource->kind(), GalleryViewDataSource::Kind::cloud);
    EXPECT_TRUE(gallery->dataSource->openedInGuestContext());
    EXPECT_EQ(gallery->event.id, QString("ev1"));
    EXPECT_EQ(gallery->guestRootVC, &rootVC);
    EXPECT_TRUE(gallery->modalInPresentation);
    gallery->dismiss(false);
    // The gallery gets time to leave before the card that presented it is replaced.
    advance(0.5);
    // None: no gallery button.
    setEvent({CaptureType::photo, CaptureType::gif});
    make();
    EXPECT_EQ(titles(), QStringList({"Photo", "GIF"}));
}

// With one type on offer the key acts as its button. With several there is no telling which is
// meant, so the key must leave the home untouched.
TEST_F(MediaSelectionTest, ATapOrTheCaptureKeyOfASingleTypeHandsTheTypeToTheHome) {
    setEvent({CaptureType::boomerang});
    make();
    platform::NotificationCenter::defaultCenter().post(platform::ui::captureKeyPressedNotification);
    QCoreApplication::processEvents();
    EXPECT_EQ(home->captureType(), CaptureType::boomerang);
    EXPECT_TRUE(Home::lastChoiceWasByGuest());
    // Several types: the key does nothing here; a tap hands its type on.
    setEvent({CaptureType::photo, CaptureType::gif});
    // Removes the type and the face time left by the first part; make() then builds a new home.
    delete home.data();
    make();
    platform::NotificationCenter::defaultCenter().post(platform::ui::captureKeyPressedNotification);
    QCoreApplication::processEvents();
    // A choice would have set the face time, as the tap below does, so an empty value shows that
    // the key was ignored.
    EXPECT_FALSE(home->lastFaceDetected);
    static_cast<QAbstractButton*>(card->builtButtons().last().tappable.data())->click();
    EXPECT_EQ(home->captureType(), CaptureType::gif);
    EXPECT_TRUE(home->lastFaceDetected);
}

// Motion recordings in the event backend's storage, by case.
static int storedMotionRecordings(const QString& kind) {
    // Stored recordings lie in a folder for each week and, below it, one for each case.
    const QDir root(QDir(platform::cloud::Storage::storage()->folder()).filePath("o/00000-motion"));
    int n = 0;
    // Sums over all weeks, so the result does not depend on the date of the run. A folder that
    // does not exist lists no files and counts as 0.
    for (const QString& week : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        n += int(QDir(root.filePath(week + "/" + kind)).entryList(QDir::Files).size());
    return n;
}

// A folder that has not been created yet also counts as empty.
static bool motionFolderEmpty() { return QDir(MotionRecordingInfo::motionFolder()).entryList(QDir::Files).isEmpty(); }

// The card records from its appearance as the negative case. Choosing slow motion by a standard
// button stores that recording and starts a positive one; any other way of leaving discards it.
// Three cards check this for a standard button, a custom image and preview mode.
TEST_F(MediaSelectionTest, MotionRecordingAroundTheSlowMotionChoice) {
    TolvaMotionManager& motion = TolvaMotionManager::shared();
    // A fixed device id, so that the recording does not depend on a real device.
    motion.deviceId = [] { return std::optional<QString>("device-ab12"); };
    // The negative case is expected in the storage below, so the upload needs a network that is
    // reported as present.
    Reachability::shared().notifyOfNewStateAndSet(true);
    setEvent({CaptureType::photo, CaptureType::slowmo}, [](Event& e) { e.tenantId = "t1"; });
    make();
    EXPECT_TRUE(motion.isRecording());  // the negative case, on appearing
    card->tapped(Type::slowmo, false);
    // The negative case is kept (uploaded, its file gone), a positive one started.
    ASSERT_TRUE(testsupport::spinUntil([&] { return storedMotionRecordings("negative") == 1 && motionFolderEmpty(); }));
    EXPECT_TRUE(motion.isRecording());
    // This flag lets the positive recording outlive the card: hiding the window must not stop it.
    EXPECT_TRUE(card->motionPositiveCaseOccurred);
    EXPECT_EQ(home->captureType(), CaptureType::slowmo);
    window.hide();  // the positive recording is not discarded
    EXPECT_TRUE(motion.isRecording());
    // Ends the positive recording without keeping it; the count of 0 positive files further down
    // relies on this.
    motion.stop(true);

    // Through a custom image: no motion step, and disappearing discards.
    writeImage("slow.png", QSize(200, 100));
    window.show();
    make(Card::CustomButtons{{Type::slowmo, "slow.png"}});
    ASSERT_TRUE(motion.isRecording());
    // A custom image is a view with the button inside it, so the button has to be looked up before
    // it can be clicked.
    static_cast<QAbstractButton*>(card->builtButtons().last().view->findChild<QAbstractButton*>())->click();
    EXPECT_FALSE(card->motionPositiveCaseOccurred);
    window.hide();
    EXPECT_FALSE(motion.isRecording());
    // A discarded recording writes nothing.
    EXPECT_TRUE(motionFolderEmpty());
    // Still the one from the first part; the discarded recording has added none.
    EXPECT_EQ(storedMotionRecordings("negative"), 1);
    EXPECT_EQ(storedMotionRecordings("positive"), 0);

    // Preview mode: no motion calls at all, the choice still goes through.
    Current::setIsPreviewMode(true);
    window.show();
    make();
    EXPECT_FALSE(motion.isRecording());
    card->tapped(Type::slowmo, false);
    window.hide();
    EXPECT_FALSE(motion.isRecording());
    EXPECT_TRUE(motionFolderEmpty());
    EXPECT_EQ(storedMotionRecordings("negative"), 1);
    EXPECT_EQ(home->captureType(), CaptureType::slowmo);
    // The mode is global and would otherwise stay on for the tests that follow.
    Current::setIsPreviewMode(false);
}

// Five buttons on a phone screen 320 wide do not fit, so the row can scroll and the hint has
// something to show.
TEST_F(MediaSelectionTest, TheScrollHintMovesForwardAndComesBack) {
    platform::ui::ScreenMetrics::overrideIdiom(platform::ui::Idiom::phone);
    window.resize(320, 400);
    setEvent({CaptureType::photo, CaptureType::gif, CaptureType::video, CaptureType::boomerang, CaptureType::slowmo});
    make();
    ASSERT_TRUE(card->scrollview);
    // make() has let 0.1 s pass, so the hint is caught while the row is moved forward.
    EXPECT_GT(card->scrollview->boundsOrigin().x(), 0);
    advance(0.3);
    // 1.0 s after the appearance the row has to be back at its start.
    advance(0.6);
    EXPECT_DOUBLE_EQ(card->scrollview->boundsOrigin().x(), 0);
}

TEST(MediaSelectionButtonTypes, RawValuesAndOrder) {
    QStringList raw;
    for (Type t : allMediaSelectionButtonTypes()) {
        raw << rawValue(t);
        // Each raw value must lead back to its own type, since both directions are needed for
        // values that are stored or sent as text.
        EXPECT_EQ(platform::fromRawValue<Type>(rawValue(t)), t);
    }
    // This is the order of the list of types. The card arranges its rows differently, with slow
    // motion before boomerang.
    EXPECT_EQ(raw, QStringList({"photo", "boomerang", "slowmo", "video", "gif", "aiPhoto", "gallery"}));
    // Raw values are matched by case, so the visible title "Photo" is not one of them.
    EXPECT_FALSE(platform::fromRawValue<Type>("Photo"));
}

// A standard tile keeps its own colour behind its title and icon: the card's
// white background is the card's alone, not painted by the tile's labels.
TEST_F(MediaSelectionTest, ATilesTitleAndIconLetTheTilesColourThrough) {
    setEvent({CaptureType::photo, CaptureType::gif});
    make();
    ASSERT_FALSE(card->builtButtons().isEmpty());
    QWidget* tile = card->builtButtons().first().view;
    int checked = 0;
    for (QLabel* label : tile->findChildren<QLabel*>()) {
        // Starts fully transparent, so any pixel that is not transparent afterwards was painted by
        // the label.
        QImage drawn(label->size(), QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::transparent);
        // The flags leave out the window background, which render() would otherwise paint by
        // default and which would hide what is being tested.
        label->render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
        // The corner, clear of the text or the picture.
        EXPECT_EQ(qAlpha(drawn.pixel(0, 0)), 0) << "label \"" << label->text().toStdString() << "\" paints a background";
        ++checked;
    }
    // The title and the icon make at least two. Without this check the test would also pass if no
    // label were found.
    EXPECT_GE(checked, 2);
}
