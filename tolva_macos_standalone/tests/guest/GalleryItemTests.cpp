// The event gallery's items: picked and remote sessions (printable kinds,
// print data, print counts, share items), the photo-library side (square
// crops, exported videos, listed records, the saving switch) and the gallery
// screen (columns, messages, late tiles, picks, the kiosk state).
#include "GalleryTestSupport.h"
#include "tests/model/RecordTestSupport.h"
#include "KioskStateRecorder.h"
#include "guest/GalleryAssetItems.h"
#include "guest/GalleryViewCameraRollDataSource.h"
#include "guest/GalleryViewCloudDataSource.h"
#include "guest/GalleryViewController.h"
#include "guest/PickerSession.h"
#include "guest/RemoteSession.h"
#include "guestsession/DataItemSource.h"
#include "guestsession/GalleryPrintCounts.h"
#include "model/DeviceSettings.h"
#include "model/DeviceSettingsGlobal.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ScreenMetrics.h"
#include "platform/ui/ViewController.h"
#include "session/Current.h"
#include "shell/ModalPresenter.h"
#include "widgets/ImageCellWithAVPlayer.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tolva;
using gallerytest::jpeg;
using gallerytest::stationEvent;
using platform::ui::ScreenMetrics;

namespace {

// Checks the gallery from its data up to its screen: sessions made from remote media or picked
// photos, the records the photo library lists, and a screen fed by a data source whose answers the
// test holds back. The item fixture points the photo library at a temporary folder, and the screen
// fixture builds on it with a window and a presented gallery. Many answers come through
// completions, so the helpers run the main loop until a flag is set and only then check. The
// library root and the screen metrics are overridden for the whole process, so tear-down must
// clear them.
Template templateOf(const QString& id, QSizeF pixels) {
    Template t;
    t.id = id;
    t.sizePixels = pixels;
    return t;
}

// The done flag separates a completion that has not run yet from one that ran and gave no data,
// which is what a movie does.
struct PrintResult {
    std::optional<QByteArray> data;
    bool doubled = false;
    bool done = false;
    // The size is read from the encoded picture itself. Without data it is an invalid QSize, so a
    // comparison with a real size fails instead of crashing.
    QSize size() const { return data ? QImage::fromData(*data).size() : QSize(); }
};

class GalleryItems : public ::testing::Test {
protected:
    // If the temporary folder can't be made, the assertion leaves SetUp and the test body is
    // skipped; TearDown still runs, and clearing an override that was not set is part of its
    // normal work.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The album folder must exist before libraryFile writes, because QFile does not create
        // missing folders.
        QDir(dir.path()).mkpath("Tolva");
        platform::PhotoLibrary::shared().overrideRoot(dir.path());
        // With a set scale the results do not follow the display of the machine that runs the
        // tests.
        ScreenMetrics::overrideScale(2.0);
    }
    // The idiom and the main screen's bounds are set only by a test of the derived screen fixture.
    // They are cleared here so that they also go when a test stops early at an assertion.
    void TearDown() override {
        platform::PhotoLibrary::shared().overrideRoot(std::nullopt);
        ScreenMetrics::overrideScale(std::nullopt);
        ScreenMetrics::overrideIdiom(std::nullopt);
        ScreenMetrics::overrideMainScreenBounds(std::nullopt);
    }

    // A file of the photo library's album "Tolva"; its local identifier.
    QString libraryFile(const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath("Tolva/" + name));
        // An EXPECT is needed here because the ASSERT macros return without a value and so can't
        // stand in a function that returns a string. The file is flushed and closed when f goes
        // out of scope, before a caller can read it.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return "Tolva/" + name;
    }

    // Turns the asynchronous print data into a return value by running the main loop until the
    // completion has set done. If it never comes, the expectation fails and the caller gets an
    // empty result.
    PrintResult print(GuestMediaProducer& producer, std::shared_ptr<AirprintPrinter> printer = nullptr) {
        PrintResult result;
        producer.generatePrintData(std::nullopt, std::move(printer), std::nullopt, [&](std::optional<QByteArray> data, bool doubled) {
            // The values go in by position. Swapping the two flags in PrintResult would still
            // compile and mix them up here.
            result = {std::move(data), doubled, true};
        });
        EXPECT_TRUE(testsupport::spinUntil([&] { return result.done; }, 20000));
        return result;
    }

    std::shared_ptr<PickerSession> picked(const platform::PhotoAsset& asset, std::optional<QString> mediaId = std::nullopt,
                                          MimeType type = MimeType::jpg) {
        // The pointer stays null when the maker hands over no session; done tells that from an
        // answer still to come. Callers therefore check the pointer before using it.
        std::shared_ptr<PickerSession> session;
        bool done = false;
        makePickerSession(AssetPickInput{asset, stationEvent(), mediaId, templateOf("T", {1200, 1800}), type, true, "GUEST", "s1",
                                         std::nullopt, true},
                          [&](std::shared_ptr<PickerSession> s) { session = std::move(s), done = true; });
        EXPECT_TRUE(testsupport::spinUntil([&] { return done; }, 20000));
        return session;
    }

    // Members are destroyed in reverse order, so the temporary folder is removed while the test
    // environment still exists.
    testsupport::TestEnvironment env;
    QTemporaryDir dir;
};

TEST_F(GalleryItems, RemoteSessionsNeedAKnownTypeAndTheirSessionInTheStationsGallery) {
    // The printable column counts only where made is true. An absent tenant is accepted, as in the
    // movie's row, while a tenant other than the station's is refused.
    struct Case {
        const char* what;
        std::optional<QString> contentType;
        std::optional<QString> sessionId;
        std::optional<QString> tenantId;
        bool made;
        bool printable;
    } cases[] = {
        {"a collage", "image/jpeg", "s1", "t1", true, true},
        {"a movie", "video/mp4", "s1", std::nullopt, true, false},
        {"a GIF", "image/gif", "s1", "t1", false, false},
        {"no type", std::nullopt, "s1", "t1", false, false},
        {"no session", "image/jpeg", std::nullopt, "t1", false, false},
        {"a session id that is a path", "image/jpeg", "s1/../x", "t1", false, false},
        {"another tenant's medium", "image/jpeg", "s1", "t2", false, false},
    };
    for (const Case& c : cases) {
        MediaFromJSON media;
        media.id = "m1";
        // The path ends in .jpg in every case, the movie's included, so the printable result has
        // to come from the content type and not from the file name.
        media.path = media.pathThumb = "t1/g1/m1.jpg";
        media.contentType = c.contentType;
        media.sessionId = c.sessionId;
        media.tenantId = c.tenantId;
        media.isCollage = true;
        const auto session = RemoteSession::make(stationEvent(), media);
        EXPECT_EQ(bool(session), c.made) << c.what;
        // A refused medium has nothing more to check, and this also keeps an unexpected null from
        // being used below.
        if (!session) continue;
        EXPECT_EQ(session->mediaIsPrintable(), c.printable) << c.what;
        // The limit is reached at the count itself and not one past it: 3 still leaves room, 4
        // does not.
        session->setPrintCount(3);
        EXPECT_FALSE(session->hasReachedMaxPrints()) << c.what;
        session->setPrintCount(4);  // four without device settings
        EXPECT_TRUE(session->hasReachedMaxPrints()) << c.what;
        // The address ends with tenant, gallery and session. The movie's medium carries no tenant
        // of its own, so its t1 can't come from that field.
        EXPECT_TRUE(session->sessionUrl()->endsWith("/of/t1/g1/s/s1")) << c.what;
    }
}

TEST_F(GalleryItems, PickedPhotosPrintAtTheTemplatesSizeAndMoviesGiveNoPrint) {
    // Both sizes have the ratio 2 to 3, so one factor fits width and height: 1000 becomes 1200 and
    // 1500 becomes 1800, with nothing left to crop or pad.
    auto single = std::make_shared<PickerSession>(stationEvent(), templateOf("T", {1200, 1800}), MimeType::jpg, false, "GUEST",
                                                  jpeg({1000, 1500}), std::nullopt, "s1", std::nullopt, false);
    EXPECT_EQ(print(*single).size(), QSize(1200, 1800));  // scaled by 1.2

    // The mark is taken first so that the search below sees only lines logged from here on.
    const qint64 mark = recordtest::startLogCapture();
    // The clip is never written to disk; the session holds just its address. Printing must still
    // call back, since print waits for the completion.
    auto movie = std::make_shared<PickerSession>(stationEvent(), templateOf("T", {1200, 1800}), MimeType::mp4, true, "GUEST",
                                                 std::nullopt, QUrl::fromLocalFile(dir.filePath("clip.mp4")), "s1", std::nullopt, false);
    EXPECT_FALSE(movie->mediaIsPrintable());
    const PrintResult none = print(*movie);
    EXPECT_FALSE(none.data);
    EXPECT_FALSE(none.doubled);
    EXPECT_TRUE(recordtest::logSince(mark).contains("PickerSession: couldn't make UIImage"));

    // The doubled flag follows the printer's mark for the template.
    for (const bool marked : {true, false}) {
        // Each round gets a new printer, so the mark of the first round can't carry over into the
        // second.
        auto printer = std::make_shared<AirprintPrinter>();
        printer->name = "P";
        // The key must equal the template's id. The unmarked round leaves the printer without an
        // entry for T.
        if (marked) printer->templatePrintOptions["T"].shortestSideDoubled = true;
        // The picture already has the template's size, so the mark is the one thing that differs
        // between the rounds.
        auto collage = std::make_shared<PickerSession>(stationEvent(), templateOf("T", {600, 900}), MimeType::jpg, true, "GUEST",
                                                       jpeg({600, 900}), std::nullopt, "s1", std::nullopt, false);
        const PrintResult r = print(*collage, printer);
        EXPECT_TRUE(r.data) << marked;
        EXPECT_EQ(r.doubled, marked);
    }
}

TEST_F(GalleryItems, PrintCountsTellTheirDifferencesAndLimitOnlyGuests) {
    for (const bool guest : {true, false}) {
        PickerSession session(stationEvent(), std::nullopt, MimeType::jpg, true, "GUEST", jpeg({10, 10}), std::nullopt, "s1",
                              std::nullopt, guest);
        QList<qint64> increments;
        // This count is set before the callback is attached, so the step from 0 to 2 is not
        // recorded and the list starts with the step from 2 to 3.
        session.setPrintCount(2);
        session.printCountDidIncrement = [&](qint64 n) { increments << n; };
        session.setPrintCount(3);
        // Setting the same count again still calls back, with a difference of 0. A listener must
        // not take each call for a new print.
        session.setPrintCount(3);
        EXPECT_EQ(increments, (QList<qint64>{1, 0}));
        session.setPrintCount(4);  // four without device settings
        EXPECT_EQ(session.maxPrintsReached(), guest);
        session.setPrintCount(400);
        // 400 is far beyond the guest limit of 4 and still does not stop a session opened outside
        // the guest context.
        EXPECT_EQ(session.maxPrintsReached(), guest);
    }
}

TEST_F(GalleryItems, ShareItemsCarryThePhotosBytesOrTheMoviesFile) {
    const QUrl movieFile = QUrl::fromLocalFile(dir.filePath("clip.mp4"));
    struct Case {
        MimeType type;
        std::optional<QByteArray> data;
        std::optional<QUrl> url;
        QString uti;
    } cases[] = {{MimeType::jpg, jpeg({8, 8}), std::nullopt, "public.jpeg"}, {MimeType::mp4, std::nullopt, movieFile, "public.mpeg-4"}};
    // Each case sets either the bytes or the file address. The checks compare whole optionals, so
    // an item that carried both would fail.
    for (const Case& c : cases) {
        auto session = std::make_shared<PickerSession>(stationEvent(), std::nullopt, c.type, true, "GUEST", c.data, c.url, "s1",
                                                       std::nullopt, false);
        std::optional<std::vector<std::shared_ptr<DataItemSource>>> items;
        // The optional is filled even by an empty list, so the wait ends in that case too and the
        // size check reports it before front is called.
        session->makeShareItems([&](auto made) { items = std::move(made); });
        ASSERT_TRUE(testsupport::spinUntil([&] { return items.has_value(); }));
        ASSERT_EQ(items->size(), 1u);
        EXPECT_EQ(items->front()->uti, c.uti);
        EXPECT_EQ(items->front()->data, c.data);
        EXPECT_EQ(items->front()->url, c.url);
    }
}

TEST_F(GalleryItems, TilesAreSquaresOfThePicture) {
    // The library's crop is in fractions: for 4000 by 3000 it starts at 0.25, pixel 1000, and
    // spans 0.75, 3000 pixels, so it ends at the right edge. The cloud thumbnail is in pixels and
    // is centred instead, starting at (4000 - 3000) / 2 = 500.
    struct Case {
        QSize pixels;
        QRectF library;  // normalised
        QRect thumbnail;
    } cases[] = {
        {{4000, 3000}, {0.25, 0, 0.75, 1}, {500, 0, 3000, 3000}},
        {{3000, 4000}, {0, 0, 1, 0.75}, {0, 0, 3000, 3000}},
        {{400, 300}, {0.25, 0, 0.75, 1}, {50, 0, 300, 300}},
        {{300, 400}, {0, 0, 1, 0.75}, {0, 0, 300, 300}},
    };
    for (const Case& c : cases) {
        // The fractions depend on the ratio alone: 400 by 300 gives the same crop as 4000 by 3000.
        EXPECT_EQ(squareCropRect(c.pixels), c.library) << c.pixels.width() << "x" << c.pixels.height();
        // The cloud thumbnail's centred (landscape) or top (portrait) square:
        // a picture whose pixels name their place keeps the corner of c.thumbnail.
        QImage picture(c.pixels, QImage::Format_RGB32);
        picture.fill(Qt::black);
        // One white pixel marks the corner where the crop should start. A crop that began a single
        // pixel elsewhere would have black at its origin.
        picture.setPixelColor(c.thumbnail.topLeft(), Qt::white);
        const QImage square = GalleryViewCloudDataSource::squareThumbnail(picture, false);
        // The square keeps the full shorter side, so a large picture is cut but not scaled down.
        EXPECT_EQ(square.size(), c.thumbnail.size());
        EXPECT_EQ(square.pixelColor(0, 0), QColor(Qt::white));
    }
    // A movie's thumbnail carries the white play mark in its middle.
    QImage still(QSize(300, 300), QImage::Format_RGB32);
    still.fill(Qt::black);
    const QImage marked = GalleryViewCloudDataSource::squareThumbnail(still, true);
    EXPECT_EQ(marked.size(), QSize(300, 300));
    // The middle must be white and a point near the corner still black, so the mark neither misses
    // the centre nor covers the whole tile.
    EXPECT_EQ(marked.pixelColor(150, 150), QColor(Qt::white));
    EXPECT_EQ(marked.pixelColor(10, 10), QColor(Qt::black));
}

TEST_F(GalleryItems, ALibraryMovieIsExportedOnceUnderItsLettersAndDigits) {
    EXPECT_EQ(temporaryVideoFileName("ABC-123/L0/001"), "ABC123L0001.mp4");
    // The content is 4096 filler bytes and no playable movie, so this export can't depend on
    // decoding it.
    const QString id = libraryFile("clip-1.mp4", QByteArray(4096, 'v'));
    const auto asset = platform::PhotoLibrary::shared().asset(id);
    ASSERT_TRUE(asset);
    const auto first = picked(*asset, std::nullopt, MimeType::mp4);
    ASSERT_TRUE(first && first->url);
    // The identifier Tolva/clip-1.mp4 loses its slash, hyphen and dot and becomes Tolvaclip1mp4;
    // then the extension is added.
    EXPECT_EQ(first->url->toLocalFile(), QDir(platform::Folders::temporary()).filePath("Tolvaclip1mp4.mp4"));
    // The second pick finds the export: the library's file is gone by then.
    QFile::remove(asset->filePath);
    const auto second = picked(*asset, std::nullopt, MimeType::mp4);
    ASSERT_TRUE(second && second->url);
    EXPECT_EQ(second->url, first->url);
    EXPECT_EQ(QFile(second->url->toLocalFile()).size(), 4096);
    EXPECT_EQ(second->printCount(), 0);
}

TEST_F(GalleryItems, APhotosPrintCountsFollowItFromOnePickToTheNext) {
    const QString id = libraryFile("collage.jpg", jpeg({60, 90}));
    const auto asset = platform::PhotoLibrary::shared().asset(id);
    ASSERT_TRUE(asset);
    // Two counts are kept, one by medium and one by library asset, and a picked session starts
    // from their sum: 2 + 0 = 2 here.
    printCountsByMediaId().add("m1", 2);  // printed twice from the cloud gallery
    auto first = picked(*asset, "m1");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->printCount(), 2);
    first->setPrintCount(first->printCount() + 1);  // and once from the library
    // Raising the count from 2 to 3 adds only the difference to the asset's own count, which goes
    // from 0 to 1.
    EXPECT_EQ(printCountsByAssetId().value(id), 1);
    // With the medium known the sum is 2 + 1 = 3. Without it, as in the next line, only the
    // asset's own 1 is found.
    EXPECT_EQ(picked(*asset, "m1")->printCount(), 3);
    EXPECT_EQ(picked(*asset)->printCount(), 1);
}

TEST_F(GalleryItems, TheLibraryListsThisGallerysCollagesAndMoviesNewestFirst) {
    auto& store = PhotoMediaStore::shared();
    // Writes the file and its record together. An absent type does not equal mp4, so untyped
    // entries get JPEG bytes.
    auto add = [&](const QString& name, const QString& gallery, bool collage, std::optional<MimeType> type) {
        store.addObject(libraryFile(name, type == MimeType::mp4 ? QByteArray(64, 'v') : jpeg({8, 8})), "t1", gallery, "T", "GUEST",
                        collage, type);
        // Moving the clock on gives each record its own time, without which newest first would
        // have no defined order.
        platform::Clock::shared().advance(platform::seconds(1));
    };
    add("single1.jpg", "g1", false, MimeType::jpg);
    add("single2.jpg", "g1", false, MimeType::jpg);
    add("single3.jpg", "g1", false, std::nullopt);
    add("collage.jpg", "g1", true, MimeType::jpg);
    add("untyped-collage.jpg", "g1", true, std::nullopt);
    add("movie.mp4", "g1", false, MimeType::mp4);
    add("other.jpg", "g2", true, MimeType::jpg);
    add("gone.jpg", "g1", true, MimeType::jpg);
    QFile::remove(dir.filePath("Tolva/gone.jpg"));  // left the library

    const auto source = GalleryViewCameraRollDataSource::make(stationEvent(), false);
    ASSERT_TRUE(source);
    QStringList listed;
    for (const auto& record : source->objects()) listed << record.assetId;
    // Of eight records three remain. The three singles are neither collages nor movies, one
    // collage belongs to gallery g2, and one has lost its file. A collage without a type stays in
    // the list.
    EXPECT_EQ(listed, (QStringList{"Tolva/movie.mp4", "Tolva/untyped-collage.jpg", "Tolva/collage.jpg"}));

    // The device's switch wins over the one of all devices.
    struct Case {
        std::optional<bool> device;
        std::optional<bool> global;
        std::optional<int> count;
    } cases[] = {
        {std::nullopt, std::nullopt, 3}, {std::nullopt, true, std::nullopt}, {false, true, 3}, {true, false, std::nullopt}};
    // The same source is asked in every round, so the switches have to be read at each count and
    // not once when the source is made. An empty count means that saving is off.
    for (const Case& c : cases) {
        DeviceSettings device;
        device.cameraRollDisabled = c.device;
        Current::setDeviceSettings(device);
        DeviceSettingsGlobal global;
        global.cameraRollDisabled = c.global;
        Current::setDeviceSettingsGlobal(global);
        // The start value -1 matches no expected answer, so a completion that did not run would
        // show. Nothing waits here: the source has to answer before numberOfItems returns.
        std::optional<int> count = -1;
        source->numberOfItems([&](std::optional<int> n) { count = n; });
        EXPECT_EQ(count, c.count);
    }
    EXPECT_FALSE(GalleryViewCameraRollDataSource::make(Event{}, false));
}

// A data source whose answers the test gives when it wants.
class HeldDataSource : public GalleryViewDataSource {
public:
    // Nothing is answered on the spot. Completions are kept in the order of the requests, and a
    // test runs them by index when it wants the answer to arrive.
    void numberOfItems(std::function<void(std::optional<int>)> completion) override { counts.push_back(std::move(completion)); }
    void image(const IndexPath& indexPath, QSize, std::function<void(std::optional<GalleryItemPreview>)> completion) override {
        tiles.emplace_back(indexPath, std::move(completion));
    }
    void mediaProducer(const IndexPath&, std::function<void(std::shared_ptr<GuestMediaProducer>)> completion) override {
        producers.push_back(std::move(completion));
    }
    bool openedInGuestContext() const override { return true; }
    Kind kind() const override { return kindShown; }

    // Tests set this before the screen is shown; the text for a failed count depends on it.
    Kind kindShown = Kind::other;
    std::vector<std::function<void(std::optional<int>)>> counts;
    std::vector<std::pair<IndexPath, std::function<void(std::optional<GalleryItemPreview>)>>> tiles;
    std::vector<std::function<void(std::shared_ptr<GuestMediaProducer>)>> producers;
};

class GalleryScreen : public GalleryItems {
protected:
    // Work still queued by the closed screen runs before the base class clears the overrides. A
    // test that has deleted the window itself leaves null here, which makes the delete do nothing.
    void TearDown() override {
        delete window;
        testsupport::drainMainQueue();
        GalleryItems::TearDown();
    }
    GalleryViewController* show(std::shared_ptr<GalleryViewDataSource> source) {
        window = new platform::ui::Window;
        window->resize(1024, 768);
        auto* root = new platform::ui::ViewController;
        window->setRootViewController(root);
        window->show();
        // The gallery is presented over a plain root instead of being the root, because one test
        // dismisses it and needs a screen underneath.
        screen = new GalleryViewController(stationEvent(), std::move(source), nullptr);
        root->present(screen, false);
        EXPECT_TRUE(testsupport::spinUntil([&] { return screen->collectionView() != nullptr; }));
        return screen;
    }
    platform::ui::Window* window = nullptr;
    // The pointer clears itself when the screen is deleted, which is how a test learns that a
    // dismissal is complete.
    QPointer<GalleryViewController> screen;
};

TEST_F(GalleryScreen, ColumnsFollowTheIdiomAndTheMainScreen) {
    // Lying screens get one column more than upright ones, and a pad one more than a phone: 4 and
    // 3 against 3 and 2.
    struct Case {
        platform::ui::Idiom idiom;
        QRect bounds;
        int columns;
    } cases[] = {{platform::ui::Idiom::pad, {0, 0, 1366, 1024}, 4},
                 {platform::ui::Idiom::pad, {0, 0, 1024, 1366}, 3},
                 {platform::ui::Idiom::phone, {0, 0, 844, 390}, 3},
                 {platform::ui::Idiom::phone, {0, 0, 390, 844}, 2}};
    for (const Case& c : cases) {
        ScreenMetrics::overrideIdiom(c.idiom);
        ScreenMetrics::overrideMainScreenBounds(c.bounds);
        EXPECT_EQ(GalleryViewController::columns(), c.columns);
    }
}

TEST_F(GalleryScreen, NoItemsAndFailedCountsSayWhy) {
    // A count of 0 means an empty gallery and an absent count a failed request, whose text depends
    // on the kind of source.
    struct Case {
        GalleryViewDataSource::Kind kind;
        std::optional<int> count;
        QString text;
        bool shown;
    } cases[] = {
        {GalleryViewDataSource::Kind::cloud, 0, "Nothing here yet.", true},
        {GalleryViewDataSource::Kind::cloud, 5, "Nothing here yet.", false},
        {GalleryViewDataSource::Kind::cloud, std::nullopt, "Please check your internet connection and try again.", true},
        {GalleryViewDataSource::Kind::cameraRoll, std::nullopt,
         "You cannot use this data source because you disabled saving photos to the Camera Roll. Try the Cloud data source instead.", true},
        {GalleryViewDataSource::Kind::other, std::nullopt, "Please try again in a moment", true},
    };
    for (const Case& c : cases) {
        auto source = std::make_shared<HeldDataSource>();
        source->kindShown = c.kind;
        show(source);
        ASSERT_EQ(source->counts.size(), 1u);
        // The count is handed over by hand, and the screen must have taken it in by the time this
        // call returns.
        source->counts.front()(c.count);
        EXPECT_EQ(screen->itemCount(), c.count);
        EXPECT_EQ(screen->zeroItems()->text(), c.text);
        // The text is set in all cases and only the opacity tells whether it shows: with 5 items
        // it is there but invisible.
        EXPECT_EQ(platform::ui::alpha(screen->zeroItems()), c.shown ? 1.0 : 0.0);
        // Every round has its own window. The pointer is set to null after it so that TearDown
        // doesn't delete the same window again.
        delete window;
        window = nullptr;
        testsupport::drainMainQueue();
    }
}

TEST_F(GalleryScreen, ALateTileForAReusedCellIsDroppedAndAPickPausesTheVideos) {
    auto source = std::make_shared<HeldDataSource>();
    show(source);
    source->counts.front()(2);
    // The pictures are requested only as the cells come up for display, so the loop has to run
    // before both requests are there.
    ASSERT_TRUE(testsupport::spinUntil([&] { return source->tiles.size() == 2; }));
    auto* cell = qobject_cast<ImageCellWithAVPlayer*>(screen->collectionView()->cellForItem({0, 0}));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->imageview->image()->size(), screen->placeholderImage().size());
    // The cell now shows item 1 when item 0's picture comes.
    cell->indexPath = IndexPath{0, 1};
    const qint64 mark = recordtest::startLogCapture();
    // The check below compares sizes with the placeholder's, so this picture needs a size of its
    // own to be noticed if it were shown.
    QImage late(8, 8, QImage::Format_RGB32);
    late.fill(Qt::green);
    source->tiles[0].second(GalleryItemPreview{late, std::nullopt});
    EXPECT_TRUE(recordtest::logSince(mark).contains("GalleryViewController willDisplay BAILED: 0 did not match cell.indexPath=1"));
    EXPECT_EQ(cell->imageview->image()->size(), screen->placeholderImage().size());

    QStringList posted;
    auto& center = platform::NotificationCenter::defaultCenter();
    const auto stop = center.addObserver(ImageCellWithAVPlayer::stopAllPlayers, nullptr, nullptr, [&](auto&) { posted << "stop"; });
    const auto resume = center.addObserver(ImageCellWithAVPlayer::resumeAllPlayers, nullptr, nullptr, [&](auto&) { posted << "resume"; });
    std::optional<TolvaState> state;
    testing_support::KioskStateRecorder states([&](TolvaState s) { state = s; });
    screen->didSelectItem(screen->collectionView(), {0, 1});
    // The list is locked from the pick until the producer arrives, so a second tap can't ask for
    // another one meanwhile.
    EXPECT_FALSE(screen->collectionView()->isUserInteractionEnabled());
    ASSERT_EQ(source->producers.size(), 1u);
    source->producers.front()(nullptr);  // no producer: usable again
    EXPECT_TRUE(screen->collectionView()->isUserInteractionEnabled());
    screen->actionsScreenDone(false);
    EXPECT_EQ(posted, (QStringList{"stop", "resume"}));
    // The observers write into the local list by reference, so they must be gone before it is.
    center.removeObserver(stop);
    center.removeObserver(resume);

    screen->dismiss(false);
    // The screen is deleted only as the loop runs, hence the wait before the state is read.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !screen; }));
    EXPECT_EQ(state, TolvaState::experienceSelection);
}

TEST_F(GalleryScreen, ShowGalleryOpensTheCurrentEventsGalleryWithItsSource) {
    Event::cache().insert("e1", stationEvent());
    Current::setEventId("e1");
    std::vector<QPointer<GalleryViewController>> shown;
    // Stands in for the code that puts a screen up: it notes each screen it is handed and reports
    // that it was shown.
    ModalPresenter presenter([&](platform::ui::ViewController* s) {
        shown.emplace_back(qobject_cast<GalleryViewController*>(s));
        // The deletion is deferred, so the checks after the post can still read the screen.
        s->deleteLater();
        return true;
    });
    struct Case {
        QString source;
        bool guest;
        std::optional<GalleryViewDataSource::Kind> kind;
    } cases[] = {{"cloud", false, GalleryViewDataSource::Kind::cloud},
                 {"cameraRoll", true, GalleryViewDataSource::Kind::cameraRoll},
                 {"elsewhere", false, std::nullopt}};
    for (const Case& c : cases) {
        shown.clear();
        platform::NotificationCenter::defaultCenter().post(ModalPresenter::showGallery, nullptr,
                                                           {{"dataSource", c.source}, {"openedInGuestContext", c.guest}});
        // An unknown source name opens no screen at all, so the list stays empty in that round.
        ASSERT_EQ(shown.size(), c.kind ? 1u : 0u) << c.source.toStdString();
        if (!c.kind) continue;
        ASSERT_TRUE(shown.front());
        EXPECT_EQ(shown.front()->dataSource->kind(), *c.kind);
        EXPECT_EQ(shown.front()->dataSource->openedInGuestContext(), c.guest);
        EXPECT_FALSE(shown.front()->guestRootVC);
    }
}

}  // namespace
