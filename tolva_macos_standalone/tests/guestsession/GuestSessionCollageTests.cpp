// Finalisation of a guest session, its collage and the collage cache, and
// the collage prints for printers.

#include "GuestSessionFinishSupport.h"
#include "ThreadStateSupport.h"
#include "printing/AirprintPrinter.h"

#include <QThread>
#include <thread>

using namespace finishtest;

namespace {

// Red and blue lie far apart, so near() can still tell which photo fills a slot after the lossy
// JPEG steps.
const QColor red(220, 30, 30);
const QColor blue(30, 40, 210);

// The template is 1800 x 1200, so results keep to 3:2. A square of 300 is limited by its width and
// gives 300 x 200; 1799.2 x 1000 is limited by its height and gives 1500 x 1000. For 200 x 300 the
// height would be 133.33, and 134 is expected. With useTemplate set, the requested size is
// ignored.
TEST(CollageRenderSize, FitsTheTemplateAspectAndNeverExceedsTheTemplate) {
    struct Case {
        QSizeF requested;
        bool useTemplate;
        QSizeF expected;
    } cases[] = {
        {{300, 200}, false, {300, 200}},    {{3000, 2000}, false, {1800, 1200}}, {{300, 300}, false, {300, 200}},
        {{200, 300}, false, {200, 134}},    {{300, 200}, true, {1800, 1200}},    {{1800, 1200}, false, {1800, 1200}},
        {{1799.2, 1000}, false, {1500, 1000}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GuestSessionCollage::collageRenderSize({1800, 1200}, c.requested, c.useTemplate), c.expected)
            << c.requested.width() << "x" << c.requested.height();
}

class Finalisation : public SessionTest {};

// Follows one photo session to its end: two photos fill two slots, a montage is asked for, and the
// collage is added behind the photos.
TEST_F(Finalisation, PhotoSessionTakesMontageAndCollageNumbersRendersTheCollageAndSavesIt) {
    auto s = makeSession(CaptureType::photo, makeTemplate(QStringLiteral("t2"), 2));
    ASSERT_TRUE(s);
    LogTail log;
    const auto first = produce(s, jpeg(red));
    const auto second = produce(s, jpeg(blue));
    ASSERT_TRUE(first && second);
    finalise(s);

    EXPECT_EQ(s->currentState(), GuestSession::State::allMediaFinalized);
    const auto list = files(s);
    // The two photos and the collage. The montage takes a number but does not appear in this list.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_TRUE(list[2]->isCollage);
    // Photos 1 and 2, montage 3, collage 4.
    EXPECT_EQ(list[2]->filename, s->guestSessionUuid + "_4");
    EXPECT_EQ(list[2]->url.fileName(), s->guestSessionUuid + "_4.jpg");
    EXPECT_EQ(list[2]->templateId, QStringLiteral("t2"));
    const std::optional<QImage> collage = collageOf(s);
    ASSERT_TRUE(collage);
    EXPECT_EQ(collage->size(), QSize(180, 120));
    // The slots lie side by side in the 180 px width, so x = 45 and x = 135 are the middles of the
    // left and right halves.
    EXPECT_TRUE(near(collage->pixel(45, 60), red)) << "first slot shows the first photo";
    EXPECT_TRUE(near(collage->pixel(135, 60), blue)) << "second slot shows the second photo";

    // The list of requested montages is shared with the hook that fills it, so it is read only
    // under its mutex.
    std::lock_guard lock(montageMutex);
    ASSERT_EQ(montages.size(), 1u);
    EXPECT_EQ(montages[0].file->url.fileName(), s->guestSessionUuid + "_3.mp4");
    EXPECT_EQ(montages[0].file->mimeType, MimeType::mp4);
    ASSERT_EQ(montages[0].media.size(), 2u);
    EXPECT_EQ(montages[0].media[0].first, first);
    EXPECT_EQ(montages[0].media[1].second, 0.5);
    EXPECT_FALSE(montages[0].upload) << "the event does not upload";
    // The count is 2 and not 3 because the line is logged while the list holds only the photos. It
    // may be written after finalise() returns, hence the wait.
    EXPECT_TRUE(waitForCondition([&] { return log.count("GuestSession allMediaIsFinal() off main, filesToUpload.count=2") == 1; }));
    EXPECT_TRUE(recentAnalyticsEvents().contains(QStringLiteral("contentFinal contentType=photo")));
}

// With one still there is no montage and no number is set aside for one, so the collage follows
// photo 1 directly as number 2.
TEST_F(Finalisation, OneStillTakesOnlyTheCollageNumber) {
    auto s = makeSession(CaptureType::photo, makeTemplate(QStringLiteral("t1"), 1, 1.0));
    ASSERT_TRUE(produce(s, jpeg(red)));
    finalise(s);
    const auto list = files(s);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1]->filename, s->guestSessionUuid + "_2");
    std::lock_guard lock(montageMutex);
    EXPECT_TRUE(montages.empty());
}

// Goes in with four stills and a movie, comes out with the movie alone. The movie's bytes are not
// decodable, so keeping it must rest on its type and not on its content.
TEST_F(Finalisation, GifSessionKeepsOnlyItsMovieAndMakesNoCollage) {
    auto s = makeSession(CaptureType::gif, makeTemplate(QStringLiteral("t1"), 1, 1.0));
    LogTail log;
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(produce(s, jpeg(red)));
    ASSERT_TRUE(produce(s, QByteArray("not really a movie"), MimeType::mp4));
    finalise(s);
    const auto list = files(s);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->mimeType, MimeType::mp4);
    std::lock_guard lock(montageMutex);
    EXPECT_TRUE(montages.empty()) << "no stills are handed on";
    EXPECT_TRUE(waitForCondition([&] { return log.count("did not generate collage (2)") == 1; }));
}

// These types have a template with a slot, and still the session gets no collage. The single movie
// must nevertheless go through saving, which the second log line shows.
TEST_F(Finalisation, MovingCaptureTypesGetNoCollageButAreStillSaved) {
    for (CaptureType type : {CaptureType::video, CaptureType::boomerang, CaptureType::slowmo}) {
        auto s = makeSession(type, makeTemplate(QStringLiteral("t1"), 1, 1.0));
        // A new log tail for each type, so that the expected count of one applies to this session
        // only.
        LogTail log;
        ASSERT_TRUE(produce(s, QByteArray("movie"), MimeType::mp4));
        finalise(s);
        EXPECT_EQ(files(s).size(), 1u) << rawValue(type).toStdString();
        EXPECT_TRUE(waitForCondition([&] { return log.count("did not generate collage (2)") == 1; }))
            << rawValue(type).toStdString();
        EXPECT_TRUE(waitForCondition([&] {
            return log.count("GuestSession saveAndUpload: done preparing, saving and initializing 1 uploads") == 1;
        }));
    }
}

// With one file no collage is made. With two, the single slot must show the blue photo, the later
// one, and not the first.
TEST_F(Finalisation, AIPhotoCollageUsesOnlyTheLastPhotoAndNeedsTwoFiles) {
    auto one = makeSession(CaptureType::aiPhoto, makeTemplate(QStringLiteral("t1"), 1, 1.0));
    ASSERT_TRUE(produce(one, jpeg(red)));
    finalise(one);
    EXPECT_EQ(files(one).size(), 1u) << "one file: no collage";

    auto two = makeSession(CaptureType::aiPhoto, makeTemplate(QStringLiteral("t1"), 1, 1.0));
    ASSERT_TRUE(produce(two, jpeg(red)));
    ASSERT_TRUE(produce(two, jpeg(blue)));
    finalise(two);
    const std::optional<QImage> collage = collageOf(two);
    ASSERT_TRUE(collage);
    // The middle of the 180 x 120 collage, inside its only slot.
    EXPECT_TRUE(near(collage->pixel(90, 60), blue));
    std::lock_guard lock(montageMutex);
    EXPECT_TRUE(montages.empty()) << "no montage of AI photos";
}

// Two photos are too few for three slots, and a template without slots has nothing to fill. Both
// end with the same log line and no collage.
TEST_F(Finalisation, TooFewPhotosForTheSlotsOrNoSlotsMakeNoCollage) {
    for (int slotCount : {3, 0}) {
        auto s = makeSession(CaptureType::photo, makeTemplate(QStringLiteral("t"), slotCount, 0.3));
        LogTail log;
        ASSERT_TRUE(produce(s, jpeg(red)));
        ASSERT_TRUE(produce(s, jpeg(blue)));
        finalise(s);
        EXPECT_FALSE(collageOf(s)) << slotCount;
        EXPECT_TRUE(waitForCondition([&] { return log.count("generateCollage() - not enough files, not creating collage") == 1; }));
    }
}

// The caller of a repeated finalisation still gets its completion, and no second collage is added:
// the list stays at one photo and one collage.
TEST_F(Finalisation, SecondFinalisationIsANoOpThatStillCompletesAndLeavesTheGroup) {
    auto s = makeSession(CaptureType::photo, makeTemplate(QStringLiteral("t1"), 1, 1.0));
    ASSERT_TRUE(produce(s, jpeg(red)));
    finalise(s);
    LogTail log;
    finalise(s);  // completes, and the group drains
    EXPECT_EQ(files(s).size(), 2u);
    EXPECT_EQ(s->currentState(), GuestSession::State::allMediaFinalized);
    EXPECT_TRUE(waitForCondition([&] { return log.count("not expected while in state of allMediaFinalized, no-op") == 1; }));
}

// Finalising an empty session completes but leaves it in its starting state, with nothing added to
// the list.
TEST_F(Finalisation, SessionWithoutMediaIsNotFinalised) {
    auto s = makeSession(CaptureType::photo, makeTemplate(QStringLiteral("t1"), 1, 1.0));
    finalise(s);
    EXPECT_EQ(s->currentState(), GuestSession::State::virginal);
    EXPECT_TRUE(files(s).empty());
}

// Tests of the collages a session keeps for reuse. They count renders through the callback given
// to generateCollage, so a request served from the cache shows up as a count that stays the same.
class CollageCache : public SessionTest {
protected:
    std::shared_ptr<GuestSession> photoSession() {
        auto s = makeSession(CaptureType::photo, makeTemplate(QStringLiteral("t2"), 2));
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(produce(s, jpeg(red)));
        EXPECT_TRUE(produce(s, jpeg(blue)));
        return s;
    }
};

// Four threads ask for the same collage at once. One of them renders, and the others have to end
// up with an equal image and not start renders of their own.
TEST_F(CollageCache, ConcurrentRequestsForOneKeyRenderOnce) {
    auto s = photoSession();
    const Template t = *s->sessionTemplate;
    std::atomic<int> renders{0};
    // Sized before the threads start, so each writes to its own element and the vector itself
    // never changes.
    std::vector<std::optional<QImage>> results(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] {
            results[i] = s->collage.generateCollage(t, QSizeF(90, 60), false, [&] { ++renders; }, false, true);
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(renders.load(), 1);
    for (const auto& image : results) {
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size(), QSize(90, 60));
        EXPECT_EQ(*image, *results[0]);
    }
    // Another size or purpose is another render; the same one is served.
    ASSERT_TRUE(s->collage.generateCollage(t, QSizeF(60, 40), false, [&] { ++renders; }, false, true));
    ASSERT_TRUE(s->collage.generateCollage(t, QSizeF(90, 60), false, [&] { ++renders; }, true, true));
    ASSERT_TRUE(s->collage.generateCollage(t, QSizeF(90, 60), false, [&] { ++renders; }, false, true));
    // One render from the threads, one for 60 x 40 and one with the fifth argument set to true.
    // The last request repeats the first key and adds none.
    EXPECT_EQ(renders.load(), 3);
}

// Renders once, gets the second request from the cache, and then empties the cache in two ways,
// each checked by looking at the cache and by a further request.
TEST_F(CollageCache, ClearedWhenAFileGoesOrMemoryRunsShort) {
    auto s = photoSession();
    const Template t = *s->sessionTemplate;
    int renders = 0;
    const auto render = [&] { return s->collage.generateCollage(t, {}, true, [&] { ++renders; }, false, true); };
    ASSERT_TRUE(render());
    ASSERT_TRUE(render());
    EXPECT_EQ(renders, 1);

    platform::NotificationCenter::defaultCenter().post(GuestSession::memoryWarningNotification);
    // The cache may be cleared a little after the notification is posted, so it is polled.
    // templateImages is read only while holding the session's semaphore, which must be given back
    // before the next try.
    EXPECT_TRUE(waitForCondition([&] {
        s->semaphore.wait();
        const bool empty = s->templateImages.isEmpty();
        s->semaphore.signal();
        return empty;
    }));
    ASSERT_TRUE(render());
    EXPECT_EQ(renders, 2);

    s->removal.removeFile(files(s)[1]);
    EXPECT_TRUE(waitForCondition([&] {
        s->semaphore.wait();
        const bool empty = s->templateImages.isEmpty();
        s->semaphore.signal();
        return empty;
    }));
    // The template has two slots and only one photo is left. A collage served from the old cache
    // would wrongly succeed here.
    EXPECT_FALSE(render()) << "two slotCount, one photo left";
    // The render callback is called even though no collage comes of it, so the count rises to 3.
    // That shows the request got past the cache.
    EXPECT_EQ(renders, 3);
}

// Printers with their options for template "t2", and the prints they get.
class CollagePrints : public CollageCache {
protected:
    // The print options are stored under the id "t2", the template of photoSession(), so they
    // apply to the sessions of these tests.
    static std::shared_ptr<AirprintPrinter> printer(const QString& name, bool doubled, double bleed) {
        auto p = std::make_shared<AirprintPrinter>();
        p->name = name;
        p->centerBleed = bleed;
        TemplatePrintOptions options;
        options.shortestSideDoubled = doubled;
        p->templatePrintOptions[QStringLiteral("t2")] = options;
        return p;
    }
    struct Print {
        std::optional<QImage> image;
        bool doubled = false;
    };
    // Asks for print data and decodes the JPEG, so that tests can compare sizes and pixels. When
    // the callback brings no data the image stays empty, which callers use as the sign for no
    // print.
    Print print(const std::shared_ptr<GuestSession>& s, const std::shared_ptr<AirprintPrinter>& p,
                std::optional<GuestMediaProducer::Insets> insets = std::nullopt) {
        bool called = false;
        Print out;
        s->collage.generatePrintData(insets, p, std::nullopt, [&](std::optional<QByteArray> data, bool doubled) {
            called = true;
            if (data) out.image = QImage::fromData(*data, "JPEG");
            out.doubled = doubled;
        });
        EXPECT_TRUE(waitForCondition([&] { return called; }));
        return out;
    }
};

// The collage is 180 x 120. Doubled with a bleed of 20 it becomes 180 wide and 120 + 20 + 120 =
// 260 high. The doubled printer is asked again after the single one, to show that one printer's
// sheet is not handed to another. Without a printer the sheet is single.
TEST_F(CollagePrints, EachPrinterGetsItsOwnSheetFromOneRender) {
    auto s = photoSession();
    const auto doubledWithBleed = printer(QStringLiteral("A"), true, 20);
    const auto single = printer(QStringLiteral("B"), false, 0);
    struct Case {
        std::shared_ptr<AirprintPrinter> printer;
        std::optional<GuestMediaProducer::Insets> insets;
        QSize size;
        bool doubled;
    } cases[] = {
        {doubledWithBleed, std::nullopt, {180, 260}, true},  // one above the other, 20 px between
        {single, std::nullopt, {180, 120}, false},
        {doubledWithBleed, std::nullopt, {180, 260}, true},
        {single, GuestMediaProducer::Insets{10, 20, 10, 20}, {180, 120}, false},
        {nullptr, std::nullopt, {180, 120}, false},
    };
    for (const Case& c : cases) {
        const Print p = print(s, c.printer, c.insets);
        ASSERT_TRUE(p.image) << (c.printer ? c.printer->name.toStdString() : "none");
        EXPECT_EQ(p.image->size(), c.size) << (c.printer ? c.printer->name.toStdString() : "none");
        EXPECT_EQ(p.doubled, c.doubled);
        // Insets leave the sheet at 180 x 120 and move the picture inwards: x = 5 lies in the
        // white edge, x = 40 already in the red first photo.
        if (c.insets) {
            EXPECT_TRUE(near(p.image->pixel(5, 60), Qt::white)) << "the inset stays white";
            EXPECT_TRUE(near(p.image->pixel(40, 60), red));
        }
    }
    // One print render and one screen render serve every sheet.
    int renders = 0;
    ASSERT_TRUE(s->collage.generateCollage(*s->sessionTemplate, {}, true, [&] { ++renders; }, true, true));
    // The prints above have left their render in the cache, so this request, made for print too,
    // must not start another.
    EXPECT_EQ(renders, 0);
    const std::optional<QImage> screen = s->collage.generateCollage(*s->sessionTemplate, {}, true, [&] { ++renders; }, false, true);
    ASSERT_TRUE(screen);
    // The screen collage keeps its plain size, although a sheet of 180 x 260 was made from the
    // same session.
    EXPECT_EQ(screen->size(), QSize(180, 120));
}

// In both cases the callback must still come, with no data and with doubled false, even though the
// printer is set to double.
TEST_F(CollagePrints, NoTemplateOrAMovingCaptureGivesNoPrintData) {
    auto noTemplate = makeSession(CaptureType::photo, std::nullopt);
    ASSERT_TRUE(produce(noTemplate, jpeg(red)));
    const Print none = print(noTemplate, printer(QStringLiteral("A"), true, 0));
    EXPECT_FALSE(none.image);
    EXPECT_FALSE(none.doubled);

    auto video = makeSession(CaptureType::video, makeTemplate(QStringLiteral("t2"), 1, 1.0));
    ASSERT_TRUE(produce(video, QByteArray("movie"), MimeType::mp4));
    const Print fromVideo = print(video, printer(QStringLiteral("A"), true, 0));
    EXPECT_FALSE(fromVideo.image);
    EXPECT_FALSE(fromVideo.doubled);
}

// The test plays the intake by holding the session's semaphore while another thread declares the
// media final. That thread has to wait, and must prune the list as it stands after the lock is
// released, including the frame added last.
TEST_F(Finalisation, GifFramesArePrunedOnlyOnceTheIntakeLetsGoOfTheLock) {
    auto s = makeSession(CaptureType::gif, makeTemplate(QStringLiteral("t1"), 1, 1.0));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(produce(s, jpeg(red)));
    ASSERT_TRUE(produce(s, QByteArray("not really a movie"), MimeType::mp4));
    auto called = std::make_shared<std::atomic<int>>(0);

    // An intake task holds the lock while the guest flow declares the media final.
    s->semaphore.wait();
    // Runs on a thread of its own because the call is expected to block; on this thread it would
    // wait for a lock that only this thread can release.
    threadstate::Worker caller([&] { s->allMediaIsFinal({}, [called] { ++*called; }); });
    // The result is kept and asserted later. Leaving the test here would keep the semaphore taken
    // and the worker blocked for good.
    const bool waited = testsupport::spinUntil([&] { return caller.waiting(); });
    // Read while the test itself holds the lock: four stills and one movie make 5, so any other
    // number means the list was pruned too early.
    const size_t whileHeld = s->filesToUpload.size();
    // The intake registers one more frame before it lets go.
    s->filesToUpload.push_back(GuestSessionFile::make(s->folderUrl().resolved(QUrl("late.jpg")), "late", false,
                                                      QSizeF(90, 120), MimeType::jpg));
    s->semaphore.signal();
    // The worker is joined before the first ASSERT, so no early return can leave it running on the
    // locals it refers to.
    caller.join();
    ASSERT_TRUE(waited);
    EXPECT_EQ(whileHeld, 5u) << "the list changed while another held the lock";

    ASSERT_TRUE(waitForCondition([&] { return called->load() == 1; }));
    ASSERT_TRUE(drained(s));
    const auto list = files(s);
    // Of six entries only the movie remains; the late frame went with the other stills.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->mimeType, MimeType::mp4);
    std::lock_guard lock(montageMutex);
    EXPECT_TRUE(montages.empty()) << "no stills are handed on";
}

}  // namespace
