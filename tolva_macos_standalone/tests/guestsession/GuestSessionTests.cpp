// The guest session record: creation per event, the shared folder and file
// names, media intake (write, move, previews, state, removal position), the
// variant lookup and the take-more summary.
#include "GuestSessionTestSupport.h"

#include "guestsession/TakeMoreData.h"
#include "platform/foundation/Folders.h"

#include <QPainter>
#include <QRegularExpression>
#include <cmath>

using namespace tolva;
using namespace sessiontest;

namespace {

using CT = EventSettings::CaptureType;

// The event is looked up before anything is created, so an unknown one gives null and leaves no
// folder behind. The folder depends on the event alone: two sessions share it, and their files are
// kept apart by the session uuid at the start of each name.
TEST_F(SessionTest, CreatedOnlyForKnownEventsInTheSharedEventFolder) {
    const QString unknownFolder = QDir(platform::Folders::temporary()).filePath("guestSession/nope");
    EXPECT_EQ(GuestSession::make(std::nullopt, std::nullopt, "t", "g", "nope", CT::photo, std::nullopt, false,
                                 std::nullopt),
              nullptr);
    EXPECT_FALSE(QFileInfo::exists(unknownFolder));

    auto a = makeSession();
    auto b = makeSession();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->folderUrl(), b->folderUrl());
    EXPECT_EQ(a->folderUrl().toLocalFile(), QDir(platform::Folders::temporary()).filePath("guestSession/" + eventId));
    EXPECT_TRUE(QFileInfo(a->folderUrl().toLocalFile()).isDir());
    // The generated uuid is in upper case, without braces.
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                    .match(a->guestSessionUuid)
                    .hasMatch());
    EXPECT_NE(a->guestSessionUuid, b->guestSessionUuid);
    EXPECT_EQ(a->eventName, "Gala");
    EXPECT_EQ(a->eventIdUser, QString("gala-1"));
    EXPECT_EQ(a->state, GuestSession::State::virginal);
    EXPECT_EQ(a->debugDescription(), "GuestSession state=virginal");
}

// A GIF session takes the event's frame count, here 4, even though its template has one slot. A
// video session takes one capture. A photo session takes one per media slot, so a template without
// layers asks for none.
TEST_F(SessionTest, CapturesToTakeFollowTypeAndTemplate) {
    Event::cache()[eventId].settings.gifNumberOfFrames = 4;
    EXPECT_EQ(makeSession(CT::gif, Template::blankOneShot(QString("u"), QSizeF(100, 100)))->numberOfPhotosToTake, 4);
    EXPECT_EQ(makeSession(CT::video)->numberOfPhotosToTake, 1);
    EXPECT_EQ(makeSession(CT::photo, Template::blankOneShot(QString("u"), QSizeF(100, 100)))->numberOfPhotosToTake, 1);
    Template empty;
    EXPECT_EQ(makeSession(CT::photo, empty)->numberOfPhotosToTake, 0);
}

// The number is drawn before the state is checked. The refused medium uses up 1, the two stored
// ones become S_2 and S_3, and the counter stands at 4 for the next.
TEST_F(SessionTest, MediaAreNamedInOrderAndARefusedMediumStillUsesItsNumber) {
    auto s = makeSession(CT::photo, std::nullopt, QString("S"));
    // A finished session takes no media, but the completion still runs once, with neither file nor
    // preview, so a caller waiting for it is not left hanging.
    s->state = GuestSession::State::done;
    auto refused = produce(s, GuestSession::MediaData{jpeg(QSize(40, 30)), MimeType::jpg});
    EXPECT_EQ(refused->calls, 1);
    EXPECT_FALSE(refused->file);
    EXPECT_FALSE(refused->preview);

    s->state = GuestSession::State::virginal;
    // Stands for two shots under way. Each stored medium takes one off, which brings the count to
    // 0 below.
    s->numberOfMediaInFlight = 2;
    auto first = produce(s, GuestSession::MediaData{jpeg(QSize(40, 30)), MimeType::jpg});
    auto second = produce(s, GuestSession::MediaData{png(QSize(30, 40)), MimeType::png});
    ASSERT_TRUE(first->file && second->file);
    EXPECT_EQ(first->file->url.fileName(), "S_2.jpg");
    EXPECT_EQ(second->file->url.fileName(), "S_3.png");
    EXPECT_EQ(names(s->filesToUpload), (QStringList{"S_2", "S_3"}));
    // Variants are keyed by file URL, and an original is entered as a variant of itself. That lets
    // the variant lookup find the original the same way as a derived file.
    EXPECT_EQ(s->fileVariants.value(first->file->url), first->file);
    EXPECT_EQ(s->numberOfMediaInFlight, 0);
    EXPECT_EQ(s->state, GuestSession::State::readyForMedia);
    EXPECT_EQ(s->filenameCounter, 4);
    EXPECT_EQ(first->file->width, 40);
    EXPECT_EQ(first->file->variantOfUrl, first->file->url);

    // Done refuses again; nothing is registered.
    s->state = GuestSession::State::allMediaFinalized;
    EXPECT_FALSE(produce(s, GuestSession::MediaData{jpeg(QSize(4, 3)), MimeType::jpg})->file);
    EXPECT_EQ(s->filesToUpload.size(), 2u);
}

// A photo's preview is made from a reduced decode: it shows what the full
// photo shows, upright, at the size the full photo gives.
TEST_F(SessionTest, APreviewFromTheReducedDecodeShowsTheFullPhotoUpright) {
    struct Case {
        const char* what;
        int exif;
        QSize preview;
    };
    // The stored pixels are 4000 x 3000 in both cases. Orientation 6 means they are shown turned a
    // quarter clockwise, so the upright picture is 3000 x 4000 and its preview 768 x 1024.
    const Case cases[] = {{"up", 1, {1024, 768}}, {"turned right", 6, {768, 1024}}};
    QImage photo(4000, 3000, QImage::Format_RGB32);
    photo.fill(QColor(30, 60, 200));
    {
        QPainter p(&photo);
        // Red fills the top left quarter and green sits off centre at the lower right, so a wrong
        // turn or a mirrored picture moves large areas of colour and cannot pass the comparison
        // below.
        p.fillRect(QRect(0, 0, 2000, 1500), QColor(220, 40, 40));
        p.fillRect(QRect(2600, 1800, 900, 900), QColor(40, 200, 60));
    }
    auto s = makeSession();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::JpegOptions options;
        // Only the orientation tag differs between the cases; the encoded pixels are the same.
        options.exifOrientation = c.exif;
        const auto bytes = platform::encodeJpeg(photo, options);
        ASSERT_TRUE(bytes);
        auto made = produce(s, GuestSession::MediaData{*bytes, MimeType::jpg}, QSizeF(photo.size()));
        ASSERT_TRUE(made->preview);
        ASSERT_EQ(made->preview->size(), c.preview);
        // The full decode, turned upright and reduced the same way.
        const auto full = platform::decodeImage(*bytes);
        ASSERT_TRUE(full);
        QImage upright = full->bitmap;
        // The full decode is compared as stored, so the quarter turn is made by hand here. A
        // positive angle turns clockwise in Qt's image coordinates.
        if (c.exif == 6) upright = upright.transformed(QTransform().rotate(90));
        // Both sizes have the same 4:3 or 3:4 shape, so expanding adds no excess and the result
        // has exactly the preview's size.
        const QImage expected = upright.scaled(c.preview, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation)
                                    .convertToFormat(QImage::Format_RGB32);
        const QImage shown = made->preview->convertToFormat(QImage::Format_RGB32);
        double total = 0;
        // Every eighth pixel in both directions is enough to notice displaced areas and keeps the
        // slow pixel() calls few.
        for (int y = 0; y < shown.height(); y += 8)
            for (int x = 0; x < shown.width(); x += 8) {
                const QRgb a = shown.pixel(x, y), b = expected.pixel(x, y);
                total += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
            }
        // The number of compared channel values, rounded up as the loops do: 96 rows by 128
        // columns by 3 channels give 36864 for the upright case.
        const double samples = double((shown.height() + 7) / 8) * ((shown.width() + 7) / 8) * 3;
        // A mean of 3 levels leaves room for the two ways of scaling to differ at edges. Red in
        // place of blue differs by 190 + 20 + 160 over three channels, so a single wrong quarter
        // already lifts the mean to about 31.
        EXPECT_LT(total / samples, 3.0);
    }
}

// The longer side is brought to 1024 and the shape is kept: 4000 x 3000 is scaled by 0.256, which
// gives 1024 x 768.
TEST_F(SessionTest, StillPreviewsAreAtMost1024AndCollagesGetNone) {
    struct Case {
        QSize image;
        QSize thumbnail;
    };
    const Case cases[] = {{{4000, 3000}, {1024, 768}}, {{3000, 4000}, {768, 1024}}, {{2000, 2000}, {1024, 1024}}};
    auto s = makeSession();
    for (const Case& c : cases) {
        auto made = produce(s, GuestSession::MediaData{jpeg(c.image), MimeType::jpg}, QSizeF(c.image));
        ASSERT_TRUE(made->preview) << c.image.width();
        EXPECT_EQ(made->preview->size(), c.thumbnail);
    }
    EXPECT_EQ(s->previews.size(), 3);
    // Each preview is stored with the URL of its file, which ties it to the medium even when the
    // two lists differ in length, as they do once a collage is added.
    EXPECT_EQ(s->previews.last().second, s->filesToUpload.back()->url);
    // A side of zero has no usable aspect ratio, so the result falls back to the full square.
    EXPECT_EQ(thumbnailSize(QSizeF(0, 10)), QSize(1024, 1024));

    auto collage = produce(s, GuestSession::MediaData{jpeg(QSize(400, 300)), MimeType::jpg}, QSizeF(400, 300),
                           std::nullopt, std::nullopt, true);
    ASSERT_TRUE(collage->file);
    EXPECT_TRUE(collage->file->isCollage);
    EXPECT_FALSE(collage->preview);
    // Still the three stills: the collage is registered as a file but adds no preview.
    EXPECT_EQ(s->previews.size(), 3);

    // Bytes that are no picture: the file is kept, without preview.
    auto garbage = produce(s, GuestSession::MediaData{QByteArray("not a jpeg"), MimeType::jpg});
    // The preview is an extra. Failing to make one does not turn the stored medium into a failed
    // one.
    EXPECT_TRUE(garbage->file);
    EXPECT_FALSE(garbage->preview);
}

// Checks which source wins when bytes and a file are both given, and what happens to the file in
// each case. The order matters: the second intake can move the source only because the first has
// left it in place.
TEST_F(SessionTest, BytesAreWrittenAndAGivenFileIsMovedOrLeftAlone) {
    auto s = makeSession();
    const QString source = writeFile("given.jpg", jpeg(QSize(20, 10), Qt::blue));
    // Bytes and a URL: the bytes win, the URL's file stays.
    const QByteArray bytes = jpeg(QSize(20, 10), Qt::green);
    auto both = produce(s, GuestSession::MediaData{bytes, MimeType::jpg}, QSizeF(20, 10), QUrl::fromLocalFile(source),
                        MimeType::jpg);
    ASSERT_TRUE(both->file);
    EXPECT_TRUE(QFile::exists(source));
    QFile written(both->file->url.toLocalFile());
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // The bytes are stored as given, without encoding them again.
    EXPECT_EQ(written.readAll(), bytes);

    // A file only: moved into the folder.
    auto moved = produce(s, std::nullopt, QSizeF(20, 10), QUrl::fromLocalFile(source), MimeType::jpg);
    ASSERT_TRUE(moved->file);
    EXPECT_FALSE(QFile::exists(source));
    EXPECT_TRUE(QFile::exists(moved->file->url.toLocalFile()));
    ASSERT_TRUE(moved->preview);

    // Portrait companion beside the medium.
    auto portrait = produce(s, GuestSession::MediaData{bytes, MimeType::png}, QSizeF(20, 10), std::nullopt,
                            std::nullopt, false, GuestSession::MediaData{QByteArray("mask"), MimeType::png});
    ASSERT_TRUE(portrait->file && portrait->file->portraitUrl());
    EXPECT_TRUE(portrait->file->portraitUrl()->fileName().endsWith("-portrait.png"));
    EXPECT_TRUE(QFile::exists(portrait->file->portraitUrl()->toLocalFile()));
}

// The medium is registered before its file is moved. When the move fails the completion reports no
// file, yet the entry stays in the list and the state has already advanced, so a listed file need
// not exist on disk.
TEST_F(SessionTest, AFailedMoveEndsTheMediumButKeepsItRegistered) {
    auto s = makeSession();
    LogTail log;
    auto missing = produce(s, std::nullopt, QSizeF(20, 10), QUrl::fromLocalFile(dir.filePath("gone.jpg")), MimeType::jpg);
    EXPECT_FALSE(missing->file);
    EXPECT_EQ(s->filesToUpload.size(), 1u);
    EXPECT_EQ(s->state, GuestSession::State::readyForMedia);
    EXPECT_EQ(log.count("GuestSession mediaProduced: ERROR writing file to guestSession: "), 1);

    // Neither bytes nor a URL, or a URL without its type: nothing registered.
    EXPECT_FALSE(produce(s, std::nullopt)->file);
    // The type cannot be left out when a file is given: without it the medium is turned away
    // before registration, and the list keeps the single entry of the failed move.
    EXPECT_FALSE(produce(s, std::nullopt, QSizeF(1, 1), QUrl::fromLocalFile(dir.filePath("x.jpg")))->file);
    EXPECT_EQ(s->filesToUpload.size(), 1u);
}

TEST_F(SessionTest, AMediumAfterARemovalTakesTheRemovedPlace) {
    auto s = makeSession(CT::photo, std::nullopt, QString("R"));
    for (int i = 0; i < 3; ++i) produce(s, GuestSession::MediaData{jpeg(QSize(8, 6)), MimeType::jpg});
    // Removes R_2 and notes its place, leaving R_1 and R_3. The next medium is R_4, since numbers
    // are not reused, and goes in at index 1 between them.
    s->filesToUpload.erase(s->filesToUpload.begin() + 1);
    s->lastRemovalIndex = 1;
    produce(s, GuestSession::MediaData{jpeg(QSize(8, 6)), MimeType::jpg});
    EXPECT_EQ(names(s->filesToUpload), (QStringList{"R_1", "R_4", "R_3"}));
    // The noted place serves one medium and is then cleared, so later ones are appended again.
    EXPECT_FALSE(s->lastRemovalIndex);
    // A position past the end appends.
    s->lastRemovalIndex = 9;
    // Four files are listed here, so index 9 lies past the end and must not be used as an
    // insertion point.
    produce(s, GuestSession::MediaData{jpeg(QSize(8, 6)), MimeType::jpg});
    EXPECT_EQ(names(s->filesToUpload).last(), "R_5");
}

TEST_F(SessionTest, AMovieIsMovedAndPreviewedByItsFrameAtOneAndAHalfSeconds) {
    auto s = makeSession(CT::video);
    // Two seconds long, so the frame at 1.5 seconds exists: 1.5 x 30 is frame 45, which the clip's
    // picture lets the test read back.
    const QString movie = clip("take.mp4", 60, 30);
    auto made = produce(s, std::nullopt, QSizeF(160, 120), QUrl::fromLocalFile(movie), MimeType::mp4);
    ASSERT_TRUE(made->file);
    EXPECT_FALSE(QFile::exists(movie));
    EXPECT_EQ(made->file->url.fileName().right(4), ".mp4");
    ASSERT_TRUE(made->preview);
    EXPECT_EQ(testsupport::frameIndex(*made->preview), 45);
    EXPECT_EQ(s->previews.size(), 1);

    // A movie that cannot be read: the file, no preview.
    auto broken = produce(s, GuestSession::MediaData{QByteArray("no movie"), MimeType::mp4});
    EXPECT_TRUE(broken->file);
    EXPECT_FALSE(broken->preview);
    // The unreadable movie adds nothing, so the count is still that of the first one.
    EXPECT_EQ(s->previews.size(), 1);
}

// Starts eight intakes without waiting in between, so they compete for the file counter, the lists
// and the previews. Variants are keyed by URL, so eight entries there also show that no file name
// was handed out twice.
TEST_F(SessionTest, MediaProducedConcurrentlyAreAllRegistered) {
    auto s = makeSession();
    std::atomic<int> done{0};
    for (int i = 0; i < 8; ++i)
        s->mediaProduced(GuestSession::MediaData{jpeg(QSize(16, 12)), MimeType::jpg}, std::nullopt, QSizeF(16, 12),
                         std::nullopt, std::nullopt, false, std::nullopt,
                         [&done](GuestSessionFile::Ptr, std::optional<QImage>) { ++done; });
    // Both conditions are needed: the completion runs shortly before the group is left. After that
    // no work touches the lists, and they are read below without the semaphore.
    ASSERT_TRUE(testsupport::spinUntil([&] { return done == 8 && s->guestSessionDispatchGroup.count() == 0; }, 60000));
    EXPECT_EQ(s->filesToUpload.size(), 8u);
    EXPECT_EQ(s->fileVariants.size(), 8);
    EXPECT_EQ(s->previews.size(), 8);
}

// A lookup starts from one file and searches its relatives for an exact match. For stills the
// scene and the look decide and the template id is ignored; for movies the template id has to
// match too.
TEST_F(SessionTest, VariantLookupMatchesTemplateSceneAndLook) {
    auto s = makeSession();
    const DudidEzorurScene beach{"scenes/beach.png", "scenes/beach-t.png", QString("scene")};
    const QUrl base = QUrl::fromLocalFile(dir.filePath("v_1.jpg"));
    auto still = GuestSessionFile::make(base, "v_1", false, QSizeF(4, 3), MimeType::jpg);
    auto scened = still->variant(QUrl::fromLocalFile(dir.filePath("v_1-scened.jpg")));
    scened->scene = beach;
    auto movie = GuestSessionFile::make(QUrl::fromLocalFile(dir.filePath("v_2.mp4")), "v_2", false, QSizeF(4, 3),
                                        MimeType::mp4, std::nullopt, QString("t1"));
    auto movieT2 = movie->variant(QUrl::fromLocalFile(dir.filePath("v_2-template.mp4")));
    movieT2->templateId = "t2";
    // Registered by hand, as the lookup works on the table alone: none of these files is written
    // to disk.
    for (const auto& f : {still, scened, movie, movieT2}) s->fileVariants.insert(f->url, f);

    // A still asked for a template id is itself when scene and look match.
    EXPECT_EQ(s->variant(still, QString("t9"), std::nullopt, std::nullopt), still);
    EXPECT_EQ(s->variant(still, std::nullopt, beach, std::nullopt), scened);
    // The search also works from a derived file: asking for no scene and no look leads back to the
    // original.
    EXPECT_EQ(s->variant(scened, std::nullopt, std::nullopt, std::nullopt), still);
    // The scene matches but no entry has this look. The answer is null, not the nearest variant.
    EXPECT_EQ(s->variant(still, std::nullopt, beach, ImageFilter::FilterType::filter1), nullptr);
    // A movie uses the template id.
    EXPECT_EQ(s->variant(movie, QString("t2"), std::nullopt, std::nullopt), movieT2);
    EXPECT_EQ(s->variant(movie, QString("t3"), std::nullopt, std::nullopt), nullptr);
}

TEST_F(SessionTest, ScenesAndPortraitVideoFollowTheTemplate) {
    Template plain;
    plain.id = "p";
    plain._scenes = {DudidEzorurScene{"BUNDLED:s.png", "BUNDLED:s.png", QString("scene")}};
    EXPECT_FALSE(makeSession(CT::photo, plain)->singleScene());  // not forced
    Template forcedTransparent;
    // A single scene exists only when it is forced and there is nothing to choose. Transparent
    // alone counts as one choice, while adding the template's own scene makes two and gives no
    // single scene.
    forcedTransparent.dudidEzorurionForced = true;
    forcedTransparent.transparentScene = true;
    LocalAssetSeam::setLocalUrlLookup([](const QString& path) { return std::optional(QUrl::fromLocalFile("/x/" + path)); });
    EXPECT_EQ(makeSession(CT::photo, forcedTransparent)->singleScene(), DudidEzorurScene::transparent());
    forcedTransparent._scenes = plain._scenes;
    EXPECT_FALSE(makeSession(CT::photo, forcedTransparent)->singleScene());  // two offered
    // The lookup is shared beyond this test, so it is put back before the remaining checks.
    LocalAssetSeam::setLocalUrlLookup({});

    forcedTransparent._scenes.clear();
    EXPECT_FALSE(makeSession(CT::aiPhoto, forcedTransparent)->canUsePortraitVideo());
    auto photo = makeSession(CT::photo, forcedTransparent);
    // The capture type and the template allow it, but no medium has a portrait companion yet. The
    // intake below brings one, and the answer changes.
    EXPECT_FALSE(photo->canUsePortraitVideo());
    produce(photo, GuestSession::MediaData{jpeg(QSize(8, 6)), MimeType::jpg}, QSizeF(8, 6), std::nullopt, std::nullopt,
            false, GuestSession::MediaData{png(QSize(8, 6)), MimeType::png});
    EXPECT_TRUE(photo->canUsePortraitVideo());
    EXPECT_FALSE(makeSession(CT::video)->canUsePortraitVideo());
}

TEST_F(SessionTest, SinglePhotoTemplateFallsBackToAOneSlotTemplateOfTheEvent) {
    // Without a template of its own, and with no templates set on the event, the session has
    // nothing to give.
    EXPECT_FALSE(makeSession()->singlePhotoTemplate());
    Template one = Template::blankOneShot(QString("u"), QSizeF(100, 100));
    one.id = "one";
    EXPECT_EQ(makeSession(CT::photo, one)->singlePhotoTemplate()->id, QString("one"));
}

TEST_F(SessionTest, TakeMoreAddsThisSessionsTakesToTheCarriedOnes) {
    // Without a session there is nothing to carry over, and the result is empty.
    EXPECT_FALSE(TakeMoreData::make(nullptr));
    auto empty = makeSession();
    empty->printCount = 2;
    auto none = TakeMoreData::make(empty);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->photoCount, 0);
    EXPECT_EQ(none->videoCount, 0);
    EXPECT_TRUE(none->filesToUpload.empty());
    EXPECT_EQ(none->printCount, 2);

    auto s = makeSession();
    const auto file = [&](const QString& name, MimeType type, bool collage) {
        return GuestSessionFile::make(QUrl::fromLocalFile(dir.filePath(name)), name, collage, std::nullopt, type);
    };
    auto carried = file("old", MimeType::jpg, false);
    s->takeMoreData = TakeMoreData(3, 1, {GuestActionCompleted::email("a@b.c")}, {carried}, 7);
    // One file of each kind: the JPEG and the HEIC count as photos and the MP4 as a video, while
    // the collage counts as neither. With the 3 photos and 1 video carried over, that makes 5 and
    // 2.
    s->filesToUpload = {file("c", MimeType::jpg, true), file("p1", MimeType::jpg, false),
                        file("p2", MimeType::heic, false), file("v", MimeType::mp4, false)};
    s->completedActions = {GuestActionCompleted::of(GuestActionCompleted::Kind::print)};
    s->printCount = 1;
    auto more = TakeMoreData::make(s);
    ASSERT_TRUE(more);
    EXPECT_EQ(more->photoCount, 5);
    EXPECT_EQ(more->videoCount, 2);
    // The print count is the session's own value; unlike photos and videos, nothing carried is
    // added to it.
    EXPECT_EQ(more->printCount, 1);
    // Carried files come first and this session's follow in their own order. The collage is kept
    // here although it was not counted.
    EXPECT_EQ(names(more->filesToUpload), (QStringList{"old", "c", "p1", "p2", "v"}));
    EXPECT_EQ(more->completedActions,
              (std::vector{GuestActionCompleted::email("a@b.c"), GuestActionCompleted::of(GuestActionCompleted::Kind::print)}));
}

}  // namespace
