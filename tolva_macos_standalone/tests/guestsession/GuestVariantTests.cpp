// Scene and look variants of a session's stills and movies: files written
// beside the captures, the cache that makes a second choice free, gif
// sessions dropping their movies, and variants listed only with a file.
#include "GuestVariantTestSupport.h"

#include "tests/imaging/ImagingTestSupport.h"

#include <QDirIterator>
#include <sys/stat.h>

namespace varianttest {
namespace {

// Drives a session's scene and look choices and judges them by the files it then lists and the
// files in its folder. The two apply() helpers start a choice and spin until its completion has
// been counted, so the checks after them see a finished list. Stills enter through the media
// intake, with or without a cut-out, while scene() hands the backdrop over through the
// LocalAssetSeam lookup, which TearDown clears again. folderFiles() is compared before and after a
// choice to show whether something was written.
class SceneLookTest : public VariantTest {
protected:
    // A downloaded scene picture for the storage path "scenes/beach".
    DudidEzorurScene scene() {
        // The two halves differ clearly in blue (120 on the left, 250 on the right), so a test can
        // tell from one pixel which half of the scene shows through.
        const QString path = still("beach.png", QSize(64, 48), QColor(250, 220, 120), QColor(90, 200, 250));
        // The path is captured by value because the lookup outlives this call. A storage path
        // other than "scenes/beach" gives nothing, so a test has to call scene() before it applies
        // the scene.
        LocalAssetSeam::setLocalUrlLookup([path](const QString& storagePath) -> std::optional<QUrl> {
            if (storagePath == "scenes/beach") return QUrl::fromLocalFile(path);
            return std::nullopt;
        });
        DudidEzorurScene s;
        s.storagePath = "scenes/beach";
        return s;
    }
    // A cut-out: the left half opaque, the right half clear.
    static GuestSession::MediaData portraitMatte(QSize size = QSize(64, 48)) {
        // The format needs an alpha channel, and PNG keeps it. At 64 pixels wide, columns 0 to 31
        // are opaque dark grey and 32 to 63 stay clear.
        QImage image(size, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter(&image).fillRect(0, 0, size.width() / 2, size.height(), QColor(20, 20, 20));
        return {platform::encodePng(image).value_or(QByteArray()), MimeType::png};
    }
    // An empty scene takes the current one off again. The result is false when no completion was
    // counted within the bound of wait().
    bool apply(const std::shared_ptr<GuestSession>& s, std::optional<DudidEzorurScene> sc) {
        Done done;
        s->variants.applyScene(std::move(sc), done.callback());
        return waitFor(done);
    }
    bool apply(const std::shared_ptr<GuestSession>& s, ImageFilter::FilterType look) {
        Done done;
        s->variants.applyImageFilter(look, done.callback());
        return waitFor(done);
    }
    // Gives the files directly in the session folder as "name@milliseconds". The modification time
    // makes a file rewritten under the same name show up as a difference, which names alone would
    // hide.
    QStringList folderFiles(const std::shared_ptr<GuestSession>& s) {
        QStringList out;
        QDirIterator it(s->folderUrl().toLocalFile(), QDir::Files);
        while (it.hasNext()) {
            it.next();
            out << it.fileName() + "@" + QString::number(it.fileInfo().lastModified().toMSecsSinceEpoch());
        }
        // The directory iterator promises no order, so two listings can be compared only after
        // sorting.
        out.sort();
        return out;
    }
};

TEST_F(SceneLookTest, SceneCompositesThePortraitAndTheSecondChoiceHitsTheCache) {
    auto s = makeSession();
    const auto withPortrait = addStill(s, QSize(64, 48), portraitMatte());
    const auto beach = scene();

    ASSERT_TRUE(apply(s, beach));
    auto files = listed(s);
    ASSERT_EQ(files.size(), 1u);
    const auto v = files[0];
    // The storage path has no extension, so the "beach.png" in the expected name is that of the
    // local picture the lookup returned; the extension of the written still follows it.
    EXPECT_EQ(v->url.fileName(), withPortrait->filename + "-scened-beach.png." + stillExtension());
    EXPECT_EQ(v->mimeType, stillType());
    EXPECT_EQ(v->scene, beach);
    const QImage composed = picture(v->url);
    ASSERT_FALSE(composed.isNull());
    // The guest on the left, the scene's right half where the cut-out is clear.
    EXPECT_LT(qRed(composed.pixel(5, 24)), 60);
    // At x=60 the cut-out is clear. Blue is 250 in the scene's right half, 120 in its left half
    // and 90 in the capture, so a value above 200 can come only from the right half of the scene.
    EXPECT_GT(qBlue(composed.pixel(60, 24)), 200);
    EXPECT_TRUE(s->fileVariants.contains(v->url));

    // The same scene again: from the cache, nothing written.
    const QStringList before = folderFiles(s);
    // Started after the first application, so that the one counted cache hit belongs to the second
    // choice.
    testing_support::LogCapture log;
    ASSERT_TRUE(apply(s, beach));
    EXPECT_EQ(log.linesContaining("GuestSession applyScene: cache hit, using variants").size(), 1);
    EXPECT_EQ(listed(s), files);
    EXPECT_EQ(folderFiles(s), before);

    // No scene: back to the capture.
    ASSERT_TRUE(apply(s, std::nullopt));
    EXPECT_EQ(listed(s), std::vector<GuestSessionFile::Ptr>{withPortrait});

    // A still without a cut-out gets no variant without a file: it stays itself.
    auto other = makeSession();
    // Without portrait data there is no person to lay over the scene, yet the choice still has to
    // complete.
    const auto plain = addStill(other);
    ASSERT_TRUE(apply(other, beach));
    EXPECT_EQ(listed(other), std::vector<GuestSessionFile::Ptr>{plain});
}

// A forced scene's picture made while the photo is held is the file that
// applying the scene lists, written once and not again, and the same bytes
// as the picture applying makes alone; a look chosen meanwhile makes it anew.
TEST_F(SceneLookTest, AForcedScenePictureMadeAheadIsTheOneApplyingWouldMake) {
    // The second case changes the look after the picture was made ahead, which makes that picture
    // out of date.
    const struct {
        const char* what;
        std::optional<ImageFilter::FilterType> lookMeanwhile;
    } cases[] = {
        {"nothing changed", std::nullopt},
        {"a look chosen meanwhile", ImageFilter::FilterType::blackAndWhitePunchy},
    };
    const DudidEzorurScene beach = scene();
    const QVariantMap media{{"type", "media"}, {"order", 0}, {"resizingBehavior", "scaleAspectFill"}, {"alpha", 1.0}};
    // The template forces its one scene, and its canvas has the 64 by 48 size of the stills added
    // below.
    Template forced = Template::decode(QVariantMap{
        {"name", "Beach"}, {"owners", QVariantList{"u1"}}, {"sizePixels", QVariantList{64, 48}}, {"schemaVersion", 1},
        {"layers", QVariantList{media}}, {"transparentScene", false}, {"dudidEzorurionForced", true},
        {"scenes", QVariantList{QVariantMap{{"storagePath", beach.storagePath}, {"thumbStoragePath", beach.storagePath}}}}});
    forced.id = "forced";
    // The inode tells a file left alone from one put in its place under the same name. It is 0
    // when the file cannot be examined.
    auto inode = [](const QUrl& url) {
        struct stat info {};
        return ::stat(url.toLocalFile().toLocal8Bit().constData(), &info) == 0 ? info.st_ino : ino_t(0);
    };
    auto bytes = [](const QUrl& url) {
        QFile f(url.toLocalFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Two sessions get the same template and the same still: one makes the picture ahead, the
        // other serves as the reference for the bytes.
        auto ahead = makeSession(EventSettings::CaptureType::photo, forced);
        auto alone = makeSession(EventSettings::CaptureType::photo, forced);
        const auto photo = addStill(ahead, QSize(64, 48), portraitMatte());
        addStill(alone, QSize(64, 48), portraitMatte());
        // The scene as the root applies it.
        const auto forcedScene = ahead->singleScene();
        ASSERT_TRUE(forcedScene);

        ahead->variants.makeForcedSceneAhead();
        // Making ahead takes no callback, so the end of the work is seen by the session's dispatch
        // group falling to zero.
        ASSERT_TRUE(wait([&] { return ahead->guestSessionDispatchGroup.count() == 0; }));
        const QStringList written = folderFiles(ahead).filter(photo->filename + "-scened-");
        ASSERT_EQ(written.size(), 1);
        // Entries read "name@milliseconds"; the first section before the "@" is the bare file
        // name.
        const QString madeAhead = written.first().section('@', 0, 0);
        const ino_t aheadFile = inode(ahead->fileInFolder(madeAhead));
        // The look is set directly under the semaphore instead of through applyImageFilter(), so
        // no look variants are made. Both sessions get it, which keeps the byte comparison below
        // fair.
        for (const auto& s : {ahead, alone}) {
            s->semaphore.wait();
            s->imageFilter = c.lookMeanwhile;
            s->semaphore.signal();
        }

        testing_support::LogCapture log;
        ASSERT_TRUE(apply(ahead, *forcedScene));
        // A miss is expected in both cases: a picture made ahead does not count as a cached
        // variant, and its file is taken up while the variants are generated.
        EXPECT_EQ(log.linesContaining("GuestSession applyScene: cache miss, generating...").size(), 1);
        ASSERT_TRUE(apply(alone, *forcedScene));
        const auto listedAhead = listed(ahead), listedAlone = listed(alone);
        ASSERT_EQ(listedAhead.size(), 1u);
        ASSERT_EQ(listedAlone.size(), 1u);
        EXPECT_EQ(listedAhead[0]->url.fileName(), madeAhead);
        EXPECT_EQ(listedAhead[0]->scene, forcedScene);
        EXPECT_TRUE(ahead->fileVariants.contains(listedAhead[0]->url));
        // With no look chosen both sides are true, as the file is the same one. With a look the
        // inodes differ and both sides are false, so the name was kept but the file was made anew.
        EXPECT_EQ(inode(listedAhead[0]->url) == aheadFile, !c.lookMeanwhile);
        EXPECT_EQ(bytes(listedAhead[0]->url), bytes(listedAlone[0]->url));
        // Two unreadable files would both give empty bytes and pass the comparison above, so the
        // content must also be there.
        EXPECT_FALSE(bytes(listedAhead[0]->url).isEmpty());
    }
}

TEST_F(SceneLookTest, LookVariantsAreWrittenOnceAndNoneIsTheUnfilteredFile) {
    auto s = makeSession();
    // Both stills have the same content; their variants are told apart by the file name of the
    // capture and by their place in the list.
    const auto a = addStill(s);
    const auto b = addStill(s);
    const auto look = ImageFilter::FilterType::blackAndWhiteNatural;
    ASSERT_TRUE(apply(s, look));
    auto files = listed(s);
    ASSERT_EQ(files.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(files[i]->url.fileName(),
                  (i ? b : a)->filename + "-filtered-blackAndWhiteNatural." + stillExtension());
        EXPECT_EQ(files[i]->filter, look);
        const QImage written = picture(files[i]->url);
        ASSERT_FALSE(written.isNull());
        // The source colour is (30, 160, 90), far from grey, so nearly equal channels prove that
        // the look was applied to the written file.
        const QRgb p = written.pixel(10, 10);
        EXPECT_NEAR(qRed(p), qGreen(p), 3);  // grey, within the codec's rounding
        EXPECT_NEAR(qGreen(p), qBlue(p), 3);
    }
    const QStringList before = folderFiles(s);
    // The order matters: "none" first brings back the captures, then the look must return the
    // earlier variants, which the checks after the loop rely on.
    for (const auto choice : {ImageFilter::FilterType::none, look}) {
        testing_support::LogCapture log;
        ASSERT_TRUE(apply(s, choice));
        EXPECT_EQ(log.linesContaining("GuestSession applyImageFilter: cache hit").size(), 1);
        if (choice == ImageFilter::FilterType::none) {
            EXPECT_EQ(listed(s), (std::vector<GuestSessionFile::Ptr>{a, b}));
        }
    }
    EXPECT_EQ(listed(s), files);
    EXPECT_EQ(folderFiles(s), before);
    EXPECT_EQ(s->imageFilter, look);
}

TEST_F(SceneLookTest, ChoicesWithNothingToMakeStillComplete) {
    // An empty list is a cache hit.
    auto empty = makeSession();
    ASSERT_TRUE(apply(empty, ImageFilter::FilterType::filter1));
    ASSERT_TRUE(apply(empty, scene()));
    EXPECT_TRUE(listed(empty).empty());

    // "none" when no unfiltered file is known: nothing changes.
    auto s = makeSession(EventSettings::CaptureType::photo, std::nullopt);
    const auto a = addStill(s);
    // Marks the only listed file as already filtered, so the session knows no unfiltered file to
    // go back to. The list stays as it was and the session's look stays unset instead of becoming
    // "none".
    a->filter = ImageFilter::FilterType::filter7;
    ASSERT_TRUE(apply(s, ImageFilter::FilterType::none));
    EXPECT_EQ(listed(s), std::vector<GuestSessionFile::Ptr>{a});
    EXPECT_EQ(s->imageFilter, std::nullopt);

    // A still that cannot be read keeps its place instead of a variant without a file.
    auto broken = makeSession();
    const auto b = addStill(broken);
    // The file goes away after the intake, so the session still lists a still whose bytes can no
    // longer be read.
    QFile::remove(b->url.toLocalFile());
    ASSERT_TRUE(apply(broken, ImageFilter::FilterType::blackAndWhiteFlat));
    EXPECT_EQ(listed(broken), std::vector<GuestSessionFile::Ptr>{b});
}

TEST_F(SceneLookTest, GifSessionsDropTheirMoviesAndKeepTheirStills) {
    auto s = makeSession(EventSettings::CaptureType::gif);
    const auto photo = addStill(s);
    addClip(s, "loop.mp4");
    ASSERT_EQ(listed(s).size(), 2u);
    ASSERT_TRUE(apply(s, ImageFilter::FilterType::blackAndWhitePunchy));
    auto files = listed(s);
    ASSERT_EQ(files.size(), 1u);
    // The variant points back to the still's url. With a list of one, neither the movie nor a look
    // variant of it is left.
    EXPECT_EQ(files[0]->variantOfUrl, photo->url);
    EXPECT_EQ(files[0]->filter, ImageFilter::FilterType::blackAndWhitePunchy);

    auto again = makeSession(EventSettings::CaptureType::gif);
    // This still has no cut-out and so gets no scene variant. It stays listed itself, while the
    // movie is dropped all the same.
    const auto still2 = addStill(again);
    addClip(again, "loop2.mp4");
    ASSERT_TRUE(apply(again, scene()));
    EXPECT_EQ(listed(again), std::vector<GuestSessionFile::Ptr>{still2});
}

TEST_F(SceneLookTest, MovieLooksAreRenderedAndListedOnlyWhenWritten) {
    auto s = makeSession();
    const auto clip = addClip(s, "take.mp4");
    ASSERT_TRUE(apply(s, ImageFilter::FilterType::blackAndWhiteNatural));
    auto files = listed(s);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0]->url.fileName(), clip->filename + "-filtered-blackAndWhiteNatural.mp4");
    // Opening the written movie shows that the listed url leads to a real video and not just to a
    // file of the right name.
    const auto info = probe(files[0]->url);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->hasVideo);

    // A movie the editor cannot read: its source stays listed.
    auto broken = makeSession();
    const auto bad = addClip(broken, "bad.mp4");
    // Overwritten after the intake has accepted the clip, so that the failure falls in the
    // rendering and not in adding the movie.
    QFile f(bad->url.toLocalFile());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("not a movie");
    f.close();
    ASSERT_TRUE(apply(broken, ImageFilter::FilterType::filter1));
    EXPECT_EQ(listed(broken), std::vector<GuestSessionFile::Ptr>{bad});
}

}  // namespace
}  // namespace varianttest
